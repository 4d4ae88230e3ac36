#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "platform/log.hpp"

namespace pindrel::platform {

// The one way C++ code runs where a C or COM caller waits (a toolkit callback, a window
// procedure, a COM handler): an exception must not unwind through frames that know nothing of
// it. It is caught here, logged in one line naming the place, and the caller gets `fallback`
// (what it takes for "not handled" or "no").
template <class Body, class Result = std::invoke_result_t<Body>>
Result guarded(const char* where, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& error) {
        ::pindrel::platform::log("%s failed: %s", where, error.what());
    } catch (...) {
        ::pindrel::platform::log("%s failed", where);
    }
    return fallback;
}

// The same for callers that take no answer.
template <class Body>
void guarded(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        ::pindrel::platform::log("%s failed: %s", where, error.what());
    } catch (...) {
        ::pindrel::platform::log("%s failed", where);
    }
}

}  // namespace pindrel::platform
