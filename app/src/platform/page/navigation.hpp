#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/permissions/url_pattern.hpp"
#include "platform/url/url.hpp"
#include "platform/window.hpp"

namespace pindrel::platform {

// Whether `page` is on the origin `local` (the application's own pages): same scheme, host and
// port. Compared this way because that origin is opaque to the URL Standard.
bool is_local_page(const url::Url& page, const url::Url& local);

// An http or https address with a host, as the URL parser reads it: a page of the web.
bool is_web_address(std::string_view address);

// localhost, 127.0.0.1, `loopback_test_domain` and names under it or under .localhost: local
// development servers, reached over plain HTTP.
bool is_local_dev_host(std::string_view host, std::string_view loopback_test_domain);

enum class NavigationTarget {
    main_frame,
    subframe,
    // A frame the engine does not name: the main frame or a frame inside the page.
    any_frame,
    new_window,
};

// What started a navigation, as far as the engine tells.
enum class NavigationKind {
    link,  // a link followed (by a click, or by a script's click())
    form,  // a form sent (by the user, or by a script's submit())
    back_forward,
    reload,
    other,  // a script setting the address, the application's own load, anything else
};

// A navigation the engine is about to make, as it reports it.
struct NavigationRequest {
    PageScope scope = PageScope::web;  // of the window it happens in
    NavigationTarget target = NavigationTarget::main_frame;
    NavigationKind kind = NavigationKind::other;
    std::string url;          // where it goes
    std::string current_url;  // the page the window's main frame shows now ("" before the first)
    bool by_app = false;      // a load the application itself started (not a page, not history)
    bool redirect = false;    // a server's redirect of an earlier request
    bool user_gesture = false;
    std::string window = {};  // the label of that window
};

enum class NavigationVerdict {
    allow,
    open_externally,  // hand the address to the desktop's default handler; the page stays
    refuse,
};

// Where pages may go. The local page origin is reached only by the application's own loads and
// by local pages (never by a redirect); a main window goes to https pages and to local
// development servers; a window of local pages keeps to them. Links elsewhere, new windows and
// mailto:/tel: go to the desktop's default handler when the user asked for them; everything
// else is refused.
//
// `own_sites` are the window's own remote pages (the workspace, the service's domains); with the
// local development servers and the local pages they are where a link the user follows or a
// form the user sends stays in the window. The user's way to any other site opens in the
// desktop's browser, unless it stays on the site the window shows already. Sign-in still
// leaves: a server's redirect, and whatever the page starts by itself (its scripts, forms it
// posts), may take the window to another https site, which the window then names
// (foreign_origin).
NavigationVerdict decide_navigation(const NavigationRequest& request, std::string_view local_origin,
                                    std::string_view loopback_test_domain,
                                    std::span<const UrlPattern> own_sites);

// The origin to name above the page while a web window's main frame shows `page`, when that is
// none of the window's own (see decide_navigation): "https://login.example.net:8443", in full.
// Nothing for the window's own pages and for addresses that are no web page.
std::optional<std::string> foreign_origin(std::string_view page, std::string_view local_origin,
                                          std::string_view loopback_test_domain,
                                          std::span<const UrlPattern> own_sites);

// Whether a download may start in a window whose main frame shows `current_url`: only pages
// from the web, in a window for web pages.
bool may_download(PageScope scope, std::string_view current_url, std::string_view local_origin);

// The engine's permission requests of a page.
enum class PermissionKind {
    notifications,
    camera,
    microphone,
    display_capture,
    geolocation,
    pointer_lock,
    clipboard_read,
    device_enumeration,
    media_keys,
};

}  // namespace pindrel::platform
