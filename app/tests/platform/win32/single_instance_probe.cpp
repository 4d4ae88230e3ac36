// A program that takes the single-instance guard as the application does. The first one prints
// "ready", then each second start it receives ("dir=", "arg=" lines and "end"), until one whose
// last argument is "--quit"; a later one prints "handed over" and ends with 0.
#include <windows.h>

#include <cstdio>

#include "platform/win32/single_instance.hpp"

using pindrel::platform::SecondStart;
using pindrel::platform::win32::SingleInstance;

int main() {
    auto guard = SingleInstance::claim("com.pindrel.probe", [](SecondStart start) {
        std::printf("dir=%s\n", start.directory.c_str());
        for (const auto& argument : start.arguments) std::printf("arg=%s\n", argument.c_str());
        std::printf("end\n");
        std::fflush(stdout);
        if (!start.arguments.empty() && start.arguments.back() == "--quit") ::PostQuitMessage(0);
    });
    if (!guard) {
        std::printf("error=%s\n", guard.error().message.c_str());
        return 2;
    }
    if (!*guard) {
        std::printf("handed over\n");
        return 0;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
