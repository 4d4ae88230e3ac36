/*
 * Changes environment variables of this process and remembers, in one locked list, what each held
 * before. environment_for_programs() starts from the current environment, drops the variables on
 * that list and appends their remembered values. Changes made by other means are not on the list
 * and reach programs as they are.
 */
#include "platform/posix/environment.hpp"

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace pindrel::platform {
namespace {

struct Overrides {
    std::mutex lock;
    std::vector<std::pair<std::string, std::optional<std::string>>> before;
};

Overrides& overrides() {
    static Overrides instance;
    return instance;
}

}  // namespace

void set_for_this_process_only(const char* name, const char* value) {
    auto& all = overrides();
    std::lock_guard guard(all.lock);
    bool known = false;
    for (const auto& [variable, _] : all.before) known = known || variable == name;
    // Only the first change records a value: when "a" is set to "b" and then to "c", programs
    // still get "a".
    if (!known) {
        const char* was = std::getenv(name);
        // Copied before setenv(), which may invalidate what getenv() points to.
        all.before.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    }
    ::setenv(name, value, 1);
}

std::vector<std::pair<std::string, std::optional<std::string>>> values_for_programs() {
    auto& all = overrides();
    std::lock_guard guard(all.lock);
    return all.before;
}

std::vector<std::string> environment_for_programs() {
    const auto restored = values_for_programs();
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& [variable, _] : restored) overridden = overridden || variable == name;
        if (!overridden) entries.push_back(text);
    }
    // A variable that was unset before has no value here and is left out.
    for (const auto& [variable, value] : restored)
        if (value) entries.push_back(variable + "=" + *value);
    return entries;
}

}  // namespace pindrel::platform
