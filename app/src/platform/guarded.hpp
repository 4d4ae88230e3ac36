#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/log.hpp"

namespace pindrel::platform {

// The one place where an exception stops. `body`'s answer, or, when it threw, `failed`'s,
// called with what the exception said (nullptr for one that is no std::exception). Callers
// whose answer to a failure is their own (a command's error to its page, a start that cannot go
// on, a state that marks itself broken) use it directly; the others go through guarded().
template <class Body, class Failed>
std::invoke_result_t<Body> answered(Body&& body, Failed&& failed) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& error) {
        return std::forward<Failed>(failed)(error.what());
    } catch (...) {
        return std::forward<Failed>(failed)(nullptr);
    }
}

// The one line a failure stopped at a boundary leaves: "<where> failed" and what it said.
inline void log_failure(const char* where, const char* what) noexcept {
    if (what) {
        ::pindrel::platform::log("%s failed: %s", where, what);
    } else {
        ::pindrel::platform::log("%s failed", where);
    }
}

// The one way C++ code runs where a C or COM caller waits (a toolkit callback, a window
// procedure, a COM handler, a thread's body): an exception must not unwind through frames that
// know nothing of it. It is caught, logged in one line naming the place, and the caller gets
// `fallback` (what it takes for "not handled" or "no").
template <class Body, class Result = std::invoke_result_t<Body>>
Result guarded(const char* where, Result fallback, Body&& body) noexcept {
    // The body's answer is taken as the caller's type, as `fallback` is.
    return answered([&]() -> Result { return std::forward<Body>(body)(); },
                    [&](const char* what) -> Result {
                        log_failure(where, what);
                        return std::move(fallback);
                    });
}

// The same for callers that take no answer.
template <class Body>
void guarded(const char* where, Body&& body) noexcept {
    answered(std::forward<Body>(body), [&](const char* what) { log_failure(where, what); });
}

// The same for a caller that tells a failure from any answer (and says its own words about it):
// `body`'s answer, or nothing once the failure is logged.
template <class Body, class Result = std::invoke_result_t<Body>>
std::optional<Result> attempted(const char* where, Body&& body) noexcept {
    return answered([&] { return std::optional<Result>(std::forward<Body>(body)()); },
                    [&](const char* what) -> std::optional<Result> {
                        log_failure(where, what);
                        return std::nullopt;
                    });
}

}  // namespace pindrel::platform
