/*
 * Covers the steps of an update check that need no network: building the feed's address, reading
 * the manifest it returns, and deciding whether that release is an update for this installation.
 * The Release from read_manifest goes into decide_update together with the running version and
 * platform. Failures travel as error results, whereas a successful result holding nothing means
 * there is no update.
 */
#include "updater/feed.hpp"

#include <nlohmann/json.hpp>

namespace pindrel::updater {
namespace {

using nlohmann::json;

// The search resumes after the inserted text, so a value that itself contains `what` is not
// expanded again. `what` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Encodes control characters, non-ASCII bytes and the plus sign, which query strings often read as
// a space: "1.2.0+5" becomes "1.2.0%2B5".
std::string percent_encoded_version(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : version) {
        // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and
        // index outside `hex`.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Results holding an optional are built in place: GCC 12's expected mistakes an optional
// argument for something to convert.
using OptionalText = platform::Result<std::optional<std::string>>;

// A missing key and an explicit null both succeed with no value; a value of another type is an
// error, and an empty string counts as text.
OptionalText optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return OptionalText(std::in_place, std::nullopt);
    if (!it->is_string()) return platform::fail(std::string("\"") + key + "\" is not text");
    return OptionalText(std::in_place, it->get<std::string>());
}

// Serves both a value under "platforms" and the manifest itself; `where` opens the error message
// to tell them apart.
platform::Result<PlatformEntry> entry_of(const json& object, std::string_view where) {
    if (!object.is_object()) return platform::fail(std::string(where) + " is not an object");
    auto url = object.find("url");
    auto signature = object.find("signature");
    if (url == object.end() || !url->is_string())
        return platform::fail(std::string(where) + " has no \"url\"");
    if (signature == object.end() || !signature->is_string())
        return platform::fail(std::string(where) + " has no \"signature\"");
    return PlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

std::string feed_address(std::string_view configured, std::string_view current_version,
                         std::string_view target, std::string_view arch,
                         std::string_view installer_kind) {
    const std::string version = percent_encoded_version(current_version);
    std::string address(configured);
    const std::pair<std::string_view, std::string_view> variables[] = {
        {"current_version", version},
        {"target", target},
        {"arch", arch},
        {"bundle_type", installer_kind}};
    // Catches placeholders whose braces are already percent-encoded, such as %7B%7Btarget%7D%7D.
    // The match is exact, with uppercase hex digits.
    for (const auto& [name, value] : variables)
        replace_all(address, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : variables)
        replace_all(address, "{{" + std::string(name) + "}}", value);
    return address;
}

platform::Result<Release> read_manifest(std::string_view body) {
    if (body.size() > max_manifest_bytes) return platform::fail("the manifest is too large");
    // With exceptions turned off, invalid JSON comes back as a discarded value, tested next.
    const json manifest = json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return platform::fail("the manifest is not a JSON object");
    auto version_text = manifest.find("version");
    if (version_text == manifest.end() || !version_text->is_string())
        return platform::fail("the manifest has no \"version\"");
    auto version = parse_semver(version_text->get<std::string>());
    if (!version) return platform::fail("the manifest's version is no semantic version");
    Release release;
    release.version = std::move(*version);
    auto notes = optional_text(manifest, "notes");
    if (!notes) return std::unexpected(notes.error());
    auto pub_date = optional_text(manifest, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    release.notes = std::move(*notes);
    release.pub_date = std::move(*pub_date);

    // The presence of "platforms" alone picks the form: even when it is an empty object, a
    // top-level "url" is not looked at, and a null is refused.
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object()) return platform::fail("\"platforms\" is not an object");
        for (const auto& [key, value] : platforms->items()) {
            auto entry = entry_of(value, "the platform " + key);
            // One malformed entry rejects the whole manifest, even if it belongs to another
            // platform.
            if (!entry) return std::unexpected(entry.error());
            release.platforms.emplace(key, std::move(*entry));
        }
    } else {
        auto entry = entry_of(manifest, "the manifest");
        if (!entry) return std::unexpected(entry.error());
        release.everywhere = std::move(*entry);
    }
    return release;
}

platform::Result<std::optional<UpdateDescription>> decide_update(const Release& release,
                                                                 const SemVer& running,
                                                                 std::string_view target,
                                                                 std::string_view arch,
                                                                 std::string_view installer_kind) {
    // Only a newer release; never a downgrade, whatever else the manifest holds.
    using Decision = platform::Result<std::optional<UpdateDescription>>;
    // Tested before the platform lookup, so an equal or older release without an entry for this
    // platform means no update and not an error.
    if (compare(release.version, running) <= 0) return Decision(std::in_place, std::nullopt);
    // The keys in the order they are tried.
    const std::string base = std::string(target) + "-" + std::string(arch);
    // For target "linux", arch "x86_64" and installer kind "deb" this gives "linux-x86_64-deb",
    // then "linux-x86_64"; kind "unknown" leaves just the second.
    std::vector<std::string> keys;
    if (installer_kind != "unknown") keys.push_back(base + "-" + std::string(installer_kind));
    keys.push_back(base);
    const PlatformEntry* entry = nullptr;
    if (release.everywhere) {
        // One entry fits all platforms here, so `keys` keeps its full list of candidates.
        entry = &*release.everywhere;
    } else {
        for (const auto& key : keys) {
            if (auto it = release.platforms.find(key); it != release.platforms.end()) {
                entry = &it->second;
                // Narrows the list to the key that matched. The braces copy the string before the
                // vector is overwritten; afterwards `key` and the loop's iterators are no longer
                // valid, so the break must follow at once.
                keys = {key};
                break;
            }
        }
        if (!entry) return platform::fail("the release has no entry for " + base);
    }
    UpdateDescription update{
        .version = release.version.text(),
        .current_version = running.text(),
        .entry = *entry,
        .platform_keys = std::move(keys),
        .notes = release.notes,
        .pub_date = release.pub_date,
    };
    return Decision(std::in_place, std::move(update));
}

}  // namespace pindrel::updater
