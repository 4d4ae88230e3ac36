/*
 * Translates the raw enums, flags and names of the engine's events into the page controller's own
 * types. The functions hold no state and call no engine method: WebView2Window's handlers read the
 * event arguments first, then pass the values in. A navigation is described when it starts and
 * again when it completes, and both descriptions carry the engine's navigation id so that the two
 * can be matched. Enum values with no counterpart fall to a default that claims nothing specific.
 */
#include "platform/win32/webview2_facts.hpp"

#include <utility>

namespace pindrel::platform::win32 {

// An empty result makes on_permission deny the request without asking the controller. Camera and
// microphone take its deferred path, while notifications are answered at once.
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

// The gesture counts just for a kind that is neither reload nor history: a reload the user asked
// for is still `reload`, and a new document without a gesture is `other`.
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

PageController::Navigation navigation_facts(std::string url, bool main_frame,
                                            COREWEBVIEW2_NAVIGATION_KIND kind, bool user,
                                            bool redirected, std::uint64_t id) {
    // The last two flags come from the engine's kind, not from the translated one, which mixes in
    // the gesture. A user's Back gives back_forward, plain false and unchecked_history_step true;
    // a clicked link gives link, plain true and unchecked_history_step false.
    return {.url = std::move(url),
            .target = main_frame ? NavigationTarget::main_frame : NavigationTarget::subframe,
            .kind = navigation_kind(kind, user),
            .id = id,
            .redirect = redirected,
            .user_gesture = user,
            // A reload or a step through history is the page's own, never the application's.
            .plain = kind == COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
            .unchecked_history_step = kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD};
}

PageController::LoadEnd load_end(std::uint64_t id, bool success,
                                 COREWEBVIEW2_WEB_ERROR_STATUS status) {
    // The status is looked at for a failed load alone. OPERATION_CANCELED has no case in
    // load_failure, so such a load ends with cancelled true and no failure; TIMEOUT gives
    // cancelled false and no_answer.
    return {.id = id,
            .success = success,
            .cancelled = !success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
            .failure = success ? std::nullopt : load_failure(status),
            .failing_url = {},
            .finished = true};
}

ProcessLoss process_loss(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return ProcessLoss::engine;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return ProcessLoss::page;
        // An unlisted kind leads to no recovery, so a live page is not torn down for it.
        default:
            return ProcessLoss::none;
    }
}

// Names are compared whole and case-sensitively.
ContextMenuEntry entry_named(std::wstring_view name) {
    for (std::wstring_view second_window :
         {L"openLinkInNewWindow", L"openLinkInNewTab", L"openImageInNewWindow",
          L"openImageInNewTab", L"openVideoInNewTab", L"openAudioInNewTab", L"openFrameInNewTab"})
        if (name == second_window) return ContextMenuEntry::open_in_new_window;
    if (name == L"inspectElement") return ContextMenuEntry::inspect;
    if (name == L"saveLinkAs") return ContextMenuEntry::download_link;
    if (name == L"back") return ContextMenuEntry::back;
    if (name == L"forward") return ContextMenuEntry::forward;
    // "copyLinkLocation" ends here too; on_context_menu recognises it by name to place its own
    // entry.
    return ContextMenuEntry::other;
}

}  // namespace pindrel::platform::win32
