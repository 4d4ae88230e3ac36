#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pindrel::platform {

// What a second start of the program hands to the first one (on Windows in a WM_COPYDATA
// message to its receiving window).
struct SecondStart {
    std::vector<std::string> arguments;  // the program path first
    std::string directory;               // the second process's working folder, or ""
    // The startup id or activation token the desktop gave the second start, or "": with it the
    // first instance's window may take the focus.
    std::string activation_token{};
};

// The message's data kinds: the pieces separated by NUL bytes, or (as older senders wrote them)
// by "|" and ending at the first NUL.
constexpr unsigned long second_start_kind = 1543;
constexpr unsigned long second_start_kind_bars = 1542;

// The payload of a `second_start_kind` message: the folder, then a NUL and each argument, with
// no NUL at the end. UTF-8 throughout.
std::string second_start_payload(const SecondStart& start);

// The largest payload taken: a command line and a working folder of Windows' longest (32767
// UTF-16 units each, up to 3 UTF-8 bytes per unit) fit. Anything longer is not a start of this
// program, and each NUL of it would cost a whole string.
constexpr std::size_t second_start_max_payload = 2 * 32767 * 3 + 1;

// What a message of `kind` says; nothing for a kind this program does not take, or a payload
// longer than `second_start_max_payload`.
std::optional<SecondStart> read_second_start(unsigned long kind, std::string_view payload);

}  // namespace pindrel::platform
