#include "settings/settings.hpp"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

namespace pindrel::settings {
namespace {

// Streams the document through nlohmann's SAX interface: no tree is built, nesting depth costs
// one bit per level, and duplicate keys are visible (the DOM parser would keep the last one).
class SettingsReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    Settings result;
    bool rejected = false;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t) override { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
    bool string(string_t&) override { return value(std::nullopt); }
    bool binary(binary_t&) override { return value(std::nullopt); }

    bool start_object(std::size_t) override {
        if (m_depth == 0) {
            m_top_is_array = false;
        } else if (!container_value()) {
            return false;
        }
        ++m_depth;
        return true;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_depth == 0) {
            m_top_is_array = true;
        } else if (!container_value()) {
            return false;
        }
        ++m_depth;
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool key(string_t& name) override {
        if (m_depth == 1) m_pending = find_settings_field(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return reject();
    }

  private:
    // A scalar at any depth.
    bool value(std::optional<bool> v) {
        if (m_depth == 0) return reject();  // top level must be an object or an array
        if (m_depth > 1) return true;       // inside a skipped value
        if (m_top_is_array) return element(v);
        if (!m_pending) return true;  // unknown key: skipped whatever its value
        const SettingsField* field = std::exchange(m_pending, nullptr);
        if (!v) return reject();
        auto index = static_cast<std::size_t>(field - settings_fields.data());
        if (m_seen.test(index)) return reject();
        m_seen.set(index);
        result.*(field->member) = *v;
        return true;
    }
    // An object or array nested in the top-level value.
    bool container_value() {
        if (m_depth > 1) return true;
        if (m_top_is_array) return reject();  // elements must be booleans
        if (m_pending) return reject();       // a known key must carry a boolean
        return true;
    }
    bool element(std::optional<bool> v) {
        if (!v || m_position >= settings_fields.size()) return reject();
        result.*(settings_fields[m_position++].member) = *v;
        return true;
    }
    bool reject() {
        rejected = true;
        return false;
    }

    std::size_t m_depth = 0;
    bool m_top_is_array = false;
    const SettingsField* m_pending = nullptr;
    std::bitset<settings_fields.size()> m_seen;
    std::size_t m_position = 0;
};

}  // namespace

const SettingsField* find_settings_field(std::string_view key) {
    for (const auto& field : settings_fields)
        if (field.key == key) return &field;
    return nullptr;
}

std::optional<Settings> parse_settings(std::string_view bytes) {
    // nlohmann skips a UTF-8 byte order mark and stops at a NUL byte as if the text ended there.
    // Neither is JSON: only JSON whitespace may surround the value, and a NUL is never valid.
    if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    SettingsReader reader;
    const bool ok = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || reader.rejected) return std::nullopt;
    return reader.result;
}

std::string serialize_settings(const Settings& settings) {
    std::string out = "{\n";
    for (std::size_t i = 0; i < settings_fields.size(); ++i) {
        out += "  \"";
        out += settings_fields[i].key;
        out += "\": ";
        out += settings.*(settings_fields[i].member) ? "true" : "false";
        out += i + 1 < settings_fields.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

}  // namespace pindrel::settings
