#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "platform/shell.hpp"
#include "platform/window.hpp"
#include "platform/window_keys.hpp"

namespace pindrel {

// window-state.json, beside settings.json: where the main window was and how large, whether it
// was maximized, and each window's zoom, by window label.
inline constexpr std::string_view window_state_file_name = "window-state.json";
// At most one write of the file in this time.
inline constexpr std::chrono::seconds window_state_write_interval{1};

// What the file may hold. A size above the largest is ignored, one below the window's minimum
// raised to it; a coordinate beyond the bound is ignored; a zoom outside the windows' range
// (platform::min_zoom .. max_zoom) is clamped.
inline constexpr int largest_window_extent = 16384;
inline constexpr int farthest_window_coordinate = 100000;
// How much of a window's top band (its width, this high) one monitor must show for the saved
// position to be used.
inline constexpr int shown_top_width = 100;
inline constexpr int shown_top_height = 40;
// The file holds a few windows in a few hundred bytes; a larger one is no file of ours. Read
// whole, a file of tens of megabytes would take gigabytes and a minute at start.
inline constexpr std::size_t max_window_state_bytes = 64 * 1024;

// One window's entry, each field on its own: nothing where the file had none or an unusable
// one. The main window keeps all of them, any other window only its zoom.
struct SavedWindow {
    std::optional<int> width = std::nullopt;
    std::optional<int> height = std::nullopt;
    std::optional<int> x = std::nullopt;
    std::optional<int> y = std::nullopt;
    std::optional<bool> maximized = std::nullopt;
    std::optional<double> zoom = std::nullopt;
    friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};
using SavedWindows = std::map<std::string, SavedWindow, std::less<>>;

// Reads the file's bytes. More than max_window_state_bytes, or anything that is not a JSON
// object, means nothing saved; an entry that is not an object, a field of the wrong type or out
// of range is left out on its own (see above); `main_min_size` is the main window's minimum
// size. Entries with nothing usable are left out.
SavedWindows parse_window_state(std::string_view bytes, platform::Size main_min_size);

// The exact bytes the file is written with: two-space indent, windows by label, fields in the
// order width, height, x, y, maximized, zoom; absent fields left out; no final line feed.
std::string serialize_window_state(const SavedWindows& windows);

// Whether a window whose frame's top-left corner is at `position` and `width` wide would show
// its top to the user: at least shown_top_width × shown_top_height of the band along its top
// (x .. x + width, y .. y + shown_top_height) lie inside one of `monitors`. True when there is
// no monitor to go by (the desktop does not say).
bool shows_window_top(platform::Point position, int width,
                      std::span<const platform::Rect> monitors);

// What the main window is given at start: the saved size, else the packaged one, made no larger
// than the area `monitors` span together (nor smaller than the minimum size); the saved
// position only when both coordinates are there and a monitor shows the window's top there,
// else none (centred); maximized as saved.
platform::WindowGeometry restored_geometry(const SavedWindow& saved,
                                           const platform::WindowSpec& spec,
                                           std::span<const platform::Rect> monitors);

// window-state.json in the application's configuration folder; nothing when that folder cannot
// be resolved. Creates nothing.
std::optional<std::filesystem::path> window_state_path(const platform::AppHandle& app);

// The windows' saved state for this run and the writes of the file, registered at assembly
// and started by setup. Before start() it keeps nothing and writes nothing. Any thread; the
// application calls it on the main thread.
//
// A change whose content differs from what was last written is written at once when nothing
// was written in the last second; later ones in that second make one write when it ends. A
// write still waiting when the state goes (the application's end) is done then. A failed write
// is said once on standard error and otherwise ignored.
class WindowState {
  public:
    WindowState() = default;
    ~WindowState();
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    // Setup: reads `file` (any problem means nothing saved; nothing is written), keeps the main
    // window's minimum size for what it later records and times writes by `clock`.
    void start(std::optional<std::filesystem::path> file, platform::Size main_min_size,
               std::shared_ptr<Clock> clock);

    // The saved entry of the window `label`; empty when there is none.
    SavedWindow saved(std::string_view label) const;

    // What the window `window` reports now: the main window its geometry and zoom, another
    // window its zoom. Writes the file when that changes its content, as said above.
    void record(const platform::AppHandle& app, const platform::Window& window);

    // The delayed write, when its time has come (it waits on otherwise).
    void write_when_due(const platform::AppHandle& app);

  private:
    void save(const platform::AppHandle& app, std::unique_lock<std::mutex>& lock);
    void write(const std::string& bytes);
    void schedule(const platform::AppHandle& app, Clock::time_point due);

    mutable std::mutex m_mutex;
    bool m_started = false;
    std::optional<std::filesystem::path> m_file;
    platform::Size m_main_min_size;
    std::shared_ptr<Clock> m_clock;
    SavedWindows m_windows;
    // The file's content as last written (or read at start), when known.
    std::optional<std::string> m_written;
    // Content waiting for its write, and whether a delayed task will look at it.
    std::optional<std::string> m_pending;
    bool m_scheduled = false;
    std::optional<Clock::time_point> m_last_write;
    bool m_failure_said = false;
};

// Setup, before the main window is first shown: removes what killed writes of the file left,
// registers the clock and the state if they are not, starts the state from the file and gives
// the main window its saved geometry and zoom.
void restore_window_state(const platform::AppHandle& app);

// Gives `window` its saved zoom, if one was saved. Main thread.
void restore_zoom(const platform::AppHandle& app, platform::Window& window);

// For the window-event listener: records a geometry_changed of the main window and a
// zoom_changed of any window. Main thread.
void note_window_change(const platform::AppHandle& app, platform::Window& window,
                        platform::WindowEventKind kind);

}  // namespace pindrel
