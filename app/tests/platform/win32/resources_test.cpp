// The executable's own resources read back at run time under Wine. This test program carries
// the same resource script as the application.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/app_icon.hpp"

namespace pindrel::platform::win32 {
namespace {

// Reads the version block, manifest and icon group out of the running executable and compares them
// with fixed expectations, then checks the size of the icon that application_icon() returns. The
// version test goes through the file on disk by its path, while the manifest and icon group come
// from the loaded module through resource(). A change of version number or icon sizes in the
// resource script therefore has to be repeated here.
std::wstring own_path() {
    wchar_t path[MAX_PATH];
    return {path, ::GetModuleFileNameW(nullptr, path, MAX_PATH)};
}

// The view points into the loaded module, so nothing is copied or freed. A missing resource gives
// an empty view, which the callers' checks then fail on.
std::string_view resource(const wchar_t* type, const wchar_t* name) {
    HRSRC found = ::FindResourceW(nullptr, name, type);
    if (!found) return {};
    const void* data = ::LockResource(::LoadResource(nullptr, found));
    return {static_cast<const char*>(data), ::SizeofResource(nullptr, found)};
}

TEST(Resources, TheVersionBlock) {
    const std::wstring path = own_path();
    DWORD ignored = 0;
    // The size is 0 when there is no version block, which leaves the vector empty for the check
    // below.
    std::vector<BYTE> block(::GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(
        ::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    // VerQueryValueW hands out pointers into the block, so the block must outlive them.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so (1, 0) is major 0 in the high word and minor 1 in the
    // low one.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 9));  // .9.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 9));
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"Pindrel"},  {L"FileDescription", L"Pindrel"},
        {L"ProductName", L"Pindrel"},  {L"FileVersion", L"0.1.9"},
        {L"ProductVersion", L"0.1.9"},
    };
    for (const auto& [name, expected] : strings) {
        wchar_t* value = nullptr;
        // Strings are filed under a language and code page, and the lookup fails if the resource
        // script declares another pair.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                     &length));
        EXPECT_EQ(std::wstring(value), expected);
    }
}

TEST(Resources, TheManifestAsksForCommonControls6) {
    const std::string_view manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
              std::string_view::npos)
        << manifest;
}

#pragma pack(push, 2)
// Packed to 2 bytes, an entry takes 14 bytes as in the resource; default alignment would pad it to
// 16 and put every entry after the first at the wrong offset.
struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(Resources, TheIconGroupAndTheWindowIcon) {
    const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), 6u);
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(count, 6);
    // A 6-byte header and 6 entries of 14 bytes make 90.
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        GroupEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        // The width is a single byte, which cannot hold 256, so the format writes that as 0.
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.bits, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

    HICON icon = static_cast<HICON>(application_icon());
    ASSERT_TRUE(icon);
    ICONINFO info{};
    // GetIconInfo makes two new bitmaps that belong to the caller, hence the deletes at the end.
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    const int expected = ::GetSystemMetrics(SM_CXICON) > 0 ? ::GetSystemMetrics(SM_CXICON) : 32;
    EXPECT_EQ(bitmap.bmWidth, expected);
    EXPECT_EQ(bitmap.bmHeight, expected);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
}

}  // namespace
}  // namespace pindrel::platform::win32
