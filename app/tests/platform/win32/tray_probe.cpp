// A program with the application's tray icon and menu: prints "ready" and the handle of the
// icon's window, then each event ("icon click left", "menu <id>", "balloon click"); a notice
// is shown at the start; ends when "quit" is chosen.
#include <windows.h>

#include <cstdio>

#include "platform/win32/app_icon.hpp"
#include "platform/win32/shell_tray.hpp"

using namespace pindrel::platform;

int main() {
    const char* buttons[] = {"left", "right", "middle"};
    TraySpec spec{
        .id = "main",
        .tooltip = "Pindrel",
        .menu = {{"open", "Open Pindrel"},
                 {"settings", "Settings\xe2\x80\xa6"},
                 {"update", "Check for updates"},
                 {"", "", true, true},
                 {"quit", "Quit Pindrel"}},
        .on_menu =
            [](const std::string& id) {
                std::printf("menu %s\n", id.c_str());
                std::fflush(stdout);
                if (id == "quit") ::PostQuitMessage(0);
            },
        .on_icon =
            [&](const TrayIconEvent& event) {
                std::printf("icon %s %s\n", event.kind == TrayEventKind::click ? "click" : "other",
                            buttons[static_cast<int>(event.button)]);
                std::fflush(stdout);
            },
    };
    auto tray = win32::ShellTray::create(spec, win32::application_icon());
    if (!tray) {
        std::printf("error %s\n", tray.error().message.c_str());
        return 2;
    }
    (*tray)->item("update")->set_enabled(false);
    (void)(*tray)->show(
        {"Update ready", "Pindrel 9.9.9 is ready to install.", [](const std::string&) {
             std::printf("balloon click\n");
             std::fflush(stdout);
         }});
    std::printf("ready\n");
    std::fflush(stdout);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
