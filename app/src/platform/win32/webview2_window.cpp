#include "platform/win32/webview2_window.hpp"

#include <windows.h>
// After windows.h:
#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/local_pages.hpp"
#include "platform/url/url.hpp"
#include "platform/web_message_bridge.hpp"
#include "platform/win32/folders.hpp"

namespace pindrel::platform::win32 {
namespace {

// A packaged page's name stands for its address on the local page origin.
std::string resolve(std::string_view address) {
    if (address.find("://") != std::string_view::npos) return std::string(address);
    return std::string(local_page_origin) + std::string(address);
}

// Two spellings of one address (the engine normalizes what it was asked to load).
bool same_address(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto first = url::parse(a);
    const auto second = url::parse(b);
    return first && second && first->href() == second->href();
}

// Two addresses of one site (scheme, host and port): a page still the one that called.
bool same_document_origin(std::string_view a, std::string_view b) {
    const auto first = url::parse(a);
    const auto second = url::parse(b);
    return first && second && first->scheme == second->scheme &&
           first->host_text() == second->host_text() && first->host.has_value();
}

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

// A free name for `name` in `folder`: the name itself, else "name (n).ext".
std::filesystem::path free_path(const std::filesystem::path& folder,
                                const std::filesystem::path& name) {
    std::error_code ignored;
    std::filesystem::path path = folder / name;
    for (int n = 1; std::filesystem::exists(path, ignored) && n < 10'000; ++n) {
        std::filesystem::path numbered = name.stem();
        numbered += L" (" + std::to_wstring(n) + L")";
        numbered += name.extension();
        path = folder / numbered;
    }
    return path;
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
    self->m_services.environment->when_ready(
        [weak = self->weak()](const Result<ComPtr<ICoreWebView2Environment>>& environment) {
            auto window = weak.lock();
            if (!window || !window->native()) return;
            if (!environment) {
                std::fprintf(stderr, "pindrel: the window '%s' shows no page: %s\n",
                             window->label().c_str(), environment.error().message.c_str());
                return;
            }
            window->attach(*environment);
        });
    return self;
}

WebView2Window::~WebView2Window() {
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
                std::fprintf(stderr, "pindrel: the window '%s' could not make its web view (%lx)\n",
                             window->label().c_str(), static_cast<unsigned long>(result));
                return S_OK;
            }
            window->controller_ready(std::move(controller));
            return S_OK;
        });
    const HRESULT started =
        m_environment->CreateCoreWebView2Controller(static_cast<HWND>(native()), done.get());
    if (FAILED(started))
        std::fprintf(stderr, "pindrel: the window '%s' could not make its web view (%lx)\n",
                     label().c_str(), static_cast<unsigned long>(started));
}

void WebView2Window::controller_ready(ComPtr<ICoreWebView2Controller> controller) {
    m_controller = std::move(controller);
    ICoreWebView2* view = nullptr;
    if (FAILED(m_controller->get_CoreWebView2(&view)) || !view) {
        std::fprintf(stderr, "pindrel: the window '%s' has a web view without a page\n",
                     label().c_str());
        release_view();
        return;
    }
    m_view = ComPtr<ICoreWebView2>::adopt(view);
    if (auto subscribed = subscribe(); !subscribed) {
        std::fprintf(stderr, "pindrel: the window '%s' cannot watch its page: %s\n",
                     label().c_str(), subscribed.error().message.c_str());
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
                std::fprintf(stderr, "pindrel: the window '%s' has no page bridge (%lx)\n",
                             window->label().c_str(), static_cast<unsigned long>(result));
                return S_OK;
            }
            window->page_ready();
            return S_OK;
        });
    const HRESULT adding = m_view->AddScriptToExecuteOnDocumentCreated(
        to_wide(web_message_bridge_script()).c_str(), added.get());
    if (FAILED(adding))
        std::fprintf(stderr, "pindrel: the window '%s' has no page bridge (%lx)\n", label().c_str(),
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

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put())) && settings) {
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(TRUE);
#ifdef NDEBUG
        settings->put_AreDevToolsEnabled(FALSE);
#endif
    }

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
                          "a page's content loading",
                          [weak_self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
                              auto window = weak_self.lock();
                              UINT64 id = 0;
                              if (window && SUCCEEDED(args->get_NavigationId(&id))) {
                                  window->m_tracker.content_loading(id);
                                  window->refresh_badge();
                              }
                              return S_OK;
                          })
                          .get(),
                      &token),
                  "ContentLoading");
        !ok)
        return ok;
    if (auto ok = check(
            m_view->add_NavigationCompleted(
                callback<ICoreWebView2NavigationCompletedEventHandler>(
                    "a navigation's end",
                    [weak_self](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                        auto window = weak_self.lock();
                        UINT64 id = 0;
                        BOOL success = FALSE;
                        if (window && SUCCEEDED(args->get_NavigationId(&id)) &&
                            SUCCEEDED(args->get_IsSuccess(&success))) {
                            window->m_tracker.completed(id, success != FALSE);
                            window->refresh_badge();
                        }
                        return S_OK;
                    })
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
    if (auto ok = check(m_view->add_ProcessFailed(
                            callback<ICoreWebView2ProcessFailedEventHandler>(
                                "a web process's failure", with(&WebView2Window::on_process_failed))
                                .get(),
                            &token),
                        "ProcessFailed");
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
    // The user zoomed the page the engine's own way (Ctrl+wheel, a pinch).
    return check(m_controller->add_ZoomFactorChanged(
                     callback<ICoreWebView2ZoomFactorChangedEventHandler>(
                         "a zoom change",
                         [weak_self](ICoreWebView2Controller* controller, IUnknown*) {
                             auto window = weak_self.lock();
                             if (!window || !window->m_view || window->m_applying_zoom) return S_OK;
                             double level = 1.0;
                             if (SUCCEEDED(controller->get_ZoomFactor(&level))) {
                                 window->m_zoom = level;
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
    m_app_target = address;
    const HRESULT started = m_view->Navigate(to_wide(address).c_str());
    if (FAILED(started)) {
        m_app_target.clear();
        std::fprintf(stderr, "pindrel: the window '%s' could not load its page (%lx)\n",
                     label().c_str(), static_cast<unsigned long>(started));
    }
}

void WebView2Window::release_view() noexcept {
    m_ready = false;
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
    const bool by_app = main_frame && !redirected && !user && !m_app_target.empty() &&
                        same_address(address, m_app_target);
    if (by_app) m_app_target.clear();
    const NavigationVerdict verdict = m_services.hooks->navigation({
        .scope = m_scope,
        .target = main_frame ? NavigationTarget::main_frame : NavigationTarget::subframe,
        .url = address,
        .current_url = m_tracker.committed_url(),
        .by_app = by_app,
        .redirect = redirected != FALSE,
        .user_gesture = user != FALSE,
    });
    switch (verdict) {
        case NavigationVerdict::allow:
            if (main_frame) m_tracker.started(id, address);
            return S_OK;
        case NavigationVerdict::open_externally:
            args->put_Cancel(TRUE);
            open_externally(address);
            return S_OK;
        case NavigationVerdict::refuse:
            args->put_Cancel(TRUE);
            return S_OK;
    }
    args->put_Cancel(TRUE);
    return S_OK;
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
        .url = address,
        .current_url = m_tracker.committed_url(),
        .user_gesture = user != FALSE,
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
        // Web notifications are allowed only where the window can show them itself.
        const bool can_grant = kind && (*kind != PermissionKind::notifications || m_notifications);
        allowed = can_grant && m_services.hooks->permission_request(facts, *kind);
    }
    return args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                   : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

HRESULT WebView2Window::on_download(ICoreWebView2DownloadStartingEventArgs* args) {
    if (!may_download(m_scope, m_tracker.committed_url(), local_page_origin) ||
        !m_downloads.take(RateLimit::Clock::now()))
        return args->put_Cancel(TRUE);
    CoString suggested;
    auto folder = downloads_folder();
    if (FAILED(args->get_ResultFilePath(suggested.put())) || !folder) return args->put_Cancel(TRUE);
    std::filesystem::path path(suggested.get());
    if (path.parent_path() != *folder) {
        path = free_path(*folder, path.filename().empty() ? L"download" : path.filename());
        if (FAILED(args->put_ResultFilePath(path.c_str()))) return args->put_Cancel(TRUE);
    }
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return S_OK;
    // Its end goes to the application, saved or not.
    auto token = std::make_shared<EventRegistrationToken>();
    operation->add_StateChanged(
        callback<ICoreWebView2StateChangedEventHandler>(
            "a download's end",
            [hooks = m_services.hooks, token](ICoreWebView2DownloadOperation* download, IUnknown*) {
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                if (FAILED(download->get_State(&state)) ||
                    state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                    return S_OK;
                download->remove_StateChanged(*token);
                CoString saved;
                download->get_ResultFilePath(saved.put());
                const std::filesystem::path file(saved.get());
                if (hooks->download_finished)
                    hooks->download_finished({
                        .completed = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                        .file = file,
                        .folder = file.parent_path(),
                        .name = to_utf8(file.filename().wstring()),
                    });
                return S_OK;
            })
            .get(),
        token.get());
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

// The page's process ended: its document is gone, and its count with it. A frame's process, a
// page that stopped answering and the engine's helpers leave the page shown.
HRESULT WebView2Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
        refresh_badge(true);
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
    if (!m_controller || !native()) return;
    RECT area{};
    ::GetClientRect(static_cast<HWND>(native()), &area);
    m_controller->put_Bounds(area);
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
    release_view();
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
            if (m_view) m_view->Reload();
            return static_cast<bool>(m_view);
        // Printing and history are the engine's own keys.
        default:
            return false;
    }
}

}  // namespace pindrel::platform::win32
