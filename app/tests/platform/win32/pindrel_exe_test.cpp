// Pindrel.exe itself under Wine: two real processes meet through the one-instance guard, and
// the first one's window and notification-area icon answer as the user expects.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "child_process.hpp"
#include "platform/second_start.hpp"

namespace pindrel::platform::win32 {
namespace {

using test_support::ChildProcess;
using test_support::test_folder;

const std::wstring pindrel = test_folder() + L"Pindrel.exe";

bool eventually(const std::function<bool()>& holds, int milliseconds = 10'000) {
    for (int waited = 0; waited < milliseconds; waited += 25) {
        if (holds()) return true;
        ::Sleep(25);
    }
    return holds();
}

HWND main_window() {
    return ::FindWindowW(L"Pindrel.Window", L"Pindrel");
}

bool shown() {
    HWND window = main_window();
    return window && ::IsWindowVisible(window);
}

HWND first_visible(const wchar_t* type, HWND parent = nullptr) {
    for (HWND found = ::FindWindowExW(parent, nullptr, type, nullptr); found;
         found = ::FindWindowExW(parent, found, type, nullptr))
        if (::IsWindowVisible(found)) return found;
    return nullptr;
}

// A start handed over as an older sender would write it, or of a kind nobody sends.
void send_by_hand(unsigned long kind, const std::string& payload) {
    HWND receiver = ::FindWindowW(L"com.pindrel.desktop-sic", L"com.pindrel.desktop-siw");
    ASSERT_TRUE(receiver);
    COPYDATASTRUCT data{kind, static_cast<DWORD>(payload.size()),
                        const_cast<char*>(payload.data())};
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                      SMTO_ABORTIFHUNG, 10'000, &answer));
}

// The window goes back to the tray by its close box, the process staying.
void close_to_tray(ChildProcess& first) {
    ::PostMessageW(main_window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([] { return !shown(); })) << "closed to the tray";
    ASSERT_EQ(first.wait(0), -1) << "still running";
}

void press(HWND window, UINT key) {
    ::PostMessageW(window, WM_KEYDOWN, key, 0);
    ::PostMessageW(window, WM_KEYUP, key, 0);
}

TEST(PindrelExe, ASecondStartShowsTheFirstAndEndsAndTheTrayIconShowsAndQuits) {
    ChildProcess first(pindrel, {"--minimized"});
    ASSERT_TRUE(first.started());
    // A cold start under Wine, on a loaded machine, takes seconds.
    ASSERT_TRUE(eventually([] { return main_window() != nullptr; }, 30'000))
        << "the main window is made";
    EXPECT_FALSE(shown()) << "--minimized starts in the tray";
    // Wine has no WebView2 Runtime: the window says what is needed and offers to get it.
    wchar_t label[64] = L"";
    HWND button = nullptr;
    ASSERT_TRUE(eventually(
        [&] { return (button = ::FindWindowExW(main_window(), nullptr, L"Button", nullptr)); }));
    ::GetWindowTextW(button, label, 64);
    EXPECT_STREQ(label, L"Get the WebView2 Runtime");

    ChildProcess second(pindrel, {"--minimized"});
    EXPECT_EQ(second.wait(), 0) << "a second start ends at once";
    EXPECT_TRUE(eventually(shown)) << "and the first shows its window";
    close_to_tray(first);

    send_by_hand(second_start_kind_bars, std::string("C:\\|Pindrel.exe|--x\0ignored", 26));
    EXPECT_TRUE(eventually(shown)) << "a start in the older form";
    close_to_tray(first);

    send_by_hand(second_start_kind + 1, std::string("C:\\\0Pindrel.exe", 15));
    ::Sleep(1'000);
    EXPECT_FALSE(shown()) << "a message of another kind is no start";

    // The user clicks the icon in the notification area: the window shows, the menu opens,
    // and its last entry quits.
    HWND tray = nullptr;
    ASSERT_TRUE(eventually([&] { return (tray = first_visible(L"__winex11_standalone_tray")); }));
    HWND icon = nullptr;
    ASSERT_TRUE(eventually([&] { return (icon = first_visible(L"__winex11_tray_icon", tray)); }));
    ::PostMessageW(icon, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
    ::PostMessageW(icon, WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    EXPECT_TRUE(eventually(shown)) << "a click on the icon shows the window";
    HWND menu = nullptr;
    ASSERT_TRUE(eventually([&] { return (menu = first_visible(L"#32768")); })) << "its menu";
    for (int i = 0; i < 4; ++i) press(menu, VK_DOWN);
    press(menu, VK_RETURN);
    EXPECT_EQ(first.wait(), 0) << "\"Quit Pindrel\" ends it";
}

}  // namespace
}  // namespace pindrel::platform::win32
