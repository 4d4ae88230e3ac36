#include "platform/gtk/web_engine.hpp"

#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/guarded.hpp"
#include "platform/local_pages.hpp"

namespace pindrel::platform::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, std::string_view reason,
            std::string_view content_type, const void* data, gsize length) {
    auto stream = GObjectPtr<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), nullptr));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    const std::string reason_text(reason);
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          reason_text.c_str());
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
    const LocalPageResponse response =
        respond_to_local_request(*context, webkit_uri_scheme_request_get_uri(request));
    finish(request, response.status, response.reason, response.content_type, response.body.data(),
           response.body.size());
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

// "ll" or "ll_CC" (or a three-letter language), as dictionaries are named.
bool dictionary_name(std::string_view name) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const std::size_t language =
        name.find('_') == std::string_view::npos ? name.size() : name.find('_');
    if (language < 2 || language > 3 || !std::all_of(name.begin(), name.begin() + language, lower))
        return false;
    const std::string_view country = name.substr(language);
    return country.empty() || (country.size() == 3 && upper(country[1]) && upper(country[2]));
}

}  // namespace

std::vector<std::string> spelling_languages(const char* const* locale_names) {
    std::vector<std::string> languages;
    for (; locale_names && *locale_names; ++locale_names) {
        const std::string_view name = *locale_names;
        if (!dictionary_name(name)) continue;  // "C", or with a codeset or a modifier
        if (std::find(languages.begin(), languages.end(), name) == languages.end())
            languages.emplace_back(name);
    }
    return languages;
}

bool gpu_render_node(const std::filesystem::path& device_dir) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(device_dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") && access(it->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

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
    engine.m_paints_on_cpu = !gpu_render_node("/dev/dri");
    webkit_web_context_set_sandbox_enabled(web, TRUE);
    // The sandbox lets web processes read the extension folder.
    webkit_web_context_set_web_extensions_directory(web, extension_dir.c_str());

    // Spelling in text fields, in the user's languages, with the system's dictionaries; the
    // engine leaves out a language it has no dictionary for, so none at all means no checking.
    // With no language in the locale ("C") the engine picks its own default. Reading the
    // dictionaries takes tens of milliseconds: it waits until the loop has nothing else to do,
    // so that the first window's page and its processes are not kept waiting for it.
    webkit_web_context_set_spell_checking_enabled(web, TRUE);
    struct Spelling {
        GObjectPtr<WebKitWebContext> context;
        std::vector<std::string> languages;
    };
    g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) -> gboolean {
            guarded("reading the spelling dictionaries", [&] {
                const auto* spelling = static_cast<const Spelling*>(data);
                std::vector<const char*> languages;
                for (const auto& name : spelling->languages) languages.push_back(name.c_str());
                languages.push_back(nullptr);
                webkit_web_context_set_spell_checking_languages(spelling->context.get(),
                                                                languages.data());
            });
            return G_SOURCE_REMOVE;
        },
        new Spelling{engine.m_context, spelling_languages(g_get_language_names())},
        [](gpointer data) { delete static_cast<Spelling*>(data); });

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
