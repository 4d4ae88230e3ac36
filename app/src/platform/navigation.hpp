#pragma once

#include <string>
#include <string_view>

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

// A navigation the engine is about to make, as it reports it.
struct NavigationRequest {
    PageScope scope = PageScope::web;  // of the window it happens in
    NavigationTarget target = NavigationTarget::main_frame;
    std::string url;          // where it goes
    std::string current_url;  // the page the window's main frame shows now ("" before the first)
    bool by_app = false;      // a load the application itself started (not a page, not history)
    bool redirect = false;    // a server's redirect of an earlier request
    bool user_gesture = false;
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
NavigationVerdict decide_navigation(const NavigationRequest& request, std::string_view local_origin,
                                    std::string_view loopback_test_domain);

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
    other,
};

}  // namespace pindrel::platform
