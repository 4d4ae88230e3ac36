// The WebView2 pieces that need no runtime: the options objects the engine reads the local page
// scheme from, and the shared environment asked for under Wine, where the loader beside the
// program finds no runtime.
#include "platform/win32/webview2_environment.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/webview2_window.hpp"

namespace pindrel::platform::win32 {
namespace {

// The array and each string in it are separate CoTaskMem allocations that the caller owns, so each
// string is copied before it is freed, and the array itself goes last. For an empty list the loop
// does nothing, and freeing a null array is harmless.
std::vector<std::wstring> allowed_origins(ICoreWebView2CustomSchemeRegistration* registration) {
    UINT32 count = 0;
    LPWSTR* origins = nullptr;
    EXPECT_EQ(registration->GetAllowedOrigins(&count, &origins), S_OK);
    std::vector<std::wstring> list;
    for (UINT32 i = 0; i < count; ++i) {
        list.emplace_back(origins[i]);
        ::CoTaskMemFree(origins[i]);
    }
    ::CoTaskMemFree(origins);
    return list;
}

TEST(WebView2Options, ASchemeRegistrationReadsBackWhatWasSet) {
    struct Case {
        BOOL secure;
        BOOL authority;
        std::vector<std::wstring> origins;
    };
    // The second and third rows give the two flags different values, so a getter that reads the
    // other flag's field fails there. The second row also covers the empty origin list, where the
    // count is 0.
    const Case cases[] = {
        {TRUE, TRUE, {L"pindrel://localhost"}},
        {FALSE, TRUE, {}},
        {TRUE, FALSE, {L"pindrel://localhost", L"https://*.pindrel.app"}},
    };
    for (const auto& c : cases) {
        auto registration = CustomSchemeRegistration::make(L"pindrel");
        std::vector<LPCWSTR> origins;
        // These are pointers into the strings of `cases`, which outlive the call. Looping by
        // reference matters: a copied string would be gone before SetAllowedOrigins reads it.
        for (const auto& origin : c.origins) origins.push_back(origin.c_str());
        ASSERT_EQ(registration->put_TreatAsSecure(c.secure), S_OK);
        ASSERT_EQ(registration->put_HasAuthorityComponent(c.authority), S_OK);
        ASSERT_EQ(
            registration->SetAllowedOrigins(static_cast<UINT32>(origins.size()), origins.data()),
            S_OK);
        CoString name;
        ASSERT_EQ(registration->get_SchemeName(name.put()), S_OK);
        EXPECT_STREQ(name.get(), L"pindrel");
        // Each flag starts as the opposite of what is expected, so a getter that answers S_OK
        // without writing its result fails the comparison.
        BOOL secure = !c.secure;
        BOOL authority = !c.authority;
        EXPECT_EQ(registration->get_TreatAsSecure(&secure), S_OK);
        EXPECT_EQ(registration->get_HasAuthorityComponent(&authority), S_OK);
        EXPECT_EQ(secure, c.secure);
        EXPECT_EQ(authority, c.authority);
        EXPECT_EQ(allowed_origins(registration.get()), c.origins);
    }
}

// The engine finds the scheme registrations through QueryInterface, and owns what it is given.
TEST(WebView2Options, TheOptionsHandOverTheirRegistrations) {
    auto options = EnvironmentOptions::make();
    auto schemes = options.query<ICoreWebView2EnvironmentOptions4>();
    ASSERT_TRUE(schemes);
    EXPECT_FALSE(options.query<ICoreWebView2Environment>()) << "an interface it does not have";
    EXPECT_EQ(schemes.query<ICoreWebView2EnvironmentOptions>().get(), options.get());
    // COM's identity rule: asking any interface of one object for IUnknown must give the same
    // pointer, since that is how callers tell whether two interfaces belong to the same object.
    EXPECT_EQ(schemes.query<IUnknown>().get(), options.query<IUnknown>().get()) << "one identity";

    auto registration = CustomSchemeRegistration::make(L"pindrel");
    ICoreWebView2CustomSchemeRegistration* given[] = {registration.get()};
    ASSERT_EQ(schemes->SetCustomSchemeRegistrations(1, given), S_OK);
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** taken = nullptr;
    ASSERT_EQ(schemes->GetCustomSchemeRegistrations(&count, &taken), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(taken[0], registration.get());
    // Ours, the options' and the caller's: AddRef answers the count after it.
    EXPECT_EQ(registration->AddRef(), 4u);
    // The first Release undoes the AddRef that was made just to read the count; the second gives
    // back the reference GetCustomSchemeRegistrations added for its caller. Freeing the array
    // releases nothing it points to, so both are needed.
    registration->Release();
    taken[0]->Release();
    ::CoTaskMemFree(taken);

    CoString version;
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(version.put()), S_OK);
    const std::wstring target = version.get();
    EXPECT_EQ(std::count(target.begin(), target.end(), L'.'), 3) << version.utf8();
    EXPECT_EQ(options->put_TargetCompatibleBrowserVersion(L"120.0.0.0"), S_OK);
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(version.put()), S_OK);
    EXPECT_STREQ(version.get(), L"120.0.0.0");
}

// Wine has no WebView2 Runtime: the loader beside the program is found and asked, and every
// window waiting for the environment hears that there is none, once.
TEST(WebView2Environment, WithoutARuntimeEveryWaitingWindowHearsOnce) {
    // WebView2 works on a single-threaded apartment and delivers its completions through that
    // thread's message queue, which is why the test has to dispatch messages while it waits.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const auto folder = std::filesystem::temp_directory_path() / L"pindrel-webview2-test";
    auto environment = WebView2Environment::make(folder, "pindrel://localhost/");
    std::vector<std::string> heard;
    auto listen = [&heard](const Result<ComPtr<ICoreWebView2Environment>>& outcome) {
        heard.push_back(outcome ? "an environment" : outcome.error().message);
    };
    environment->when_ready(listen);
    environment->when_ready(listen);
    // Ends as soon as both listeners have heard, and gives up after 1000 rounds of 10 ms, about
    // ten seconds, so that a lost callback becomes a failed assertion and not a hang.
    for (int waited = 0; heard.size() < 2 && waited < 10'000; waited += 10) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::Sleep(10);
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].starts_with("the WebView2 environment could not be made")) << heard[0];
    EXPECT_EQ(heard[1], heard[0]);
    // No messages are dispatched between this call and the check, so the stored outcome has to be
    // handed over inside when_ready itself.
    environment->when_ready(listen);
    ASSERT_EQ(heard.size(), 3u) << "a later window hears at once";
    EXPECT_EQ(heard[2], heard[0]);
    // The error_code overload keeps a folder that is missing or still in use from throwing and
    // failing the test during cleanup.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ::CoUninitialize();
}

// Runs for the whole time given, since there is no condition to wait for: 500 makes 50 rounds.
// Time spent in the handlers comes on top of it.
void pump_for(int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::Sleep(10);
    }
}

// A web view window whose environment never comes (no runtime) is still the application's
// window: its frame, its zoom, its queued address and its close with the veto all answer.
TEST(WebView2Window, WithoutItsPageTheFrameStillAnswers) {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const auto folder = std::filesystem::temp_directory_path() / L"pindrel-webview2-window-test";
    // The window gets the addresses of `context` and `hooks`, and its handler refers to `events`
    // and `veto`, so all four are declared before it and outlive it.
    Context context;
    ShellHooks hooks;
    std::vector<WindowEventKind> events;
    bool veto = true;
    WindowSpec spec;
    spec.label = "main";
    spec.title = "Pindrel web view test";
    spec.url = "index.html";
    spec.inner_size = {800, 600};
    spec.min_inner_size = {400, 300};
    spec.visible = false;
    auto made = WebView2Window::create(
        spec,
        [&](Window&, WindowEvent& event) {
            // The kind is recorded before the veto is decided, so a refused close shows up in the
            // list too. `veto` is read at each event, so changing it below changes the answer to
            // the next close.
            events.push_back(event.kind);
            if (event.kind == WindowEventKind::close_requested && veto) event.veto();
        },
        nullptr,
        {.context = &context,
         .hooks = &hooks,
         .notifier = nullptr,
         .open_external = {},
         .environment = WebView2Environment::make(folder, "pindrel://localhost/"),
         // No page loads here: no timer of the page's comes due.
         .clock = {.now = [] { return std::chrono::steady_clock::now(); },
                   .run_later = [](std::chrono::milliseconds, std::function<void()>) {}}});
    ASSERT_TRUE(made) << made.error().message;
    auto window = *made;
    // Gives the environment's failure time to reach the window, so that what follows is asked of a
    // window that already knows no page will come.
    pump_for(500);
    EXPECT_EQ(window->label(), "main");
    // FindWindowW finds hidden windows as well, so this holds although the window was created with
    // `visible` false.
    EXPECT_TRUE(::FindWindowW(L"Pindrel.Window", L"Pindrel web view test"));
    EXPECT_TRUE(window->navigate("settings.html")) << "kept for when a page can load";
    const auto geometry = window->geometry();
    ASSERT_TRUE(geometry) << geometry.error().message;
    EXPECT_EQ(geometry->size, (Size{800, 600}));
    // Asks for 100 by 100, below the minimum of 400 by 300 set in the spec; the call succeeds and
    // the size is raised, not refused.
    ASSERT_TRUE(window->set_geometry({{100, 100}, std::nullopt, false}));
    EXPECT_EQ(window->geometry()->size, (Size{400, 300})) << "no smaller than its minimum";
    struct Zoom {
        double asked;
        double kept;
    };
    // A zoom out of range is brought to the nearest bound: 10 becomes max_zoom and 0.01 becomes
    // min_zoom, while 1.5 stays. The -1 stands for a missing answer and matches none of the
    // expected values.
    for (const auto& zoom : {Zoom{1.5, 1.5}, Zoom{10, max_zoom}, Zoom{0.01, min_zoom}}) {
        ASSERT_TRUE(window->set_zoom(zoom.asked));
        EXPECT_EQ(window->zoom().value_or(-1), zoom.kept) << zoom.asked;
    }
    // NaN compares false with both bounds, so it cannot be brought into range like the values
    // above and has to be refused.
    EXPECT_FALSE(window->set_zoom(std::nan("")));

    // A vetoed close still succeeds: the result says that the request was made, not that the
    // window went.
    ASSERT_TRUE(window->close());
    EXPECT_EQ(events, std::vector<WindowEventKind>{WindowEventKind::close_requested});
    EXPECT_TRUE(window->is_visible().has_value()) << "vetoed: still there";
    veto = false;
    ASSERT_TRUE(window->close());
    // The list still holds the vetoed request, so the second close adds two entries. Nothing is
    // pumped in between: `destroyed` has to arrive before close() returns.
    EXPECT_EQ(events, (std::vector<WindowEventKind>{WindowEventKind::close_requested,
                                                    WindowEventKind::close_requested,
                                                    WindowEventKind::destroyed}));
    // The same call succeeded before the close, when the address could still be kept for later;
    // now there is no window left to keep it for.
    EXPECT_FALSE(window->navigate("index.html")) << "closed";
    EXPECT_FALSE(::FindWindowW(L"Pindrel.Window", L"Pindrel web view test"));
    window.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ::CoUninitialize();
}

}  // namespace
}  // namespace pindrel::platform::win32
