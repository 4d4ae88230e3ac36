/*
 * Converts between Windows icons and top-down RGBA images. GDI keeps 32-bit pixels in memory as
 * blue, green, red, alpha, so each direction swaps red and blue. Reading asks GDI to convert the
 * icon's colour bitmap into a vector, while writing fills a bitmap section and builds an icon from
 * it. Temporary bitmaps are released on each return path by a small owner type.
 */
#include "platform/win32/icon_pixels.hpp"

#include <cstdint>
#include <vector>

namespace pindrel::platform::win32 {
namespace {

struct Bitmap {
    HBITMAP handle = nullptr;
    ~Bitmap() {
        if (handle) ::DeleteObject(handle);
    }
};

}  // namespace

std::optional<Image> icon_pixels(HICON icon) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) return std::nullopt;
    // GetIconInfo creates both bitmaps for the caller, so they get owners before any later check
    // can return. A monochrome icon has no colour bitmap, yet its mask must still be deleted.
    const Bitmap color{info.hbmColor}, mask{info.hbmMask};
    BITMAP size{};
    if (!color.handle || !::GetObjectW(color.handle, sizeof size, &size)) return std::nullopt;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = size.bmWidth;
    header.bmiHeader.biHeight = -size.bmHeight;  // top row first
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a row needs no padding, so a 32 by 32 icon takes exactly 4096 bytes.
    Image image{size.bmWidth, size.bmHeight,
                std::vector<std::uint8_t>(static_cast<std::size_t>(size.bmWidth) *
                                          static_cast<std::size_t>(size.bmHeight) * 4)};
    HDC screen = ::GetDC(nullptr);
    const int rows = ::GetDIBits(screen, color.handle, 0, static_cast<UINT>(size.bmHeight),
                                 image.rgba.data(), &header, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    // GetDIBits returns the number of rows copied; a partial copy counts as failure.
    if (rows != size.bmHeight) return std::nullopt;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
        std::swap(image.rgba[i], image.rgba[i + 2]);
    return image;
}

OwnedIcon icon_from_pixels(const Image& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // Read as little-endian words, these masks put blue in the first byte and alpha in the last.
    // The RGBA pixel 10, 20, 30, 255 is therefore stored below as 30, 20, 10, 255.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    const Bitmap color{::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                          DIB_RGB_COLORS, &bits, nullptr, 0)};
    ::ReleaseDC(nullptr, screen);
    const Bitmap mask{::CreateBitmap(image.width, image.height, 1, 1, nullptr)};
    if (!color.handle || !mask.handle || !bits) return {};
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i];
        out[i + 3] = image.rgba[i + 3];
    }
    // TRUE asks for an icon rather than a cursor. CreateIconIndirect copies both bitmaps, so their
    // owners may delete them when this function returns.
    ICONINFO info{TRUE, 0, 0, mask.handle, color.handle};
    return OwnedIcon(::CreateIconIndirect(&info));
}

}  // namespace pindrel::platform::win32
