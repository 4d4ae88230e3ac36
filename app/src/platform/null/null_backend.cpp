/*
 * Plays a desktop platform in memory: operations change plain fields or append to lists that a
 * test reads back, and a preset error is returned in place of the effect. initialize() has to come
 * first, because it stores the hooks that windows and simulated page calls go through. Each window
 * owns a page controller that calls back into the window as its engine, while closing, moving and
 * the like go out through the window's event sink. run() drains a mutex-guarded task queue; page
 * timers sit apart on a virtual clock that moves only in advance().
 */
#include "platform/null/null_backend.hpp"

namespace pindrel::platform::null {

// Members initialize in the header's order with spec first, so url, visible and placed read the
// stored spec, not the moved-from parameter.
NullWindow::NullWindow(WindowSpec spec_, WindowEventSink events, const ShellHooks* hooks,
                       std::function<Result<void>(std::string_view)> open_external, PageClock clock)
    : spec(std::move(spec_)),
      url(spec.url),
      visible(spec.visible),
      ever_shown(spec.visible),
      placed{.size = spec.inner_size, .position = std::nullopt},
      m_events(std::move(events)),
      m_page(
          std::make_unique<PageController>(PageSetup{.label = spec.label,
                                                     .scope = spec.pages,
                                                     .local_origin = std::string(local_page_origin),
                                                     .navigation_ids = false,
                                                     .reports_clicks = true},
                                           static_cast<PageEngine&>(*this),
                                           PageServices{.hooks = hooks,
                                                        .open_external = std::move(open_external),
                                                        .clock = std::move(clock)})) {}

NullWindow::~NullWindow() = default;

bool NullWindow::load(const std::string& address) {
    // The address is noted and becomes the window's url at once; no separate commit step follows.
    engine_calls.push_back("load " + address);
    url = address;
    return true;
}

// Returns from the calling method. A preset failure wins over the destroyed state, so a destroyed
// window with failure set reports that failure.
#define NULL_WINDOW_CHECK()                        \
    if (failure) return std::unexpected(*failure); \
    if (destroyed) return fail("the window was destroyed")

Result<void> NullWindow::show() {
    NULL_WINDOW_CHECK();
    visible = ever_shown = true;
    return {};
}
Result<void> NullWindow::hide() {
    NULL_WINDOW_CHECK();
    visible = focused = false;
    return {};
}
Result<void> NullWindow::unminimize() {
    NULL_WINDOW_CHECK();
    minimized = false;
    return {};
}
Result<void> NullWindow::minimize() {
    NULL_WINDOW_CHECK();
    // Minimizing a hidden window makes it count as visible: afterwards is_visible() and
    // is_minimized() both answer true.
    visible = true;
    ever_shown = true;
    minimized = true;
    focused = false;
    return {};
}
Result<void> NullWindow::focus(std::string_view activation_token) {
    NULL_WINDOW_CHECK();
    // Focusing a hidden or minimized window succeeds but leaves it unfocused; the token is kept
    // either way.
    focused = visible && !minimized;
    focus_token = activation_token;
    return {};
}
Result<void> NullWindow::close() {
    NULL_WINDOW_CHECK();
    WindowEvent request{WindowEventKind::close_requested};
    m_events(*this, request);
    // The sink gets the event by reference and may set the veto; the window, its page and an open
    // question then stay as they were.
    if (request.vetoed) return {};
    // The question is answered with `none` while the window still counts as alive, so its callback
    // can still use the window's methods. The destroyed event comes last, when all the state
    // already shows a closed window.
    withdraw_question();
    destroyed = true;
    m_page->view_gone();
    visible = focused = false;
    WindowEvent gone{WindowEventKind::destroyed};
    m_events(*this, gone);
    return {};
}
Result<void> NullWindow::navigate(std::string_view to) {
    NULL_WINDOW_CHECK();
    m_page->load(std::string(to));
    withdraw_question();
    return {};
}
Result<void> NullWindow::ask(const Question& asked, QuestionAnswered answered) {
    NULL_WINDOW_CHECK();
    // A refused question leaves the open one, its callback and the list of asked questions
    // untouched.
    if (question) return fail("a question is open already");
    question = asked;
    questions_asked.push_back(asked);
    m_answered = std::move(answered);
    return {};
}
bool NullWindow::answer(QuestionAnswer choice) {
    if (!question) return false;
    // Cleared before the callback runs, or an ask() made from inside it would be refused as a
    // second question.
    question.reset();
    // Taken out first: answering may ask the next question.
    auto answered = std::move(m_answered);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly. Doing this
    // after the call would wipe the callback of a question asked during it.
    m_answered = nullptr;
    answered(choice);
    return true;
}
void NullWindow::withdraw_question() {
    (void)answer(QuestionAnswer::none);
}
Result<bool> NullWindow::is_visible() const {
    NULL_WINDOW_CHECK();
    return visible;
}
Result<bool> NullWindow::is_minimized() const {
    NULL_WINDOW_CHECK();
    return minimized;
}
Result<WindowGeometry> NullWindow::geometry() const {
    NULL_WINDOW_CHECK();
    return placed;
}
Result<void> NullWindow::set_geometry(const WindowGeometry& to) {
    NULL_WINDOW_CHECK();
    // Sends no geometry_changed event; only user_moves() does.
    placed = to;
    return {};
}
Result<double> NullWindow::zoom() const {
    NULL_WINDOW_CHECK();
    return zoom_level;
}
Result<void> NullWindow::set_zoom(double level) {
    NULL_WINDOW_CHECK();
    zoom_level = level;
    return {};
}
Result<void> NullWindow::show_badge(const BadgeState& shown) {
    NULL_WINDOW_CHECK();
    badge = shown;
    return {};
}
#undef NULL_WINDOW_CHECK

void NullWindow::user_moves(const WindowGeometry& to) {
    // Stored before the event goes out, so a sink that calls geometry() reads the new placement.
    placed = to;
    WindowEvent event{WindowEventKind::geometry_changed};
    m_events(*this, event);
}
void NullWindow::user_zooms(double level) {
    zoom_level = level;
    WindowEvent event{WindowEventKind::zoom_changed};
    m_events(*this, event);
}
void NullWindow::user_quits() {
    WindowEvent event{WindowEventKind::quit_requested};
    m_events(*this, event);
}

NullBackend::NullBackend(Options options) : m_options(std::move(options)) {}

Result<void> NullBackend::initialize(const Context&, ShellHooks hooks) {
    if (m_options.initialize_error) return std::unexpected(*m_options.initialize_error);
    m_hooks = std::move(hooks);
    m_record->initialized = true;
    return {};
}

Result<std::shared_ptr<Window>> NullBackend::create_window(const WindowSpec& spec,
                                                           WindowEventSink events) {
    if (m_options.create_window_error) return std::unexpected(*m_options.create_window_error);
    // The window borrows m_hooks and its callbacks capture this backend, so its page may be driven
    // only while the backend lives, even if a kept Record holds the window longer.
    auto window = std::make_shared<NullWindow>(
        spec, std::move(events), &m_hooks,
        [this](std::string_view uri) { return open_external(uri); }, page_clock());
    window->focused = spec.visible && spec.focus;
    window->page().load(spec.url);
    m_record->windows.push_back(window);
    return window;
}

std::shared_ptr<NullWindow> NullBackend::Record::window(std::string_view label) const {
    // Searches newest first because destroyed windows stay listed: after "main" is closed and
    // created again, the second one is found. The result may itself be destroyed, which call()
    // checks for.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->spec.label == label) return *it;
    return nullptr;
}

NullTray::NullTray(TraySpec spec_)
    : spec(std::move(spec_)), menu(TrayMenu::create(spec.menu, spec.on_menu)) {}

Result<std::shared_ptr<TrayIcon>> NullBackend::create_tray(const TraySpec& spec) {
    if (m_options.tray_error) return std::unexpected(*m_options.tray_error);
    m_record->tray = std::make_shared<NullTray>(spec);
    return m_record->tray;
}

Result<bool> NullBackend::claim_single_instance(const std::string& identifier,
                                                std::function<void(SecondStart)> on_second_start) {
    if (m_options.other_instance) {
        m_record->handed_over = true;
        // Another running instance is a successful answer of false, not an error; the callback is
        // dropped, so second_start() does nothing here.
        return false;
    }
    m_record->instance_name = identifier;
    m_on_second_start = std::move(on_second_start);
    return true;
}

void NullBackend::second_start(SecondStart start) {
    if (m_on_second_start) m_on_second_start(std::move(start));
}

PageFacts NullBackend::facts(std::string_view label, std::string_view page_url) const {
    // One address serves as both document and committed page, so the two origins cannot differ.
    // Use call() with other facts for frames, leaving pages or stale documents.
    return {.window = std::string(label),
            .document_url = std::string(page_url),
            .main_frame = true,
            .committed_url = std::string(page_url),
            .leaving = false};
}

CommandResult NullBackend::call(std::string_view command, std::string arguments, PageFacts from) {
    auto window = m_record->window(from.window);
    if (!window || window->destroyed) return std::unexpected(std::string("no such window"));
    return m_hooks.invoke(PageCall{std::string(command), std::move(arguments), std::move(from)});
}

CommandResult NullBackend::call_from(std::string_view label, std::string_view page_url,
                                     std::string_view command, nlohmann::ordered_json args) {
    return call(command, args.dump(), facts(label, page_url));
}

bool NullBackend::may_notify(std::string_view label, std::string_view page_url) {
    return m_hooks.page_holds(facts(label, page_url), "notification:default");
}

bool NullBackend::permission_request(const PageFacts& from, PermissionKind kind) {
    return m_hooks.permission_request(from, kind);
}

std::shared_ptr<NullBackend::MediaProbe> NullBackend::media_request(const PageFacts& facts,
                                                                    bool camera, bool microphone) {
    // Both callbacks share ownership of the probe, so an answer may arrive during the hook or long
    // after this method returns.
    auto probe = std::make_shared<MediaProbe>();
    m_hooks.media_request(facts, MediaRequest{
                                     .camera = camera,
                                     .microphone = microphone,
                                     .answer =
                                         [probe](bool allow) {
                                             probe->answer = allow;
                                             ++probe->answers;
                                         },
                                     .still_shown = [probe] { return probe->shown; },
                                 });
    return probe;
}

NavigationVerdict NullBackend::navigation(const NavigationRequest& request) {
    return m_hooks.navigation(request);
}

void NullBackend::download_finished(const DownloadOutcome& outcome) {
    m_hooks.download_finished(outcome);
}

Result<void> NullBackend::open_external(std::string_view uri) {
    if (m_record->open_external_error) return std::unexpected(*m_record->open_external_error);
    m_record->opened_externally.emplace_back(uri);
    return {};
}

Result<void> NullBackend::start_program(const ProgramStart& start) {
    // Programs may be started from several threads, so the list is changed under the same mutex
    // that started_programs() takes to copy it.
    std::lock_guard lock(m_record->programs_mutex);
    if (m_record->start_program_error) return std::unexpected(*m_record->start_program_error);
    m_record->programs.push_back(start);
    return {};
}

int NullBackend::run(std::function<void()> on_ready) {
    on_ready();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // Delayed tasks do not count as work: with only those left, the queue is idle and
            // run() ends.
            if (!m_exit_code && m_tasks.empty() && m_options.exit_when_idle) return idle_exit_code;
            m_wake.wait(lock, [&] { return m_exit_code || !m_tasks.empty(); });
            // Tested before taking a task, so an exit request leaves the tasks still queued unrun.
            if (m_exit_code) return *m_exit_code;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs without the lock, since a task may call post() or request_exit(), which take the
        // same non-recursive mutex.
        task();
    }
}

void NullBackend::request_exit(int code) {
    std::lock_guard lock(m_mutex);
    // The first code wins: request_exit(3) followed by request_exit(0) makes run() return 3.
    if (!m_exit_code) m_exit_code = code;
    m_wake.notify_all();
}

void NullBackend::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_wake.notify_all();
}

void NullBackend::post_after(std::chrono::milliseconds, std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    // The delay is ignored and nobody is woken, as nothing becomes runnable until
    // run_delayed_tasks().
    m_delayed.push_back(std::move(task));
}

PageClock NullBackend::page_clock() {
    return {.now = [this] { return m_now; },
            .run_later =
                [this](std::chrono::milliseconds delay, std::function<void()> task) {
                    // Timers due at the same moment keep the order they were armed in, as a
                    // multimap inserts equal keys last. No lock is taken, so arming timers and
                    // advance() belong on one thread.
                    m_page_timers.emplace(m_now + delay, std::move(task));
                }};
}

void NullBackend::advance(std::chrono::milliseconds by) {
    const auto until = m_now + by;
    // One at a time: a timer may arm the next one, due before `until`.
    while (!m_page_timers.empty() && m_page_timers.begin()->first <= until) {
        auto due = m_page_timers.begin();
        // Each task sees its own due time as now. With a timer that re-arms itself every 30 ms,
        // advancing 100 ms runs it at 30, 60 and 90 and leaves the next one at 120. The max keeps
        // an overdue timer from turning the clock back.
        m_now = std::max(m_now, due->first);
        auto task = std::move(due->second);
        // Erased before it runs, because the task may itself add timers to the map.
        m_page_timers.erase(due);
        task();
    }
    m_now = until;
}

std::size_t NullBackend::run_delayed_tasks() {
    std::lock_guard lock(m_mutex);
    const std::size_t count = m_delayed.size();
    // Moved behind the tasks already queued, in posting order; run() executes them. A task they
    // post for later waits for the next call.
    for (auto& task : m_delayed) m_tasks.push_back(std::move(task));
    m_delayed.clear();
    m_wake.notify_all();
    return count;
}

}  // namespace pindrel::platform::null
