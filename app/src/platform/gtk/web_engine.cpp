#include "platform/gtk/web_engine.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "platform/gtk/guard.hpp"

namespace pindrel::platform::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            std::string_view content_type, const void* data, gsize length) {
    auto stream = GObjectPtr<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), nullptr));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The same type as a header too, so that fetch() and XHR see it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// pindrel://localhost/<file>: the packaged files only, exactly by name; anything else is 404.
void serve_packaged_file(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* context = static_cast<const Context*>(user_data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const PackagedFile* file = nullptr;
    if (uri.starts_with(WebEngine::local_origin)) {
        std::string_view path = uri.substr(WebEngine::local_origin.size());
        path = path.substr(0, path.find_first_of("?#"));
        file = context->page(path);
    }
    if (!file) {
        static constexpr char not_found[] = "Not found";
        finish(request, 404, "Not Found", "text/plain; charset=utf-8", not_found,
               sizeof not_found - 1);
        return;
    }
    finish(request, 200, "OK", file->content_type, file->bytes.data(), file->bytes.size());
}

void serve_local_page(WebKitURISchemeRequest* request, gpointer user_data) {
    const bool served = guarded("serving a local page", false, [&] {
        serve_packaged_file(request, user_data);
        return true;
    });
    if (!served) {
        GErrorPtr error;
        g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "cannot serve the page");
        webkit_uri_scheme_request_finish_error(request, error.get());
    }
}

}  // namespace

Result<WebEngine> WebEngine::create(const Context& context, const std::string& extension_dir) {
    const std::string& id = context.identity.identifier;
    char* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    char* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
    g_free(data_dir);
    g_free(cache_dir);

    WebEngine engine;
    engine.m_context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!engine.m_context) return fail("cannot create the web context");
    WebKitWebContext* web = engine.m_context.get();
    webkit_web_context_set_sandbox_enabled(web, TRUE);
    // The sandbox lets web processes read the extension folder.
    webkit_web_context_set_web_extensions_directory(web, extension_dir.c_str());

    const std::string scheme_name(scheme);
    webkit_web_context_register_uri_scheme(web, scheme_name.c_str(), serve_local_page,
                                           const_cast<Context*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Secure: the pages get a secure context (storage, notifications). Display-isolated: no
    // other origin can load or frame them.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme_name.c_str());
    return engine;
}

std::string WebEngine::resolve(std::string_view url) {
    if (url.find("://") != std::string_view::npos) return std::string(url);
    return std::string(local_origin) + std::string(url);
}

}  // namespace pindrel::platform::gtk
