#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions/permission_set.hpp"
#include "platform/window.hpp"

namespace pindrel::platform {

// The origin that serves the packaged pages, the same text on every platform.
inline constexpr std::string_view local_page_origin = "pindrel://localhost/";

struct Identity {
    std::string identifier;    // unique application name, e.g. com.pindrel.desktop
    std::string product_name;  // also the package name reported at run time
    std::string program;       // the executable's name, as the desktop knows its windows
    std::string version;
};

// A file compiled into the executable.
struct PackagedFile {
    std::string_view path;  // relative, e.g. "index.html"
    std::span<const std::uint8_t> bytes;
    std::string_view content_type;
};

struct IconImage {
    int size = 0;  // square, in pixels
    std::span<const std::uint8_t> png;
};

struct UpdateConfig {
    std::vector<std::string> endpoints;
    std::string public_key;  // Base64 of a minisign public key file
};

// Everything fixed at build time that the shell needs to start the application.
struct Context {
    Identity identity;
    std::string service_domain;
    // A public domain whose every name resolves to 127.0.0.1: local development servers.
    std::string loopback_test_domain;
    std::vector<WindowSpec> windows;  // created when the event loop is ready
    std::vector<PackagedFile> pages;  // served on the local page origin
    std::vector<IconImage> window_icons;
    std::vector<PermissionSet> permission_sets;
    UpdateConfig updates;

    const PackagedFile* page(std::string_view path) const {
        for (const auto& file : pages)
            if (file.path == path) return &file;
        return nullptr;
    }
};

}  // namespace pindrel::platform
