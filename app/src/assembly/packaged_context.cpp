/*
 * Builds the platform context from constants and files compiled into the executable. Identity,
 * domains and the main window come first, then the pages with their content types, the icons with
 * their sizes and the parsed permission sets, and last the update settings. The first icon with an
 * unexpected name, or permission set that does not parse, ends the work with an error naming the
 * file, so a half-filled context is not handed out.
 */
#include "assembly/packaged_context.hpp"

#include <charconv>

#include "assembly/embedded.hpp"
#include "common/build_config.hpp"
#include "common/main_window_defaults.hpp"

namespace pindrel {

// The ending is compared with case: "logo.png" gives image/png, "LOGO.PNG" the fallback type.
std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".ico", "image/vnd.microsoft.icon"},
    };
    // No listed extension is the ending of another, so the order of the table does not matter.
    for (const auto& t : types)
        if (path.ends_with(t.extension)) return t.type;
    return "application/octet-stream";
}

platform::Result<platform::Context> make_packaged_context() {
    platform::Context context;
    context.identity = {.identifier = build_config::identifier,
                        .product_name = build_config::product_name,
                        .program = build_config::program_name,
                        .version = build_config::version};
    context.service_domain = build_config::service_domain;
    context.loopback_test_domain = build_config::loopback_test_domain;
    context.windows.push_back(main_window_spec());

    for (const auto& file : embedded::pages())
        context.pages.push_back({file.name, file.bytes, content_type_for(file.name)});

    for (const auto& file : embedded::window_icons()) {
        // Named "<size>.png".
        int size = 0;
        auto name = file.name;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), size);
        // "128.png" gives size 128 and leaves ".png". A name without leading digits fails in
        // from_chars, and "128x128.png" fails because "x128.png" is left.
        if (ec != std::errc{} || std::string_view(end, name.data() + name.size()) != ".png")
            return platform::fail("unexpected icon file name " + std::string(name));
        context.window_icons.push_back({size, file.bytes});
    }

    for (const auto& file : embedded::permission_sets()) {
        std::string_view json(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
        // Parsing takes the service domain, so that field must be filled in before this loop.
        auto set = platform::parse_permission_set(json, context.service_domain);
        if (!set)
            return platform::fail("permission set " + std::string(file.name) + ": " +
                                  set.error().message);
        context.permission_sets.push_back(std::move(*set));
    }

    context.updates = {
        .endpoints = {build_config::update_endpoint},
        .public_key = build_config::update_public_key,
    };
    return context;
}

}  // namespace pindrel
