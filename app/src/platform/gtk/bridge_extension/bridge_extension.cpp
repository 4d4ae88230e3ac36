// Runs in WebKit's web processes. Gives every document's page world window.pindrel.invoke, and
// stamps each call with the document that made it (its URL when the bridge was installed,
// whether it is the main frame's) as the engine knows it, so the application never has to trust
// what a page says about itself. The URL is the document's, not the frame's at call time: while
// a page is being replaced, its unload handlers run when the frame already reports the next
// page's address.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/gtk/bridge_protocol.hpp"
#include "platform/guarded.hpp"
#include "platform/page_scripts.hpp"
#include "platform/start_timeline.hpp"

namespace protocol = pindrel::platform::gtk::bridge_protocol;
namespace page_scripts = pindrel::platform::page_scripts;
using pindrel::platform::guarded;

namespace {

struct FrameRef {
    GWeakRef frame;
    GWeakRef page;
    std::string document_url;
    bool main_frame = false;
};

void free_frame_ref(gpointer data) {
    auto* ref = static_cast<FrameRef*>(data);
    g_weak_ref_clear(&ref->frame);
    g_weak_ref_clear(&ref->page);
    delete ref;
}

struct PendingCall {
    JSCValue* resolve;
    JSCValue* reject;
};

void settle(PendingCall* call, bool resolved, const char* text) {
    JSCValue* callback = resolved ? call->resolve : call->reject;
    g_autoptr(JSCValue) ignored =
        jsc_value_function_call(callback, G_TYPE_STRING, text, G_TYPE_NONE);
    g_object_unref(call->resolve);
    g_object_unref(call->reject);
    delete call;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    guarded("an answer to a page call", [&] {
        auto* call = static_cast<PendingCall*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(WebKitUserMessage) reply =
            webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
        if (!reply) {
            settle(call, false, error ? error->message : "no answer from the application");
            return;
        }
        GVariant* params = webkit_user_message_get_parameters(reply);
        if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::reply_signature))) {
            settle(call, false, "malformed answer from the application");
            return;
        }
        gboolean resolved = FALSE;
        const char* text = nullptr;
        g_variant_get(params, "(b&s)", &resolved, &text);
        settle(call, resolved, text);
    });
}

// window.pindrel's native half: send(command, argsJson, resolve, reject).
void send(GPtrArray* args, gpointer data) {
    guarded("a page call", [&] {
        auto* ref = static_cast<FrameRef*>(data);
        if (args->len != 4) return;
        auto* command = static_cast<JSCValue*>(args->pdata[0]);
        auto* arguments = static_cast<JSCValue*>(args->pdata[1]);
        auto* resolve = static_cast<JSCValue*>(args->pdata[2]);
        auto* reject = static_cast<JSCValue*>(args->pdata[3]);
        auto* call =
            new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};

        g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
        g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
        if (!frame || !page) {
            settle(call, false, "the page is gone");
            return;
        }
        g_autofree char* name = jsc_value_to_string(command);
        g_autofree char* json = jsc_value_to_string(arguments);
        const bool oversized = json && std::strlen(json) > protocol::max_arguments;
        // GVariant strings must be UTF-8; a page's lone surrogates are not.
        const std::string command_text(name && g_utf8_validate(name, -1, nullptr)
                                           ? protocol::command_name_start(name)
                                           : std::string_view());
        const char* json_text = oversized                                    ? ""
                                : json && g_utf8_validate(json, -1, nullptr) ? json
                                                                             : "{}";
        GVariant* params = g_variant_new(protocol::invoke_signature, command_text.c_str(),
                                         json_text, ref->document_url.c_str(),
                                         gboolean{ref->main_frame}, gboolean{oversized});
        WebKitUserMessage* message = webkit_user_message_new(protocol::invoke_message, params);
        webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
    });
}

void clicked(GPtrArray*, gpointer data) {
    guarded("a click in a page", [&] {
        auto* ref = static_cast<FrameRef*>(data);
        g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
        if (!page) return;
        GVariant* params = g_variant_new(protocol::click_signature, ref->document_url.c_str());
        webkit_web_page_send_message_to_view(
            page, webkit_user_message_new(protocol::click_message, params), nullptr, nullptr,
            nullptr);
    });
}

FrameRef* frame_ref(WebKitWebPage* page, WebKitFrame* frame) {
    auto* ref = new FrameRef;
    g_weak_ref_init(&ref->frame, frame);
    g_weak_ref_init(&ref->page, page);
    // A new window object is a new document: its address now is the one its calls carry.
    const char* uri = webkit_frame_get_uri(frame);
    ref->document_url = uri && g_utf8_validate(uri, -1, nullptr) ? uri : "";
    ref->main_frame = webkit_frame_is_main_frame(frame);
    return ref;
}

// Evaluates `script` (page_scripts.hpp), which gives a function, and calls that with `native`
// before any page script runs: the page cannot swap what the script keeps under it.
void install(JSCContext* context, std::string_view script, GCallback native, FrameRef* ref) {
    g_autoptr(JSCValue) function =
        jsc_value_new_function_variadic(context, "send", native, ref, free_frame_ref, G_TYPE_NONE);
    g_autoptr(JSCValue) installer =
        jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
    g_autoptr(JSCValue) ignored =
        jsc_value_function_call(installer, JSC_TYPE_VALUE, function, G_TYPE_NONE);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    guarded("installing the page bridge", [&] {
        g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
        install(context, page_scripts::webkit_bridge, G_CALLBACK(send), frame_ref(page, frame));
        install(context, page_scripts::clicks, G_CALLBACK(clicked), frame_ref(page, frame));
    });
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    pindrel::platform::mark_start_step("extension");
    // The page's own world only: isolated worlds of the engine get no bridge.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
