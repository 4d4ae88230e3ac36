#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pindrel::platform {

// The workspace's unread badge on the tray icon and the main window's taskbar button.
enum class BadgeKind { none, flag, count };

struct BadgeState {
    BadgeKind kind = BadgeKind::none;
    int count = 0;  // 1 or more when kind is count, else 0

    friend bool operator==(const BadgeState&, const BadgeState&) = default;
};

// Counts past this are held at it: the label stops at "99+" long before.
inline constexpr int max_badge_count = 999'999'999;

inline constexpr BadgeState no_badge{};
inline constexpr BadgeState flag_badge{BadgeKind::flag, 0};
// A count of 0 or less is no badge; a larger one than max_badge_count is held there.
BadgeState counted_badge(long long count);

// The unread count a page puts at the start of its title: "(5) Inbox", "12 • Inbox",
// "3 | Team". Leading ASCII whitespace is skipped, as document.title strips it anyway; any other
// title, and "(0) …", is no badge.
BadgeState badge_from_title(std::string_view title);

// The Badging API's calls (navigator.setAppBadge, navigator.clearAppBadge) cross the page bridge
// under this name, which no page command has: {} sets a flag, {"contents": n} a count of n (0 is
// none). The page's side has already converted the value as the API's IDL does.
inline constexpr char set_app_badge_call[] = "navigator.setAppBadge";

// The badge such a call asks for; nothing for arguments no conforming caller sends.
std::optional<BadgeState> badge_from_call(const nlohmann::ordered_json& arguments);

// The badge one window's page shows. A site that uses the Badging API decides its badge alone,
// for as long as the window shows its pages; until it does, or after another site's page
// commits, the count in the page's title stands. Only pages that may show a badge show one.
class PageBadge {
  public:
    // A new document in the main frame: its origin ("null" when opaque) and its title.
    void committed(std::string_view origin, bool may_show, std::string_view title);
    void title_changed(std::string_view title);
    // The Badging API of the shown page.
    void set_by_page(BadgeState badge);
    // The page has gone (its process ended): nothing shows until the next document.
    void page_gone();

    BadgeState current() const;

  private:
    std::string m_origin;
    bool m_may_show = false;
    std::optional<BadgeState> m_set_by_page;
    BadgeState m_from_title;
};

// The text drawn on the badge: "1" to "99", "99+" above; empty for a flag and for no badge.
std::string badge_label(BadgeState state);

// What the badge says in words: "3 unread" (the whole count), "unread" for a flag, empty for no
// badge. The text a screen reader gives for the badge alone.
std::string badge_description(BadgeState state);

// The tray icon's tooltip with the badge: "Pindrel — 3 unread", "Pindrel — unread" for a flag,
// the product name alone for no badge.
std::string badge_tooltip(std::string_view product_name, BadgeState state);

// Straight (not premultiplied) RGBA, 8 bits a channel, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The pages' accent (#ff5400): the badge is the app's own colour, with white digits.
inline constexpr Rgb badge_accent{0xff, 0x54, 0x00};

// The icon with the badge drawn at its bottom-right corner: a disc for a flag or a short count,
// a pill as wide as a longer label needs and never wider than the icon (its ends squarer, then
// its digits narrower, where the icon has no more room), white digits from a 3x5 font scaled by
// whole pixels. A transparent ring parts it from the icon, which is itself in the accent
// colour. An icon too small for digits shows a count as a dot. No badge, or an icon whose pixels
// do not match its size, gives the icon back unchanged.
Image draw_badge(const Image& icon, BadgeState state);

// The badge alone on a transparent square of `size` pixels, as large as the square: a disc for a
// flag or a single digit, a rounded pill for longer labels, drawn as draw_badge draws it but with
// a white ring around it in place of the transparent one, to part it from whatever it is laid
// over (the taskbar's overlay on the application's icon, which is itself in the accent colour).
// No badge gives the square transparent; a size under 1 gives an empty image.
Image draw_badge_alone(int size, BadgeState state);

}  // namespace pindrel::platform
