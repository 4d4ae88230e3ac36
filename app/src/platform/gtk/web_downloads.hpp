#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "platform/downloads.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace pindrel::platform::gtk {

// Saves what pages download: into the user's download folder under a safe, unused name, written
// to a hidden partial file first and never executable. Downloads of local pages, of windows of
// local pages and of views that are not one of our windows are refused. Each download that was
// not refused ends in one call of `finished`. Main thread.
class DownloadWatcher {
  public:
    using Finished = std::function<void(const DownloadOutcome&)>;

    DownloadWatcher(WebKitWebContext* context, Finished finished);
    ~DownloadWatcher();
    DownloadWatcher(const DownloadWatcher&) = delete;
    DownloadWatcher& operator=(const DownloadWatcher&) = delete;

  private:
    GObjectPtr<WebKitWebContext> m_context;
    // Downloads under way hold it weakly: once the watcher is gone they still save or clean up,
    // and report to no one.
    std::shared_ptr<Finished> m_finished;
    gulong m_handler = 0;
};

}  // namespace pindrel::platform::gtk
