#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "assembly/app.hpp"
#include "assembly/packaged_context.hpp"
#include "platform/null/null_backend.hpp"
#include "quiet_updates.hpp"
#include "test_folder.hpp"

namespace pindrel::test_support {

// The assembled application on the in-memory platform, with its own configuration folder: the
// one harness of the in-process tests. run() drives the built application with its handle;
// run_process() goes through the whole process after main() (context, build, loop, exit code).
class AssembledApp {
  public:
    // `before_build` registers what a test puts in place of the real services.
    explicit AssembledApp(platform::null::NullBackend::Options options = {},
                          const std::function<void(platform::Builder&)>& before_build = {}) {
        if (!options.config_home) options.config_home = m_folder.path() / "config";
        m_config = *options.config_home;
        m_options = options;
        auto backend = std::make_unique<platform::null::NullBackend>(options);
        m_backend = backend.get();
        m_record = backend->record();
        platform::Builder builder = assemble(std::move(backend));
        if (before_build) before_build(builder);
        builder.manage<updater::UpdateServices>(m_updates.services());
        auto built = builder.build(*make_packaged_context());
        if (built) m_app.emplace(std::move(*built));
    }

    // Runs setup, then `actions` on the main thread; answers the loop's exit code.
    int run(std::function<void(const platform::AppHandle&, platform::null::NullBackend&)> actions) {
        // Weak: a task the loop never runs must not keep the application alive.
        auto weak = m_app->handle().weak();
        auto* backend = m_backend;
        m_backend->post([=] {
            if (auto handle = weak.lock()) actions(*handle, *backend);
        });
        return m_app->run();
    }

    // As run_pindrel() runs it after main(), with `options()` as they are now: `actions` run on
    // the main thread once setup is done; answers the process's exit code.
    int run_process(std::function<void(platform::null::NullBackend&)> actions = {},
                    const ContextFactory& context = make_packaged_context) {
        m_app.reset();
        auto backend = std::make_unique<platform::null::NullBackend>(m_options);
        m_record = backend->record();
        if (actions) {
            auto* null = backend.get();
            backend->post([null, actions] { actions(*null); });
        }
        return run_pindrel(std::move(backend), context);
    }
    platform::null::NullBackend::Options& options() { return m_options; }

    std::filesystem::path settings_file() const {
        return m_config / "com.pindrel.desktop" / "settings.json";
    }
    std::filesystem::path window_state_file() const {
        return m_config / "com.pindrel.desktop" / "window-state.json";
    }
    platform::null::NullBackend::Record& record() { return *m_record; }
    // How many update checks ran (unless the test registered update services of its own).
    int update_checks() const { return *m_updates.checks; }

  private:
    QuietUpdates m_updates;
    TestFolder m_folder;
    platform::null::NullBackend::Options m_options;
    std::filesystem::path m_config;
    platform::null::NullBackend* m_backend = nullptr;
    std::shared_ptr<platform::null::NullBackend::Record> m_record;
    std::optional<platform::App> m_app;
};

// The main window as the user leaves it: hidden to the tray, minimized, or neither; unfocused.
inline void hide_and_minimize(platform::null::NullWindow& main, bool hidden, bool minimized) {
    if (hidden) {
        ASSERT_TRUE(main.hide());
    }
    // A window minimized and then hidden stays minimized.
    if (minimized) main.minimized = true;
    main.focused = false;
}

}  // namespace pindrel::test_support
