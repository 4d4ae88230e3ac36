// window-state.json: reading it, where a saved window may go, and the assembled application
// restoring and saving it on the in-memory platform.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "assembled_app.hpp"
#include "common/window_state.hpp"
#include "settings/settings_commands.hpp"
#include "test_folder.hpp"
#include "virtual_clock.hpp"

using namespace pindrel;
using namespace std::chrono_literals;
using platform::AppHandle;
using platform::Point;
using platform::Rect;
using platform::WindowGeometry;
using platform::null::NullBackend;
using test_support::AssembledApp;
using test_support::read_text;
using test_support::TestFolder;
using test_support::VirtualClock;
using test_support::write_text;

namespace {

// Sizes read from the file are raised to this, each side on its own, so a saved width of 10
// becomes 900 and a height of -5 becomes 600.
constexpr platform::Size main_min{900, 600};

// Both coordinates come from one optional point, so an entry built here has a whole position or
// none. Tests that need half a position or missing fields fill in SavedWindow directly.
SavedWindow main_entry(int width, int height, std::optional<Point> at, bool maximized,
                       double zoom) {
    return {.width = width,
            .height = height,
            .x = at ? std::optional(at->x) : std::nullopt,
            .y = at ? std::optional(at->y) : std::nullopt,
            .maximized = maximized,
            .zoom = zoom};
}

// The bytes the file holds for the main window alone.
std::string main_only(const WindowGeometry& geometry, double zoom) {
    // The whole text is compared in the tests, so a stray entry for the settings window would fail
    // them just as a wrong value for the main one would.
    return serialize_window_state(
        {{"main", main_entry(geometry.size.width, geometry.size.height, geometry.position,
                             geometry.maximized, zoom)}});
}

// Saves timed by `clock` instead of the steady clock.
std::function<void(platform::Builder&)> timed_by(std::shared_ptr<VirtualClock> clock) {
    // The clock is captured by value as a shared pointer, so the application and the test hold the
    // same object: advancing it in the test moves the application's time too.
    return [clock](platform::Builder& builder) { builder.manage<AppClock>(AppClock{clock}); };
}

}  // namespace

TEST(WindowState, ReadingKeepsWhatIsUsableFieldByField) {
    // Balanced brackets 100,000 deep, which a reader that recurses once per level could answer by
    // running out of stack. The result has to be an empty set of windows.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A usable file grown to `size` bytes with white space.
    const auto padded = [](std::size_t size) {
        // The spaces go in just before the last brace, where JSON allows them, so length is all
        // that changes. The text is 23 bytes long, so `size` must be at least that: the
        // subtraction is unsigned and would wrap round below it.
        std::string text = R"({"main":{"width":1000}})";
        text.insert(text.size() - 1, size - text.size(), ' ');
        return text;
    };
    struct Case {
        std::string text;
        SavedWindows expected;
    };
    // The limits work differently by field. A size that is too large is dropped, while one that is
    // too small is raised; a coordinate out of range is dropped; a zoom out of range is moved to
    // the nearest limit. An entry left with no usable field vanishes from the result instead of
    // staying as an empty one.
    const Case cases[] = {
        // Nothing usable at all: the packaged defaults for everything.
        {"", {}},
        {"garbage", {}},
        {"[{\"main\":{\"zoom\":2}}]", {}},
        {"\"main\"", {}},
        {"null", {}},
        {"{}", {}},
        {"{\"main\":{\"zoom\":2}} trailing", {}},
        {"{\"main\":{\"zoom\":NaN}}", {}},
        {"{\"main\":{\"width\":1e999}}", {}},  // nlohmann refuses an infinite number
        {deep, {}},
        {padded(max_window_state_bytes + 1), {}},
        {padded(max_window_state_bytes), {{"main", {.width = 1000}}}},
        // The example, whole.
        {R"({"main":{"width":1400,"height":900,"x":40,"y":30,"maximized":false,"zoom":1.25},)"
         R"("settings":{"zoom":1.1}})",
         {{"main", main_entry(1400, 900, Point{40, 30}, false, 1.25)},
          {"settings", {.zoom = 1.1}}}},
        // An entry that is not an object, wrong types, NaN-like text: each left out.
        {R"({"main":[1400,900],"settings":{"zoom":1.5}})", {{"settings", {.zoom = 1.5}}}},
        {R"({"main":{"width":"1400","height":true,"x":null,"y":[1],"maximized":1,)"
         R"("zoom":"NaN"},"settings":{"zoom":"Infinity"}})",
         {}},
        {R"({"main":{"width":1400,"height":{"h":900},"maximized":"true"}})",
         {{"main", {.width = 1400}}}},
        // Sizes: a whole number (however spelt) up to 16384, raised to the minimum size.
        {R"({"main":{"width":16385,"height":16384}})", {{"main", {.height = 16384}}}},
        {R"({"main":{"width":1400.5,"height":9e2}})", {{"main", {.height = 900}}}},
        {R"({"main":{"width":10,"height":-5}})", {{"main", {.width = 900, .height = 600}}}},
        {R"({"main":{"width":99999999999999999999,"height":-99999999999999999999}})",
         {{"main", {.height = 600}}}},
        // Coordinates within ±100000, each on its own.
        {R"({"main":{"x":100001,"y":-100000}})", {{"main", {.y = -100000}}}},
        {R"({"main":{"x":-100001,"y":0.5}})", {}},
        // Zoom clamped to 0.3 – 3; any number is a zoom.
        {R"({"main":{"zoom":0.1},"settings":{"zoom":5},"other":{"zoom":2}})",
         {{"main", {.zoom = 0.3}}, {"other", {.zoom = 2.0}}, {"settings", {.zoom = 3.0}}}},
        // Another window keeps only its zoom.
        {R"({"settings":{"width":500,"height":600,"x":1,"y":2,"maximized":true}})", {}},
        // Duplicates: the last one counts.
        {R"({"main":{"zoom":1.5,"zoom":2},"settings":{"zoom":1.2},"settings":[]})",
         {{"main", {.zoom = 2.0}}}},
    };
    for (const auto& c : cases) {
        // Cut to 120 characters because the nested and padded texts would otherwise flood the
        // message of a failing case.
        SCOPED_TRACE(c.text.substr(0, 120));
        EXPECT_EQ(parse_window_state(c.text, main_min), c.expected);
    }
}

TEST(WindowState, WritingIsDeterministicAndReadsBack) {
    // The settings window is listed first on purpose of the check below: the bytes must start with
    // "main" whatever order the entries were given in.
    const SavedWindows windows{{"settings", {.zoom = 1.1}},
                               {"main", main_entry(1400, 900, Point{-40, 30}, true, 1.25)}};
    const std::string bytes = serialize_window_state(windows);
    EXPECT_EQ(bytes,
              "{\n"
              "  \"main\": {\n"
              "    \"width\": 1400,\n"
              "    \"height\": 900,\n"
              "    \"x\": -40,\n"
              "    \"y\": 30,\n"
              "    \"maximized\": true,\n"
              "    \"zoom\": 1.25\n"
              "  },\n"
              "  \"settings\": {\n"
              "    \"zoom\": 1.1\n"
              "  }\n"
              "}");
    // This holds because both sizes are above the minimum, so reading does not raise them, and
    // because 1.25 and 1.1 are written with enough digits to give back the same doubles.
    EXPECT_EQ(parse_window_state(bytes, main_min), windows);
    // Absent fields and empty entries are left out.
    EXPECT_EQ(serialize_window_state({{"main", {.width = 1000}}, {"settings", {}}}),
              "{\n  \"main\": {\n    \"width\": 1000\n  }\n}");
}

// The cases pin down one rule: a band 40 px high along the window's top must lie fully within a
// monitor's height, with at least 100 px of its width on that same monitor. On a 1920 by 1080
// monitor a 1400 px window may start at x = -1300, since -1300 + 1400 = 100, and at y = 1040,
// since 1040 + 40 = 1080.
TEST(WindowState, ASavedPositionIsUsedWhileAMonitorShowsTheWindowTop) {
    const std::vector<Rect> one{{0, 0, 1920, 1080}};
    const std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    const std::vector<Rect> left_of_primary{{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    // Two monitors side by side show that widths are not added up. A 198 px window at 901 ends at
    // 1099, which leaves 99 px on each side of the seam at 1000, and neither reaches 100.
    const std::vector<Rect> halves{{0, 0, 1000, 1000}, {1000, 0, 1000, 1000}};
    // An area that begins 32 px down, as when a panel takes the top of the screen. A window at y =
    // 31 would have one row of its band outside the area and is refused.
    const std::vector<Rect> below_a_panel{{0, 32, 1920, 1048}};
    struct Case {
        const char* why;
        const std::vector<Rect>& monitors;
        Point at;
        int width;
        bool shown;
    };
    // Case holds references to these lists, so they are named variables that live as long as the
    // table. An empty list gives nothing to judge by, and then any position is accepted, even one
    // far off.
    const std::vector<Rect> none;
    const Case cases[] = {
        {"well inside", one, {40, 30}, 1400, true},
        {"100 px on the left edge", one, {-1300, 0}, 1400, true},
        {"99 px on the left edge", one, {-1301, 0}, 1400, false},
        {"100 px on the right edge", one, {1820, 500}, 1400, true},
        {"99 px on the right edge", one, {1821, 500}, 1400, false},
        {"the band's foot on the bottom edge", one, {0, 1040}, 1400, true},
        {"one pixel of the band below", one, {0, 1041}, 1400, false},
        {"one pixel of the band above", one, {0, -1}, 1400, false},
        {"far away", one, {5000, 5000}, 1400, false},
        {"wider than the monitor", one, {-500, 0}, 3000, true},
        {"on the second monitor", two, {3000, 1300}, 1400, true},
        {"below the first, beside the second", two, {1000, 1050}, 1400, true},
        {"100 px of the second's right edge", two, {4380, 0}, 1400, true},
        {"99 px of the second's right edge", two, {4381, 0}, 1400, false},
        {"below the second", two, {3000, 1401}, 1400, false},
        {"198 px, but 99 on each", halves, {901, 0}, 198, false},
        {"on a monitor left of the primary", left_of_primary, {-1500, 100}, 1400, true},
        {"left of every monitor", left_of_primary, {-3400, 100}, 1400, false},
        {"on the panel", below_a_panel, {0, 31}, 1400, false},
        {"just below the panel", below_a_panel, {0, 32}, 1400, true},
        {"the desktop does not say", none, {99999, -99999}, 1400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(shows_window_top(c.at, c.width, c.monitors), c.shown);
    }

    // What the main window is given: the saved size, else the packaged one; a position only
    // with both coordinates, shown on a monitor.
    platform::WindowSpec spec;
    spec.inner_size = {1280, 820};
    spec.min_inner_size = main_min;
    EXPECT_EQ(restored_geometry({}, spec, one), (WindowGeometry{{1280, 820}, std::nullopt, false}));
    // The zoom of 1 passed here has no counterpart in the result: WindowGeometry carries size,
    // position and the maximized flag, and the zoom is checked on the window itself in the tests
    // that run the application.
    EXPECT_EQ(restored_geometry(main_entry(1400, 900, Point{40, 30}, true, 1), spec, one),
              (WindowGeometry{{1400, 900}, Point{40, 30}, true}));
    // Each side falls back alone: the height of 700 is the saved one and the width of 1280 the
    // packaged one. The x of 40 is dropped because it has no y.
    EXPECT_EQ(restored_geometry({.height = 700, .x = 40}, spec, one),
              (WindowGeometry{{1280, 700}, std::nullopt, false}));
    // The band is as wide as the saved window: 1920 - 1830 = 90 px of a 1280 window shows...
    EXPECT_EQ(restored_geometry({.x = 1830, .y = 0}, spec, one).position, std::nullopt);
    // ...and 110 px of it at 1810.
    EXPECT_EQ(restored_geometry({.x = 1810, .y = 0}, spec, one).position, (Point{1810, 0}));

    // No larger than the monitors together, nor smaller than the minimum.
    const std::vector<Rect> small{{0, 0, 800, 500}};
    // The upper limit is applied first and the minimum last, so the minimum wins when they
    // conflict: on the 800 by 500 monitor the packaged 1280 by 820 ends as 900 by 600. The limit
    // spans all monitors, which is why a width of 4480 = 1920 + 2560 survives on two of them.
    // Without monitors there is no upper limit.
    const struct {
        const char* why;
        SavedWindow saved;
        const std::vector<Rect>& monitors;
        WindowGeometry placed;
    } sizes[] = {
        {"the largest size on one monitor",
         {.width = 16384, .height = 16384},
         one,
         {{1920, 1080}, std::nullopt, false}},
        {"kept from a larger monitor, placed on it",
         main_entry(2560, 1440, Point{0, 0}, false, 1),
         one,
         {{1920, 1080}, Point{0, 0}, false}},
        {"across two monitors",
         main_entry(4480, 1440, Point{0, 0}, false, 1),
         two,
         {{4480, 1440}, Point{0, 0}, false}},
        {"left of the primary",
         {.width = 3840, .height = 1080},
         left_of_primary,
         {{3840, 1080}, std::nullopt, false}},
        {"a monitor smaller than the minimum",
         {.width = 1000, .height = 700},
         small,
         {{900, 600}, std::nullopt, false}},
        {"the packaged size on it", {}, small, {{900, 600}, std::nullopt, false}},
        {"the desktop does not say",
         {.width = 16384, .height = 16384},
         none,
         {{16384, 16384}, std::nullopt, false}},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(restored_geometry(c.saved, spec, c.monitors), c.placed);
    }
}

// A first run that moves, maximizes and zooms; a second that comes back exactly so.
TEST(WindowState, ASecondRunRestoresWhatTheFirstLeft) {
    // Both runs share this one object and so the same state file, which is how the second run
    // finds what the first one left.
    AssembledApp app;
    const WindowGeometry moved{{1400, 900}, Point{40, 30}, false};
    // Same size and position as `moved`, with just the flag changed: the file keeps the rectangle
    // of the unmaximized window next to the flag.
    const WindowGeometry maximized{{1400, 900}, Point{40, 30}, true};
    EXPECT_EQ(app.run_process([&](NullBackend& backend) {
        auto main = backend.window("main");
        // The first start: the packaged size, centred, zoom 1.
        EXPECT_EQ(main->placed, (WindowGeometry{{1280, 820}, std::nullopt, false}));
        EXPECT_EQ(main->zoom_level, 1);
        main->user_moves(moved);
        main->user_moves(maximized);
        main->user_zooms(1.25);
        // The settings window has to be opened from the tray before the next line can look it up
        // and zoom it.
        backend.record()->tray->choose("settings");
        backend.window("settings")->user_zooms(1.1);
        backend.request_exit(0);
    }),
              0);
    // The changes followed one another directly, yet the file must hold the last of them, so a
    // write still waiting has to be done by the time the process run is over.
    EXPECT_EQ(read_text(app.window_state_file()),
              serialize_window_state({{"main", main_entry(1400, 900, Point{40, 30}, true, 1.25)},
                                      {"settings", {.zoom = 1.1}}}));

    EXPECT_EQ(app.run_process([&](NullBackend& backend) {
        auto main = backend.window("main");
        EXPECT_EQ(main->placed, maximized);
        EXPECT_EQ(main->zoom_level, 1.25);
        backend.record()->tray->choose("settings");
        EXPECT_EQ(backend.window("settings")->zoom_level, 1.1);
        backend.request_exit(0);
    }),
              0);
}

TEST(WindowState, APositionNoMonitorShowsIsLeftOutAndTheWindowCentred) {
    // The saved window covers x from 2000 to 3400. That is 80 px beyond the right edge of a single
    // 1920 px monitor, but fully inside a second one spanning 1920 to 3840.
    const std::string file = R"({"main":{"width":1400,"height":900,"x":2000,"y":30}})";
    const struct {
        std::vector<Rect> monitors;
        std::optional<Point> position;
    } cases[] = {
        {{{0, 0, 1920, 1080}}, std::nullopt},  // the monitor it was on left
        {{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, Point{2000, 30}},  // still there
        {{}, Point{2000, 30}},                                           // the desktop does not say
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitors.size());
        NullBackend::Options options;
        options.monitor_areas = c.monitors;
        AssembledApp app(options);
        // Written before the run, because the main window is placed from this file when the
        // application starts.
        write_text(app.window_state_file(), file);
        WindowGeometry placed;
        app.run_process([&](NullBackend& backend) { placed = backend.window("main")->placed; });
        EXPECT_EQ(placed, (WindowGeometry{{1400, 900}, c.position, false}));
        // The refused position stays in the file, so a later start with the monitor back can still
        // use it.
        EXPECT_EQ(read_text(app.window_state_file()), file) << "nothing written at start";
    }
}

// Many changes in a second: one write at once, one when the second is over with the last state,
// and none for a state the file holds already.
TEST(WindowState, WritesAtMostOnceASecondAndNeverTheSameContent) {
    auto clock = std::make_shared<VirtualClock>();
    AssembledApp app({}, timed_by(clock));
    const auto file = app.window_state_file();
    // The three states differ from one another, so the content of the file tells which of them was
    // written. The last has no position, so its bytes contain neither x nor y.
    const WindowGeometry a{{1000, 700}, Point{10, 10}, false};
    const WindowGeometry b{{1100, 700}, Point{20, 10}, false};
    const WindowGeometry c{{1200, 800}, std::nullopt, true};
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        // A local of this callback, which is why the posted callbacks below copy it. What they
        // take by reference belongs to the test or is the backend itself, and outlives them.
        auto main = backend.window("main");
        settings::open_settings_window(handle);
        main->user_moves(a);
        EXPECT_EQ(read_text(file), main_only(a, 1)) << "the first change, written at once";
        clock->advance(200ms);
        main->user_moves(b);
        main->user_zooms(1.5);
        main->user_moves(c);
        EXPECT_EQ(read_text(file), main_only(a, 1)) << "the rest wait for the second to end";
        // A task that comes early writes nothing and waits on.
        EXPECT_EQ(backend.run_delayed_tasks(), 1u);
        // The tasks run after this one: they hold what they need of it.
        backend.post([&, main] {
            EXPECT_EQ(read_text(file), main_only(a, 1));
            // 200 ms + 800 ms completes the second since the first write, so the task that was put
            // back may now write.
            clock->advance(800ms);
            EXPECT_EQ(backend.run_delayed_tasks(), 1u);
            backend.post([&, main] {
                EXPECT_EQ(read_text(file), main_only(c, 1.5)) << "one write, the last state";
                // The same state again, and the settings window's geometry (not kept), write
                // nothing: a write would replace this.
                write_text(file, "untouched");
                // With five seconds gone the time limit cannot be what holds a write back. What
                // does is the comparison with the state last written, which is remembered and not
                // read from the file, as the file now says something else.
                clock->advance(5s);
                main->user_moves(c);
                main->user_zooms(1.5);
                backend.window("settings")->user_moves(a);
                EXPECT_EQ(read_text(file), "untouched");
                // Not even a task was set up for these changes.
                EXPECT_EQ(backend.run_delayed_tasks(), 0u);
                // A change back within the second cancels the write that waited for it.
                main->user_zooms(2);
                EXPECT_EQ(read_text(file), main_only(c, 2));
                write_text(file, "untouched again");
                // This falls within the second after the write above, so it has to wait. The next
                // line returns to the zoom the file was given, and the task still runs, as the
                // count of one shows, but finds nothing to write.
                main->user_zooms(1.75);
                main->user_zooms(2);
                clock->advance(1s);
                EXPECT_EQ(backend.run_delayed_tasks(), 1u);
                backend.post([&] {
                    EXPECT_EQ(read_text(file), "untouched again");
                    backend.request_exit(0);
                });
            });
        });
    });
}

TEST(WindowState, AWriteStillWaitingIsDoneWhenTheApplicationEnds) {
    // Declared outside the inner block, like `file`, so that the folder and the path are still
    // there to read once the application has been destroyed.
    TestFolder home;
    NullBackend::Options options;
    options.config_home = home.path();
    auto clock = std::make_shared<VirtualClock>();
    const WindowGeometry a{{1000, 700}, Point{10, 10}, false};
    const WindowGeometry b{{1000, 700}, Point{300, 200}, false};
    std::filesystem::path file;
    {
        AssembledApp app(options, timed_by(clock));
        file = app.window_state_file();
        EXPECT_EQ(app.run([&](const AppHandle&, NullBackend& backend) {
            auto main = backend.window("main");
            main->user_moves(a);
            // The clock is never advanced in this test, so the second after the first write does
            // not end and this move can reach the file only through the write made at the end.
            main->user_moves(b);
            EXPECT_EQ(read_text(file), main_only(a, 1));
            backend.request_exit(0);
        }),
                  0);
        EXPECT_EQ(read_text(file), main_only(a, 1)) << "the loop ended; the application lives";
    }
    // The block above has closed and destroyed the application, and that is what carried out the
    // waiting write.
    EXPECT_EQ(read_text(file), main_only(b, 1));
}

TEST(WindowState, LeftoversOfKilledWritesGoAtStart) {
    AssembledApp app;
    const auto file = app.window_state_file();
    // In the same folder as the state file and named after it, with a leading dot and a suffix.
    // The content written to it below is JSON broken off midway, as an interrupted write would
    // leave it.
    const auto leftover = file.parent_path() / ".window-state.json.pindrel-AbC123";
    write_text(file, "{}");
    write_text(leftover, "{\"main\":");
    app.run_process();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    // The cleaning must spare the real file, and starting must not rewrite it.
    EXPECT_EQ(read_text(file), "{}");
}

TEST(WindowState, FailedWritesAreSaidOnceAndIgnored) {
    TestFolder home;
    // An ordinary file where the configuration folder should be makes saving fail whatever rights
    // the user running the test has, which changed permissions would not guarantee.
    write_text(home.path() / "not-a-folder", "");
    NullBackend::Options options;
    options.config_home = home.path() / "not-a-folder";
    auto clock = std::make_shared<VirtualClock>();
    AssembledApp app(options, timed_by(clock));
    ::testing::internal::CaptureStderr();
    app.run([&](const AppHandle& handle, NullBackend& backend) {
        auto main = backend.window("main");
        main->user_zooms(1.5);
        // Past the one-second limit, so the next zoom is due for saving at once and fails a second
        // time. Without that second failure the check for a single message would prove little.
        clock->advance(1s);
        main->user_zooms(2);
        // This run still has what it could not save.
        settings::open_settings_window(handle);
        backend.window("settings")->user_zooms(1.2);
        // Closing and reopening makes the window take its zoom afresh. As nothing could be saved,
        // the 1.2 expected below can come only from what the application holds in memory. A failed
        // ASSERT here leaves this callback, not the whole test.
        ASSERT_TRUE(backend.window("settings")->close());
        settings::open_settings_window(handle);
        EXPECT_EQ(backend.window("settings")->zoom_level, 1.2);
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Just the fixed beginning of the message is looked for, so the reason that follows it may
    // differ between systems.
    const std::string_view line = "pindrel: cannot save the window state: ";
    const auto first = said.find(line);
    EXPECT_NE(first, std::string::npos) << said;
    // The search resumes one character after the first match, so it finds a repeat but not the
    // same message again. If there was no match at all, npos + 1 wraps to 0 and the search finds
    // nothing again, leaving the check above to report the failure.
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
}
