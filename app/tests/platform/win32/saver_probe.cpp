// Saves one of two records to the file named by its argument, again and again, as the settings
// are saved; first tidies what killed saves left, as a start does. Killed by the test.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>

#include "platform/files.hpp"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (count < 2) return 2;
    const std::filesystem::path path(arguments[1]);
    (void)pindrel::platform::remove_unfinished_writes(path);
    std::printf("saving\n");
    std::fflush(stdout);
    for (bool flip = false;; flip = !flip)
        (void)pindrel::platform::write_file_atomically(
            path, flip ? "{\"second\":true}" : "{\"first\":true}");
}
