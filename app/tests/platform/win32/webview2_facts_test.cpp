// How the WebView2 window reads the engine's events, without a runtime: each event's values as
// the page controller's facts.
#include "platform/win32/webview2_facts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pindrel::platform::win32 {
namespace {

// Each row passes the engine's raw values through navigation_facts and compares every derived
// fact, so a change to one rule shows which of the other facts it disturbs.
TEST(WebView2Facts, NavigationStartsAsTheControllerJudgesThem) {
    // `what` names the row in a failure message. `main_frame` to `redirected` are the inputs;
    // `target` to `unchecked_history` are the expected facts.
    struct Case {
        const char* what;
        bool main_frame;
        COREWEBVIEW2_NAVIGATION_KIND kind;
        bool user;
        bool redirected;
        NavigationTarget target;
        NavigationKind expected_kind;
        bool plain;
        bool unchecked_history;
    };
    // The engine's navigation kind is looked at before the user's gesture: "a step back" has the
    // gesture set and is still back_forward, not link. The gesture separates link from other among
    // new documents alone. Reloads and history steps are not `plain`, and just the history steps,
    // in the main frame or a subframe, are marked unchecked.
    const Case cases[] = {
        // Only a new document nobody clicked for can be the application's own load.
        {"the application's load", true, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, false, false,
         NavigationTarget::main_frame, NavigationKind::other, true, false},
        {"a link the user followed", true, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, true, false,
         NavigationTarget::main_frame, NavigationKind::link, true, false},
        {"a server's redirect", true, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, false, true,
         NavigationTarget::main_frame, NavigationKind::other, true, false},
        {"a frame's link", false, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT, true, false,
         NavigationTarget::subframe, NavigationKind::link, true, false},
        // A reload or a step through history is the page's own, even unprompted.
        {"a reload", true, COREWEBVIEW2_NAVIGATION_KIND_RELOAD, false, false,
         NavigationTarget::main_frame, NavigationKind::reload, false, false},
        {"a step back", true, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD, true, false,
         NavigationTarget::main_frame, NavigationKind::back_forward, false, true},
        {"a frame's step back", false, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD, false, false,
         NavigationTarget::subframe, NavigationKind::back_forward, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 42 stands for the engine's navigation id. It has to come back unchanged, because
        // load_end carries an id as well and the two can then be matched.
        const auto facts = navigation_facts("https://acme.example/x", c.main_frame, c.kind, c.user,
                                            c.redirected, 42);
        EXPECT_EQ(facts.url, "https://acme.example/x");
        EXPECT_EQ(facts.target, c.target);
        EXPECT_EQ(facts.kind, c.expected_kind);
        EXPECT_EQ(facts.id, std::optional<std::uint64_t>(42));
        EXPECT_EQ(facts.redirect, c.redirected);
        EXPECT_EQ(facts.user_gesture, c.user);
        EXPECT_EQ(facts.plain, c.plain);
        EXPECT_EQ(facts.unchecked_history_step, c.unchecked_history);
    }
}

// Checks that a load's end is sorted into success, cancellation or a failure worth telling, and
// that an unsuccessful load may be none of these.
TEST(WebView2Facts, LoadEndsSayWhatTheUserNeedsToKnow) {
    struct Case {
        bool success;
        COREWEBVIEW2_WEB_ERROR_STATUS status;
        bool cancelled;
        std::optional<LoadFailure> failure;
    };
    // `success` is looked at before the status, so CONNECTION_RESET on a successful load gives no
    // failure. A cancelled load is marked by `cancelled` with no failure beside it. Of the other
    // statuses, those here about the network, the server's answer and the certificate each map to
    // their own LoadFailure.
    const Case cases[] = {
        {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, false, std::nullopt},
        // The engine reports a status on success too: it is no failure then.
        {true, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, false, std::nullopt},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, true, std::nullopt},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, false,
         LoadFailure::no_network},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, false, LoadFailure::no_network},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, false, LoadFailure::no_answer},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, false, LoadFailure::no_answer},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, false, LoadFailure::no_answer},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, false,
         LoadFailure::bad_certificate},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, false,
         LoadFailure::bad_certificate},
        // A load that became a download, or a server asking for credentials: not the page's
        // failure.
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, false, std::nullopt},
        {false, COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        // The status is shown as a number. UNKNOWN stands in two rows, one successful and one not,
        // so for that number the failed check itself has to tell which row it was.
        SCOPED_TRACE(static_cast<int>(c.status));
        const auto end = load_end(7, c.success, c.status);
        EXPECT_EQ(end.id, 7u);
        EXPECT_EQ(end.success, c.success);
        EXPECT_EQ(end.cancelled, c.cancelled);
        EXPECT_EQ(end.failure, c.failure);
        // The failing address is the one the rules let through, which the controller knows.
        EXPECT_TRUE(end.failing_url.empty());
        // Holds for every row, the cancelled and failed ones too: an end is final whatever its
        // outcome.
        EXPECT_TRUE(end.finished);
    }
}

TEST(WebView2Facts, OnlyThePagesOwnProcessOrTheEngineEndingTakesThePage) {
    // The two exits are kept apart because they take different things: this one ends the page's
    // process, while the browser process going ends the engine under it.
    EXPECT_EQ(process_loss(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED),
              ProcessLoss::page);
    EXPECT_EQ(process_loss(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED),
              ProcessLoss::engine);
    // An unresponsive renderer has not exited, and a frame's renderer is not the main page's.
    // Losing the utility or GPU process leaves the page's own process in place, so none of these
    // counts as a loss.
    for (auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                      COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
                      COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED})
        EXPECT_EQ(process_loss(kind), ProcessLoss::none) << static_cast<int>(kind);
}

TEST(WebView2Facts, PermissionsTheWindowDecides) {
    // Each of these kinds must map to its own value: a mix-up would have the window decide on the
    // microphone when the page asked for the camera.
    EXPECT_EQ(permission_kind(COREWEBVIEW2_PERMISSION_KIND_CAMERA), PermissionKind::camera);
    EXPECT_EQ(permission_kind(COREWEBVIEW2_PERMISSION_KIND_MICROPHONE), PermissionKind::microphone);
    EXPECT_EQ(permission_kind(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS),
              PermissionKind::notifications);
    // Anything else is refused, never left to the engine's default.
    EXPECT_EQ(permission_kind(COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION), std::nullopt);
    // An empty result means that the window has no rule for this kind, so a kind missing from the
    // mapping ends up refused.
    EXPECT_EQ(permission_kind(COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ), std::nullopt);
}

}  // namespace
}  // namespace pindrel::platform::win32
