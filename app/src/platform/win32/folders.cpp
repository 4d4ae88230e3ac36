/*
 * Asks Windows where the user's standard folders are and returns them as paths, or an error naming
 * the folder that could not be found.
 */
#include "platform/win32/folders.hpp"

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {

namespace {

// Windows allocates the path, and it must be freed whether or not the call succeeds, hence the
// copy before the release.
Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* what) {
    wchar_t* path = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(found)) {
        ::CoTaskMemFree(path);
        // The message uses only the low 16 bits, the plain system code (0x80070002 gives 2), while
        // the error keeps the full HRESULT.
        return fail(std::string("no ") + what + " folder: " +
                        system_message(static_cast<unsigned long>(HRESULT_CODE(found))),
                    static_cast<int>(found));
    }
    std::filesystem::path folder(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

Result<std::filesystem::path> roaming_folder() {
    return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

Result<std::filesystem::path> local_folder() {
    return known_folder(FOLDERID_LocalAppData, "local application data");
}

Result<std::filesystem::path> downloads_folder() {
    return known_folder(FOLDERID_Downloads, "Downloads");
}

Result<std::filesystem::path> config_folder(std::string_view identifier) {
    auto roaming = roaming_folder();
    if (!roaming) return roaming;
    return *roaming / to_wide(identifier);
}

}  // namespace pindrel::platform::win32
