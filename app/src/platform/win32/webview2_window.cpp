#include "platform/win32/webview2_window.hpp"

#include <winsock2.h>
// After winsock2.h:
#include <windows.h>
// After windows.h:
#include <ws2ipdef.h>
// After ws2ipdef.h, for the network's notices:
#include <iphlpapi.h>
#include <shlwapi.h>
// After windows.h, for the question's task dialog:
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/attribution.hpp"
#include "platform/context_menu.hpp"
#include "platform/download_file.hpp"
#include "platform/downloads.hpp"
#include "platform/guarded.hpp"
#include "platform/local_pages.hpp"
#include "platform/log.hpp"
#include "platform/navigation.hpp"
#include "platform/page_scripts.hpp"
#include "platform/url/url.hpp"
#include "platform/web_message_bridge.hpp"
#include "platform/win32/folders.hpp"
#include "platform/win32/wide.hpp"
#include "platform/window_keys.hpp"

namespace pindrel::platform::win32 {
namespace {

// A packaged page's name stands for its address on the local page origin.
std::string resolve(std::string_view address) {
    if (address.find("://") != std::string_view::npos) return std::string(address);
    return std::string(local_page_origin) + std::string(address);
}

// Two addresses of one site (scheme, host and port): a page still the one that called.
std::optional<PermissionKind> permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
            return PermissionKind::notifications;
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
            return PermissionKind::camera;
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
            return PermissionKind::microphone;
        default:
            return std::nullopt;
    }
}

// Why a main-frame load failed, as the person at the window needs to know; nothing for a load
// that was cancelled, or that the server answered by asking for credentials.
std::optional<LoadFailure> load_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
            return LoadFailure::bad_certificate;
        // A name that does not resolve is, far more often than a mistyped workspace, a network
        // that is not there yet (a captive portal, Wi-Fi still joining).
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
            return LoadFailure::no_network;
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
            return LoadFailure::no_answer;
        // Unknown: a load that became a download, or had no content, ends so too.
        default:
            return std::nullopt;
    }
}

// The engine's context menu entries by their unlocalized names.
ContextMenuEntry entry_named(std::wstring_view name) {
    for (std::wstring_view second_window :
         {L"openLinkInNewWindow", L"openLinkInNewTab", L"openImageInNewWindow",
          L"openImageInNewTab", L"openVideoInNewTab", L"openAudioInNewTab", L"openFrameInNewTab"})
        if (name == second_window) return ContextMenuEntry::open_in_new_window;
    if (name == L"inspectElement") return ContextMenuEntry::inspect;
    if (name == L"saveLinkAs") return ContextMenuEntry::download_link;
    if (name == L"back") return ContextMenuEntry::back;
    if (name == L"forward") return ContextMenuEntry::forward;
    return ContextMenuEntry::other;
}

bool is_separator(ICoreWebView2ContextMenuItem* item) {
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    return item && SUCCEEDED(item->get_Kind(&kind)) &&
           kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
}

// Separators left at either end or doubled up by the entries that went.
void tidy_separators(ICoreWebView2ContextMenuItemCollection* items) {
    UINT32 count = 0;
    if (FAILED(items->get_Count(&count))) return;
    std::vector<UINT32> gone;
    std::optional<bool> previous_separator;  // of the last entry kept, once there is one
    UINT32 last_kept = 0;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, item.put()))) return;
        const bool separator = is_separator(item.get());
        if (separator && previous_separator.value_or(true)) {
            gone.push_back(i);
            continue;
        }
        previous_separator = separator;
        last_kept = i;
    }
    if (previous_separator.value_or(false)) gone.push_back(last_kept);
    std::ranges::sort(gone, std::greater<>());
    for (UINT32 index : gone) items->RemoveValueAtIndex(index);
}

constexpr UINT network_changed_message = WM_APP + 21;
constexpr UINT engine_gone_message = WM_APP + 22;
constexpr UINT question_message = WM_APP + 23;
constexpr int question_allow = 101;
constexpr int question_block = 102;

// TaskDialogIndirect is in the common controls 6 only, which the executable's manifest asks for:
// looked up, so that a process without them (a test under Wine) still starts, and asks nothing.
using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
TaskDialogFunction task_dialog() {
    HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
    if (!controls) controls = ::LoadLibraryW(L"comctl32.dll");
    return controls ? reinterpret_cast<TaskDialogFunction>(
                          reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")))
                    : nullptr;
}

// A request the engine waits on: answered exactly once, and refused if it goes unanswered.
class PendingPermission {
  public:
    PendingPermission(ComPtr<ICoreWebView2PermissionRequestedEventArgs> args,
                      ComPtr<ICoreWebView2Deferral> deferral)
        : m_args(std::move(args)), m_deferral(std::move(deferral)) {}
    ~PendingPermission() { answer(false); }
    PendingPermission(const PendingPermission&) = delete;
    PendingPermission& operator=(const PendingPermission&) = delete;
    void answer(bool allow) {
        if (!m_args) return;
        m_args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                : COREWEBVIEW2_PERMISSION_STATE_DENY);
        if (m_deferral) m_deferral->Complete();
        m_args.reset();
        m_deferral.reset();
    }

  private:
    ComPtr<ICoreWebView2PermissionRequestedEventArgs> m_args;
    ComPtr<ICoreWebView2Deferral> m_deferral;
};
constexpr UINT_PTR retry_timer = 1;
constexpr UINT_PTR unanswered_timer = 2;

// On a thread of the system's: only a message to the window, which may be gone by then.
void CALLBACK network_changed(PVOID window, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    ::PostMessageW(static_cast<HWND>(window), network_changed_message, 0, 0);
}

// The command of the site strip's "Open in browser" button.
constexpr int site_button_id = 0x5701;

// The engine does not tell a link from a form: a new document the user asked for is either.
NavigationKind navigation_kind(COREWEBVIEW2_NAVIGATION_KIND kind, bool user) {
    switch (kind) {
        case COREWEBVIEW2_NAVIGATION_KIND_RELOAD:
            return NavigationKind::reload;
        case COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD:
            return NavigationKind::back_forward;
        default:
            return user ? NavigationKind::link : NavigationKind::other;
    }
}

}  // namespace

Result<std::shared_ptr<WebView2Window>> WebView2Window::create(const WindowSpec& spec,
                                                               WindowEventSink events, void* icon,
                                                               WebView2Services services) {
    if (!services.context || !services.hooks || !services.environment)
        return fail("a web view window needs the backend's context, hooks and environment");
    std::shared_ptr<WebView2Window> self(new WebView2Window);
    self->m_services = std::move(services);
    self->m_scope = spec.pages;
    self->m_queued = resolve(spec.url);
    if (auto made = self->create_frame(spec, std::move(events), icon); !made)
        return std::unexpected(made.error());
    self->connect_environment();
    if (self->m_scope == PageScope::web) {
        self->watch_the_network();
        self->make_site_strip();
    }
    return self;
}

void WebView2Window::connect_environment() {
    m_services.environment->when_ready(
        [weak = weak()](const Result<ComPtr<ICoreWebView2Environment>>& environment) {
            auto window = weak.lock();
            if (!window || !window->native()) return;
            if (!environment) {
                platform::log("the window '%s' shows no page: %s", window->label().c_str(),
                              environment.error().message.c_str());
                return;
            }
            window->attach(*environment);
        });
}

void WebView2Window::watch_the_network() {
    HANDLE registration = nullptr;
    if (::NotifyIpInterfaceChange(AF_UNSPEC, &network_changed, native(), FALSE, &registration) ==
        NO_ERROR)
        m_network_watch = registration;
}

WebView2Window::~WebView2Window() {
    // Whoever waits for an open question hears that it went.
    guarded("taking a question down", [&] { end_question(QuestionAnswer::none); });
    release_view();
}

std::weak_ptr<WebView2Window> WebView2Window::weak() {
    return std::static_pointer_cast<WebView2Window>(shared_from_this());
}

void WebView2Window::attach(ComPtr<ICoreWebView2Environment> environment) {
    m_environment = std::move(environment);
    auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        "making a web view", [weak = weak()](HRESULT result, ICoreWebView2Controller* made) {
            ComPtr<ICoreWebView2Controller> controller(made);
            auto window = weak.lock();
            if (!window || !window->native()) {
                if (controller) controller->Close();  // the window went while it was made
                return S_OK;
            }
            if (FAILED(result) || !controller) {
                platform::log("the window '%s' could not make its web view (%lx)",
                              window->label().c_str(), static_cast<unsigned long>(result));
                return S_OK;
            }
            window->controller_ready(std::move(controller));
            return S_OK;
        });
    const HRESULT started =
        m_environment->CreateCoreWebView2Controller(static_cast<HWND>(native()), done.get());
    if (FAILED(started))
        platform::log("the window '%s' could not make its web view (%lx)", label().c_str(),
                      static_cast<unsigned long>(started));
}

void WebView2Window::controller_ready(ComPtr<ICoreWebView2Controller> controller) {
    m_controller = std::move(controller);
    ICoreWebView2* view = nullptr;
    if (FAILED(m_controller->get_CoreWebView2(&view)) || !view) {
        platform::log("the window '%s' has a web view without a page", label().c_str());
        release_view();
        return;
    }
    m_view = ComPtr<ICoreWebView2>::adopt(view);
    if (auto subscribed = subscribe(); !subscribed) {
        platform::log("the window '%s' cannot watch its page: %s", label().c_str(),
                      subscribed.error().message.c_str());
        release_view();
        return;
    }
    page_resized();
    HWND frame = static_cast<HWND>(native());
    page_visible(::IsWindowVisible(frame) && !::IsIconic(frame));
    apply_zoom(m_zoom);
    if (::GetFocus() == frame) (void)page_focus();
    // Pages load once every document is sure to get the bridge before its own scripts.
    auto added = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        "adding the page bridge", [weak = weak()](HRESULT result, LPCWSTR) {
            auto window = weak.lock();
            if (!window || !window->m_view) return S_OK;
            if (FAILED(result)) {
                platform::log("the window '%s' has no page bridge (%lx)", window->label().c_str(),
                              static_cast<unsigned long>(result));
                return S_OK;
            }
            window->page_ready();
            return S_OK;
        });
    const HRESULT adding = m_view->AddScriptToExecuteOnDocumentCreated(
        to_wide(page_scripts::web_message_bridge).c_str(), added.get());
    if (FAILED(adding))
        platform::log("the window '%s' has no page bridge (%lx)", label().c_str(),
                      static_cast<unsigned long>(adding));
}

Result<void> WebView2Window::subscribe() {
    auto check = [](HRESULT result, const char* what) -> Result<void> {
        if (FAILED(result))
            return fail(
                std::string(what) + " (" + std::to_string(static_cast<unsigned long>(result)) + ")",
                static_cast<int>(result));
        return {};
    };
    EventRegistrationToken token{};
    const auto weak_self = weak();
    // Every handler holds the window weakly: a late event after it has gone does nothing.
    auto with = [weak_self](auto member) {
        return [weak_self, member](auto*, auto* args) -> HRESULT {
            auto window = weak_self.lock();
            if (!window || !window->m_view) return S_OK;
            return ((*window).*member)(args);
        };
    };

    apply_settings();

    if (auto ok = check(
            m_view->add_NavigationStarting(
                callback<ICoreWebView2NavigationStartingEventHandler>(
                    "a navigation's start",
                    [weak_self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                        auto window = weak_self.lock();
                        if (!window || !window->m_view) return S_OK;
                        return window->on_navigation_starting(args, true);
                    })
                    .get(),
                &token),
            "NavigationStarting");
        !ok)
        return ok;
    if (auto ok = check(
            m_view->add_FrameNavigationStarting(
                callback<ICoreWebView2NavigationStartingEventHandler>(
                    "a frame navigation's start",
                    [weak_self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                        auto window = weak_self.lock();
                        if (!window || !window->m_view) return S_OK;
                        return window->on_navigation_starting(args, false);
                    })
                    .get(),
                &token),
            "FrameNavigationStarting");
        !ok)
        return ok;
    if (auto ok =
            check(m_view->add_ContentLoading(
                      callback<ICoreWebView2ContentLoadingEventHandler>(
                          "a page's content loading", with(&WebView2Window::on_content_loading))
                          .get(),
                      &token),
                  "ContentLoading");
        !ok)
        return ok;
    if (auto ok =
            check(m_view->add_NavigationCompleted(
                      callback<ICoreWebView2NavigationCompletedEventHandler>(
                          "a navigation's end", with(&WebView2Window::on_navigation_completed))
                          .get(),
                      &token),
                  "NavigationCompleted");
        !ok)
        return ok;
    if (auto ok = check(m_view->add_DocumentTitleChanged(
                            callback<ICoreWebView2DocumentTitleChangedEventHandler>(
                                "a page's title",
                                [weak_self](ICoreWebView2*, IUnknown*) {
                                    if (auto window = weak_self.lock(); window && window->m_view)
                                        window->refresh_badge();
                                    return S_OK;
                                })
                                .get(),
                            &token),
                        "DocumentTitleChanged");
        !ok)
        return ok;
    if (auto ok = check(m_view->add_WebMessageReceived(
                            callback<ICoreWebView2WebMessageReceivedEventHandler>(
                                "a page's call", with(&WebView2Window::on_web_message))
                                .get(),
                            &token),
                        "WebMessageReceived");
        !ok)
        return ok;
    const std::wstring local_pages = to_wide(std::string(local_page_origin) + "*");
    if (auto ok = check(m_view->AddWebResourceRequestedFilter(
                            local_pages.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                        "AddWebResourceRequestedFilter");
        !ok)
        return ok;
    if (auto ok = check(m_view->add_WebResourceRequested(
                            callback<ICoreWebView2WebResourceRequestedEventHandler>(
                                "a local page's request", with(&WebView2Window::on_resource))
                                .get(),
                            &token),
                        "WebResourceRequested");
        !ok)
        return ok;
    if (auto ok = check(m_view->add_NewWindowRequested(
                            callback<ICoreWebView2NewWindowRequestedEventHandler>(
                                "a new window's request", with(&WebView2Window::on_new_window))
                                .get(),
                            &token),
                        "NewWindowRequested");
        !ok)
        return ok;
    if (auto ok = check(m_view->add_PermissionRequested(
                            callback<ICoreWebView2PermissionRequestedEventHandler>(
                                "a permission request", with(&WebView2Window::on_permission))
                                .get(),
                            &token),
                        "PermissionRequested");
        !ok)
        return ok;
    // A page's window.close() neither closes the window nor ends the application; only the
    // user closes it. Handled, so the engine does nothing of its own either.
    if (auto ok =
            check(m_view->add_WindowCloseRequested(
                      callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                          "a page's close request", [](ICoreWebView2*, IUnknown*) { return S_OK; })
                          .get(),
                      &token),
                  "WindowCloseRequested");
        !ok)
        return ok;
    // Without these the page's downloads and notifications cannot be decided: the runtime is too
    // old for this build, and its defaults would decide for the user.
    auto downloads = m_view.query<ICoreWebView2_4>();
    if (!downloads) return fail("the WebView2 Runtime reports no downloads (ICoreWebView2_4)");
    if (auto ok = check(downloads->add_DownloadStarting(
                            callback<ICoreWebView2DownloadStartingEventHandler>(
                                "a download's start", with(&WebView2Window::on_download))
                                .get(),
                            &token),
                        "DownloadStarting");
        !ok)
        return ok;
    if (auto notifications = m_view.query<ICoreWebView2_24>()) {
        if (auto ok = check(notifications->add_NotificationReceived(
                                callback<ICoreWebView2NotificationReceivedEventHandler>(
                                    "a page's notification", with(&WebView2Window::on_notification))
                                    .get(),
                                &token),
                            "NotificationReceived");
            !ok)
            return ok;
        m_notifications = true;
    }
    // The window's own keys come first, whatever the page wants.
    if (auto ok = check(m_controller->add_AcceleratorKeyPressed(
                            callback<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                                "a key in the page",
                                [weak_self](ICoreWebView2Controller*,
                                            ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                                    auto window = weak_self.lock();
                                    if (!window || !window->m_view) return S_OK;
                                    return window->on_key(args);
                                })
                                .get(),
                            &token),
                        "AcceleratorKeyPressed");
        !ok)
        return ok;
    if (auto ok = check(m_view->add_ProcessFailed(callback<ICoreWebView2ProcessFailedEventHandler>(
                                                      "a process of the engine's failing",
                                                      with(&WebView2Window::on_process_failed))
                                                      .get(),
                                                  &token),
                        "ProcessFailed");
        !ok)
        return ok;
    // Without it the page's context menu would offer what the window does not do: the runtime is
    // too old for this build.
    auto menus = m_view.query<ICoreWebView2_11>();
    if (!menus) return fail("the WebView2 Runtime reports no context menus (ICoreWebView2_11)");
    if (auto ok = check(menus->add_ContextMenuRequested(
                            callback<ICoreWebView2ContextMenuRequestedEventHandler>(
                                "a page's context menu", with(&WebView2Window::on_context_menu))
                                .get(),
                            &token),
                        "ContextMenuRequested");
        !ok)
        return ok;
    // The user zoomed the page the engine's own way (Ctrl+wheel, a pinch), within the window's
    // bounds.
    return check(m_controller->add_ZoomFactorChanged(
                     callback<ICoreWebView2ZoomFactorChangedEventHandler>(
                         "a zoom change",
                         [weak_self](ICoreWebView2Controller* controller, IUnknown*) {
                             auto window = weak_self.lock();
                             if (!window || !window->m_view || window->m_applying_zoom) return S_OK;
                             double level = 1.0;
                             if (SUCCEEDED(controller->get_ZoomFactor(&level))) {
                                 const double kept = std::clamp(level, min_zoom, max_zoom);
                                 if (kept != level) window->apply_zoom(kept);
                                 window->m_zoom = kept;
                                 window->raise(WindowEventKind::zoom_changed);
                             }
                             return S_OK;
                         })
                         .get(),
                     &token),
                 "ZoomFactorChanged");
}

void WebView2Window::page_ready() {
    m_ready = true;
    if (auto address = std::exchange(m_queued, std::nullopt)) load(std::move(*address));
}

void WebView2Window::load(std::string address) {
    if (!m_ready || !m_view) {
        m_queued = std::move(address);
        return;
    }
    m_app.requested(std::move(address));
    m_app_load_steps.start();
    start_app_navigation();
}

void WebView2Window::start_app_navigation() {
    const HRESULT started = m_view->Navigate(to_wide(m_app.address()).c_str());
    if (FAILED(started)) {
        m_app.ended();
        platform::log("the window '%s' could not load its page (%lx)", label().c_str(),
                      static_cast<unsigned long>(started));
    }
}

std::string_view WebView2Window::app_load() const {
    return m_app.under_way() ? std::string_view(m_app.address()) : std::string_view();
}

void WebView2Window::retry_app_load() {
    if (!m_app.under_way() || !m_view) return;
    switch (m_app_load_steps.cancelled()) {
        case AppLoad::Step::give_up:
            // No address: it can be a workspace page whose address carries a sign-in token.
            platform::log("the window '%s' could not load its page", label().c_str());
            m_app.ended();
            return;
        case AppLoad::Step::end_the_page_and_load_again:
            // The engine ends no page's process on request: everything the page has under way
            // stops instead.
            platform::log(
                "the page in the window '%s' keeps it from loading its next "
                "page; stopping it",
                label().c_str());
            m_view->Stop();
            break;
        case AppLoad::Step::load_again:
            break;
    }
    m_app.requested(std::string(m_app.address()));
    start_app_navigation();
}

void WebView2Window::release_view() noexcept {
    m_ready = false;
    m_app.ended();
    m_view.reset();
    if (m_controller) m_controller->Close();
    m_controller.reset();
    m_environment.reset();
}

PageFacts WebView2Window::shown_page() const {
    return {.window = label(),
            .document_url = m_tracker.committed_url(),
            .main_frame = true,
            .committed_url = m_tracker.committed_url(),
            .leaving = m_tracker.leaving()};
}

// The same pages that may use the web Notification API may show an unread count; a page that
// goes away (another page committed, a crash) takes its count with it.
void WebView2Window::refresh_badge(bool page_gone) {
    BadgeState badge = no_badge;
    CoString title;
    if (!page_gone && m_view && SUCCEEDED(m_view->get_DocumentTitle(title.put())) &&
        m_services.hooks->page_holds(shown_page(), "notification:default"))
        badge = badge_from_title(title.utf8());
    if (badge == m_badge) return;
    m_badge = badge;
    if (m_services.hooks->badge_changed) m_services.hooks->badge_changed(label(), badge);
}

void WebView2Window::open_externally(const std::string& address) {
    if (!m_services.open_external) return;
    // A page's clicks and timers may not throw one program after another at the user.
    if (!m_external_opens.take(RateLimit::Clock::now())) return;
    (void)m_services.open_external(address);
}

HRESULT WebView2Window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                                               bool main_frame) {
    CoString uri;
    BOOL user = FALSE;
    BOOL redirected = FALSE;
    UINT64 id = 0;
    if (FAILED(args->get_Uri(uri.put())) || FAILED(args->get_IsUserInitiated(&user)) ||
        FAILED(args->get_IsRedirected(&redirected)) || FAILED(args->get_NavigationId(&id))) {
        args->put_Cancel(TRUE);  // a navigation that cannot be decided does not happen
        return S_OK;
    }
    const std::string address = uri.utf8();
    // A reload or a step through history is the page's own, never the application's load.
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    if (auto more = ComPtr<ICoreWebView2NavigationStartingEventArgs>(args)
                        .query<ICoreWebView2NavigationStartingEventArgs3>())
        more->get_NavigationKind(&kind);
    const AppNavigation::Role role = m_app.starting({
        .url = address,
        .id = id,
        .main_frame = main_frame,
        .redirect = redirected != FALSE,
        .user_gesture = user != FALSE,
        .plain = kind == COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
    });
    // While the application loads a page, the page it replaces may not start loads of its own:
    // they would cancel the application's.
    if (role == AppNavigation::Role::held_off) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    // Back and forward keep to the web. The engine does not say where an entry leads before it
    // goes there, so a step onto a local page is refused rather than passed over.
    const bool history_refused = main_frame &&
                                 kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD &&
                                 !history_entry_reachable(local_page_origin, address);
    const NavigationVerdict verdict =
        history_refused
            ? NavigationVerdict::refuse
            : m_services.hooks->navigation({
                  .scope = m_scope,
                  .target = main_frame ? NavigationTarget::main_frame : NavigationTarget::subframe,
                  .kind = navigation_kind(kind, user != FALSE),
                  .url = address,
                  .current_url = m_tracker.committed_url(),
                  .by_app = role == AppNavigation::Role::app,
                  .redirect = redirected != FALSE,
                  .user_gesture = user != FALSE,
                  .window = label(),
              });
    if (verdict == NavigationVerdict::allow) {
        if (main_frame) {
            m_tracker.started(id, address);
            m_main_id = id;
            m_allowed_address = address;
            if (!redirected) watch_for_an_answer();
        }
        return S_OK;
    }
    args->put_Cancel(TRUE);
    // The application's own load, or the server's answer to it, refused: nothing to load again.
    if (role != AppNavigation::Role::page) m_app.ended();
    if (verdict == NavigationVerdict::open_externally) open_externally(address);
    return S_OK;
}

HRESULT WebView2Window::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return S_OK;
    m_tracker.content_loading(id);
    page_changed();
    show_site_of(m_tracker.committed_url());
    refresh_badge();
    if (m_app.is_app(id) || id == m_main_id) m_app.ended();
    // The page that could not be loaded shows: the next retry is due after its wait. Any other
    // page ends the retries.
    stop_timer(retry_timer);
    stop_timer(unanswered_timer);
    if (unreachable_web_page(local_page_origin, m_tracker.committed_url())) {
        arm_retry();
    } else {
        m_retries.reset();
    }
    return S_OK;
}

HRESULT WebView2Window::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_NavigationId(&id)) || FAILED(args->get_IsSuccess(&success))) return S_OK;
    if (!success) args->get_WebErrorStatus(&status);
    m_tracker.completed(id, success != FALSE);
    refresh_badge();
    if (id == m_main_id) stop_timer(unanswered_timer);
    if (m_app.is_app(id)) {
        // Cancelled before it committed, by a page's own navigation or a retry of its own.
        if (!success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
            retry_app_load();
            return S_OK;
        }
        m_app.ended();
    }
    // Loads that were cancelled, or ended by a decision (a download, a refusal), are not failures
    // of the page; nor is anything in a window that shows only local pages.
    if (!success && id == m_main_id && m_scope == PageScope::web &&
        is_web_address(m_allowed_address)) {
        if (const auto failure = load_failure(status)) {
            show_unreachable(m_allowed_address, *failure);
            return S_OK;
        }
    }
    // A retry that ended with no page and no failure (a redirect the rules refuse, No Content)
    // leaves the unreachable page without a next retry: it is due after its wait.
    if (!m_retry_armed && unreachable_web_page(local_page_origin, m_tracker.committed_url()))
        arm_retry();
    return S_OK;
}

void WebView2Window::show_unreachable(const std::string& failing, LoadFailure failure) {
    const std::string target = unreachable_stand_in_for(local_page_origin, app_load(), failing);
    m_app.ended();
    const std::string address = unreachable_page_address(local_page_origin, target, failure);
    if (address != m_tracker.committed_url()) {
        load(address);  // its commit arms the next retry
        return;
    }
    // It shows already, for the same reason: it stays as it is until the next retry, and a
    // retry still waiting for its answer goes.
    if (m_tracker.leaving() && m_view) m_view->Stop();
    arm_retry();
}

void WebView2Window::watch_for_an_answer() {
    stop_timer(unanswered_timer);
    // Over a workspace page the user keeps the page while the next one takes its time, as in
    // any browser; over a local page there is nothing else to look at.
    const std::string& shown = m_tracker.committed_url();
    if (m_scope != PageScope::web || !(shown.empty() || shown.starts_with(local_page_origin)) ||
        !native())
        return;
    m_unanswered_armed =
        ::SetTimer(static_cast<HWND>(native()), unanswered_timer,
                   static_cast<UINT>(std::chrono::milliseconds(unanswered_load_limit).count()),
                   nullptr) != 0;
}

void WebView2Window::arm_retry() {
    const auto wait = m_retries.next();
    if (!native()) return;
    m_retry_armed =
        ::SetTimer(static_cast<HWND>(native()), retry_timer,
                   static_cast<UINT>(std::chrono::milliseconds(wait).count()), nullptr) != 0;
}

void WebView2Window::stop_timer(std::uintptr_t id) {
    bool& armed = id == retry_timer ? m_retry_armed : m_unanswered_armed;
    if (!std::exchange(armed, false) || !native()) return;
    ::KillTimer(static_cast<HWND>(native()), id);
}

void WebView2Window::retry_unreachable() {
    if (!m_view) return;
    auto target = unreachable_retry(local_page_origin, m_tracker.committed_url(), app_load(),
                                    m_tracker.leaving());
    if (!target) return;
    stop_timer(retry_timer);
    load(std::move(*target));
}

bool WebView2Window::page_message(unsigned message, std::uintptr_t wparam, std::intptr_t,
                                  std::intptr_t& result) {
    switch (message) {
        // "Open in browser": the page the window shows, handed over by the user.
        case WM_COMMAND:
            if (LOWORD(wparam) != site_button_id || HIWORD(wparam) != BN_CLICKED) return false;
            if (m_services.open_external && is_web_address(m_tracker.committed_url()))
                (void)m_services.open_external(m_tracker.committed_url());
            break;
        case WM_TIMER:
            if (wparam == retry_timer) {
                stop_timer(retry_timer);
                retry_unreachable();
            } else if (wparam == unanswered_timer) {
                stop_timer(unanswered_timer);
                // The local page's load cancels the one that had no answer.
                if (m_view && m_tracker.leaving() && is_web_address(m_allowed_address))
                    show_unreachable(m_allowed_address, LoadFailure::no_answer);
            } else {
                return false;
            }
            break;
        // The network came back (or changed): a page that could not be loaded is tried again at
        // once, and then on the schedule from its start.
        case network_changed_message:
            if (!unreachable_web_page(local_page_origin, m_tracker.committed_url())) break;
            m_retries.reset();
            retry_unreachable();
            break;
        case engine_gone_message:
            restart_engine();
            break;
        case question_message:
            show_question();
            break;
        default:
            return false;
    }
    result = 0;
    return true;
}

HRESULT WebView2Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
    if (auto more = ComPtr<ICoreWebView2ProcessFailedEventArgs>(args)
                        .query<ICoreWebView2ProcessFailedEventArgs2>())
        more->get_Reason(&reason);
    // The page's document is gone, and its count with it.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
        refresh_badge(true);
    switch (kind) {
        // The controller has gone with the browser process: a new one, once this event is over.
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            if (native()) ::PostMessageW(static_cast<HWND>(native()), engine_gone_message, 0, 0);
            return S_OK;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            page_changed();
            recover_page(reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY);
            return S_OK;
        // A page that does not answer, a frame's own process, the engine's helpers: the page
        // stays as it is, as on Linux, and the user can reload it.
        default:
            return S_OK;
    }
}

void WebView2Window::recover_page(bool out_of_memory) {
    // The page the window showed, or the one the application was loading when it happened.
    const std::string address = load_after_crash(m_crashes, local_page_origin, app_load(),
                                                 m_tracker.committed_url(), label(), out_of_memory);
    if (!address.empty()) load(address);
}

void WebView2Window::restart_engine() {
    if (!m_view || !native()) return;
    // What comes back is decided as after a page's own process ended; a page not committed yet
    // is loaded as it was queued.
    std::optional<std::string> next = m_queued;
    const std::string page =
        page_after_crash(local_page_origin, app_load(), m_tracker.committed_url());
    if (!page.empty())
        next = m_crashes.ended(page, PageCrashes::Clock::now()) == PageCrashes::Step::reload
                   ? page
                   : stopped_page_address(local_page_origin, page);
    const ComPtr<ICoreWebView2Environment> failed = m_environment;
    release_view();
    stop_timer(retry_timer);
    stop_timer(unanswered_timer);
    m_tracker = NavigationTracker();
    m_main_id = 0;
    m_allowed_address.clear();
    if (!m_engine_restarts.take(RateLimit::Clock::now())) {
        platform::log(
            "the web engine of the window '%s' keeps ending; the window shows "
            "no page",
            label().c_str());
        return;
    }
    platform::log("the web engine of the window '%s' ended; starting it again", label().c_str());
    m_queued = std::move(next);
    m_services.environment->renew(failed.get());
    connect_environment();
}

HRESULT WebView2Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString source;
    CoString text;
    // Anything but a string is no call of the bridge's.
    if (FAILED(args->get_Source(source.put())) ||
        FAILED(args->TryGetWebMessageAsString(text.put())))
        return S_OK;
    auto call = read_web_message_call(text.utf8());
    if (!call) return S_OK;
    const CommandResult result = m_services.hooks->invoke({
        .command = std::move(call->command),
        .arguments = std::move(call->arguments),
        .from = {.window = label(),
                 .document_url = source.utf8(),
                 .main_frame = true,
                 .committed_url = m_tracker.committed_url(),
                 .leaving = m_tracker.leaving()},
        .oversized = call->oversized,
    });
    // The engine posts to whatever document is there by now: an answer for a page that has gone
    // is dropped.
    CoString now;
    if (m_view && SUCCEEDED(m_view->get_Source(now.put())) &&
        same_document_origin(now.utf8(), source.utf8()))
        m_view->PostWebMessageAsJson(to_wide(web_message_answer(call->id, result)).c_str());
    return S_OK;
}

HRESULT WebView2Window::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT kind = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    if (FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(uri.put())) || FAILED(args->get_ResourceContext(&kind)))
        return S_OK;
    // A web page may not pull the application's files into itself as images or scripts: only
    // the local pages' own loads, and documents (whose navigations the rules have let through),
    // are served.
    const bool served = kind == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT ||
                        m_tracker.committed_url().starts_with(local_page_origin);
    const LocalPageResponse answer =
        respond_to_local_request(*m_services.context, served ? uri.utf8() : std::string());
    ComPtr<IStream> body = ComPtr<IStream>::adopt(
        ::SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size())));
    if (!body) return E_OUTOFMEMORY;
    const std::wstring headers = L"Content-Type: " + to_wide(answer.content_type);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const HRESULT made = m_environment->CreateWebResourceResponse(
        body.get(), answer.status, to_wide(answer.reason).c_str(), headers.c_str(), response.put());
    if (FAILED(made) || !response) return made;
    return args->put_Response(response.get());
}

// No page opens a second window of the application: the address goes where the navigation
// rules send new windows.
HRESULT WebView2Window::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    CoString uri;
    BOOL user = FALSE;
    if (FAILED(args->get_Uri(uri.put())) || FAILED(args->get_IsUserInitiated(&user))) return S_OK;
    const std::string address = uri.utf8();
    const NavigationVerdict verdict = m_services.hooks->navigation({
        .scope = m_scope,
        .target = NavigationTarget::new_window,
        .kind = user ? NavigationKind::link : NavigationKind::other,
        .url = address,
        .current_url = m_tracker.committed_url(),
        .user_gesture = user != FALSE,
        .window = label(),
    });
    if (verdict == NavigationVerdict::open_externally) open_externally(address);
    return S_OK;
}

// Every request of a page is answered here, none falls to the engine's defaults.
HRESULT WebView2Window::on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND requested = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    bool allowed = false;
    // The engine keeps no answer: every request comes here, and the rules in force decide it.
    if (auto kept = ComPtr<ICoreWebView2PermissionRequestedEventArgs>(args)
                        .query<ICoreWebView2PermissionRequestedEventArgs3>())
        kept->put_SavesInProfile(FALSE);
    // Judged by the page that asks (an iframe of another site asks for itself), not by the one
    // the window shows.
    CoString asking;
    PageFacts facts = shown_page();
    if (SUCCEEDED(args->get_PermissionKind(&requested)) && SUCCEEDED(args->get_Uri(asking.put()))) {
        facts.document_url = asking.utf8();
        const auto kind = permission_kind(requested);
        if (kind == PermissionKind::camera || kind == PermissionKind::microphone) {
            request_media(args, facts, *kind);
            return S_OK;
        }
        // Web notifications are allowed only where the window can show them itself.
        const bool can_grant = kind && (*kind != PermissionKind::notifications || m_notifications);
        allowed = can_grant && m_services.hooks->permission_request(facts, *kind);
    }
    return args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                   : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

void WebView2Window::request_media(ICoreWebView2PermissionRequestedEventArgs* args,
                                   const PageFacts& facts, PermissionKind kind) {
    ComPtr<ICoreWebView2Deferral> deferral;
    // Without a deferral the answer must be given now: refused.
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return;
    }
    auto pending = std::make_shared<PendingPermission>(
        ComPtr<ICoreWebView2PermissionRequestedEventArgs>(args), std::move(deferral));
    const std::uint64_t generation = m_page_generation;
    m_services.hooks->media_request(
        facts, MediaRequest{
                   .camera = kind == PermissionKind::camera,
                   .microphone = kind == PermissionKind::microphone,
                   .answer = [pending](bool allow) { pending->answer(allow); },
                   .still_shown =
                       [weak = weak(), generation] {
                           auto self = weak.lock();
                           return self && self->native() && self->m_page_generation == generation;
                       },
               });
}

Result<void> WebView2Window::ask(const Question& question, QuestionAnswered answered) {
    if (!native()) return fail("the window '" + label() + "' was destroyed");
    if (m_question) return fail("a question is open already");
    if (!task_dialog()) return fail("no task dialogs here");
    if (!::PostMessageW(static_cast<HWND>(native()), question_message, 0, 0))
        return fail("cannot post to the window", static_cast<int>(::GetLastError()));
    m_question = OpenQuestion{.question = question, .answered = std::move(answered)};
    return {};
}

void WebView2Window::show_question() {
    if (!m_question || m_question->shown || !native()) return;
    auto run = task_dialog();
    if (!run) {
        end_question(QuestionAnswer::none);
        return;
    }
    // The dialog's loop may see the window destroyed: it stays alive until the loop returns.
    auto self = weak().lock();
    m_question->shown = true;
    const std::wstring title = to_wide(m_question->question.title);
    const std::wstring text = to_wide(m_question->question.text);
    const std::wstring detail = to_wide(m_question->question.detail);
    const std::wstring yes = to_wide(m_question->question.yes);
    const std::wstring no = to_wide(m_question->question.no);
    const TASKDIALOG_BUTTON buttons[] = {{question_block, no.c_str()},
                                         {question_allow, yes.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = static_cast<HWND>(native());
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_INFORMATION_ICON;
    config.pszMainInstruction = text.c_str();
    config.pszContent = detail.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = question_block;
    config.pfCallback = [](HWND dialog, UINT note, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
        auto* open = reinterpret_cast<WebView2Window*>(data);
        if (!open->m_question) return S_OK;
        if (note == TDN_CREATED) {
            open->m_question->dialog = dialog;
            // Taken down before it showed.
            if (open->m_question->withdrawn) ::PostMessageW(dialog, TDM_CLICK_BUTTON, IDCANCEL, 0);
        } else if (note == TDN_DESTROYED) {
            open->m_question->dialog = nullptr;
        }
        return S_OK;
    };
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
    int pressed = 0;
    const HRESULT shown = run(&config, &pressed, nullptr, nullptr);
    if (!m_question) return;
    QuestionAnswer answer = QuestionAnswer::none;
    if (SUCCEEDED(shown) && !m_question->withdrawn) {
        if (pressed == question_allow) answer = QuestionAnswer::yes;
        if (pressed == question_block) answer = QuestionAnswer::no;
    }
    end_question(answer);
}

void WebView2Window::page_changed() {
    ++m_page_generation;
    if (!m_question) return;
    if (!m_question->shown) {
        end_question(QuestionAnswer::none);
        return;
    }
    // Its loop is on the stack below: the dialog closes, and show_question() ends it.
    m_question->withdrawn = true;
    if (m_question->dialog)
        ::PostMessageW(static_cast<HWND>(m_question->dialog), TDM_CLICK_BUTTON, IDCANCEL, 0);
}

void WebView2Window::end_question(QuestionAnswer answer) {
    if (!m_question) return;
    auto answered = std::move(m_question->answered);
    m_question.reset();
    if (answered) answered(answer);
}

HRESULT WebView2Window::on_download(ICoreWebView2DownloadStartingEventArgs* args) {
    if (!may_download(m_scope, m_tracker.committed_url(), local_page_origin) ||
        !m_downloads.take(RateLimit::Clock::now()))
        return args->put_Cancel(TRUE);
    // The engine shows nothing of its own: the application reports the download's end.
    args->put_Handled(TRUE);
    CoString suggested;
    auto folder = downloads_folder();
    if (FAILED(args->get_ResultFilePath(suggested.put())) || !folder) return args->put_Cancel(TRUE);
    // Only the name the engine suggests (from the server's answer) is taken, and made safe.
    const std::string name =
        download_file_name(to_utf8(std::filesystem::path(suggested.get()).filename().wstring()));
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    auto file = DownloadFile::create(*folder, name);
    if (!file) {
        platform::log("cannot save a download: %s", file.error().message.c_str());
        return args->put_Cancel(TRUE);
    }
    // The engine writes over the empty partial file made for it.
    if (FAILED(args->put_ResultFilePath(file->partial().c_str()))) return args->put_Cancel(TRUE);
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation)
        return args->put_Cancel(TRUE);
    // It lives as long as the engine keeps the handler: a download the engine drops takes its
    // files with it.
    auto saving = std::make_shared<DownloadFile>(std::move(*file));
    // Its end goes to the application, saved or not.
    auto token = std::make_shared<EventRegistrationToken>();
    const HRESULT watched = operation->add_StateChanged(
        callback<ICoreWebView2StateChangedEventHandler>(
            "a download's end",
            [hooks = m_services.hooks, token, saving, folder = *folder](
                ICoreWebView2DownloadOperation* download, IUnknown*) {
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                if (FAILED(download->get_State(&state)) ||
                    state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                    return S_OK;
                bool saved = false;
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
                    if (auto done = saving->complete()) {
                        saved = true;
                    } else {
                        platform::log("cannot save a download: %s", done.error().message.c_str());
                    }
                }
                if (!saved) saving->discard();
                const std::filesystem::path saved_as = saving->path();
                if (hooks->download_finished)
                    hooks->download_finished({
                        .completed = saved,
                        .file = saved_as,
                        .folder = folder,
                        .name = to_utf8(saved_as.filename().wstring()),
                    });
                download->remove_StateChanged(*token);
                return S_OK;
            })
            .get(),
        token.get());
    if (FAILED(watched)) return args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT WebView2Window::on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    ComPtr<ICoreWebView2ContextMenuTarget> target;
    if (FAILED(args->get_MenuItems(items.put())) || !items ||
        FAILED(args->get_ContextMenuTarget(target.put())) || !target)
        return S_OK;
    BOOL has_link = FALSE;
    CoString link;
    if (SUCCEEDED(target->get_HasLinkUri(&has_link)) && has_link) target->get_LinkUri(link.put());
    const std::string address = link.utf8();
    // The engine offers Back and Forward as its history allows; a step onto a local page is
    // refused when it starts.
    const ContextMenuFacts facts{
        .back_reachable = true, .forward_reachable = true, .link = address};
    UINT32 count = 0;
    if (FAILED(items->get_Count(&count))) return S_OK;
    std::optional<UINT32> copy_link_at;
    for (UINT32 i = count; i-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        CoString name;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item ||
            FAILED(item->get_Name(name.put())))
            continue;
        if (!keeps_context_menu_entry(entry_named(name.get()), facts)) {
            items->RemoveValueAtIndex(i);
            if (copy_link_at) --*copy_link_at;
        } else if (std::wstring_view(name.get()) == L"copyLinkLocation") {
            copy_link_at = i;
        }
    }
    // "Open link in browser" after the engine's "Copy link address", for a link the browser
    // opens.
    auto environment = m_environment.query<ICoreWebView2Environment9>();
    if (environment && opens_in_browser(address)) {
        ComPtr<ICoreWebView2ContextMenuItem> open;
        const std::wstring label = to_wide(open_in_browser_label);
        EventRegistrationToken token{};
        if (SUCCEEDED(environment->CreateContextMenuItem(
                label.c_str(), nullptr, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, open.put())) &&
            open &&
            SUCCEEDED(open->add_CustomItemSelected(
                callback<ICoreWebView2CustomItemSelectedEventHandler>(
                    "opening a link in the browser",
                    [weak = weak(), address](ICoreWebView2ContextMenuItem*, IUnknown*) {
                        if (auto window = weak.lock(); window && window->native())
                            window->open_externally(address);
                        return S_OK;
                    })
                    .get(),
                &token)))
            items->InsertValueAtIndex(copy_link_at ? *copy_link_at + 1 : 0, open.get());
    }
    tidy_separators(items.get());
    return S_OK;
}

HRESULT WebView2Window::on_notification(ICoreWebView2NotificationReceivedEventArgs* args) {
    // The window shows what it shows itself; the engine shows nothing of its own.
    args->put_Handled(TRUE);
    CoString sender;
    if (FAILED(args->get_SenderOrigin(sender.put()))) return S_OK;
    PageFacts facts = shown_page();
    facts.document_url = sender.utf8();
    if (!m_services.hooks->page_holds(facts, "notification:default") || !m_services.notifier)
        return S_OK;
    ComPtr<ICoreWebView2Notification> notification;
    if (FAILED(args->get_Notification(notification.put())) || !notification) return S_OK;
    CoString title;
    CoString body;
    notification->get_Title(title.put());
    notification->get_Body(body.put());
    if (m_services.notifier->show({title.utf8(), body.utf8(), {}})) notification->ReportShown();
    return S_OK;
}

HRESULT WebView2Window::on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
        kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return S_OK;
    // A listener may let go of the window while it runs the command.
    auto keep = shared_from_this();
    if (key_down(key)) args->put_Handled(TRUE);
    return S_OK;
}

Result<void> WebView2Window::navigate(std::string_view url) {
    if (auto window = alive(); !window) return std::unexpected(window.error());
    load(resolve(url));
    return {};
}

Result<double> WebView2Window::zoom() const {
    if (auto window = alive(); !window) return std::unexpected(window.error());
    return m_zoom;
}

Result<void> WebView2Window::set_zoom(double level) {
    if (auto window = alive(); !window) return std::unexpected(window.error());
    if (!std::isfinite(level)) return fail("not a zoom level");
    apply_zoom(std::clamp(level, min_zoom, max_zoom));
    return {};
}

void WebView2Window::apply_zoom(double level) {
    m_zoom = level;
    if (!m_controller) return;  // applied once the controller is there
    m_applying_zoom = true;
    m_controller->put_ZoomFactor(level);
    m_applying_zoom = false;
}

void WebView2Window::page_resized() {
    if (!native()) return;
    RECT area{};
    ::GetClientRect(static_cast<HWND>(native()), &area);
    if (m_site_shown) {
        const double scale = dpi_scale();
        const int height = static_cast<int>(std::lround(36 * scale));
        const int margin = static_cast<int>(std::lround(6 * scale));
        const int button = static_cast<int>(std::lround(130 * scale));
        const int width = area.right - area.left;
        ::MoveWindow(static_cast<HWND>(m_site_text), margin, 0,
                     std::max(0, width - button - 3 * margin), height, TRUE);
        ::MoveWindow(static_cast<HWND>(m_site_button), std::max(0, width - button - margin),
                     margin / 2, button, height - margin, TRUE);
        area.top += height;
    }
    if (m_controller) m_controller->put_Bounds(area);
}

void WebView2Window::make_site_strip() {
    HWND frame = static_cast<HWND>(native());
    if (!frame) return;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The whole origin, no prefix characters: "&" is text here.
    HWND text =
        ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0,
                          0, 0, 0, frame, nullptr, instance, nullptr);
    HWND button = ::CreateWindowExW(
        0, L"BUTTON", L"Open in browser", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, frame,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(site_button_id)), instance, nullptr);
    if (!text || !button) {
        if (text) ::DestroyWindow(text);
        if (button) ::DestroyWindow(button);
        return;
    }
    const auto font = reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT));
    ::SendMessageW(text, WM_SETFONT, font, FALSE);
    ::SendMessageW(button, WM_SETFONT, font, FALSE);
    m_site_text = text;
    m_site_button = button;
}

void WebView2Window::show_site_of(const std::string& page) {
    if (!m_site_text || !native()) return;
    const auto origin = m_services.hooks->foreign_origin
                            ? m_services.hooks->foreign_origin(label(), page)
                            : std::nullopt;
    if (!origin && !m_site_shown) return;
    if (origin) ::SetWindowTextW(static_cast<HWND>(m_site_text), to_wide(*origin).c_str());
    m_site_shown = origin.has_value();
    ::ShowWindow(static_cast<HWND>(m_site_text), m_site_shown ? SW_SHOWNA : SW_HIDE);
    ::ShowWindow(static_cast<HWND>(m_site_button), m_site_shown ? SW_SHOWNA : SW_HIDE);
    page_resized();
}

void WebView2Window::page_visible(bool visible) {
    if (m_controller) m_controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2Window::page_moved() {
    if (m_controller) m_controller->NotifyParentWindowPositionChanged();
}

bool WebView2Window::page_focus() {
    if (!m_controller) return false;
    m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return true;
}

void WebView2Window::page_destroyed() {
    page_changed();
    // Before the window goes: no notice may arrive for it afterwards.
    if (auto* watch = std::exchange(m_network_watch, nullptr))
        ::CancelMibChangeNotify2(static_cast<HANDLE>(watch));
    stop_timer(retry_timer);
    stop_timer(unanswered_timer);
    release_view();
}

void WebView2Window::apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(m_view->get_Settings(settings.put())) || !settings) return;
    // As the Linux window: no developer tools in any build, no status bubble over the page, the
    // engine's own alert, confirm and prompt, and no objects of the application in the page.
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // Ctrl+wheel and a pinch zoom the page; the level stays within the window's bounds.
    settings->put_IsZoomControlEnabled(TRUE);
    // A workspace page that cannot be loaded has the application's own page in its place.
    settings->put_IsBuiltInErrorPageEnabled(m_scope == PageScope::web ? FALSE : TRUE);
    // Only the window's own keys (zoom, reload, print, history, close, quit) besides editing:
    // no find bar, source view, page saving or developer keys. The window still hears every key.
    if (auto keys = settings.query<ICoreWebView2Settings3>())
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    // History goes by the window's keys, which keep it to the web, not by a swipe.
    if (auto swipe = settings.query<ICoreWebView2Settings6>())
        swipe->put_IsSwipeNavigationEnabled(FALSE);
}

bool WebView2Window::page_command(WindowCommand command) {
    switch (command) {
        case WindowCommand::zoom_in:
        case WindowCommand::zoom_out:
        case WindowCommand::zoom_reset:
            apply_zoom(command == WindowCommand::zoom_in    ? zoom_in(m_zoom)
                       : command == WindowCommand::zoom_out ? zoom_out(m_zoom)
                                                            : 1.0);
            raise(WindowEventKind::zoom_changed);
            return true;
        case WindowCommand::reload:
        case WindowCommand::reload_bypassing_cache:
            if (!m_view) return false;
            // On the page that stands in for one that could not be loaded: try that one again.
            if (unreachable_web_page(local_page_origin, m_tracker.committed_url())) {
                retry_unreachable();
            } else {
                m_view->Reload();
            }
            return true;
        // The engine's own keys for these are off: the window's are the only ones.
        case WindowCommand::print:
            if (auto printing = m_view.query<ICoreWebView2_16>()) {
                printing->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER);
                return true;
            }
            return false;
        case WindowCommand::back:
        case WindowCommand::forward:
            if (!m_view) return false;
            if (command == WindowCommand::back) {
                m_view->GoBack();
            } else {
                m_view->GoForward();
            }
            return true;
        default:
            return false;
    }
}

}  // namespace pindrel::platform::win32
