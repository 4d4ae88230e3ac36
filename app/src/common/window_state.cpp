/*
 * Carries the main window's geometry and the windows' zoom from one run to the next through a
 * small JSON file. At start, restore_window_state has the file parsed into m_windows, fits the
 * saved geometry to the monitors and applies it. Later window events pass through
 * note_window_change to record(), which updates the map and leaves save() to write at once, drop
 * the write or postpone it. A postponed write comes back through write_when_due or, at the end,
 * the destructor. m_mutex guards the members, and save, schedule and write run with it already
 * held.
 */
#include "common/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/main_window_defaults.hpp"
#include "platform/files.hpp"
#include "platform/guarded.hpp"
#include "platform/log.hpp"

namespace pindrel {
namespace {

using nlohmann::json;

// A whole number however JSON spells it (900, 900.0, 9e2, -1e20); nothing for anything else.
// As a double: beyond 2^53 it is rounded, still as far out of range as it was.
std::optional<double> whole_number(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    // Infinity equals its own truncation, so without the isfinite test it would pass as a whole
    // number.
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    return number;
}

// Too large gives nothing, too small is raised: with a minimum of 900, 20000 gives nothing, 500
// gives 900 and 1280 stays. The bounds are tested before the cast because converting a double
// outside int's range is undefined. NaN would slip through both comparisons, so the number must be
// finite.
std::optional<int> extent(double number, int minimum) {
    if (number > largest_window_extent) return std::nullopt;
    if (number < minimum) return minimum;
    return static_cast<int>(number);
}

// Out of bounds is dropped, not clamped: 100000 is kept, 100001 gives nothing.
std::optional<int> coordinate(double number) {
    if (number < -farthest_window_coordinate || number > farthest_window_coordinate)
        return std::nullopt;
    return static_cast<int>(number);
}

std::optional<double> zoom_level(double level) {
    // NaN compares false with both bounds, so std::clamp could not bring it into range.
    if (!std::isfinite(level)) return std::nullopt;
    return std::clamp(level, platform::min_zoom, platform::max_zoom);
}

// The return type is whatever optional `check` answers, so one lookup serves int, bool and double
// fields. A missing key and a refused value look the same to the caller.
template <class Check>
auto field(const json& entry, const char* name, Check check)
    -> decltype(check(std::declval<const json&>())) {
    auto it = entry.find(name);
    if (it == entry.end()) return std::nullopt;
    return check(*it);
}

// The main window as the application was built with it; the packaged one otherwise.
platform::WindowSpec main_spec(const platform::AppHandle& app) {
    for (const auto& spec : app.context().windows)
        if (spec.label == main_window_label) return spec;
    return main_window_spec();
}

}  // namespace

// With a minimum width of 900, {"main": {"width": 500, "x": "left"}} gives one entry with width
// 900 and no x: the bad field does not cost its neighbour.
SavedWindows parse_window_state(std::string_view bytes, platform::Size main_min_size) {
    if (bytes.size() > max_window_state_bytes) return {};
    // Duplicate keys: the last one counts, as nlohmann keeps it. Without memory to read it,
    // nothing is restored.
    const json document = platform::answered(
        [&] {
            // With exceptions off, a syntax error comes back as a discarded value, the same as the
            // fallback below builds, so one is_object test covers both.
            return json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
        },
        [](const char*) { return json(json::value_t::discarded); });
    if (!document.is_object()) return {};  // discarded text included
    SavedWindows windows;
    for (const auto& [label, entry] : document.items()) {
        if (!entry.is_object()) continue;
        SavedWindow saved;
        saved.zoom = field(entry, "zoom", [](const json& v) -> std::optional<double> {
            if (!v.is_number()) return std::nullopt;
            return zoom_level(v.get<double>());
        });
        // Geometry under any other label is passed over, and so disappears from the file at the
        // next write.
        if (label == main_window_label) {
            const auto size = [](int minimum) {
                return [minimum](const json& v) -> std::optional<int> {
                    auto number = whole_number(v);
                    return number ? extent(*number, minimum) : std::nullopt;
                };
            };
            const auto place = [](const json& v) -> std::optional<int> {
                auto number = whole_number(v);
                return number ? coordinate(*number) : std::nullopt;
            };
            saved.width = field(entry, "width", size(main_min_size.width));
            saved.height = field(entry, "height", size(main_min_size.height));
            saved.x = field(entry, "x", place);
            saved.y = field(entry, "y", place);
            saved.maximized = field(entry, "maximized", [](const json& v) -> std::optional<bool> {
                if (!v.is_boolean()) return std::nullopt;
                return v.get<bool>();
            });
        }
        // Presence counts, not the value: an entry holding just `maximized` false differs from an
        // empty one and is kept.
        if (saved != SavedWindow{}) windows.emplace(label, saved);
    }
    return windows;
}

std::string serialize_window_state(const SavedWindows& windows) {
    // ordered_json keeps the order of insertion where plain json would sort the fields. Equal
    // state thus gives equal bytes, which start() and save() rely on when they compare texts.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [label, saved] : windows) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        if (saved.width) entry["width"] = *saved.width;
        if (saved.height) entry["height"] = *saved.height;
        if (saved.x) entry["x"] = *saved.x;
        if (saved.y) entry["y"] = *saved.y;
        if (saved.maximized) entry["maximized"] = *saved.maximized;
        if (saved.zoom) entry["zoom"] = *saved.zoom;
        // record() can leave an entry with no field set, when a window does not answer; it is not
        // written.
        if (!entry.empty()) document[label] = std::move(entry);
    }
    // Invalid UTF-8 in a label is replaced; the default strict handler would throw here.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Each monitor is tested alone, and parts on two monitors are not added up. On a 1920 x 1080
// monitor at 0,0, a window 1280 wide at x 1820 shows 100 and passes; at 1821 it shows 99 and
// fails. The band is exactly as high as the height required, so y -1 fails too.
bool shows_window_top(platform::Point position, int width,
                      std::span<const platform::Rect> monitors) {
    if (monitors.empty()) return true;
    // In 64 bits: a monitor's far edge or the band's may not fit an int.
    const std::int64_t left = position.x, right = left + width;
    const std::int64_t top = position.y, bottom = top + shown_top_height;
    for (const auto& monitor : monitors) {
        // Spans that do not meet give a zero or negative number. Each axis has its own comparison,
        // since the product of two negatives would look like a visible area.
        const std::int64_t shown_width =
            std::min<std::int64_t>(right, std::int64_t{monitor.x} + monitor.width) -
            std::max<std::int64_t>(left, monitor.x);
        const std::int64_t shown_height =
            std::min<std::int64_t>(bottom, std::int64_t{monitor.y} + monitor.height) -
            std::max<std::int64_t>(top, monitor.y);
        if (shown_width >= shown_top_width && shown_height >= shown_top_height) return true;
    }
    return false;
}

platform::WindowGeometry restored_geometry(const SavedWindow& saved,
                                           const platform::WindowSpec& spec,
                                           std::span<const platform::Rect> monitors) {
    platform::WindowGeometry geometry{
        .size = {saved.width.value_or(spec.inner_size.width),
                 saved.height.value_or(spec.inner_size.height)},
        .position = std::nullopt,
        .maximized = saved.maximized.value_or(false),
    };
    if (!monitors.empty()) {
        // A size kept from larger monitors would leave the window's edges out of reach, and
        // cost the memory of all of it.
        std::int64_t left = monitors.front().x, top = monitors.front().y;
        // Seeded from the first monitor rather than 0,0, which would stretch the span when no
        // monitor reaches the origin.
        std::int64_t right = left, bottom = top;
        for (const auto& monitor : monitors) {
            left = std::min<std::int64_t>(left, monitor.x);
            top = std::min<std::int64_t>(top, monitor.y);
            right = std::max<std::int64_t>(right, std::int64_t{monitor.x} + monitor.width);
            bottom = std::max<std::int64_t>(bottom, std::int64_t{monitor.y} + monitor.height);
        }
        // The minimum raises the room, not the size: 3000 in a room of 1920 gives 1920, and in a
        // room of 800 with a minimum of 900 gives 900. The result never exceeds `size`, so the
        // cast back to int fits.
        const auto fit = [](int size, std::int64_t room, int minimum) {
            return static_cast<int>(
                std::min<std::int64_t>(size, std::max<std::int64_t>(room, minimum)));
        };
        geometry.size = {fit(geometry.size.width, right - left, spec.min_inner_size.width),
                         fit(geometry.size.height, bottom - top, spec.min_inner_size.height)};
    }
    if (saved.x && saved.y) {
        const platform::Point position{*saved.x, *saved.y};
        // Judged by the fitted width, so the size must be settled first. On a single 1920 wide
        // monitor at 0,0, a window saved 2000 wide at x -1850 would show 150, but fitted to 1920
        // it shows 70 and loses its position.
        if (shows_window_top(position, geometry.size.width, monitors)) geometry.position = position;
    }
    return geometry;
}

std::optional<std::filesystem::path> window_state_path(const platform::AppHandle& app) {
    auto dir = app.config_dir();
    if (!dir) return std::nullopt;
    return *dir / window_state_file_name;
}

WindowState::~WindowState() {
    // The application's end, on the main thread: the write that was waiting for its second.
    platform::guarded("saving the window state at the end", [&] {
        std::lock_guard lock(m_mutex);
        // m_pending is set only by save(), so a state that was never started writes nothing here.
        if (m_pending && m_pending != m_written) write(*m_pending);
        m_pending.reset();
    });
}

void WindowState::start(std::optional<std::filesystem::path> file, platform::Size main_min_size,
                        std::shared_ptr<Clock> clock) {
    std::optional<std::string> bytes;
    if (file) {
        if (auto read = platform::read_file(*file, platform::small_file_limit))
            bytes = std::move(*read);
    }
    SavedWindows windows = parse_window_state(bytes.value_or(std::string()), main_min_size);
    // The file's own bytes are not kept: what it holds is remembered as this program's writing
    // of it, and only when it is exactly that (any other file is rewritten at the first save).
    std::optional<std::string> written;
    if (bytes) {
        // A width spelled 900.0 comes out as 900, for example, so the texts differ and m_written
        // stays unset.
        if (auto ours = serialize_window_state(windows); ours == *bytes) written = std::move(ours);
        bytes.reset();
    }
    // Reading and parsing are done by now, so the lock is short, and another thread sees either no
    // start or a complete one with its clock.
    std::lock_guard lock(m_mutex);
    m_started = true;
    m_file = std::move(file);
    m_main_min_size = main_min_size;
    m_clock = std::move(clock);
    m_windows = std::move(windows);
    m_written = std::move(written);
}

SavedWindow WindowState::saved(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    // A copy, because a reference into m_windows would outlive the lock.
    return it == m_windows.end() ? SavedWindow{} : it->second;
}

void WindowState::record(const platform::AppHandle& app, const platform::Window& window) {
    // The window is asked before the lock is taken.
    const bool main = window.label() == main_window_label;
    std::optional<platform::WindowGeometry> geometry;
    if (main) {
        if (auto now = window.geometry()) geometry = *now;
    }
    std::optional<double> zoom;
    if (auto now = window.zoom()) zoom = *now;

    std::unique_lock lock(m_mutex);
    if (!m_started) return;
    SavedWindow& entry = m_windows[window.label()];
    // A failed query keeps the earlier geometry. A successful one replaces all five fields, and a
    // value out of range clears its field instead of leaving the old one.
    if (geometry) {
        entry.width = extent(geometry->size.width, m_main_min_size.width);
        entry.height = extent(geometry->size.height, m_main_min_size.height);
        entry.x = geometry->position ? coordinate(geometry->position->x) : std::nullopt;
        entry.y = geometry->position ? coordinate(geometry->position->y) : std::nullopt;
        entry.maximized = geometry->maximized;
    }
    if (zoom) entry.zoom = zoom_level(*zoom);
    save(app, lock);
}

void WindowState::save(const platform::AppHandle& app, std::unique_lock<std::mutex>&) {
    std::string content = serialize_window_state(m_windows);
    // An unset m_written equals no text, so the first save after an unrecognised file goes on to
    // write.
    if (content == m_written) {
        // Back to what the file holds: a write that was waiting has nothing left to do.
        m_pending.reset();
        return;
    }
    const auto now = m_clock->now();
    // While a task is outstanding even an overdue change waits for it, which keeps it to one task
    // at a time.
    if (!m_scheduled && (!m_last_write || now - *m_last_write >= window_state_write_interval)) {
        m_pending.reset();
        write(content);
        return;
    }
    m_pending = std::move(content);
    // m_last_write is set here: without it, and with no task scheduled, the branch above would
    // have written.
    if (!m_scheduled) schedule(app, *m_last_write + window_state_write_interval);
}

void WindowState::schedule(const platform::AppHandle& app, Clock::time_point due) {
    m_scheduled = true;
    // Rounded up: the task never comes before the second is over.
    const auto delay = std::max(std::chrono::milliseconds(0),
                                std::chrono::ceil<std::chrono::milliseconds>(due - m_clock->now()));
    // Called with m_mutex held, so the task must not run inside this call: write_when_due takes
    // the same mutex. The weak handle lets an outstanding task do nothing once the application is
    // gone.
    app.run_on_main_after(delay, [weak = app.weak()] {
        if (auto live = weak.lock()) live->state<WindowState>().write_when_due(*live);
    });
}

void WindowState::write_when_due(const platform::AppHandle& app) {
    std::lock_guard lock(m_mutex);
    // Cleared before the early return; left set, it would make save() wait for a task that no
    // longer exists.
    m_scheduled = false;
    if (!m_pending) return;
    const auto due = *m_last_write + window_state_write_interval;
    // The main loop's delay and m_clock need not agree, as with virtual time, so a task that comes
    // early schedules itself again.
    if (m_clock->now() < due) {
        schedule(app, due);
        return;
    }
    const std::string content = std::move(*m_pending);
    m_pending.reset();
    if (content != m_written) write(content);
}

void WindowState::write(const std::string& bytes) {
    // Noted before the outcome is known, so failed attempts count towards the interval as well.
    if (m_clock) m_last_write = m_clock->now();
    if (!m_file) {
        // No configuration folder: the state holds for this run only.
        m_written = bytes;
        return;
    }
    // As settings are saved: the folder first, then the file replaced atomically.
    std::error_code ignored;
    std::filesystem::create_directories(m_file->parent_path(), ignored);
    auto written = platform::write_file_atomically(*m_file, bytes);
    if (written) {
        // Set only on success, so after a failure the same content still counts as unsaved at the
        // next save().
        m_written = bytes;
    } else if (!std::exchange(m_failure_said, true)) {
        // std::exchange answers the old flag while setting it, so only the first failure gets
        // here.
        platform::log("cannot save the window state: %s", written.error().message.c_str());
    }
}

void restore_window_state(const platform::AppHandle& app) {
    const auto path = window_state_path(app);
    if (path) {
        if (auto removed = platform::remove_unfinished_writes(*path); !removed)
            platform::log("cannot tidy the window state's folder: %s",
                          removed.error().message.c_str());
    }
    if (!app.has_state<AppClock>()) app.manage<AppClock>(AppClock{std::make_shared<SteadyClock>()});
    app.manage<WindowState>();
    const platform::WindowSpec spec = main_spec(app);
    auto& state = app.state<WindowState>();
    state.start(path, spec.min_inner_size, app.state<AppClock>().clock);

    auto window = app.window(main_window_label);
    // The state is already started by now, so later changes are recorded even when there is no
    // main window yet.
    if (!window) return;
    (void)window->set_geometry(
        restored_geometry(state.saved(main_window_label), spec, app.monitor_areas()));
    restore_zoom(app, *window);
}

void restore_zoom(const platform::AppHandle& app, platform::Window& window) {
    if (auto zoom = app.state<WindowState>().saved(window.label()).zoom)
        (void)window.set_zoom(*zoom);
}

void note_window_change(const platform::AppHandle& app, platform::Window& window,
                        platform::WindowEventKind kind) {
    using Kind = platform::WindowEventKind;
    // A zoom change of the main window stores its geometry too, as record() reads both.
    const bool recorded = kind == Kind::zoom_changed ||
                          (kind == Kind::geometry_changed && window.label() == main_window_label);
    if (recorded) app.state<WindowState>().record(app, window);
}

}  // namespace pindrel
