// The notification-area icon under Wine: the probe program adds it as the application does; the
// test clicks it through the window Wine shows it in, as the user would, and works its menu.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include <shellapi.h>

#include "child_process.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {
namespace {

using test_support::ChildProcess;
using test_support::test_folder;

// The first shown window of `type` (a child of `parent`, or top level), waiting for it a while.
HWND wait_for_window(const wchar_t* type, HWND parent = nullptr) {
    for (int tries = 0; tries < 200; ++tries) {
        for (HWND found = ::FindWindowExW(parent, nullptr, type, nullptr); found;
             found = ::FindWindowExW(parent, found, type, nullptr))
            if (::IsWindowVisible(found)) return found;
        ::Sleep(25);
    }
    return nullptr;
}

void click(HWND window, UINT down, UINT up) {
    ::PostMessageW(window, down, 0, MAKELPARAM(10, 10));
    ::PostMessageW(window, up, 0, MAKELPARAM(10, 10));
}

void press(HWND menu, UINT key) {
    ::PostMessageW(menu, WM_KEYDOWN, key, 0);
    ::PostMessageW(menu, WM_KEYUP, key, 0);
}

// Opens the probe's menu with the right button (reported as such) and chooses an entry by the
// keyboard: `downs` presses of the down arrow from nothing chosen, then Return.
void choose(ChildProcess& probe, HWND icon, int downs) {
    click(icon, WM_RBUTTONDOWN, WM_RBUTTONUP);
    EXPECT_EQ(probe.line(), "icon click right");
    HWND menu = wait_for_window(L"#32768");
    ASSERT_TRUE(menu) << "the menu opened";
    for (int i = 0; i < downs; ++i) press(menu, VK_DOWN);
    press(menu, VK_RETURN);
    for (int tries = 0; tries < 200 && ::IsWindowVisible(menu); ++tries) ::Sleep(25);
}

TEST(ShellTray, TheIconItsClicksItsMenuAndABalloonsClick) {
    ChildProcess probe(test_folder() + L"tray_probe.exe", {});
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(probe.line(), "ready");
    HWND tray = wait_for_window(L"__winex11_standalone_tray");
    ASSERT_TRUE(tray) << "Wine's notification area";
    HWND icon = wait_for_window(L"__winex11_tray_icon", tray);
    ASSERT_TRUE(icon) << "the icon in it";

    // The right button: the menu only. Its third entry is disabled and does nothing (the next
    // line is the next click's); the second is "Settings…", skipping no separator.
    choose(probe, icon, 3);
    choose(probe, icon, 2);
    EXPECT_EQ(probe.line(), "menu settings");

    // The balloon's click, as the shell reports it to the icon's window.
    HWND own = ::FindWindowExW(nullptr, nullptr, nullptr, nullptr);
    for (; own; own = ::GetWindow(own, GW_HWNDNEXT)) {
        wchar_t type[64] = L"";
        ::GetClassNameW(own, type, 64);
        if (std::wstring(type).starts_with(L"PindrelTray-")) break;
    }
    ASSERT_TRUE(own);
    // A balloon that timed out goes to the notification centre, where the user may click it
    // later: the click still does what the notice promised.
    ::PostMessageW(own, WM_APP + 1, MAKEWPARAM(0, 0), MAKELPARAM(NIN_BALLOONTIMEOUT, 1));
    ::PostMessageW(own, WM_APP + 1, MAKEWPARAM(0, 0), MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    EXPECT_EQ(probe.line(), "balloon click");

    // The left button: reported, and the menu opens too; its last entry ends the probe.
    click(icon, WM_LBUTTONDOWN, WM_LBUTTONUP);
    EXPECT_EQ(probe.line(), "icon click left");
    HWND menu = wait_for_window(L"#32768");
    ASSERT_TRUE(menu);
    press(menu, VK_UP);  // from nothing chosen up to the last entry
    press(menu, VK_RETURN);
    EXPECT_EQ(probe.line(), "menu quit");
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_FALSE(::FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr))
        << "the icon went with the program";
}

}  // namespace
}  // namespace pindrel::platform::win32
