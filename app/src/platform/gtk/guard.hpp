#pragma once

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

namespace pindrel::platform::gtk {

// The one way C++ code runs inside a GLib, GTK, WebKit or D-Bus callback: an exception must not
// unwind through C frames. It is caught here, logged in one line naming the callback, and the
// callback answers `fallback` (what the toolkit takes for "not handled" or "no").
template <class Body, class Result = std::invoke_result_t<Body>>
Result guarded(const char* where, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pindrel: %s failed: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "pindrel: %s failed\n", where);
    }
    return fallback;
}

// The same for callbacks that answer nothing.
template <class Body>
void guarded(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pindrel: %s failed: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "pindrel: %s failed\n", where);
    }
}

}  // namespace pindrel::platform::gtk
