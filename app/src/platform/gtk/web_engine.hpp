#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace pindrel::platform::gtk {

// The spelling languages of a user whose locale names (most wanted first, as
// g_get_language_names() lists them) are `locale_names`: "de_DE" and "de" from "de_DE.UTF-8".
std::vector<std::string> spelling_languages(const char* const* locale_names);

// Whether a GPU can draw for this user: a DRM render node in `device_dir` (/dev/dri) that the
// user may open. GPU drivers give each GPU one; without one, GL is Mesa's software rasterizer.
bool gpu_render_node(const std::filesystem::path& device_dir);

// The one WebKit web context of the application: its data folders, the process sandbox and the
// local page origin pindrel://localhost/ that serves the packaged pages.
class WebEngine {
  public:
    static constexpr std::string_view scheme = "pindrel";
    static constexpr std::string_view local_origin = local_page_origin;

    // Main thread, after gtk_init and before any web view exists. `context` outlives the engine.
    // `extension_dir` holds the page bridge's web process extension.
    static Result<WebEngine> create(const Context& context, const std::string& extension_dir);

    WebKitWebContext* context() const { return m_context.get(); }

    // Pages are painted on the CPU when no GPU can draw: GL through a software rasterizer paints
    // far slower than the engine's own painting (a start's first paint takes twice as long), and
    // its code generator costs each process tens of MiB. Browsers make the same choice.
    bool paints_on_cpu() const { return m_paints_on_cpu; }

    // An absolute address stays as it is; a page name is resolved on the local page origin.
    static std::string resolve(std::string_view url);

  private:
    GObjectPtr<WebKitWebContext> m_context;
    bool m_paints_on_cpu = false;
};

}  // namespace pindrel::platform::gtk
