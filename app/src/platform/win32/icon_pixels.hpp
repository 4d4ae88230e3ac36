#pragma once

#include <windows.h>

#include <optional>
#include <utility>

#include "platform/page/badge.hpp"

namespace pindrel::platform::win32 {

// An icon the application made itself, destroyed with this object.
class OwnedIcon {
  public:
    OwnedIcon() = default;
    explicit OwnedIcon(HICON icon) : m_icon(icon) {}
    OwnedIcon(OwnedIcon&& other) noexcept : m_icon(std::exchange(other.m_icon, nullptr)) {}
    OwnedIcon& operator=(OwnedIcon other) noexcept {
        std::swap(m_icon, other.m_icon);
        return *this;
    }
    ~OwnedIcon() {
        if (m_icon) ::DestroyIcon(m_icon);
    }

    HICON get() const { return m_icon; }
    explicit operator bool() const { return m_icon != nullptr; }

  private:
    HICON m_icon = nullptr;
};

// A 32-bit icon's pixels as straight RGBA; nothing for an icon without a colour bitmap.
std::optional<Image> icon_pixels(HICON icon);

// An icon of our own from straight RGBA pixels, its alpha kept; none where Windows cannot make
// it (GetLastError says why).
OwnedIcon icon_from_pixels(const Image& image);

}  // namespace pindrel::platform::win32
