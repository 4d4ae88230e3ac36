#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/win32/launch.hpp"

namespace pindrel::platform::test {

// A fresh folder under the user's temporary folder, removed with everything in it at the end.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::wstring_view name) {
        m_path = *win32::temporary_folder() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace pindrel::platform::test
