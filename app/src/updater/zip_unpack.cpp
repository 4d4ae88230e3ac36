/*
 * Unpacks a zip archive held in memory into a folder and lists the files written. For each entry
 * unpack_zip turns the stored name into a checked relative path, creates the folders above it one
 * by one, and copies the content in chunks while counting the bytes. The first problem ends the
 * whole run with an error, and entries finished before it are not removed here. The target folder
 * has to exist beforehand, because make_folders creates only what lies below it.
 */
#include "updater/zip_unpack.hpp"

#include <zip.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace pindrel::updater {
namespace {

using platform::fail;
using platform::Result;

// The archive is only read, so it is discarded rather than closed, which would be the call that
// writes changes back.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The entry's name as a relative path of plain parts, or nothing when it would leave the
// folder. Both slashes separate parts: the archive may come from Windows. No part may hold a
// ":": on Windows "D:" anywhere in a name is a root name, and appending a path that has one
// replaces the folder ("a/D:/Windows/evil.dll", "sub/D:evil.exe"); elsewhere it would name an
// alternate data stream or a device.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.find(':') != std::string_view::npos) return std::nullopt;
    std::filesystem::path relative;
    while (!name.empty()) {
        const auto end = name.find_first_of("/\\");
        // Without a further slash `end` is npos and the part is the whole rest of the name.
        const std::string_view part = name.substr(0, end);
        if (part == "..") return std::nullopt;
        // Empty and "." parts are dropped: "a//./b.txt" and "a\b.txt" both become a/b.txt under
        // folder a.
        if (!part.empty() && part != ".") relative /= std::string(part);
        if (end == std::string_view::npos) break;
        name.remove_prefix(end + 1);
    }
    // A name made only of dropped parts, such as "./", ends up empty here and is refused.
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    return relative;
}

// Whether `path`, written plainly, lies inside `folder`.
bool stays_under(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const std::filesystem::path base = folder.lexically_normal();
    // The comparison goes part by part and never touches the disk: for the folder "out", "out/a"
    // gives "a", while "out-x/a" gives "../out-x/a" and is refused although the text begins alike.
    const std::filesystem::path inside = path.lexically_normal().lexically_relative(base);
    // The test for empty comes first because begin() of an empty path must not be dereferenced.
    return !inside.empty() && !inside.has_root_path() && *inside.begin() != "..";
}

Result<void> make_folders(const std::filesystem::path& folder,
                          const std::filesystem::path& relative) {
    std::filesystem::path current = folder;
    for (const auto& part : relative) {
        current /= part;
        // symlink_status does not follow links, so a link that points to a folder is not taken for
        // a folder. It then reaches create_directory, which answers false for it, and false counts
        // as a failure even without an error code.
        std::error_code error;
        // A part that is already a file (or a link the archive could not have made) fails
        // here or when the file under it is created.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(current, error)))
            continue;
        if (!std::filesystem::create_directory(current, error) || error)
            return fail("cannot create the folder " + current.string());
        // A failure to set the permissions is ignored; if it matters, creating something inside
        // the folder fails next.
        std::filesystem::permissions(current, std::filesystem::perms::owner_all, error);
    }
    return {};
}

}  // namespace

Result<std::vector<UnpackedFile>> unpack_zip(std::span<const std::uint8_t> archive,
                                             const std::filesystem::path& folder,
                                             const UnpackLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads from the caller's bytes directly, so
    // they must stay alive until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return fail("the archive cannot be read");
    }
    std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!zip) {
        // Opening takes over the source only on success; after a failure it still belongs to this
        // function.
        zip_source_free(source);
        return fail("the package is not a readable zip archive");
    }
    // The count is checked before anything is written, and a negative one is refused before the
    // cast could turn it into a huge number.
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
        return fail("the archive has too many entries");

    std::vector<UnpackedFile> files;
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        // The raw flag gives the name's bytes as stored, without conversion to another encoding.
        // The string belongs to the archive and is valid while that is open.
        const char* raw_name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
        if (!raw_name) return fail("an entry of the archive has no name");
        const std::string_view name(raw_name);
        auto relative = safe_relative_path(name);
        if (!relative || !stays_under(folder, folder / *relative))
            return fail("the archive entry \"" + std::string(name) + "\" leaves its folder");
        // back() is defined here because safe_relative_path has already refused an empty name.
        const bool is_folder = name.back() == '/' || name.back() == '\\';
        if (is_folder) {
            if (auto made = make_folders(folder, *relative); !made)
                return std::unexpected(made.error());
            continue;
        }
        if (relative->has_parent_path()) {
            if (auto made = make_folders(folder, relative->parent_path()); !made)
                return std::unexpected(made.error());
        }
        // Declared inside the loop, so the entry is closed before the archive it belongs to is
        // discarded.
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
        if (!entry) return fail("the archive entry \"" + std::string(name) + "\" cannot be read");
        const std::filesystem::path path = folder / *relative;
        auto file = platform::NewFile::create(path, true);
        if (!file) return std::unexpected(file.error());
        UnpackedFile unpacked{path, {}};
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (got < 0) return fail("the archive entry \"" + std::string(name) + "\" is damaged");
            if (got == 0) break;
            // The total runs over all entries and counts bytes really unpacked, not the sizes the
            // archive states. It is checked before the chunk is written, and reaching the limit
            // exactly is still allowed.
            total += static_cast<std::uint64_t>(got);
            if (total > limits.max_total_bytes)
                return fail("the archive unpacks to too many bytes");
            const std::span chunk(buffer.data(), static_cast<std::size_t>(got));
            // Collects at most the first 8 bytes of the file, even across chunks: after a first
            // read of 5 bytes the next one adds up to 3, and later ones add 0.
            const std::size_t want = std::min<std::size_t>(8 - unpacked.head.size(), chunk.size());
            unpacked.head.insert(unpacked.head.end(), chunk.begin(),
                                 chunk.begin() + static_cast<std::ptrdiff_t>(want));
            if (auto written = file->write(chunk); !written)
                return std::unexpected(written.error());
        }
        // A file is listed only once finish has succeeded; folder entries never appear in the
        // list.
        if (auto closed = file->finish(); !closed) return std::unexpected(closed.error());
        files.push_back(std::move(unpacked));
    }
    return files;
}

}  // namespace pindrel::updater
