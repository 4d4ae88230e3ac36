#pragma once

// Where the time of a start goes: builds for the benchmarks print a line at each step of a start
// ("pindrel-timeline <step> <seconds on the monotonic clock>") for bench/startup.py; every
// other build compiles the marks away.
#ifdef PINDREL_START_TIMELINE
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/log.hpp"
#endif

namespace pindrel::platform {

inline void mark_start_step([[maybe_unused]] const char* step) noexcept {
#ifdef PINDREL_START_TIMELINE
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    const int length = std::snprintf(line, sizeof line, "pindrel-timeline %s %lld.%09ld", step,
                                     static_cast<long long>(now.tv_sec), now.tv_nsec);
    if (length > 0) log_line({line, std::min(static_cast<std::size_t>(length), sizeof line - 1)});
#endif
}

}  // namespace pindrel::platform
