#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.hpp"
#include "platform/page/page_controller.hpp"
#include "platform/tray_menu.hpp"

namespace pindrel::platform::null {

// A window as plain observable state. Its page is driven by the one page controller: a test
// reports the engine's facts to page() and reads what the controller asked of the engine here.
class NullWindow : public Window, private PageEngine {
  public:
    NullWindow(WindowSpec spec, WindowEventSink events, const ShellHooks* hooks,
               std::function<Result<void>(std::string_view)> open_external, PageClock clock);
    ~NullWindow() override;

    const std::string& label() const override { return spec.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> focus(std::string_view activation_token) override;
    Result<void> close() override;
    Result<void> navigate(std::string_view url) override;
    Result<bool> is_visible() const override;
    Result<bool> is_minimized() const override;
    Result<WindowGeometry> geometry() const override;
    Result<void> set_geometry(const WindowGeometry& to) override;
    Result<double> zoom() const override;
    Result<void> set_zoom(double level) override;
    Result<void> show_badge(const BadgeState& shown) override;
    // Keeps the question open until the test answers it; one at a time.
    Result<void> ask(const Question& question, QuestionAnswered answered) override;

    // What the user could do to it.
    void user_moves(const WindowGeometry& to);
    void user_zooms(double level);
    void user_quits();
    // Chooses a button of the open question, or closes it (`none`); false when none is open.
    bool answer(QuestionAnswer answer);

    PageController& page() { return *m_page; }
    // What the controller asked of the engine, in order: "load <address>", "stop", "end page".
    std::vector<std::string> engine_calls;
    bool engine_loading = false;               // what the engine says when asked whether it loads
    std::optional<std::string> site_shown;     // the site strip's origin
    std::vector<std::string> badge_api_pages;  // as last offered
    int badge_api_offers = 0;

    WindowSpec spec;
    std::string url;
    bool visible;
    bool minimized = false;
    bool focused = false;
    std::string focus_token;  // the activation token of the latest focus()
    bool destroyed = false;
    bool ever_shown;
    WindowGeometry placed;
    double zoom_level = 1;
    BadgeState badge;  // on the taskbar button
    // The question shown over the window now, and every question it was asked, in order.
    std::optional<Question> question;
    std::vector<Question> questions_asked;
    // When set, every operation fails with this error.
    std::optional<Error> failure;

  private:
    // Takes the open question down, as the window does when its page changes or it goes.
    void withdraw_question();
    bool load(const std::string& address) override;
    void stop_loading() override { engine_calls.emplace_back("stop"); }
    void end_page_process() override { engine_calls.emplace_back("end page"); }
    bool loading() const override { return engine_loading; }
    void show_site(const std::optional<std::string>& origin) override { site_shown = origin; }
    void offer_badge_api(const std::vector<std::string>& patterns) override {
        badge_api_pages = patterns;
        ++badge_api_offers;
    }
    void document_gone() override { withdraw_question(); }
    WindowEventSink m_events;
    QuestionAnswered m_answered;
    std::unique_ptr<PageController> m_page;
};

// Notices as a list; `failure` makes show() fail as a notification service can.
class NullNotifier : public Notifier {
  public:
    Result<void> show(const Notice& notice) override {
        std::lock_guard lock(m_mutex);
        if (failure) return std::unexpected(*failure);
        shown.push_back(notice);
        return {};
    }
    std::vector<Notice> notices() const {
        std::lock_guard lock(m_mutex);
        return shown;
    }
    void withdraw(std::uint64_t tag) override {
        std::lock_guard lock(m_mutex);
        withdrawn_tags.push_back(tag);
    }
    std::vector<std::uint64_t> withdrawn() const {
        std::lock_guard lock(m_mutex);
        return withdrawn_tags;
    }
    std::optional<Error> failure;

  private:
    mutable std::mutex m_mutex;
    std::vector<Notice> shown;
    std::vector<std::uint64_t> withdrawn_tags;
};

// Start at login as one flag; each operation can be made to fail.
class NullAutostart : public Autostart {
  public:
    Result<void> enable() override {
        if (enable_error) return std::unexpected(*enable_error);
        enabled = !stays_off;
        return {};
    }
    Result<void> disable() override {
        if (disable_error) return std::unexpected(*disable_error);
        enabled = stays_on;
        return {};
    }
    Result<bool> is_enabled() override {
        if (query_error) return std::unexpected(*query_error);
        return enabled;
    }
    bool enabled = false;
    // A registration the program cannot write or remove (another scope, no rights).
    bool stays_on = false;
    bool stays_off = false;
    std::optional<Error> enable_error, disable_error, query_error;
};

// A tray icon as its TraySpec and its menu, the same menu model the real tray shows.
class NullTray : public TrayIcon {
  public:
    explicit NullTray(TraySpec spec);
    std::shared_ptr<TrayMenuItem> item(std::string_view id) override { return menu->item(id); }
    // What the user could do. A click on the entry `id` chooses it only as the real tray
    // would: an unknown entry, a separator or a disabled entry does nothing.
    bool choose(const std::string& id) { return menu->click(std::string_view(id)); }
    void mouse(const TrayIconEvent& event) { spec.on_icon(event); }
    bool hosted() const override { return has_host; }
    // The desktop's tray host appears or goes.
    void host(bool there) {
        has_host = there;
        if (spec.on_hosted) spec.on_hosted(there);
    }
    Result<void> set_badge(const BadgeState& shown) override {
        badge = shown;
        ++badge_draws;
        return {};
    }

    TraySpec spec;
    BadgeState badge;
    int badge_draws = 0;
    bool has_host = true;
    std::shared_ptr<TrayMenu> menu;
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
        bool has_notifier = true;
        std::optional<Error> tray_error;
        bool has_autostart = true;
        // Another instance of the application runs already.
        bool other_instance = false;
        std::vector<Rect> monitor_areas{{0, 0, 1920, 1080}};
    };
    static constexpr int idle_exit_code = -1;

    explicit NullBackend(Options options);

    Result<void> initialize(const Context& context, ShellHooks hooks) override;
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec,
                                                  WindowEventSink events) override;
    int run(std::function<void()> on_ready) override;
    void request_exit(int code) override;
    void post(std::function<void()> task) override;
    // Kept until run_delayed_tasks(): tests move time on themselves.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    std::vector<Rect> monitor_areas() const override { return m_options.monitor_areas; }
    // Queues the tasks posted for later, as if their time had come. Any thread; answers how many.
    std::size_t run_delayed_tasks();
    // The pages' clock: virtual time, which moves only when a test moves it. advance() runs
    // every page timer that comes due on the way, in order, on the calling thread.
    PageClock page_clock();
    void advance(std::chrono::milliseconds by);
    std::chrono::steady_clock::time_point now() const { return m_now; }
    std::optional<std::filesystem::path> config_home() const override {
        return m_options.config_home;
    }
    const std::vector<std::string>& arguments() const override { return m_options.arguments; }
    Result<std::shared_ptr<TrayIcon>> create_tray(const TraySpec& spec) override;
    Result<bool> claim_single_instance(const std::string& identifier,
                                       std::function<void(SecondStart)> on_second_start) override;
    // A later start of the program, as the running instance receives it. Main thread.
    void second_start(SecondStart start);

    Notifier* notifier() override { return m_options.has_notifier ? &m_record->notifier : nullptr; }
    Result<void> open_external(std::string_view uri) override;
    Result<void> start_program(const ProgramStart& start) override;
    Autostart* autostart() override {
        return m_options.has_autostart ? &m_record->autostart : nullptr;
    }

    // A page at `page_url`, shown in the window `label`, calls invoke(command, args). Main
    // thread.
    CommandResult call_from(std::string_view label, std::string_view page_url,
                            std::string_view command,
                            nlohmann::ordered_json args = nlohmann::ordered_json::object());
    // A call as the engine reports it, with every fact set by the test (a frame inside the
    // page, a document that has gone, a page that is leaving) and the arguments' JSON text.
    CommandResult call(std::string_view command, std::string arguments, PageFacts facts);
    // Whether a page there may use the engine's Notification API.
    bool may_notify(std::string_view label, std::string_view page_url);
    // The answer to the engine's permission request of the page behind `facts`.
    bool permission_request(const PageFacts& facts, PermissionKind kind);
    // The engine's request for the camera and/or microphone of the page behind `facts`, and
    // what became of it: the answer (now, or once the user answers), and whether the document
    // that asked is still shown (a test sets it false when the page goes).
    struct MediaProbe {
        std::optional<bool> answer;
        int answers = 0;  // the engine is answered exactly once
        bool shown = true;
    };
    std::shared_ptr<MediaProbe> media_request(const PageFacts& facts, bool camera, bool microphone);
    // Where a page may go, as the shell decides it.
    NavigationVerdict navigation(const NavigationRequest& request);
    // The origin window `label` names above its page while it shows `page`, as the shell
    // decides it.
    std::optional<std::string> foreign_origin(const std::string& label, std::string_view page) {
        return m_hooks.foreign_origin(label, page);
    }
    // A download of a page ended. Main thread.
    void download_finished(const DownloadOutcome& outcome);
    // A page at `page_url` in window `label` calls the Badging API with `args`.
    std::expected<BadgeState, std::string> badge_call(std::string_view label,
                                                      std::string_view page_url,
                                                      nlohmann::ordered_json args) {
        return badge_call_from(facts(label, page_url), std::move(args));
    }
    std::expected<BadgeState, std::string> badge_call_from(PageFacts from,
                                                           nlohmann::ordered_json args) {
        return m_hooks.badge_call(PageCall{set_app_badge_call, args.dump(), std::move(from)});
    }
    std::vector<std::string> badge_pages(const std::string& label) {
        return m_hooks.badge_pages(label);
    }
    // The page in window `label` shows an unread badge. Main thread.
    void badge_changed(const std::string& label, const BadgeState& badge) {
        m_hooks.badge_changed(label, badge);
    }

    // What the backend did, kept alive by whoever holds it after the backend is gone.
    struct Record {
        bool initialized = false;
        NullNotifier notifier;
        std::shared_ptr<NullTray> tray;
        std::string instance_name;  // claimed by this process
        bool handed_over = false;   // arguments went to the other instance
        NullAutostart autostart;
        // Addresses handed to the desktop's default handler, in order.
        std::vector<std::string> opened_externally;
        std::optional<Error> open_external_error;
        // Programs started, in order (any thread may start one).
        std::vector<ProgramStart> started_programs() const {
            std::lock_guard lock(programs_mutex);
            return programs;
        }
        std::optional<Error> start_program_error;
        mutable std::mutex programs_mutex;
        std::vector<ProgramStart> programs;
        // Every window created, destroyed ones included, in order of creation.
        std::vector<std::shared_ptr<NullWindow>> windows;
        std::shared_ptr<NullWindow> window(std::string_view label) const;
    };
    std::shared_ptr<Record> record() const { return m_record; }
    std::shared_ptr<NullWindow> window(std::string_view label) const {
        return m_record->window(label);
    }

  private:
    PageFacts facts(std::string_view label, std::string_view page_url) const;

    Options m_options;
    ShellHooks m_hooks;
    std::function<void(SecondStart)> m_on_second_start;
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::function<void()>> m_delayed;
    std::optional<int> m_exit_code;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_page_timers;
};

}  // namespace pindrel::platform::null
