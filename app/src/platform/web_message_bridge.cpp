/*
 * Translates between the page's JSON strings and the application's calls: a posted string is
 * checked field by field into a WebMessageCall, and the command's result goes back under the same
 * id.
 */
#include "platform/web_message_bridge.hpp"

#include <nlohmann/json.hpp>

namespace pindrel::platform {
namespace {

// Ids the page's numbers hold exactly.
constexpr std::uint64_t max_id = (std::uint64_t{1} << 53) - 1;

}  // namespace

std::optional<WebMessageCall> read_web_message_call(std::string_view message) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so fails the next check.
    const auto json = nlohmann::json::parse(message, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto kind = json.find("pindrel");
    const auto id = json.find("id");
    const auto command = json.find("command");
    const auto arguments = json.find("args");
    const auto oversized = json.find("oversized");
    // Each comparison with end() has to come before the iterator is dereferenced.
    if (kind == json.end() || *kind != "invoke" || id == json.end() || !id->is_number_unsigned() ||
        command == json.end() || !command->is_string() || arguments == json.end() ||
        !arguments->is_string())
        return std::nullopt;
    const auto number = id->get<std::uint64_t>();
    if (number == 0 || number > max_id) return std::nullopt;
    // A missing or non-boolean "oversized" counts as false and does not reject the call.
    return WebMessageCall{
        number, command->get<std::string>(), arguments->get<std::string>(),
        oversized != json.end() && oversized->is_boolean() && oversized->get<bool>()};
}

std::string web_message_answer(std::uint64_t id, const CommandResult& result) {
    // "ok" tells the page which member follows, "value" or "error".
    nlohmann::ordered_json answer = {{"pindrel", "answer"}, {"id", id}, {"ok", result.has_value()}};
    if (result)
        answer["value"] = *result;
    else
        answer["error"] = result.error();
    // A page's strings may hold anything: invalid UTF-8 is replaced, never thrown over.
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pindrel::platform
