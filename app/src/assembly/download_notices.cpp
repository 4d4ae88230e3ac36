/*
 * Turns the outcome of a page's download into a desktop notice, worded for success or failure,
 * whose click opens the download folder on the main thread.
 */
#include "assembly/download_notices.hpp"

#include "settings/notice_switches.hpp"

namespace pindrel {

void on_download_finished(const platform::AppHandle& app,
                          const platform::DownloadOutcome& outcome) {
    const std::string folder = "file://" + outcome.folder.string();
    // Owns a copy of the folder text, since the click may come long after `outcome` is gone.
    auto open_folder = [weak = app.weak(), folder](const std::string&) {
        auto live = weak.lock();
        if (!live) return;
        // The click may come on the notification service's thread.
        live->run_on_main([weak, folder] {
            if (auto handle = weak.lock()) (void)handle->open_external(folder);
        });
    };
    // Only the folder's last part is shown: /home/me/Downloads gives "a.pdf was saved in
    // Downloads."
    if (outcome.completed) {
        show_notice(app, NoticeKind::app, "Download complete",
                    outcome.name + " was saved in " + outcome.folder.filename().string() + ".",
                    open_folder);
    } else {
        show_notice(app, NoticeKind::app, "Download failed", outcome.name + " could not be saved.",
                    open_folder);
    }
}

}  // namespace pindrel
