#include "platform/page/badge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

namespace pindrel::platform {

BadgeState counted_badge(long long count) {
    if (count <= 0) return no_badge;
    return {BadgeKind::count, static_cast<int>(std::min<long long>(count, max_badge_count))};
}

namespace {

bool is_ascii_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

struct LeadingNumber {
    long long value;  // held just past max_badge_count, so any run of digits fits
    std::size_t length;
};

std::optional<LeadingNumber> leading_number(std::string_view text) {
    std::size_t length = 0;
    long long value = 0;
    for (; length < text.size() && text[length] >= '0' && text[length] <= '9'; ++length)
        value = std::min(value * 10 + (text[length] - '0'), max_badge_count + 1LL);
    if (length == 0) return std::nullopt;
    return LeadingNumber{value, length};
}

}  // namespace

BadgeState badge_from_title(std::string_view title) {
    while (!title.empty() && is_ascii_whitespace(title.front())) title.remove_prefix(1);
    if (title.starts_with('(')) {
        const auto number = leading_number(title.substr(1));
        if (!number || !title.substr(1 + number->length).starts_with(')')) return no_badge;
        return counted_badge(number->value);
    }
    const auto number = leading_number(title);
    if (!number) return no_badge;
    auto rest = title.substr(number->length);
    // "3|4" reads as a ratio, not a count: the separator stands apart from the number.
    if (!rest.starts_with(' ')) return no_badge;
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.starts_with('|') || rest.starts_with("\u2022")) return counted_badge(number->value);
    return no_badge;
}

std::optional<BadgeState> badge_from_call(const nlohmann::ordered_json& arguments) {
    if (!arguments.is_object() || arguments.size() > 1) return std::nullopt;
    if (arguments.empty()) return flag_badge;
    const auto contents = arguments.find("contents");
    if (contents == arguments.end()) return std::nullopt;
    if (contents->is_number_unsigned())
        return counted_badge(static_cast<long long>(
            std::min<std::uint64_t>(contents->get<std::uint64_t>(), max_badge_count)));
    if (contents->is_number_integer() && contents->get<long long>() >= 0)
        return counted_badge(contents->get<long long>());
    return std::nullopt;
}

void PageBadge::committed(std::string_view origin, bool may_show, std::string_view title) {
    // An opaque origin is no site: it keeps nothing from the page before it.
    if (origin != m_origin || origin == "null") m_set_by_page.reset();
    m_origin = origin;
    m_may_show = may_show;
    m_from_title = badge_from_title(title);
}

void PageBadge::title_changed(std::string_view title) {
    m_from_title = badge_from_title(title);
}

void PageBadge::set_by_page(BadgeState badge) {
    m_set_by_page = badge;
}

void PageBadge::page_gone() {
    m_origin.clear();
    m_may_show = false;
    m_set_by_page.reset();
    m_from_title = no_badge;
}

BadgeState PageBadge::current() const {
    if (!m_may_show) return no_badge;
    return m_set_by_page ? *m_set_by_page : m_from_title;
}

std::string badge_description(BadgeState state) {
    if (state.kind == BadgeKind::count && state.count > 0)
        return std::to_string(state.count) + " unread";
    if (state.kind == BadgeKind::flag) return "unread";
    return {};
}

std::string badge_tooltip(std::string_view product_name, BadgeState state) {
    std::string text(product_name);
    if (const std::string description = badge_description(state); !description.empty())
        text += " \u2014 " + description;
    return text;
}

std::string badge_label(BadgeState state) {
    if (state.kind != BadgeKind::count || state.count < 1) return {};
    if (state.count > 99) return "99+";
    return std::to_string(state.count);
}

namespace {

// A 3x5 font: the smallest in which every digit stays distinct at a 16 px icon, scaled by
// whole pixels above that so the strokes stay sharp. Each row's bit 2 is its left column.
constexpr int glyph_width = 3;
constexpr int glyph_height = 5;
using Glyph = std::array<std::uint8_t, glyph_height>;

Glyph glyph_for(char c) {
    switch (c) {
        case '0':
            return {0b111, 0b101, 0b101, 0b101, 0b111};
        case '1':
            return {0b010, 0b110, 0b010, 0b010, 0b111};
        case '2':
            return {0b111, 0b001, 0b111, 0b100, 0b111};
        case '3':
            return {0b111, 0b001, 0b011, 0b001, 0b111};
        case '4':
            return {0b101, 0b101, 0b111, 0b001, 0b001};
        case '5':
            return {0b111, 0b100, 0b111, 0b001, 0b111};
        case '6':
            return {0b111, 0b100, 0b111, 0b101, 0b111};
        case '7':
            return {0b111, 0b001, 0b001, 0b010, 0b010};
        case '8':
            return {0b111, 0b101, 0b111, 0b101, 0b111};
        case '9':
            return {0b111, 0b101, 0b111, 0b001, 0b111};
        case '+':
            return {0b000, 0b010, 0b111, 0b010, 0b000};
        default:
            return {};
    }
}

// Where the badge goes and how big its parts are, in the icon's pixels.
struct BadgeLayout {
    int height = 0;  // the disc's diameter, the pill's height
    int width = 0;
    double corner = 0;  // half the height for a disc or a round-ended pill
    double ring = 0;    // the transparent ring that parts the badge from the icon
    int scale_x = 1;    // the font's pixel, narrowed for a label that is otherwise too wide
    int scale_y = 1;
    std::string label;

    int text_width() const {
        const int glyphs = static_cast<int>(label.size());
        return glyphs * glyph_width * scale_x + (glyphs - 1) * scale_x;
    }
    int text_height() const { return glyph_height * scale_y; }
    int text_left() const { return (width - text_width()) / 2; }
    int text_top() const { return (height - text_height()) / 2; }
};

// Signed distance from a point (relative to the badge's top-left) to the badge's edge,
// negative inside: a rectangle with rounded corners.
double distance_to_edge(const BadgeLayout& layout, double x, double y) {
    const double qx = std::abs(x - layout.width / 2.0) - (layout.width / 2.0 - layout.corner);
    const double qy = std::abs(y - layout.height / 2.0) - (layout.height / 2.0 - layout.corner);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) -
           layout.corner;
}

// The pixels around the text must be mostly accent: white that runs into the ring is lost
// against a light panel.
bool text_has_room(const BadgeLayout& layout) {
    const double top = layout.text_top() - 0.5;
    const double left = layout.text_left() - 0.5;
    const double right = layout.text_left() + layout.text_width() + 0.5;
    return distance_to_edge(layout, left, top) + layout.ring <= 0 &&
           distance_to_edge(layout, right, top) + layout.ring <= 0;
}

// The badge for a square of `size` pixels, `fraction` of it high.
BadgeLayout layout_for(int size, BadgeState state, double fraction) {
    BadgeLayout layout;
    layout.scale_y = std::max(1, static_cast<int>(std::lround(size * fraction * 0.12)));
    layout.height = std::max(1, static_cast<int>(std::lround(size * fraction)));
    // Same parity as the text's height, so the digits sit exactly in the middle.
    if ((layout.height - layout.text_height()) % 2 != 0)
        layout.height += layout.height < size ? 1 : -1;
    layout.width = layout.height;
    layout.corner = layout.height / 2.0;
    layout.ring = std::max(1.0, size / 20.0);

    const std::string label = badge_label(state);
    if (label.empty()) return layout;
    // Widest digits first, round ends first; squarer corners and then narrower digits only
    // where the icon has no room for more width.
    for (int scale_x = layout.scale_y; scale_x >= 1; --scale_x) {
        for (double corner = layout.height / 2.0; corner >= layout.height / 4.0; corner -= 0.5) {
            BadgeLayout candidate = layout;
            candidate.label = label;
            candidate.scale_x = scale_x;
            candidate.corner = corner;
            candidate.width = std::max(layout.height, candidate.text_width());
            // Narrower than it is high only where a badge as high as the square has no room.
            if ((candidate.width - candidate.text_width()) % 2 != 0)
                candidate.width += candidate.width < size ? 1 : -1;
            candidate.corner = std::min(corner, candidate.width / 2.0);
            for (; candidate.width <= size; candidate.width += 2)
                if (text_has_room(candidate)) return candidate;
        }
    }
    return layout;  // too small for digits: a dot still says there is something unread
}

std::uint8_t to_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// What goes around the badge: a transparent ring cut out of the icon, or a white one laid over
// it.
enum class Ring { cut, white };

// Paints the badge with its bottom-right corner at the image's.
void paint_badge(Image& out, const BadgeLayout& layout, Ring ring) {
    const int left = out.width - layout.width;
    const int top = out.height - layout.height;
    auto pixel = [&](int x, int y) {
        return out.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * out.width + x) * 4;
    };
    constexpr std::array<double, 3> accent{badge_accent.r, badge_accent.g, badge_accent.b};
    for (int y = std::max(top, 0); y < out.height; ++y) {
        for (int x = std::max(left, 0); x < out.width; ++x) {
            const double distance = distance_to_edge(layout, x - left + 0.5, y - top + 0.5);
            // A pixel's coverage, taken as how far the edge runs across it.
            const double outer = std::clamp(0.5 - distance, 0.0, 1.0);
            const double inner = std::clamp(0.5 - distance - layout.ring, 0.0, 1.0);
            if (outer == 0.0) continue;
            auto p = pixel(x, y);
            const double below = p[3] / 255.0 * (1.0 - outer);
            std::array<double, 3> colour{};
            double alpha = 0;
            if (ring == Ring::cut) {
                // Cut the ring out of the icon, then lay the accent over what is left.
                alpha = inner + below * (1.0 - inner);
                for (std::size_t channel = 0; channel < 3; ++channel)
                    colour[channel] = accent[channel] * inner + p[channel] * below * (1.0 - inner);
            } else {
                // The accent inside, white on the ring, what was there on the rest.
                alpha = outer + below;
                for (std::size_t channel = 0; channel < 3; ++channel)
                    colour[channel] =
                        accent[channel] * inner + 255.0 * (outer - inner) + p[channel] * below;
            }
            if (alpha > 0.0)
                for (std::size_t channel = 0; channel < 3; ++channel)
                    p[channel] = to_byte(colour[channel] / alpha);
            p[3] = to_byte(alpha * 255.0);
        }
    }

    for (std::size_t index = 0; index < layout.label.size(); ++index) {
        const Glyph glyph = glyph_for(layout.label[index]);
        const int glyph_left = left + layout.text_left() +
                               static_cast<int>(index) * (glyph_width + 1) * layout.scale_x;
        const int glyph_top = top + layout.text_top();
        for (int row = 0; row < glyph_height; ++row)
            for (int column = 0; column < glyph_width; ++column) {
                if (!(glyph[static_cast<std::size_t>(row)] >> (glyph_width - 1 - column) & 1))
                    continue;
                for (int dy = 0; dy < layout.scale_y; ++dy)
                    for (int dx = 0; dx < layout.scale_x; ++dx) {
                        auto p = pixel(glyph_left + column * layout.scale_x + dx,
                                       glyph_top + row * layout.scale_y + dy);
                        p[0] = p[1] = p[2] = p[3] = 255;
                    }
            }
    }
}

}  // namespace

Image draw_badge(const Image& icon, BadgeState state) {
    Image out = icon;
    if (state.kind == BadgeKind::none) return out;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() !=
            static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
        return out;
    const int size = std::min(icon.width, icon.height);
    // About two thirds of a 16 px icon, so the digits have room; less of larger ones, where
    // the icon itself stays recognisable. Bottom-right: where Windows puts the taskbar's
    // overlay badges, and clear of the pin's head, the part of the icon that makes it ours.
    const double fraction = std::clamp(0.69 - 0.06 * std::log2(size / 16.0), 0.45, 0.69);
    paint_badge(out, layout_for(size, state, fraction), Ring::cut);
    return out;
}

Image draw_badge_alone(int size, BadgeState state) {
    if (size < 1) return {};
    Image out{size, size,
              std::vector<std::uint8_t>(static_cast<std::size_t>(size) *
                                        static_cast<std::size_t>(size) * 4)};
    if (state.kind != BadgeKind::none) paint_badge(out, layout_for(size, state, 1.0), Ring::white);
    return out;
}

}  // namespace pindrel::platform
