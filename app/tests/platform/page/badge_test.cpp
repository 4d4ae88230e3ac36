/*
 * Tests the unread badge from reading it to drawing it: taking a count from a page's title or
 * call, choosing which of the two a window shows, putting it into words, and painting it into RGBA
 * pixels. The drawing tests compare with no stored pictures. They draw on made-up icons, find the
 * changed pixels with changed_box and check shape and colour, relying on plain backgrounds where a
 * pixel's colour tells what drew it. The last part encodes samples as PNG files, and runs only
 * when an environment variable names a folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/page/badge.hpp"

using namespace pindrel::platform;

namespace {

// Fills in the fields directly instead of calling counted_badge, so the expected values do not
// pass through the clamping that is under test.
BadgeState count_of(int n) {
    return {BadgeKind::count, n};
}

TEST(BadgeTitle, CountAtTheStartOfTheTitle) {
    struct Case {
        std::string title;
        BadgeState expected;
    };
    // Ten thousand digits fit no built-in integer type, so the parser has to stop at the limit
    // while it reads. The zeros show that a long number is not taken for a large one: ten thousand
    // of them and a 3 still make 3.
    const std::string many_nines(10'000, '9');
    const std::string many_zeros(10'000, '0');
    // Two forms count: digits alone in round brackets, whatever follows, or digits, white space
    // and then a bullet or a bar. The space before the bar is needed and the one after it is not,
    // so "3   |Team" is 3 and "3|4" is nothing. 18446744073709551617 is 2^64 + 1, which would come
    // out as 1 if it wrapped in 64 bits.
    const Case cases[] = {
        {"(5) Inbox", count_of(5)},
        {"(12)", count_of(12)},
        {"(5)Inbox", count_of(5)},
        {"(007) Bond", count_of(7)},
        {"12 \u2022 Inbox", count_of(12)},
        {"3 | Team", count_of(3)},
        {"3   |Team", count_of(3)},
        {"7 \u2022", count_of(7)},
        {" \t\n(4) Inbox", count_of(4)},  // document.title strips these anyway
        {"(999999999) Inbox", count_of(999'999'999)},
        // Past the largest count: held there, never wrapped.
        {"(1000000000) Inbox", count_of(max_badge_count)},
        {"(18446744073709551617) Inbox", count_of(max_badge_count)},
        {"(" + many_nines + ") Inbox", count_of(max_badge_count)},
        {many_nines + " | Inbox", count_of(max_badge_count)},
        {"(" + many_zeros + "3) Inbox", count_of(3)},
        // Nothing unread.
        {"(0) Inbox", no_badge},
        {"(000)", no_badge},
        {"0 \u2022 Inbox", no_badge},
        {"(" + many_zeros + ") Inbox", no_badge},
        // Not a count.
        {"Inbox", no_badge},
        {"", no_badge},
        {"()", no_badge},
        {"(-3) Inbox", no_badge},
        {"-3 \u2022 Inbox", no_badge},
        {"(+5) Inbox", no_badge},
        {"(2.5) Inbox", no_badge},
        {"2.5 | Inbox", no_badge},
        {"(1,234) Inbox", no_badge},
        {"(1/3) Setup", no_badge},
        {"( 5) Inbox", no_badge},
        {"(5 ) Inbox", no_badge},
        {"(5 Inbox", no_badge},
        {"5) Inbox", no_badge},
        {"Inbox (5)", no_badge},
        {"3|4", no_badge},
        {"3\u2022Inbox", no_badge},
        {"3 - Team", no_badge},
        {"3 \u00b7 Team", no_badge},                 // a middle dot is not the bullet
        {"12 \xe2\x80", no_badge},                   // the bullet cut short
        {"\xef\xbc\x91\xef\xbc\x92 | x", no_badge},  // fullwidth digits
        {"\u00a0(5) Inbox", no_badge},  // document.title keeps a leading no-break space
        {"2024 Report", no_badge},
    };
    for (const auto& c : cases) {
        // The message shows 40 bytes of the title, as some rows are ten thousand characters long.
        const BadgeState got = badge_from_title(c.title);
        EXPECT_EQ(got, c.expected) << c.title.substr(0, 40) << " gave kind "
                                   << static_cast<int>(got.kind) << " count " << got.count;
    }
}

TEST(BadgeCall, ArgumentsAConformingPageSends) {
    using nlohmann::ordered_json;
    // An empty object asks for the flag; otherwise contents must be the only key and a whole
    // number from 0 up. std::nullopt means the call is refused, which is not the same as no_badge:
    // contents 0 is a valid call that clears the badge. 18446744073709551615 is 2^64 - 1 and would
    // turn into -1 if read as a signed 64-bit number.
    const struct {
        const char* arguments;
        std::optional<BadgeState> expected;
    } cases[] = {
        {"{}", flag_badge},
        {R"({"contents":3})", counted_badge(3)},
        {R"({"contents":0})", no_badge},
        {R"({"contents":9007199254740991})", counted_badge(max_badge_count)},
        {R"({"contents":18446744073709551615})", counted_badge(max_badge_count)},
        {R"({"contents":-1})", std::nullopt},
        {R"({"contents":2.5})", std::nullopt},
        {R"({"contents":"3"})", std::nullopt},
        {R"({"contents":null})", std::nullopt},
        {R"({"count":3})", std::nullopt},
        {R"({"contents":3,"more":1})", std::nullopt},
        {"[3]", std::nullopt},
        {"3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badge_from_call(ordered_json::parse(c.arguments)), c.expected) << c.arguments;
}

// One window's page over time: what its site sets stays while the site's pages follow one
// another, and the title speaks until then.
TEST(PageBadge, TheSitesOwnBadgeElseTheTitle) {
    const std::string site = "https://acme.example.com", other = "https://other.example.com";
    enum Step { commit, commit_not_allowed, title, page_sets, gone };
    // Which fields a row uses depends on its step: text for a commit or a title, title for a
    // commit, set for page_sets. The rows build on one another, so moving or removing one changes
    // what the later ones should expect.
    const struct {
        Step step;
        std::string text;   // the origin of a commit, or the new title
        std::string title;  // the title a commit starts with
        BadgeState set;
        BadgeState expected;
    } steps[] = {
        {commit, site, "Inbox", no_badge, no_badge},
        {title, "(5) Inbox", "", no_badge, counted_badge(5)},
        {page_sets, "", "", counted_badge(3), counted_badge(3)},
        {title, "(7) Inbox", "", no_badge, counted_badge(3)},     // the site decides now
        {commit, site, "(7) Inbox", no_badge, counted_badge(3)},  // its next page keeps it
        {page_sets, "", "", no_badge, no_badge},                  // cleared: the title is mute
        {title, "(9) Inbox", "", no_badge, no_badge},
        {page_sets, "", "", flag_badge, flag_badge},
        {commit, other, "(2) Other", no_badge, counted_badge(2)},  // another site: its title
        {commit, site, "(2) Inbox", no_badge, counted_badge(2)},   // back again: set afresh
        {commit_not_allowed, "https://evil.example.org", "(4) x", no_badge, no_badge},
        {title, "(4) y", "", no_badge, no_badge},
        {commit, site, "(4) Inbox", no_badge, counted_badge(4)},
        {page_sets, "", "", counted_badge(6), counted_badge(6)},
        {gone, "", "", no_badge, no_badge},
        {title, "(8) x", "", no_badge, no_badge},                 // nothing until a new document
        {commit, site, "(8) Inbox", no_badge, counted_badge(8)},  // the crash took the site's
        {page_sets, "", "", counted_badge(1), counted_badge(1)},
        {commit, "null", "(8) Inbox", no_badge, counted_badge(8)},  // an opaque origin: no site
        {page_sets, "", "", counted_badge(1), counted_badge(1)},
        {commit, "null", "(8) Inbox", no_badge, counted_badge(8)},
    };
    // One object lives through all the rows. It has to remember that the page has set a badge
    // apart from the badge's value, because setting no_badge still silences the title. It also
    // cannot compare sites by text alone: two commits in a row from "null" are two sites, and the
    // 1 set between them is dropped.
    PageBadge badge;
    int index = 0;
    for (const auto& s : steps) {
        switch (s.step) {
            case commit:
            case commit_not_allowed:
                // The two commit steps differ only in this flag. When it is false, neither the
                // title given here nor a later title_changed() shows a badge, until the next
                // commit.
                badge.committed(s.text, s.step == commit, s.title);
                break;
            case title:
                badge.title_changed(s.text);
                break;
            case page_sets:
                badge.set_by_page(s.set);
                break;
            case gone:
                badge.page_gone();
                break;
        }
        EXPECT_EQ(badge.current(), s.expected) << "step " << index;
        ++index;
    }
}

TEST(BadgeLabel, TextDrawnAndSaidForEachState) {
    struct Case {
        BadgeState state;
        std::string label;
        std::string description;
    };
    // The label is cut off at 99+, while the description gives the count up to max_badge_count.
    // Counts of zero or less read as no badge at all.
    const Case cases[] = {
        {no_badge, "", ""},
        {flag_badge, "", "unread"},
        {counted_badge(0), "", ""},
        {counted_badge(-4), "", ""},
        {counted_badge(1), "1", "1 unread"},
        {counted_badge(9), "9", "9 unread"},
        {counted_badge(10), "10", "10 unread"},
        {counted_badge(99), "99", "99 unread"},
        {counted_badge(100), "99+", "100 unread"},
        {counted_badge(1000), "99+", "1000 unread"},
        {counted_badge(1'000'000'000'000LL), "99+", "999999999 unread"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(badge_label(c.state), c.label) << c.state.count;
        // In words it is the whole count, and the tooltip says the same after the name.
        EXPECT_EQ(badge_description(c.state), c.description) << c.state.count;
        // The expected tooltip is built from the description, so a state without one must leave
        // the bare name, with no dash after it.
        EXPECT_EQ(badge_tooltip("Pindrel", c.state),
                  c.description.empty() ? "Pindrel" : "Pindrel \u2014 " + c.description)
            << c.state.count;
    }
    // The tooltip says the whole count.
    EXPECT_EQ(pindrel::platform::badge_tooltip("Pindrel", counted_badge(150)),
              "Pindrel \u2014 150 unread");
    EXPECT_EQ(pindrel::platform::badge_tooltip("Pindrel", flag_badge), "Pindrel \u2014 unread");
    EXPECT_EQ(pindrel::platform::badge_tooltip("Pindrel", no_badge), "Pindrel");
    EXPECT_EQ(counted_badge(0), no_badge);
    EXPECT_EQ(counted_badge(1'000'000'000'000LL), count_of(max_badge_count));
}

// ---- Pixels -------------------------------------------------------------------------------

using Pixel = std::array<std::uint8_t, 4>;
constexpr Pixel accent{0xff, 0x54, 0x00, 0xff};  // the pages' CSS accent, #ff5400
constexpr Pixel white{0xff, 0xff, 0xff, 0xff};

Pixel at(const Image& image, int x, int y) {
    // Rows are packed with no padding, four bytes to a pixel: in an image 16 wide, pixel (2, 1)
    // starts at (1 * 16 + 2) * 4 = 72. There is no bounds check, so callers keep x and y inside
    // the image.
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                    static_cast<std::size_t>(x)) *
                   4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

Image filled(int width, int height, Pixel colour) {
    Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
    return image;
}

// Like the app's icon: an orange rounded square with a white mark, transparent corners, and
// junk colour under the transparent pixels that must survive as it is.
Image sample_icon(int width, int height) {
    // Starts with the clear junk colour everywhere; the loop overwrites only the pixels inside the
    // rounded shape.
    Image image = filled(width, height, {12, 200, 34, 0});
    const int size = std::min(width, height);
    const double corner = size / 5.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // (cx, cy) is the point nearest to the pixel's centre in the rectangle inset by
            // corner, and a pixel farther from it than corner lies outside the rounding. At 16 by
            // 16 corner is 3.2: pixel (0, 0) is about 3.8 away from (3.2, 3.2) and stays clear,
            // while pixel (8, 0) is 2.7 away from (8.5, 3.2) and is filled.
            const double cx = std::clamp(x + 0.5, corner, width - corner);
            const double cy = std::clamp(y + 0.5, corner, height - corner);
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > corner) continue;
            const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) *
                           4;
            const bool mark =
                std::hypot(x + 0.5 - width / 2.0, y + 0.5 - height * 0.4) < size / 5.0;
            // Green falls from 130 at the top towards 80. Blue is 30 where the accent has 0, so no
            // pixel of the icon equals the accent, and one that the badge paints in it counts as
            // changed.
            const auto green = static_cast<std::uint8_t>(130 - 50 * y / height);
            const Pixel colour = mark ? white : Pixel{255, green, 30, 255};
            std::copy(colour.begin(), colour.end(),
                      image.rgba.begin() + static_cast<std::ptrdiff_t>(i));
        }
    return image;
}

struct Box {
    int left, top, right, bottom;  // inclusive
    // Both edges belong to the box, hence the + 1: a single pixel has left equal to right and a
    // width of 1.
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The smallest box holding every pixel draw_badge changed; empty when none changed.
std::optional<Box> changed_box(const Image& before, const Image& after) {
    std::optional<Box> box;
    // The size of before bounds the walk, so after has to be at least as large.
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            // A pixel painted in the colour it already had does not count, so over a background of
            // the badge's own colour the box tells less than what was drawn.
            if (at(before, x, y) == at(after, x, y)) continue;
            if (!box) box = Box{x, y, x, y};
            box = Box{std::min(box->left, x), std::min(box->top, y), std::max(box->right, x),
                      std::max(box->bottom, y)};
        }
    return box;
}

std::vector<bool> white_mask(const Image& image) {
    // Only exact white is marked, not blended edges. The order is row by row, so masks of images
    // of the same size compare place by place.
    std::vector<bool> mask;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) mask.push_back(at(image, x, y) == white);
    return mask;
}

TEST(DrawBadge, NoBadgeOrAnIconThatIsNotWholeLeavesThePixels) {
    for (int size : {16, 24, 256}) {
        const Image icon = sample_icon(size, size);
        EXPECT_EQ(draw_badge(icon, no_badge).rgba, icon.rgba) << size;
    }
    // One pixel short: 16 by 16 needs 1024 bytes and this has 1020. The image must come back as it
    // was, since its width and height no longer describe its data.
    Image short_of_pixels = sample_icon(16, 16);
    short_of_pixels.rgba.resize(short_of_pixels.rgba.size() - 4);
    EXPECT_EQ(draw_badge(short_of_pixels, count_of(3)).rgba, short_of_pixels.rgba);
    const Image empty{0, 0, {}};
    EXPECT_TRUE(draw_badge(empty, count_of(3)).rgba.empty());
}

TEST(DrawBadge, StaysInTheBottomRightCornerAndLeavesTheRest) {
    // The last two sizes are not square, so they show that the badge scales with the shorter side
    // but is anchored to the real width and height.
    const std::pair<int, int> sizes[] = {{16, 16}, {24, 24},   {32, 32}, {48, 48},
                                         {64, 64}, {256, 256}, {40, 24}, {24, 40}};
    const BadgeState states[] = {flag_badge, count_of(1), count_of(7), count_of(42), count_of(100)};
    for (auto [width, height] : sizes)
        for (BadgeState state : states) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " " +
                         badge_label(state));
            const Image icon = sample_icon(width, height);
            const Image badged = draw_badge(icon, state);
            ASSERT_EQ(badged.width, width);
            ASSERT_EQ(badged.height, height);
            ASSERT_EQ(badged.rgba.size(), icon.rgba.size());
            const auto box = changed_box(icon, badged);
            ASSERT_TRUE(box);
            const int size = std::min(width, height);
            // Anchored to the corner, no taller than the badge may be.
            EXPECT_EQ(box->right, width - 1);
            EXPECT_EQ(box->bottom, height - 1);
            // The division rounds down, so a 16-pixel icon allows a height of 11 and a 24-pixel
            // one 16.
            EXPECT_LE(box->height(), size * 7 / 10);
            // A dot and a single digit keep to the corner; longer counts widen leftwards only.
            if (state.kind == BadgeKind::flag || state.count < 10) {
                EXPECT_LE(box->width(), size * 7 / 10);
            }
            // The middle of the badge is the accent, or a digit's white.
            const Pixel middle =
                at(badged, (box->left + box->right) / 2, (box->top + box->bottom) / 2);
            EXPECT_TRUE(middle == accent || middle == white)
                << int(middle[0]) << "," << int(middle[1]) << "," << int(middle[2]) << ","
                << int(middle[3]);
        }
}

TEST(DrawBadge, TakesASmallerShareOfLargerIcons) {
    // Height of the changed area as a part of the icon's side. A flag is used so that no digits
    // play a part.
    auto share = [](int size) {
        const Image icon = sample_icon(size, size);
        return changed_box(icon, draw_badge(icon, flag_badge))->height() / double(size);
    };
    // With the limit of the corner test this leaves little room: 0.6 of 16 is 9.6 and 16 * 7 / 10
    // is 11, so the height has to be 10 or 11 pixels.
    EXPECT_GE(share(16), 0.6);  // room for legible digits
    EXPECT_LT(share(256), 0.55);
    EXPECT_GT(share(16), share(32));
    EXPECT_GT(share(32), share(256));
}

TEST(DrawBadge, LongerLabelsWidenThePill) {
    for (int size : {16, 24, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const Image icon = sample_icon(size, size);
        const auto seven = changed_box(icon, draw_badge(icon, count_of(7)));
        // A count of 100 is drawn as 99+, three characters against the one of the 7.
        const auto many = changed_box(icon, draw_badge(icon, count_of(100)));
        ASSERT_TRUE(seven && many);
        EXPECT_GT(many->width(), seven->width());
        EXPECT_EQ(many->height(), seven->height());
    }
}

TEST(DrawBadge, DigitsSitWhollyInsideThePill) {
    for (int size : {16, 24, 32, 48, 256})
        for (int count : {1, 7, 42, 99, 100}) {
            // On a transparent icon, white can only be a digit.
            const Image badged = draw_badge(filled(size, size, {0, 0, 0, 0}), count_of(count));
            // Without this count a badge that had lost its digits would pass, as the checks below
            // run only around white pixels.
            int digit_pixels = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    if (at(badged, x, y) != white) continue;
                    ++digit_pixels;
                    // The eight pixels around a white one must lie in the image and be at least
                    // half opaque, so a digit may touch neither the edge of the pill nor that of
                    // the image.
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            // The bounds are tested first because at() does not check them.
                            const bool opaque = nx >= 0 && ny >= 0 && nx < size && ny < size &&
                                                at(badged, nx, ny)[3] >= 128;
                            EXPECT_TRUE(opaque)
                                << size << " " << count << ": next to " << x << "," << y;
                        }
                }
            EXPECT_GT(digit_pixels, 0) << size << " " << count;
        }
}

TEST(DrawBadge, EachDigitLooksDifferentAtTraySizes) {
    for (int size : {16, 24}) {
        // On a transparent icon white pixels can only be digits.
        const Image icon = filled(size, size, {0, 0, 0, 0});
        // Alone, and as the second of two, where 0 shows too.
        for (int first : {1, 10}) {
            std::vector<std::vector<bool>> seen;
            // The comparison adds 1 when first is 10, so the loops cover 1 to 9 and 10 to 19: nine
            // numbers and then ten.
            for (int n = first; n < first + 9 + (first == 10); ++n) {
                const auto mask = white_mask(draw_badge(icon, count_of(n)));
                EXPECT_GE(std::ranges::count(mask, true), 3) << size << ": " << n;
                // seen[other] holds the mask of first + other, which is how the message names the
                // earlier number. Comparing with all the earlier ones covers each pair once.
                for (std::size_t other = 0; other < seen.size(); ++other)
                    EXPECT_NE(mask, seen[other])
                        << size << ": " << n << " and " << first + static_cast<int>(other);
                seen.push_back(mask);
            }
        }
    }
}

TEST(DrawBadge, AFlagIsAnAccentDiscWithSoftEdges) {
    for (int size : {16, 24, 32, 256}) {
        SCOPED_TRACE(size);
        const Image icon = filled(size, size, {0, 0, 0, 0});
        const Image badged = draw_badge(icon, flag_badge);
        const auto box = changed_box(icon, badged);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->width(), box->height());
        // The box's edges are inclusive, so its centre is left plus half the width: a box from 5
        // to 15 is 11 wide and has its centre at 10.5, the middle of pixel 10.
        const double radius = box->width() / 2.0;
        const double cx = box->left + radius, cy = box->top + radius;
        int soft = 0;
        for (int y = box->top; y <= box->bottom; ++y)
            for (int x = box->left; x <= box->right; ++x) {
                const Pixel p = at(badged, x, y);
                const double from_centre = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                EXPECT_NE(p, white) << x << "," << y;
                // Well inside the edge there must be pure accent. Between this and the next check
                // lies the band where blending is allowed.
                if (from_centre < radius * 0.6) {
                    EXPECT_EQ(p, accent) << x << "," << y;
                }
                if (from_centre > radius + 1) {
                    EXPECT_EQ(p[3], 0) << x << "," << y;
                }
                if (p[3] > 0 && p[3] < 255) {
                    ++soft;
                    // A half-clear edge pixel must keep the full accent in its colour bytes.
                    // Multiplied by an alpha of 128, (255, 84, 0) would be stored as (128, 42, 0)
                    // and fail here.
                    EXPECT_EQ((Pixel{p[0], p[1], p[2], 255}), accent) << "straight alpha";
                }
            }
        EXPECT_GE(soft, 4);
        // Round, not square: the box's own corner stays clear.
        EXPECT_EQ(at(badged, box->right, box->bottom)[3], 0);
    }
}

TEST(DrawBadge, ATransparentRingPartsItFromAnIconOfTheSameColour) {
    for (int size : {16, 24, 32}) {
        SCOPED_TRACE(size);
        // The accent parts of the badge do not show up as changes on this icon, so the box is
        // spanned by what is not accent, such as the ring and the digit.
        const Image icon = filled(size, size, accent);
        const Image badged = draw_badge(icon, count_of(5));
        const auto box = changed_box(icon, badged);
        ASSERT_TRUE(box);
        const int cx = (box->left + box->right) / 2, cy = (box->top + box->bottom) / 2;
        // Steps of one pixel across, so a path cannot hop over a ring a pixel wide.
        auto clearest = [&](int dx, int dy) {
            int alpha = 255;
            // Returns the lowest alpha met between the middle and the edge. The loop ends only at
            // the top or the left edge, so dx and dy may be 0 or -1 but not both 0: a positive
            // step would run past the image, and no step at all would never end.
            for (int x = cx, y = cy, step = 0; x >= 0 && y >= 0; ++step) {
                alpha = std::min<int>(alpha, at(badged, x, y)[3]);
                // A diagonal walk moves x on even steps and y on odd ones: from (10, 10) to (9,
                // 10), then (9, 9), then (8, 9).
                if (dx != 0 && (dy == 0 || step % 2 == 0))
                    x += dx;
                else
                    y += dy;
            }
            return alpha;
        };
        // Half opaque is accepted, since a thin ring may fall across two pixels and clear neither
        // of them wholly.
        EXPECT_LE(clearest(0, -1), 128) << "above";
        EXPECT_LE(clearest(-1, 0), 128) << "left";
        EXPECT_LE(clearest(-1, -1), 128) << "up and left";
    }
}

TEST(DrawBadge, IconsTooSmallForDigitsStillShowSomething) {
    // At these sizes it is enough that some pixel changes; whether the label can be read is not
    // checked.
    for (int size : {3, 6, 9}) {
        const Image icon = filled(size, size, {0, 0, 0, 0});
        const Image badged = draw_badge(icon, count_of(100));
        ASSERT_EQ(badged.rgba.size(), icon.rgba.size()) << size;
        EXPECT_TRUE(changed_box(icon, badged)) << size;
    }
}

// ---- The badge alone, as the taskbar lays it over the icon -----------------------------

constexpr int alone_sizes[] = {16, 20, 24, 32, 48};  // the small icon at 96 to 288 dpi

// White and the accent both have full red, so green and blue tell them apart. The limits let
// slightly blended pixels through.
bool whitish(Pixel p) {
    return p[3] >= 128 && p[1] >= 200 && p[2] >= 200;
}
// An even mix of the accent and white, about (255, 170, 128), is neither accentish nor whitish.
// The walk from the sides below relies on that gap to step over blended pixels.
bool accentish(Pixel p) {
    return p[3] == 255 && p[0] >= 240 && p[1] < 130 && p[2] < 70;
}

TEST(DrawBadgeAlone, FillsTheSquareWithRoundCornersClear) {
    const BadgeState states[] = {flag_badge, count_of(1), count_of(7), count_of(42), count_of(100)};
    for (int size : alone_sizes)
        for (BadgeState state : states) {
            SCOPED_TRACE(std::to_string(size) + " " + badge_label(state));
            const Image badge = draw_badge_alone(size, state);
            ASSERT_EQ(badge.width, size);
            ASSERT_EQ(badge.height, size);
            ASSERT_EQ(badge.rgba.size(), static_cast<std::size_t>(size * size * 4));
            // Compared with an empty square, so the box holds everything that was drawn.
            const auto box = changed_box(filled(size, size, {0, 0, 0, 0}), badge);
            ASSERT_TRUE(box);
            // At the bottom right, as high and as wide as the square or a pixel short of it
            // (the digits sit exactly in the middle).
            EXPECT_EQ(box->bottom, size - 1);
            EXPECT_EQ(box->right, size - 1);
            EXPECT_LE(box->top, 1);
            EXPECT_LE(box->left, 1);
            for (auto [x, y] : {std::pair{box->left, box->top},
                                {box->right, box->top},
                                {box->left, box->bottom},
                                {box->right, box->bottom}})
                EXPECT_EQ(at(badge, x, y)[3], 0) << x << "," << y;
            // For a box from 0 to 15 this is column 7, row 4: below the ring, but perhaps already
            // on the top of a digit, which is why two colours are allowed.
            const Pixel middle = at(badge, (box->left + box->right) / 2, box->top + size / 4);
            EXPECT_TRUE(accentish(middle) || middle == white);
        }
    // A flag is a disc: the same mirrored either way.
    for (int size : alone_sizes) {
        const Image flag = draw_badge_alone(size, flag_badge);
        const auto box = changed_box(filled(size, size, {0, 0, 0, 0}), flag);
        ASSERT_TRUE(box);
        ASSERT_EQ(box->width(), box->height());
        for (int y = box->top; y <= box->bottom; ++y)
            for (int x = box->left; x <= box->right; ++x) {
                // left + right - x mirrors x within the box: between 1 and 15, x = 1 goes to 15
                // and x = 8 stays where it is.
                EXPECT_EQ(at(flag, x, y), at(flag, box->left + box->right - x, y))
                    << size << ": " << x << "," << y;
                EXPECT_EQ(at(flag, x, y), at(flag, x, box->top + box->bottom - y))
                    << size << ": " << x << "," << y;
            }
    }
}

// From each side to the middle: a white ring, then accent, and only then a digit's white.
TEST(DrawBadgeAlone, AWhiteRingThenAccentThenTheDigits) {
    const BadgeState states[] = {flag_badge, count_of(1), count_of(3), count_of(42), count_of(100)};
    for (int size : alone_sizes)
        for (BadgeState state : states) {
            const Image badge = draw_badge_alone(size, state);
            const int middle = size / 2;
            struct Walk {
                const char* from;
                int x, y, dx, dy;
            };
            // Each walk starts on the outermost pixel of its side, on the middle row or column,
            // and heads inwards.
            const Walk walks[] = {{"left", 0, middle, 1, 0},
                                  {"right", size - 1, middle, -1, 0},
                                  {"top", middle, 0, 0, 1},
                                  {"bottom", middle, size - 1, 0, -1}};
            for (const Walk& walk : walks) {
                SCOPED_TRACE(std::to_string(size) + " " + badge_label(state) + " from the " +
                             walk.from);
                int x = walk.x, y = walk.y;
                // Moves one pixel and tells whether the walk is still in the image. The loops test
                // that result before they call at(), which has no bounds check.
                auto step = [&] {
                    x += walk.dx;
                    y += walk.dy;
                    return x >= 0 && y >= 0 && x < size && y < size;
                };
                // The position and this flag carry over from one loop to the next. Each loop goes
                // on where the last one stopped, so it is the order of the loops that checks the
                // order of the colours: clear, ring, blend, accent.
                bool inside = true;
                while (inside && at(badge, x, y)[3] < 128) inside = step();
                ASSERT_TRUE(inside);
                EXPECT_TRUE(whitish(at(badge, x, y))) << "the ring at " << x << "," << y;
                while (inside && whitish(at(badge, x, y))) inside = step();
                // Where the ring's inner edge crosses a pixel, the pixel is some of each.
                while (inside && !whitish(at(badge, x, y)) && !accentish(at(badge, x, y)))
                    inside = step();
                ASSERT_TRUE(inside);
                EXPECT_TRUE(accentish(at(badge, x, y)))
                    << "accent inside the ring at " << x << "," << y;
                // On the way to the middle of the middle row a count meets its digits; a flag
                // has none.
                const auto half_way = [&] { return std::abs(x - walk.x) > size / 2 + 1; };
                while (inside && !half_way() && !whitish(at(badge, x, y))) inside = step();
                // half_way() measures x alone, so it stays false on the vertical walks, and their
                // end is not judged. On a horizontal walk at size 16 it turns true 10 pixels from
                // the start. That stops a flag's walk past the middle but short of the far ring,
                // whose white would pass for a digit.
                if (walk.dy == 0) {
                    EXPECT_EQ(inside && !half_way(), state.kind == BadgeKind::count);
                }
            }
        }
}

TEST(DrawBadgeAlone, EachCountLooksDifferent) {
    for (int size : {16, 20, 24})
        for (int first : {1, 10}) {
            std::vector<Image> seen;
            for (int n = first; n < first + 9 + (first == 10); ++n) {
                const Image badge = draw_badge_alone(size, count_of(n));
                // Whole pixels are compared here, a weaker demand than the white masks of the tray
                // test: a different shade in one edge pixel is enough.
                for (std::size_t other = 0; other < seen.size(); ++other)
                    EXPECT_NE(badge.rgba, seen[other].rgba)
                        << size << ": " << n << " and " << first + static_cast<int>(other);
                seen.push_back(badge);
            }
        }
}

TEST(DrawBadgeAlone, NoBadgeIsATransparentSquareAndNoSizeNothing) {
    const Image none = draw_badge_alone(16, no_badge);
    EXPECT_EQ(none.width, 16);
    EXPECT_EQ(none.height, 16);
    // The square keeps its full size with every byte 0, rather than coming back empty.
    EXPECT_EQ(none.rgba, std::vector<std::uint8_t>(16 * 16 * 4, 0));
    // A negative size has to be caught before the buffer is sized, as -3 * -3 * 4 would be a
    // believable 36 bytes.
    for (int size : {0, -3}) {
        const Image nothing = draw_badge_alone(size, count_of(3));
        EXPECT_EQ(nothing.width, 0);
        EXPECT_TRUE(nothing.rgba.empty());
    }
}

// ---- Samples to look at --------------------------------------------------------------------

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    // The CRC-32 that PNG asks for, worked out bit by bit without a table: it starts with all
    // ones, takes the low bit first and is inverted at the end. Bytes before from are left out.
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Highest byte first, as PNG and the zlib checksum want it: 0x01020304 is written as 01 02 03
    // 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const char* type,
           const std::vector<std::uint8_t>& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the CRC covers the type and the data but not the
    // length. The length in turn counts only the data.
    const std::size_t start = png.size();
    // A chunk type is exactly four characters; the terminating zero is not copied.
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32(png, start));
}

// RGBA8 PNG with its pixels in stored (uncompressed) deflate blocks: enough for a look.
std::vector<std::uint8_t> encode_png(const Image& image) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no filter
        // Relies on rgba holding width * height * 4 bytes, as nothing here checks it.
        const auto row = image.rgba.begin() + static_cast<std::ptrdiff_t>(y) * image.width * 4;
        raw.insert(raw.end(), row, row + image.width * 4);
    }
    // The zlib header. Read as one big-endian number its two bytes must divide by 31, and 0x7801
    // is 31 * 991.
    std::vector<std::uint8_t> zlib{0x78, 0x01};
    // A stored block gives its length in 16 bits, so 65535 bytes is the most it can hold. The loop
    // ends at the break inside it, so that even empty data gets the one final block that deflate
    // needs. A 16-pixel sample has 16 * 65 = 1040 bytes and fits in one block.
    for (std::size_t offset = 0;; offset += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        // The lowest bit marks the last block, and the zero bits above it mean stored.
        zlib.push_back(offset + length >= raw.size() ? 1 : 0);
        // The length goes low byte first, unlike the numbers put32 writes, and is followed by its
        // complement, which a decoder compares with it. 1040 is 0x0410 and gives 10 04 ef fb.
        zlib.push_back(static_cast<std::uint8_t>(length));
        zlib.push_back(static_cast<std::uint8_t>(length >> 8));
        zlib.push_back(static_cast<std::uint8_t>(~length));
        zlib.push_back(static_cast<std::uint8_t>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                    raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
        if (offset + length >= raw.size()) break;
    }
    // Adler-32 over the raw bytes, not over the blocks around them. Taking the remainder at each
    // step keeps both sums below 65521, so they cannot overflow and each fits its half of the
    // checksum.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(zlib, b << 16 | a);

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(image.width));
    put32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    // The order is fixed by the format: IHDR has to come first and the empty IEND last.
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", {});
    return png;
}

// The samples enlarged with square pixels, over a light and a dark panel as a tray shows them.
Image contact_sheet(const std::vector<std::vector<Image>>& rows, int zoom) {
    // Room for a 32-pixel sample and a margin of 8 on each side: a zoom of 8 gives 272. Smaller
    // samples sit at the top left of that room, and the panel fills the rest.
    const int cell = 32 * zoom + 16;
    const std::array<Pixel, 2> panels{Pixel{236, 236, 236, 255}, Pixel{32, 32, 36, 255}};
    // Each sample takes two columns, one per panel, so column / 2 picks the sample and column % 2
    // the panel. The first row sets the number of columns, so there must be a first row, and no
    // later row may be shorter.
    const int columns = static_cast<int>(rows.front().size()) * 2;
    Image sheet = filled(columns * cell, static_cast<int>(rows.size()) * cell, {0, 0, 0, 255});
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int column = 0; column < columns; ++column) {
            const Image& sample = rows[r][static_cast<std::size_t>(column / 2)];
            const Pixel panel = panels[static_cast<std::size_t>(column % 2)];
            for (int y = 0; y < cell; ++y)
                for (int x = 0; x < cell; ++x) {
                    // Division rounds towards zero, so at zoom 8 an x of 1 to 7 would also give sx
                    // = 0. The tests for x >= 8 and y >= 8 below keep the sample's edge from being
                    // smeared into the margin.
                    const int sx = (x - 8) / zoom, sy = (y - 8) / zoom;
                    Pixel p = panel;
                    if (x >= 8 && y >= 8 && sx < sample.width && sy < sample.height) {
                        const Pixel s = at(sample, sx, sy);
                        // Ordinary blending by the sample's alpha: white at 128 over a panel value
                        // of 32 gives (255 * 128 + 32 * 127) / 255 = 143. The fourth byte is left
                        // alone, so the sheet stays opaque.
                        for (int c = 0; c < 3; ++c)
                            p[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
                                (s[static_cast<std::size_t>(c)] * s[3] +
                                 panel[static_cast<std::size_t>(c)] * (255 - s[3])) /
                                255);
                    }
                    // The row of cells r starts r * cell pixel rows down, and the column starts
                    // column * cell pixels across.
                    const auto i = ((static_cast<std::size_t>(r) * static_cast<std::size_t>(cell) +
                                     static_cast<std::size_t>(y)) *
                                        static_cast<std::size_t>(sheet.width) +
                                    static_cast<std::size_t>(column * cell + x)) *
                                   4;
                    std::copy(p.begin(), p.end(),
                              sheet.rgba.begin() + static_cast<std::ptrdiff_t>(i));
                }
        }
    return sheet;
}

TEST(DrawBadge, SamplesWrittenForALook) {
    const char* folder = std::getenv("PINDREL_BADGE_PNG_DIR");
    // An ordinary test run stops here, so no files are written unless a folder is asked for. An
    // empty value counts as not set.
    if (!folder || !*folder) GTEST_SKIP() << "PINDREL_BADGE_PNG_DIR is not set";
    const std::filesystem::path out = folder;
    std::filesystem::create_directories(out);
    const std::pair<BadgeState, std::string> states[] = {
        {count_of(3), "3"}, {count_of(100), "99plus"}, {flag_badge, "dot"}};
    std::vector<std::vector<Image>> rows;
    // The icon with its badge at three sizes, then the badge alone as the taskbar's overlay.
    for (int size : {16, 24, 32, 0}) {
        rows.emplace_back();
        for (const auto& [state, name] : states) {
            // Size 0 stands for the row of badges drawn alone, at 16 pixels; the other sizes are
            // drawn on an icon.
            const Image badged =
                size ? draw_badge(sample_icon(size, size), state) : draw_badge_alone(16, state);
            rows.back().push_back(badged);
            const auto path = out / (size ? "badge_" + std::to_string(size) + "_" + name + ".png"
                                          : "badge_alone_16_" + name + ".png");
            const auto png = encode_png(badged);
            // The stream is a temporary, closed at the end of this statement. A named one could
            // still hold bytes in its buffer when the file's size is read below.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()),
                       static_cast<std::streamsize>(png.size()));
            EXPECT_EQ(std::filesystem::file_size(path), png.size()) << path;
        }
    }
    // Comes after the loop because the sheet needs all the rows. Each has the same three samples,
    // as contact_sheet requires.
    const auto png = encode_png(contact_sheet(rows, 8));
    const auto path = out / "badge_sheet.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    EXPECT_EQ(std::filesystem::file_size(path), png.size()) << path;
}

}  // namespace
