#include "platform/downloads.hpp"

#include <algorithm>
#include <utility>

#include "platform/download_file.hpp"
#include "platform/utf8.hpp"

namespace pindrel::platform {
namespace {

constexpr std::size_t max_name_bytes = 255;  // NAME_MAX of the common file systems
constexpr std::size_t max_extension_bytes = 32;

// Code points that have no place in a file name: C0 and C1 controls, and the invisible and
// direction-changing characters that can make "invoice\u202Efdp.sh" look like a PDF.
bool unwanted(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// `text` as well-formed UTF-8: each ill-formed sequence (its maximal subpart, as Unicode
// counts them) becomes U+FFFD, and unwanted code points are dropped.
std::string clean_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = decode_utf8(text);
        text.remove_prefix(step.length);
        if (!unwanted(step.code_point)) append_utf8(out, step.code_point);
    }
    return out;
}

// Where the extension of `name` starts ("notes.txt": ".txt", "backup.tar.gz": ".tar.gz"), or
// npos: a short word after the last dot, never the whole name.
std::size_t extension_start(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
        name.size() - dot > max_extension_bytes || name.find(' ', dot) != std::string_view::npos)
        return std::string_view::npos;
    if (dot > 4 && name.substr(0, dot).ends_with(".tar")) return dot - 4;
    return dot;
}

// `stem` shortened so that it fits before `tail` in one file name.
std::string fit(std::string_view stem, std::string_view tail) {
    const std::size_t room = max_name_bytes - std::min(max_name_bytes, tail.size());
    std::string out(utf8_prefix(stem, room));
    out += tail;
    return out;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name = clean_utf8(suggested);
    // A leading dot would hide the file; leading spaces would hide the dot.
    name.erase(0, name.find_first_not_of(". "));
    if (name.size() > max_name_bytes) {
        const auto extension = extension_start(name);
        name = extension == std::string::npos
                   ? std::string(utf8_prefix(name, max_name_bytes))
                   : fit(std::string_view(name).substr(0, extension), name.substr(extension));
    }
    return name.empty() ? "download" : name;
}

std::string numbered_file_name(std::string_view name, int n) {
    if (n < 1) return std::string(name);
    const auto extension = extension_start(name);
    const auto stem = name.substr(0, extension);
    const auto rest = extension == std::string_view::npos ? "" : name.substr(extension);
    return fit(stem, " (" + std::to_string(n) + ")" + std::string(rest));
}

// The file's own part of the system is in its platform's file; moving it is the same on both.
DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_partial(std::move(other.m_partial)),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_created(other.m_created),
      m_pending(std::exchange(other.m_pending, false)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_partial = std::move(other.m_partial);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_created = other.m_created;
        m_pending = std::exchange(other.m_pending, false);
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    discard();
}

}  // namespace pindrel::platform
