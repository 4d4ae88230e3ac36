#pragma once

// Where the time of a start goes: builds for the benchmarks print a line at each step of a start
// ("pindrel-timeline <step> <seconds on the monotonic clock>") for bench/startup.py; every
// other build compiles the marks away.
#ifdef PINDREL_START_TIMELINE
#include <cstdio>
#include <ctime>
#endif

namespace pindrel::platform {

inline void mark_start_step([[maybe_unused]] const char* step) noexcept {
#ifdef PINDREL_START_TIMELINE
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "pindrel-timeline %s %lld.%09ld\n", step,
                 static_cast<long long>(now.tv_sec), now.tv_nsec);
#endif
}

}  // namespace pindrel::platform
