// The peer of the page bridge round trip: a bare WebKit script message with reply, no
// attribution, no permission check, no dispatch. Prints the mean round trip of each run of
// 10,000 sequential calls, in microseconds, one line per run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// Each call waits for its reply before the next is posted, so one message is in flight at a time
// and the mean is pure latency. performance.now() gives milliseconds: a run of 250 ms comes out as
// 250 * 1000 / 10000 = 25 microseconds per call.
constexpr char page[] = R"HTML(<!doctype html><script>
(async () => {
  const runs = [];
  for (let run = 0; run < 5; ++run) {
    const start = performance.now();
    for (let i = 0; i < 10000; ++i) await window.webkit.messageHandlers.bare.postMessage(i);
    runs.push((performance.now() - start) * 1000 / 10000);
  }
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(runs));
})();
</script>)HTML";

gboolean on_bare(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    // A value belongs to a JavaScript context, so the null answer is made in the message's own.
    // The reply is what settles the page's promise; without it the awaiting loop would stall.
    g_autoptr(JSCValue) answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    // TRUE tells WebKit that the reply is taken care of and stops further handlers of the signal.
    return TRUE;
}

gboolean on_done(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer loop) {
    g_autofree char* runs = jsc_value_to_string(message);
    std::printf("%s\n", runs);
    g_autoptr(JSCValue) answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    // Makes g_main_loop_run in main return, once the page's report is printed.
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name has to match both messageHandlers.bare in the page and the detail after "::" in the
    // signal below. A null world name means the default script world, where the page's own script
    // runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "done", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare),
                     nullptr);
    g_signal_connect(content, "script-message-with-reply-received::done", G_CALLBACK(on_done),
                     loop);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    // Comes after both handlers are registered and connected, since the script posts as soon as it
    // runs.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
    g_main_loop_run(loop);
    return 0;
}
