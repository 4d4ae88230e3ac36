/*
 * Turns the JSON text of one permission set into a PermissionSet, or into an error that says what
 * is wrong. Absent lists come out empty and an absent "local" stays false. The service domain is
 * filled into the remote strings here, but whether those are valid URL patterns is not checked.
 */
#include "platform/permissions/permission_set.hpp"

#include <nlohmann/json.hpp>

namespace pindrel::platform {
namespace {

using nlohmann::json;

Result<std::vector<std::string>> string_list(const json& object, const char* key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end()) return out;
    if (!it->is_array()) return fail(std::string("\"") + key + "\" must be an array of strings");
    for (const auto& item : *it) {
        if (!item.is_string()) return fail(std::string("\"") + key + "\" must hold strings only");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string substitute_domain(std::string pattern, std::string_view service_domain) {
    constexpr std::string_view placeholder = "{service_domain}";
    // The search resumes behind the inserted domain, so the loop ends even if the domain itself
    // holds the placeholder.
    for (auto at = pattern.find(placeholder); at != std::string::npos;
         at = pattern.find(placeholder, at + service_domain.size())) {
        pattern.replace(at, placeholder.size(), service_domain);
    }
    return pattern;
}

}  // namespace

Result<PermissionSet> parse_permission_set(std::string_view text, std::string_view service_domain) {
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Text that is not JSON gives a discarded value instead of an exception; that is no object
    // either, so it fails here too.
    if (!doc.is_object()) return fail("a permission set must be a JSON object");
    PermissionSet set;
    auto id = doc.find("identifier");
    if (id == doc.end() || !id->is_string() || id->get<std::string>().empty())
        return fail("a permission set needs a non-empty \"identifier\"");
    set.identifier = id->get<std::string>();
    // A description of another type is ignored, not refused.
    if (auto d = doc.find("description"); d != doc.end() && d->is_string())
        set.description = d->get<std::string>();
    if (auto l = doc.find("local"); l != doc.end()) {
        if (!l->is_boolean()) return fail("\"local\" must be true or false");
        set.local = l->get<bool>();
    }
    auto windows = string_list(doc, "windows");
    auto remote = string_list(doc, "remote");
    auto permissions = string_list(doc, "permissions");
    // The first failed list in this order gives the error; the lists may be dereferenced only
    // after this loop.
    for (auto* list : {&windows, &remote, &permissions})
        if (!*list) return std::unexpected(list->error());
    set.windows = std::move(*windows);
    for (auto& pattern : *remote) set.remote.push_back(substitute_domain(pattern, service_domain));
    set.permissions = std::move(*permissions);
    return set;
}

}  // namespace pindrel::platform
