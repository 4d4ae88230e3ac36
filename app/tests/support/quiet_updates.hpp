#pragma once

#include <atomic>
#include <memory>

#include "updater/update_task.hpp"
#include "virtual_clock.hpp"

namespace pindrel::test_support {

// The update task's services in a test that does not care for updates: time stands still and a
// check (which only a request starts) counts itself and fails, so nothing reaches the network.
struct QuietUpdates {
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    updater::UpdateServices services() const {
        updater::UpdateServices services;
        services.clock = std::make_shared<VirtualClock>();
        services.check =
            [checks = checks](
                std::stop_token) -> platform::Result<std::optional<updater::UpdateDescription>> {
            ++*checks;
            return platform::fail("offline");
        };
        services.download = [](const updater::UpdateDescription&,
                               std::stop_token) -> platform::Result<platform::LargeBytes> {
            return platform::fail("offline");
        };
        services.prepare_install =
            [](const updater::PendingPair&) -> platform::Result<platform::ProgramStart> {
            return platform::fail("offline");
        };
        return services;
    }
};

}  // namespace pindrel::test_support
