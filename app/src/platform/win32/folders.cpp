#include "platform/win32/folders.hpp"

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {

Result<std::filesystem::path> roaming_folder() {
    wchar_t* roaming = nullptr;
    const HRESULT found =
        ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming);
    if (FAILED(found)) {
        ::CoTaskMemFree(roaming);
        return fail("no roaming application data folder: " +
                        system_message(static_cast<unsigned long>(HRESULT_CODE(found))),
                    static_cast<int>(found));
    }
    std::filesystem::path folder(roaming);
    ::CoTaskMemFree(roaming);
    return folder;
}

Result<std::filesystem::path> config_folder(std::string_view identifier) {
    auto roaming = roaming_folder();
    if (!roaming) return roaming;
    return *roaming / to_wide(identifier);
}

}  // namespace pindrel::platform::win32
