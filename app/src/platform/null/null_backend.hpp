#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace pindrel::platform::null {

// A window as plain observable state.
class NullWindow : public Window {
  public:
    NullWindow(WindowSpec spec, WindowEventSink events);

    const std::string& label() const override { return spec.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> focus() override;
    Result<void> close() override;
    Result<void> navigate(std::string_view url) override;
    Result<bool> is_visible() const override;
    Result<bool> is_minimized() const override;

    // What the user could do to it.
    void minimize() { minimized = true; }

    WindowSpec spec;
    std::string url;
    bool visible;
    bool minimized = false;
    bool focused = false;
    bool destroyed = false;
    bool ever_shown;
    // When set, every operation fails with this error.
    std::optional<Error> failure;

  private:
    WindowEventSink m_events;
};

// The platform in memory: windows are records, the event loop is a task queue.
class NullBackend : public Backend {
  public:
    struct Options {
        std::vector<std::string> arguments{"pindrel"};
        std::optional<std::filesystem::path> config_home;
        std::optional<Error> initialize_error;
        std::optional<Error> create_window_error;
        // End run() with `idle_exit_code` once the queue is empty, instead of waiting for posts.
        bool exit_when_idle = true;
    };
    static constexpr int idle_exit_code = -1;

    explicit NullBackend(Options options);

    Result<void> initialize(const Context& context) override;
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec,
                                                  WindowEventSink events) override;
    int run(std::function<void()> on_ready) override;
    void request_exit(int code) override;
    void post(std::function<void()> task) override;
    std::optional<std::filesystem::path> config_home() const override {
        return m_options.config_home;
    }
    const std::vector<std::string>& arguments() const override { return m_options.arguments; }

    // What the backend did, kept alive by whoever holds it after the backend is gone.
    struct Record {
        bool initialized = false;
        // Every window created, destroyed ones included, in order of creation.
        std::vector<std::shared_ptr<NullWindow>> windows;
        std::shared_ptr<NullWindow> window(std::string_view label) const;
    };
    std::shared_ptr<Record> record() const { return m_record; }
    std::shared_ptr<NullWindow> window(std::string_view label) const {
        return m_record->window(label);
    }

  private:
    Options m_options;
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::optional<int> m_exit_code;
};

}  // namespace pindrel::platform::null
