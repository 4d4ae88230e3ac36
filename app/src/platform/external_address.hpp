#pragma once

#include <string>
#include <string_view>

namespace pindrel::platform {

// The address handed to the desktop's default handler for `address`. A mailto: address
// carries only a message: its recipients and its "to", "cc", "subject" and "body" fields, every
// other field ("attach" and the like, which some mail programs take as files to send) dropped,
// and every character that could end or split an argument on a handler's command line
// percent-encoded. A tel: address keeps the characters a number and its parameters are written
// with, every other one percent-encoded. Anything else is handed on as given.
std::string address_to_hand_on(std::string_view address);

}  // namespace pindrel::platform
