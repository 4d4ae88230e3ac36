// What the fuzzers feed: each target takes one input and aborts when an invariant breaks. The
// AFL++ programs (fuzz_main.cpp) and the corpus replay test share them.
#pragma once

#include <string_view>

namespace pindrel::fuzz {

// The URL parser, alone and against bases: a parsed URL survives a second trip unchanged.
void url(std::string_view input);
// The first byte picks the reader: a release manifest (then the update decision), a minisign
// key and signature ("key|signature", then verification), or a zip archive unpacked into a
// fresh folder that nothing may leave.
void updater(std::string_view input);
// settings.json: what reads as settings writes back and reads again as the same record.
void settings(std::string_view input);
// A packaged permission set.
void permission_set(std::string_view input);
// A page's call through the bridge of the assembled app (in-memory platform): the first byte
// picks the command, the rest is the arguments' JSON text as the page sent it.
void bridge(std::string_view input);

}  // namespace pindrel::fuzz
