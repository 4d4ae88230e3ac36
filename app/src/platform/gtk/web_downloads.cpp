/*
 * Decides which page downloads may run, saves them through a partial file and reports how each one
 * ended. The context's "download-started" signal attaches a Transfer to the download and connects
 * the three handlers that share it. The destination handler picks folder and name and creates the
 * file; the failure and finish handlers then discard or complete it. Both end in report(), which
 * passes on one outcome per download and stays silent for refused ones. Handler bodies run inside
 * guarded(), since they are called from C code.
 */
#include "platform/gtk/web_downloads.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/download_file.hpp"
#include "platform/gtk/web_engine.hpp"
#include "platform/gtk/webkit_window.hpp"
#include "platform/guarded.hpp"
#include "platform/page/navigation.hpp"

namespace pindrel::platform::gtk {
namespace {

using WeakFinished = std::weak_ptr<DownloadWatcher::Finished>;

// What is known of one download. It lives on the WebKitDownload itself, so it lasts exactly as
// long as the download, whatever becomes of the watcher.
struct Transfer {
    WeakFinished finished;
    bool refused = true;  // until the page is known to be one that may download
    bool ended = false;   // reported already: WebKit follows "failed" with "finished"
    std::filesystem::path folder;
    std::string name;
    std::optional<DownloadFile> file;  // once the destination is decided
};

constexpr char transfer_key[] = "pindrel-transfer";

Transfer* transfer_of(WebKitDownload* download) {
    return static_cast<Transfer*>(g_object_get_data(G_OBJECT(download), transfer_key));
}

// The user's download folder (XDG), or ~/Downloads where there is none. A folder set to the
// home folder itself means "none" in the XDG user-dirs convention.
std::filesystem::path download_folder() {
    const std::filesystem::path home = g_get_home_dir();
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::error_code ignored;
    // When the two folders cannot be compared, equivalent() returns false and the XDG folder is
    // kept; on_decide_destination creates it if it is missing.
    if (xdg && g_path_is_absolute(xdg) && !std::filesystem::equivalent(xdg, home, ignored))
        return xdg;
    return home / "Downloads";
}

// A name for a download that ends before its destination is decided, for the report.
std::string name_before_destination(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* suggested =
        response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
    if (suggested && *suggested) return download_file_name(suggested);
    WebKitURIRequest* request = webkit_download_get_request(download);
    std::string uri =
        request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    // Without a query or fragment find_first_of gives npos, and min keeps the whole string.
    // "files/a%20b.pdf?v=2" is cut to "files/a%20b.pdf" and then unescaped to "files/a b.pdf". The
    // cut comes first, so that an escaped "%3F" in the name is not taken for the start of a query.
    uri.resize(std::min(uri.size(), uri.find_first_of("?#")));
    std::unique_ptr<char, decltype(&g_free)> path(g_uri_unescape_string(uri.c_str(), nullptr),
                                                  g_free);
    // Unescaping gives null for a malformed escape; the raw text serves as the name then.
    return download_file_name(path ? path.get() : uri.c_str());
}

// WebKit reports a transfer the server cut short as finished; the announced length tells. It
// counts the encoded bytes where the body was compressed, so those cannot be checked.
bool cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
    // Zero means that no length was announced, so there is nothing to compare and the transfer
    // counts as whole.
    if (announced == 0) return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding =
        headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
    // With 1000 bytes announced, 600 received is cut short, while 1000 or more is not.
    return webkit_download_get_received_data_length(download) < announced;
}

void report(Transfer& transfer, bool completed) {
    // The exchange tests and sets the flag in one step, so a second call returns here. The flag is
    // set even when the watcher is gone and nobody hears the outcome.
    if (transfer.refused || std::exchange(transfer.ended, true)) return;
    auto finished = transfer.finished.lock();
    if (!finished || !*finished) return;
    (*finished)(DownloadOutcome{completed, transfer.folder / transfer.name, transfer.folder,
                                transfer.name});
}

// Always handled: WebKit's own default would save into the download folder by itself.
gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    const bool decided = guarded("a download's destination", false, [&] {
        Transfer* transfer = transfer_of(download);
        if (!transfer || transfer->refused) {
            // Returning true here means the request was dealt with, not that a file will be saved.
            webkit_download_cancel(download);
            return true;
        }
        transfer->folder = download_folder();
        transfer->name = download_file_name(suggested ? suggested : "");
        if (g_mkdir_with_parents(transfer->folder.c_str(), 0755) != 0) {
            // Copied at once, because later calls may overwrite errno before the message is built.
            const int code = errno;
            g_warning("cannot create the download folder %s: %s", transfer->folder.c_str(),
                      g_strerror(code));
            webkit_download_cancel(download);
            return true;
        }
        auto file = DownloadFile::create(transfer->folder, transfer->name);
        if (!file) {
            g_warning("cannot save a download: %s", file.error().message.c_str());
            webkit_download_cancel(download);
            return true;
        }
        // The created file may bear another name than the one asked for; the report must give the
        // name on disk.
        transfer->name = file->path().filename().string();
        // The engine writes over the empty partial file made for it.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, file->partial().c_str());
        // Moved last, since the lines above still read from the local file. From here on the end
        // handlers have a file to complete or discard.
        transfer->file = std::move(*file);
        return true;
    });
    // Every path through the lambda returns true, so false is guarded()'s fallback value: no
    // destination can be relied on, and the download must not go on.
    if (!decided) webkit_download_cancel(download);
    return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
    guarded("a download's failure", [&] {
        Transfer* transfer = transfer_of(download);
        if (!transfer) return;
        if (transfer->file) transfer->file->discard();
        // An empty name means the download ended before on_decide_destination chose one. A failure
        // after that point keeps the folder and name already chosen.
        if (transfer->name.empty()) {
            transfer->folder = download_folder();
            transfer->name = name_before_destination(download);
        }
        report(*transfer, false);
    });
}

void on_finished(WebKitDownload* download, gpointer) {
    guarded("a download's end", [&] {
        Transfer* transfer = transfer_of(download);
        // After a failure the partial file has been discarded already, so stopping here keeps it
        // from being completed.
        if (!transfer || transfer->refused || transfer->ended) return;
        bool saved = false;
        // The length is checked before complete(), so a truncated body never becomes a finished
        // file. With no file at all neither branch runs, and the download is reported as not
        // saved.
        if (transfer->file && cut_short(download)) {
            g_warning("a download of %s was cut short", transfer->name.c_str());
            transfer->file->discard();
        } else if (transfer->file) {
            if (auto done = transfer->file->complete()) {
                saved = true;
            } else {
                g_warning("cannot save a download: %s", done.error().message.c_str());
                transfer->file->discard();
            }
        }
        report(*transfer, saved);
    });
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    guarded("a download's start", [&] {
        auto* transfer = new Transfer();
        transfer->finished = *static_cast<WeakFinished*>(data);
        // The download owns the Transfer from here and deletes it when it is itself destroyed. It
        // is attached before the handlers are connected, because each of them looks it up.
        g_object_set_data_full(G_OBJECT(download), transfer_key, transfer,
                               [](gpointer p) { delete static_cast<Transfer*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination),
                         nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);

        WebKitWebView* view = webkit_download_get_web_view(download);
        auto window = view ? WebKitWindow::from_view(view) : nullptr;
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // The download is allowed only if its view belongs to one of our windows, its address is
        // known and the window's page agrees. If anything throws earlier, the initial true stands.
        transfer->refused = !window || !uri || !window->page().download_may_start(uri);
    });
    // Outside guarded(), so it also runs when the set-up above broke off: a missing or still
    // refused Transfer cancels the download.
    Transfer* transfer = transfer_of(download);
    if (!transfer || transfer->refused) webkit_download_cancel(download);
}

}  // namespace

DownloadWatcher::DownloadWatcher(WebKitWebContext* context, Finished finished)
    : m_context(GObjectPtr<WebKitWebContext>::share(context)),
      m_finished(std::make_shared<Finished>(std::move(finished))) {
    // The signal handler owns its own heap copy of the weak pointer, freed by the closure's
    // notifier on disconnection. Being weak, it does not keep m_finished alive past the watcher.
    m_handler = g_signal_connect_data(
        context, "download-started", G_CALLBACK(on_started), new WeakFinished(m_finished),
        [](gpointer data, GClosure*) { delete static_cast<WeakFinished*>(data); }, GConnectFlags{});
}

DownloadWatcher::~DownloadWatcher() {
    // The context can outlive the watcher, so new downloads must stop reaching on_started. Those
    // under way have handlers of their own and are not affected.
    if (m_context && m_handler) g_signal_handler_disconnect(m_context.get(), m_handler);
}

}  // namespace pindrel::platform::gtk
