#pragma once

#include "platform/win32/com.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/page/context_menu.hpp"
#include "platform/page/page_controller.hpp"

// What WebView2's events say, as the page controller's facts. Plain values in and out, so that
// the translation is tested without a runtime.
namespace pindrel::platform::win32 {

std::optional<PermissionKind> permission_kind(COREWEBVIEW2_PERMISSION_KIND kind);

// Why a main-frame load failed, as the person at the window needs to know; nothing for a load
// that was cancelled, or that the server answered by asking for credentials.
std::optional<LoadFailure> load_failure(COREWEBVIEW2_WEB_ERROR_STATUS status);

// The engine does not tell a link from a form: a new document the user asked for is either.
NavigationKind navigation_kind(COREWEBVIEW2_NAVIGATION_KIND kind, bool user);

// NavigationStarting and FrameNavigationStarting. The engine cannot say where a step through
// history leads before it goes there: such a step is left for the controller to check.
PageController::Navigation navigation_facts(std::string url, bool main_frame,
                                            COREWEBVIEW2_NAVIGATION_KIND kind, bool user,
                                            bool redirected, std::uint64_t id);

// NavigationCompleted.
PageController::LoadEnd load_end(std::uint64_t id, bool success,
                                 COREWEBVIEW2_WEB_ERROR_STATUS status);

// ProcessFailed: what became of the page.
enum class ProcessLoss {
    none,    // a frame's own process, a helper, a page that hangs: the page stays as it is
    page,    // the page's process ended: the controller brings the page back
    engine,  // the browser process ended, and the web view with it: a new one is needed
};
ProcessLoss process_loss(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// The engine's context menu entries by their unlocalized names.
ContextMenuEntry entry_named(std::wstring_view name);

}  // namespace pindrel::platform::win32
