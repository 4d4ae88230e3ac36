#include "platform/page/navigation.hpp"

#include <optional>

#include "platform/url/url.hpp"

namespace pindrel::platform {
namespace {

bool is_local_address(std::string_view address, const std::optional<url::Url>& local) {
    auto page = url::parse(address);
    return page && local && is_local_page(*page, *local);
}

// Addresses the desktop's default handlers take when the user asks for them.
bool is_external(const url::Url& target) {
    return target.scheme == "http" || target.scheme == "https" || target.scheme == "mailto" ||
           target.scheme == "tel";
}

NavigationVerdict external_if_asked(const NavigationRequest& request, const url::Url& target) {
    // A page may not throw the browser or the mail program at the user by script alone.
    return request.user_gesture && is_external(target) ? NavigationVerdict::open_externally
                                                       : NavigationVerdict::refuse;
}

bool is_own_site(const url::Url& page, std::string_view loopback_test_domain,
                 std::span<const UrlPattern> own_sites) {
    if (!page.host || (page.scheme != "https" && page.scheme != "http")) return false;
    if (is_local_dev_host(page.host->text, loopback_test_domain)) return true;
    for (const auto& site : own_sites)
        if (site.matches(page)) return true;
    return false;
}

// A link the user clicked or a form the user sent; not a script's, and not the server's
// redirect of one (how sign-in leaves for an identity provider).
bool started_by_user(const NavigationRequest& request) {
    return request.user_gesture && !request.redirect && !request.by_app &&
           (request.kind == NavigationKind::link || request.kind == NavigationKind::form);
}

}  // namespace

bool is_local_page(const url::Url& page, const url::Url& local) {
    return page.scheme == local.scheme && page.host == local.host && page.port == local.port;
}

bool is_local_dev_host(std::string_view host, std::string_view loopback_test_domain) {
    const auto under = [&](std::string_view domain) {
        return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
               host[host.size() - domain.size() - 1] == '.';
    };
    return host == "localhost" || host == "127.0.0.1" ||
           (!loopback_test_domain.empty() && host == loopback_test_domain) ||
           under(loopback_test_domain) || under("localhost");
}

NavigationVerdict decide_navigation(const NavigationRequest& request, std::string_view local_origin,
                                    std::string_view loopback_test_domain,
                                    std::span<const UrlPattern> own_sites) {
    const auto local = url::parse(local_origin);
    const auto target = url::parse(request.url);
    if (!target || !local) return NavigationVerdict::refuse;

    if (request.target == NavigationTarget::new_window) return external_if_asked(request, *target);

    // The application's own pages: reached by its own loads and from its own pages, never by a
    // remote page (link, script, frame, history) and never through a server's redirect.
    if (is_local_page(*target, *local)) {
        if (request.redirect) return NavigationVerdict::refuse;
        return request.by_app || is_local_address(request.current_url, local)
                   ? NavigationVerdict::allow
                   : NavigationVerdict::refuse;
    }

    const bool inner_document =
        target->scheme == "about" || target->scheme == "data" || target->scheme == "blob";
    if (request.target == NavigationTarget::subframe) {
        // Frames inside a page: what the page's origin may embed, except in a window of local
        // pages, which frames nothing from outside.
        if (request.scope == PageScope::local_only) return NavigationVerdict::refuse;
        return target->scheme == "https" || target->scheme == "http" || inner_document
                   ? NavigationVerdict::allow
                   : NavigationVerdict::refuse;
    }

    if (request.target == NavigationTarget::any_frame) {
        // Documents a page makes for its own frames; they are no one's pages: the bridge admits
        // none of them.
        if (request.scope == PageScope::local_only)
            return target->scheme == "about" ? NavigationVerdict::allow
                                             : external_if_asked(request, *target);
        if (inner_document) return NavigationVerdict::allow;
    }
    if (request.scope == PageScope::local_only) return external_if_asked(request, *target);
    // The workspace and its sign-in pages: anything on https, and local development servers.
    const bool web_page =
        target->host &&
        (target->scheme == "https" ||
         (target->scheme == "http" && is_local_dev_host(target->host->text, loopback_test_domain)));
    if (!web_page) return external_if_asked(request, *target);
    // The window shows no address: a link in a message to a look-alike sign-in page would pass
    // for the workspace here. The user's own way to another site opens in the browser; the
    // local pages choose their way themselves (the chooser opens a workspace it may not have
    // been able to grant), and on a site the window shows already, and names, the user stays.
    if (started_by_user(request) && !is_own_site(*target, loopback_test_domain, own_sites) &&
        !is_local_address(request.current_url, local)) {
        const auto current = url::parse(request.current_url);
        if (!current || current->origin() != target->origin())
            return NavigationVerdict::open_externally;
    }
    return NavigationVerdict::allow;
}

std::optional<std::string> foreign_origin(std::string_view page, std::string_view local_origin,
                                          std::string_view loopback_test_domain,
                                          std::span<const UrlPattern> own_sites) {
    auto shown = url::parse(page);
    // A blob: document is its maker's.
    if (shown && shown->scheme == "blob") shown = url::parse(shown->origin());
    if (!shown || !shown->host || (shown->scheme != "https" && shown->scheme != "http"))
        return std::nullopt;
    if (is_local_address(page, url::parse(local_origin)) ||
        is_own_site(*shown, loopback_test_domain, own_sites))
        return std::nullopt;
    return shown->origin();
}

bool is_web_address(std::string_view address) {
    const auto parsed = url::parse(address);
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http") && parsed->host;
}

bool may_download(PageScope scope, std::string_view current_url, std::string_view local_origin) {
    if (scope != PageScope::web) return false;
    const auto page = url::parse(current_url);
    if (!page || (page->scheme != "https" && page->scheme != "http")) return false;
    return !is_local_address(current_url, url::parse(local_origin));
}

}  // namespace pindrel::platform
