/*
 * Ties the backend, the windows, the page permissions and the application's callbacks together in
 * one shared core. Builder fills that core, and build() loads the permission sets, claims the
 * single instance and initialises the backend with the core's hooks. App::run() then starts the
 * loop, whose ready callback makes the packaged windows, runs setup and lets waiting starts
 * through. Calls from pages come in through the hooks and are attributed to a caller and checked
 * against the permissions before a handler sees them. The backend's callbacks hold the core
 * weakly, so that its lifetime stays with the App and with handles held for a step.
 */
#include "platform/shell.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "platform/download_gestures.hpp"
#include "platform/guarded.hpp"
#include "platform/log.hpp"
#include "platform/page/attribution.hpp"
#include "platform/permissions/media_consent.hpp"

namespace pindrel::platform {

// Must be owned by a shared_ptr, as Builder makes it: the callbacks start from weak_from_this(),
// and shared_from_this() throws without an owner.
class ShellCore : public std::enable_shared_from_this<ShellCore> {
  public:
    explicit ShellCore(std::unique_ptr<Backend> platform) : backend(std::move(platform)) {}

    // Declared first and so destroyed last: the members below, with the map's references to the
    // windows, go while the backend still exists.
    std::unique_ptr<Backend> backend;
    Context context;
    StateRegistry states;
    SetupFn setup;
    CommandHandler commands;
    PermissionRegistry permissions;
    MediaConsent media;
    WindowListener window_listener;
    WindowOpener automation_opener;
    DownloadListener download_listener;
    BadgeListener badge_listener;
    SecondInstanceFn on_second_start;
    // Set by build() when another instance holds the claim. The backend is then not initialised,
    // and App::run() must not start its loop.
    bool handed_over = false;
    // Main thread. Until setup is done, later starts wait here, in the order they came.
    bool set_up = false;
    std::vector<SecondStart> waiting_starts;
    std::atomic<bool> ending{false};  // weak handles no longer lock
    // Keyed by the window's label. std::less<> lets a string_view be looked up without making a
    // string of it.
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;  // main thread only

    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) {
        if (windows.contains(spec.label))
            return fail("a window labelled '" + spec.label + "' already exists");
        // The core owns the window through the map, so a strong reference kept with this callback
        // would close a cycle and the core would not be freed.
        std::weak_ptr<ShellCore> weak = weak_from_this();
        auto window = backend->create_window(spec, [weak](Window& w, WindowEvent& event) {
            if (auto core = weak.lock()) core->dispatch(w, event);
        });
        if (!window) return std::unexpected(window.error());
        // Entered only once the backend has succeeded: an event sent while the window is being
        // made reaches the listener before the label can be found.
        windows.emplace(spec.label, *window);
        return *window;
    }

    void dispatch(Window& window, WindowEvent& event) {
        // The listener runs before the window leaves the map, so on `destroyed` it can still find
        // it by label, and a window it opens in answer keeps the loop going.
        if (window_listener) window_listener(AppHandle(shared_from_this()), window, event);
        if (event.kind != WindowEventKind::destroyed) return;
        // This may drop the last reference to the window, so `window` must not be used from here
        // on.
        windows.erase(window.label());
        // With no window left there is nothing for the user to reach: the loop ends.
        if (windows.empty()) backend->request_exit(0);
    }

    void fatal(std::string_view message) {
        platform::log_line(message);
        // Only asks the loop to end and then returns, so a caller has to stop its own work, as
        // on_ready() does.
        backend->request_exit(fatal_exit_code);
    }

    // The order is fixed: setup may look up the packaged windows, so they are made first, and
    // `set_up` turns true only when both steps have succeeded. After a failure it stays false, and
    // later starts go on queueing while the loop ends.
    void on_ready() {
        AppHandle app(shared_from_this());
        // Without its packaged windows the application has nothing to show: a start that
        // cannot make them does not go on with a tray alone.
        for (const auto& spec : context.windows) {
            if (auto made = create_window(spec); !made) {
                fatal("error while running Pindrel: cannot create the window '" + spec.label +
                      "': " + made.error().message);
                return;
            }
        }
        if (setup) {
            if (auto done = setup(app); !done) {
                fatal("Failed to setup app: " + done.error().message);
                return;
            }
        }
        set_up = true;
        // After what setup queued (a window put away at a minimized start), so that a start
        // that came meanwhile brings the window up once the application stands.
        if (!waiting_starts.empty())
            backend->post([weak = weak_from_this()] {
                // The queue stays filled until this posted task runs, which makes second_start()
                // put newcomers behind the earlier ones.
                if (auto core = weak.lock()) core->hand_over_waiting_starts();
            });
    }

    // Main thread, as every backend hands a later start over. One that comes before setup is
    // done (a window may not exist yet, and setup may still put it away) waits for it.
    void second_start(SecondStart start) {
        // A queue that is not empty holds a start back even after setup. If A and B wait and C
        // comes before the posted hand-over has run, C joins them and the order stays A, B, C.
        if (!set_up || !waiting_starts.empty()) {
            waiting_starts.push_back(std::move(start));
            return;
        }
        // Called without a check for an empty function: build() passes starts to this method only
        // when a callback was registered.
        on_second_start(AppHandle(shared_from_this()), std::move(start));
    }

    void hand_over_waiting_starts() {
        // The queue is emptied before the first callback, so a start that arrives during one
        // cannot change the vector this loop walks.
        auto starts = std::exchange(waiting_starts, {});
        for (auto& start : starts) on_second_start(AppHandle(shared_from_this()), std::move(start));
    }

    // One text for both refusals, a call that could not be attributed and a caller without the
    // permission, so the answer does not tell them apart.
    static std::unexpected<std::string> refused(std::string_view command) {
        return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
    }

    // Who the call is from and whether that page holds the command come first: a caller that
    // may not call it gets the same answer whatever its arguments are, and they are not read.
    CommandResult invoke(const PageCall& call) {
        auto caller = attribute_call(call.from, local_page_origin);
        if (!caller ||
            !permissions.allows(*caller, PermissionRegistry::allow_permission(call.command)))
            return refused(call.command);
        // Checked before the parse, so the work spent on one call is bounded. A call marked
        // `oversized` is turned down whatever length its arguments have here.
        if (call.oversized || call.arguments.size() > max_call_arguments)
            return std::unexpected("invalid args for command `" + call.command +
                                   "`: larger than 1 MiB");
        Invocation invocation{call.command,
                              nlohmann::ordered_json::parse(call.arguments, nullptr, false),
                              std::move(*caller)};
        // The parse does not throw; text that is not JSON gives a discarded value. A handler then
        // sees an empty object: both an empty string and `{"a":` become {}. Valid JSON of another
        // type, such as [1], is passed on unchanged.
        if (invocation.args.is_discarded()) invocation.args = nlohmann::ordered_json::object();
        // A failing command answers its page; the application goes on.
        const std::string where = "command " + call.command;
        // Two optionals are nested here. The outer one is empty when the attempt itself failed,
        // the inner one when there is no handler or it does not know the command. What is left is
        // the command's own result, which may still be an error.
        auto result = attempted(where.c_str(), [&] {
            return commands ? commands(AppHandle(shared_from_this()), invocation)
                            : std::optional<CommandResult>();
        });
        if (!result) return std::unexpected("Command " + call.command + " failed");
        if (!*result) return std::unexpected("Command " + call.command + " not found");
        return std::move(**result);
    }

    // Takes the permission's full name, where invoke() derives it from the command. A page that
    // cannot be attributed holds nothing.
    bool page_holds(const PageFacts& facts, std::string_view permission) const {
        auto caller = attribute_call(facts, local_page_origin);
        return caller && permissions.allows(*caller, permission);
    }

    std::expected<BadgeState, std::string> badge_call(const PageCall& call) const {
        if (!page_holds(call.from, "notification:default"))
            return std::unexpected(std::string("The page may not show a badge"));
        // Stays empty for arguments that are too large, which are not parsed, so they get the same
        // answer as ones badge_from_call() does not accept.
        std::optional<BadgeState> badge;
        if (!call.oversized && call.arguments.size() <= max_call_arguments)
            badge = badge_from_call(nlohmann::ordered_json::parse(call.arguments, nullptr, false));
        if (!badge) return std::unexpected(std::string("Not a badge"));
        return *badge;
    }

    // Lists the pages whose permission badge_call() would find in this window, as match patterns.
    // If the local pages and two remote patterns hold it, the result has three entries, the local
    // one first.
    std::vector<std::string> badge_pages(const std::string& window) const {
        const auto holders = permissions.holders(window, "notification:default");
        std::vector<std::string> patterns;
        if (holders.local) patterns.push_back(std::string(local_page_origin) + "*");
        for (const auto& pattern : holders.remote) patterns.push_back(pattern.match_pattern());
        return patterns;
    }

    // Notifications for pages that hold the notification service's permissions; camera and
    // microphone go through media_request(); everything else is refused.
    bool permission_request(const PageFacts& facts, PermissionKind kind) const {
        return kind == PermissionKind::notifications && page_holds(facts, "notification:default");
    }

    // Camera and microphone: only web pages the permission sets admit in that window (the
    // workspace makes calls), from their own main frame, may ask; the user answers once for
    // each origin.
    void media_request(const PageFacts& facts, MediaRequest request) {
        auto caller = attribute_call(facts, local_page_origin);
        // Empty when there is no caller. The test below looks at `caller` first, so the later
        // conditions may dereference it.
        const std::string origin = caller ? caller->page.origin() : std::string();
        // "null" is how an opaque origin is written. Unrelated pages share that text, so an answer
        // remembered under it would count for all of them. A request for neither device has
        // nothing to ask the user and is refused as well.
        if (!caller || caller->local || origin == "null" || !permissions.admits(*caller) ||
            (!request.camera && !request.microphone)) {
            // The outcome travels through the request's own callback, so a refusal has to call it;
            // returning alone would tell the page nothing.
            request.answer(false);
            return;
        }
        media.request(facts.window, origin, std::move(request),
                      [this](const std::string& label, const Question& question,
                             QuestionAnswered answered) -> Result<void> {
                          // The window is found by its label at the moment the question is put, so
                          // one that has closed by then gives an error instead of a dangling
                          // pointer.
                          auto it = windows.find(label);
                          if (it == windows.end()) return fail("no window " + label);
                          return it->second->ask(question, std::move(answered));
                      });
    }

    // Each hook locks the core for the length of one call. The core owns the backend that receives
    // these hooks, so strong captures would keep both alive for good. Once the last reference is
    // gone, lock() fails even while the backend is being destroyed, and a hook then refuses, gives
    // an empty result or does nothing.
    ShellHooks hooks() {
        std::weak_ptr<ShellCore> weak = weak_from_this();
        return {
            .invoke = [weak](const PageCall& call) -> CommandResult {
                auto core = weak.lock();
                if (!core) return std::unexpected(std::string("the application is ending"));
                return core->invoke(call);
            },
            .page_holds =
                [weak](const PageFacts& facts, std::string_view permission) {
                    auto core = weak.lock();
                    return core && core->page_holds(facts, permission);
                },
            .permission_request =
                [weak](const PageFacts& facts, PermissionKind kind) {
                    auto core = weak.lock();
                    return core && core->permission_request(facts, kind);
                },
            .media_request =
                [weak](const PageFacts& facts, MediaRequest request) {
                    auto core = weak.lock();
                    if (!core) {
                        request.answer(false);
                        return;
                    }
                    core->media_request(facts, std::move(request));
                },
            .navigation =
                [weak](const NavigationRequest& request) {
                    auto core = weak.lock();
                    if (!core) return NavigationVerdict::refuse;
                    // Asked for at each navigation instead of being captured once, because the
                    // registry can be reached and changed through AppHandle::permissions() while
                    // the application runs.
                    const auto own = core->permissions.remote_pages(request.window);
                    return decide_navigation(request, local_page_origin,
                                             core->context.loopback_test_domain, own);
                },
            .foreign_origin = [weak](const std::string& window,
                                     std::string_view page) -> std::optional<std::string> {
                auto core = weak.lock();
                if (!core) return std::nullopt;
                const auto own = core->permissions.remote_pages(window);
                return platform::foreign_origin(page, local_page_origin,
                                                core->context.loopback_test_domain, own);
            },
            .badge_changed =
                [weak](const std::string& window, const BadgeState& badge) {
                    auto core = weak.lock();
                    // The listener is optional; without one the change is dropped.
                    if (core && core->badge_listener)
                        core->badge_listener(AppHandle(core), window, badge);
                },
            .badge_call = [weak](const PageCall& call) -> std::expected<BadgeState, std::string> {
                auto core = weak.lock();
                if (!core) return std::unexpected(std::string("the application is ending"));
                return core->badge_call(call);
            },
            .badge_pages =
                [weak](const std::string& window) {
                    auto core = weak.lock();
                    return core ? core->badge_pages(window) : std::vector<std::string>{};
                },
            .download_click =
                [weak](const std::string& window, std::string_view frame_url) {
                    auto core = weak.lock();
                    return core && download_click_admitted(frame_url, local_page_origin,
                                                           core->permissions.remote_pages(window));
                },
            .download_finished =
                [weak](const DownloadOutcome& outcome) {
                    auto core = weak.lock();
                    if (core && core->download_listener)
                        core->download_listener(AppHandle(core), outcome);
                },
            .automation_window = [weak](bool first) -> std::shared_ptr<Window> {
                auto core = weak.lock();
                if (!core) return nullptr;
                // A session's first request gets the first packaged window. If that window has
                // closed the answer is null, and the opener is not tried in its place. Later
                // requests, and a first one when the context has no windows, go to the opener.
                if (first && !core->context.windows.empty()) {
                    auto it = core->windows.find(core->context.windows.front().label);
                    return it == core->windows.end() ? nullptr : it->second;
                }
                return core->automation_opener
                           ? core->automation_opener(AppHandle(core->shared_from_this()))
                           : nullptr;
            },
        };
    }
};

const Context& AppHandle::context() const {
    return m_core->context;
}
const std::vector<std::string>& AppHandle::arguments() const {
    return m_core->backend->arguments();
}
std::optional<std::filesystem::path> AppHandle::config_dir() const {
    auto home = m_core->backend->config_home();
    // Joining an empty identifier would give the config home itself, which other programs share,
    // so there is no folder in that case. With "/cfg" and "app.id" the result is "/cfg/app.id".
    if (!home || m_core->context.identity.identifier.empty()) return std::nullopt;
    return *home / m_core->context.identity.identifier;
}
std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
    // Null when no open window has this label; a closed one left the map in dispatch().
    auto it = m_core->windows.find(label);
    return it == m_core->windows.end() ? nullptr : it->second;
}
Result<std::shared_ptr<Window>> AppHandle::create_window(const WindowSpec& spec) const {
    return m_core->create_window(spec);
}
void AppHandle::exit(int code) const {
    m_core->backend->request_exit(code);
}
void AppHandle::fatal(std::string_view message) const {
    m_core->fatal(message);
}
void AppHandle::run_on_main(std::function<void()> task) const {
    m_core->backend->post(std::move(task));
}
void AppHandle::run_on_main_after(std::chrono::milliseconds delay,
                                  std::function<void()> task) const {
    m_core->backend->post_after(delay, std::move(task));
}
std::vector<Rect> AppHandle::monitor_areas() const {
    return m_core->backend->monitor_areas();
}
StateRegistry& AppHandle::states() const {
    return m_core->states;
}
PermissionRegistry& AppHandle::permissions() const {
    return m_core->permissions;
}
CommandResult AppHandle::invoke(const PageCall& call) const {
    return m_core->invoke(call);
}
Result<std::shared_ptr<TrayIcon>> AppHandle::create_tray(const TraySpec& spec) const {
    return m_core->backend->create_tray(spec);
}
WeakAppHandle AppHandle::weak() const {
    return WeakAppHandle(m_core);
}
Notifier* AppHandle::notifier() const {
    return m_core->backend->notifier();
}
Autostart* AppHandle::autostart() const {
    return m_core->backend->autostart();
}
std::vector<std::string> AppHandle::proxies_for(const std::string& url) const {
    return m_core->backend->proxies_for(url);
}
Result<void> AppHandle::start_program(const ProgramStart& start) const {
    return m_core->backend->start_program(start);
}
Result<void> AppHandle::open_external(std::string_view uri) const {
    return m_core->backend->open_external(uri);
}

std::optional<AppHandle> WeakAppHandle::lock() const {
    auto core = m_core.lock();
    // The reference is taken before `ending` is read. A thread that still sees false is thus
    // already part of the count that ~App() waits on; the other way round it could pass the test
    // and take its reference after the wait was over.
    if (!core || core->ending.load()) return std::nullopt;
    return AppHandle(std::move(core));
}

App::~App() {
    // An App that was moved from, for instance into the Result of build(), has no core and nothing
    // to wind up.
    if (!m_core) return;
    m_core->ending.store(true);
    // A worker between lock() and the end of its step still holds the core; it lets go soon.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A count of 1 means that only this App is left. It is polled every millisecond for up to 5
    // seconds. The main thread sleeps meanwhile, so a worker must not keep a handle while it waits
    // for a task posted to that thread.
    while (m_core.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_core.use_count() > 1) platform::log("a thread still holds the application at its end");
    // Normally this destroys the core here. If the wait ran out, it only gives up this reference,
    // and the core goes with its last holder, on that holder's thread.
    m_core.reset();
}

int App::run() {
    if (m_core->handed_over) return 0;
    std::weak_ptr<ShellCore> weak = m_core;
    // The backend keeps this callback and belongs to the core, so it too holds the core weakly.
    return m_core->backend->run([weak] {
        if (auto core = weak.lock()) core->on_ready();
    });
}

// The core exists from here on, so manage() can store state before build() and setup finds it
// there.
Builder::Builder(std::unique_ptr<Backend> backend)
    : m_core(std::make_shared<ShellCore>(std::move(backend))) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::single_instance(SecondInstanceFn on_second_start) {
    // This and the setters below each keep a single callback: a second call replaces the first.
    // They need the core, which a successful build() moves out, so they must be called before it.
    m_core->on_second_start = std::move(on_second_start);
    return *this;
}
Builder& Builder::commands(CommandHandler handler) {
    m_core->commands = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupFn setup) {
    m_core->setup = std::move(setup);
    return *this;
}
Builder& Builder::on_window_event(WindowListener listener) {
    m_core->window_listener = std::move(listener);
    return *this;
}
Builder& Builder::on_badge(BadgeListener listener) {
    m_core->badge_listener = std::move(listener);
    return *this;
}
Builder& Builder::on_download(DownloadListener listener) {
    m_core->download_listener = std::move(listener);
    return *this;
}
Builder& Builder::on_automation_window(WindowOpener opener) {
    m_core->automation_opener = std::move(opener);
    return *this;
}
StateRegistry& Builder::states() {
    return m_core->states;
}

Result<App> Builder::build(Context context) {
    // Stored first, since the identifier, the permission sets and the hooks are all read from the
    // core's copy below.
    m_core->context = std::move(context);
    // The same folder as AppHandle::config_dir(). Without a config home or an identifier,
    // keep_in() is not called and no file is set for the choices.
    if (auto home = m_core->backend->config_home();
        home && !m_core->context.identity.identifier.empty())
        m_core->media.keep_in(*home / m_core->context.identity.identifier /
                              media_choices_file_name);
    // Done before the claim, so a set that cannot be added fails the build while no instance is
    // claimed yet.
    for (const auto& set : m_core->context.permission_sets) {
        if (auto added = m_core->permissions.add(set); !added)
            return fail("permission set " + set.identifier + ": " + added.error().message);
    }
    if (m_core->on_second_start) {
        // From the claim on, another process may hand over a start, long before there is a window;
        // second_start() queues it until setup is done.
        std::weak_ptr<ShellCore> weak = m_core;
        auto first = m_core->backend->claim_single_instance(
            m_core->context.identity.identifier, [weak](SecondStart start) {
                if (auto core = weak.lock()) core->second_start(std::move(start));
            });
        if (!first) return std::unexpected(first.error());
        // An error means the claim could not be decided; false means another instance already has
        // it. The latter is a success: the caller gets an App whose run() returns 0.
        if (!*first) {
            m_core->handed_over = true;
            return App(std::move(m_core));
        }
    }
    // The display and the web engine start only in the one instance that goes on.
    if (auto done = m_core->backend->initialize(m_core->context, m_core->hooks()); !done)
        return std::unexpected(done.error());
    // Moving the core out leaves the builder empty. On the error returns above it keeps the core.
    return App(std::move(m_core));
}

}  // namespace pindrel::platform
