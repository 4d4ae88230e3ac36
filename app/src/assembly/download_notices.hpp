#pragma once

#include "platform/downloads.hpp"
#include "platform/shell.hpp"

namespace pindrel {

// A page's download ended: an app notice says so (when the switches allow it), and a click on
// it opens the folder the file is in.
void on_download_finished(const platform::AppHandle& app, const platform::DownloadOutcome& outcome);

}  // namespace pindrel
