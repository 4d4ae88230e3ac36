/*
 * Parses URL text with the URL Standard's state machine and writes parsed URLs back as text. parse
 * trims and repairs the input, then Parser::run walks it byte by byte, collecting a component in a
 * buffer and moving it into the Url when its delimiter arrives; hosts go through parse_host.
 * Relative input takes its missing parts from the base. Components are stored already
 * percent-encoded, so href and the other getters just join them. Failure at any step ends the
 * parse with an empty optional.
 */
#include "platform/url/url.hpp"

#include <algorithm>

#include "platform/url/encoding.hpp"

namespace pindrel::url {
namespace {

using namespace detail;

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Lies outside the 0 to 255 that a byte can give, so it cannot be mistaken for input.
constexpr int eof = -1;

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Accepts "C|" as well as "C:". The path state rewrites the first to the second when it stores the
// segment.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must be a whole segment: "C:/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Lowers `a` alone, so `b` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return to_lower(x) == y; });
}

bool is_single_dot(std::string_view s) {
    // The path encode set leaves "%" as it is, so an escaped dot arrives here still escaped and
    // has to be recognised in that form.
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

constexpr bool is_c0_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}
constexpr bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

State start_query(Url& url) {
    // Makes the query present but empty, replacing one copied from the base. A bare "?" is thereby
    // kept and href writes it back.
    url.query.emplace();
    return State::query;
}

State start_fragment(Url& url) {
    url.fragment.emplace();
    return State::fragment;
}

void copy_authority(Url& url, const Url& base) {
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere; ill-formed
// UTF-8 becomes U+FFFD. Most inputs need none of it and are used in place.
std::string_view preprocess(std::string_view input, std::string& storage) {
    std::size_t first = 0, last = input.size();
    while (first < last && is_c0_or_space(input[first])) ++first;
    while (last > first && is_c0_or_space(input[last - 1])) --last;
    input = input.substr(first, last - first);
    bool clean = true, ascii = true;
    for (char c : input) {
        clean = clean && !is_tab_or_newline(c);
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    // The returned view points into the caller's input here and into `storage` on the other path,
    // so both must outlive it.
    if (clean && (ascii || is_valid_utf8(input))) return input;
    storage.reserve(input.size());
    for (char c : input)
        if (!is_tab_or_newline(c)) storage.push_back(c);
    // Validity is tested again after tabs and newlines are gone, since removing one can join the
    // bytes of a split character into a well-formed sequence.
    if (!ascii && !is_valid_utf8(storage)) storage = to_valid_utf8(storage);
    return storage;
}

// Holds a view of the input and a pointer to the base and owns neither, so both must stay alive
// until run returns. A null base means relative input fails.
class Parser {
  public:
    Parser(std::string_view input, const Url* base) : m_input(input), m_base(base) {}

    std::optional<Url> run();

  private:
    // Positions off either end give eof, so the states can look one byte ahead without checking
    // the length.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < m_input.size()
                   ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(i)])
                   : eof;
    }
    // The index must not be negative; one at or past the end gives an empty view.
    std::string_view from(std::ptrdiff_t i) const {
        auto start = static_cast<std::size_t>(i);
        return start < m_input.size() ? m_input.substr(start) : std::string_view();
    }

    std::string_view m_input;
    const Url* m_base;
};

std::optional<Url> Parser::run() {
    Url url;
    State state = State::scheme_start;
    // Raw or encoded text of the component being read. It must be empty when a new component
    // starts, with one exception in the file host state.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;
    const Url* base = m_base;

    // The pointer is signed because it may drop to -1. A state that steps it back before leaving
    // makes the next state see the same byte again, or the same end of input.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = at(pointer);
        switch (state) {
            case State::scheme_start:
                if (c != eof && is_ascii_alpha(static_cast<char>(c))) {
                    buffer.push_back(to_lower(static_cast<char>(c)));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --pointer;
                }
                break;

            case State::scheme:
                if (c != eof &&
                    (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
                     c == '+' || c == '-' || c == '.')) {
                    buffer.push_back(to_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    // A moved-from string has no specified content, hence the clear on the next
                    // line.
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (at(pointer + 1) == '/') {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        // With no slash after the colon, as in "mailto:x", the rest is one opaque
                        // string and is not split into segments.
                        url.opaque_path.emplace();
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    // No scheme after all, as in "img/a.png", where the slash ends the attempt.
                    // The loop's step brings the pointer back to 0 and the whole input is read
                    // again as relative.
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                // Without a base relative input cannot be resolved, and a base with an opaque path
                // has no segments to resolve against, so it accepts nothing but a fragment.
                if (!base || (base->has_opaque_path() && c != '#')) return std::nullopt;
                if (base->has_opaque_path() && c == '#') {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    state = start_fragment(url);
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --pointer;
                } else {
                    state = State::file;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && at(pointer + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                // The base is not null here: the states that lead to this one have checked it.
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                // In special schemes a backslash counts as a slash, here and in the states below.
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    // Everything but the fragment is taken from the base first and then cut back.
                    // Empty input or "#x" keeps the base's query, "?x" replaces it, and a new path
                    // drops it together with the last segment.
                    copy_authority(url, *base);
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        state = start_query(url);
                    } else if (c == '#') {
                        state = start_fragment(url);
                    } else if (c != eof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                if (special && (c == '/' || c == '\\')) {
                    // Two slashes start a new authority and keep just the scheme of the base.
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority(url, *base);
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && at(pointer + 1) == '/') {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // The last "@" is the one that ends the credentials. An earlier one turns out
                    // to be part of them and is put back escaped: "a@b@c" gives the user name
                    // "a%40b" and the host "c".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // The first colon splits user name from password. Later ones belong to the
                        // password and are encoded, so "u:p:q@h" has the password "p%3Aq".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(b), userinfo_set);
                    }
                    buffer.clear();
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::host:
                // Colons between brackets belong to an IPv6 address and do not start the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    // Hosts of schemes that are not special are opaque: they are checked and
                    // encoded but not treated as domains.
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // The delimiter is left for the path start state, which has to tell "/" from
                    // "?" and "#".
                    --pointer;
                    if (special && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::port:
                if (c != eof && is_ascii_digit(static_cast<char>(c))) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Tested at each digit, so the value stays at or below 655359 and
                            // cannot overflow however many digits follow.
                            if (port > 65535) return std::nullopt;
                        }
                        auto implied = default_port(url.scheme);
                        if (implied && *implied == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;

            case State::file:
                url.scheme = "file";
                special = true;
                // A file URL has a host even when none is named, which is why href writes "//" for
                // it.
                url.host = Host{};
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        state = start_query(url);
                    } else if (c == '#') {
                        state = start_fragment(url);
                    } else if (c != eof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(from(pointer))) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --pointer;
                    }
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(from(pointer)) &&
                            !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the first segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = Host{};
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        // For files "localhost" means the same as no host, and both are stored
                        // alike.
                        if (host->text == "localhost") host = Host{};
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    state = start_query(url);
                } else if (c == '#') {
                    state = start_fragment(url);
                } else if (c != eof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        // A dot segment at the end leaves an empty segment behind to keep the
                        // trailing slash: "/a/b/.." becomes "/a/". With a slash after it, the next
                        // segment takes that place.
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        // Applies to the first segment of a file URL, which turns "C|" into "C:"
                        // before it is stored.
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        state = start_query(url);
                    } else if (c == '#') {
                        state = start_fragment(url);
                    }
                } else {
                    // "%" is not in the set, so escapes already in the input are not encoded
                    // twice.
                    append_encoded(buffer, static_cast<unsigned char>(c), path_set);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    state = start_query(url);
                } else if (c == '#') {
                    state = start_fragment(url);
                } else if (c == ' ') {
                    const int next = at(pointer + 1);
                    // A space right before the query or fragment is escaped, since it would be
                    // trimmed as trailing space if the path later stood alone. Other spaces stay:
                    // two spaces before "?" become " %20".
                    url.opaque_path->append(next == '?' || next == '#' ? "%20" : " ");
                } else if (c != eof) {
                    append_encoded(*url.opaque_path, static_cast<unsigned char>(c), c0_control);
                }
                break;

            case State::query:
                // Output is always UTF-8, so each byte can be encoded as it comes.
                if (c == '#') {
                    state = start_fragment(url);
                } else if (c != eof) {
                    // The special set adds the apostrophe, so it becomes %27 in an http query and
                    // stays as it is in other schemes.
                    append_encoded(*url.query, static_cast<unsigned char>(c),
                                   special ? special_query_set : query_set);
                }
                break;

            case State::fragment:
                if (c != eof) {
                    // The rest of the input is the fragment: encode it in one pass.
                    append_encoded(*url.fragment, from(pointer), fragment_set);
                    // Puts the pointer on the last byte, so the next round meets the end of the
                    // input and the loop stops.
                    pointer = static_cast<std::ptrdiff_t>(m_input.size()) - 1;
                }
                break;
        }
        if (pointer >= static_cast<std::ptrdiff_t>(m_input.size())) break;
    }
    return url;
}

void append_path(std::string& out, const Url& url) {
    if (url.opaque_path) {
        out += *url.opaque_path;
        return;
    }
    // The slash comes before each segment, so an empty list writes nothing and one empty segment
    // writes "/".
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
}

}  // namespace

bool Url::special() const {
    return is_special_scheme(scheme);
}

// The parser drops a port equal to this one. A scheme without a default, "file" included, gives
// nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string Url::href() const {
    std::string out = scheme;
    out += ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += host->text;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without a host, a path that starts with an empty segment would read as an authority.
        // Scheme "foo" with the segments "" and "y" is written "foo:/.//y", and parsing that drops
        // the "." and gives the same segments back.
        out += "/.";
    }
    append_path(out, *this);
    // Tests presence, not content, so an empty query still writes its "?". search and hash leave
    // an empty part out.
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        std::string inner;
        append_path(inner, *this);
        auto path_url = parse(inner);
        if (path_url && (path_url->scheme == "http" || path_url->scheme == "https"))
            return path_url->origin();
        return "null";
    }
    // These URLs have no origin of scheme, host and port, so the text "null" stands for it.
    if (!special() || scheme == "file" || !host) return "null";
    std::string out = scheme;
    out += "://";
    out += host->text;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

std::string Url::host_text() const {
    if (!host) return {};
    // The port appears only when it differs from the scheme's default, since the parser does not
    // store the default.
    return port ? host->text + ":" + std::to_string(*port) : host->text;
}

std::string Url::pathname() const {
    std::string out;
    append_path(out, *this);
    return out;
}

std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::optional<Url> parse(std::string_view input, const Url* base) {
    // Must live until run has finished, because the parser may be reading a view into it.
    std::string storage;
    return Parser(preprocess(input, storage), base).run();
}

}  // namespace pindrel::url
