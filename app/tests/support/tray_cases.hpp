// Clicks on tray menu entries and what they choose, the same for every tray.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/tray.hpp"
#include "platform/tray_menu.hpp"

namespace pindrel::test_support {

// The menu every case starts from.
inline std::vector<platform::TrayMenuEntry> click_case_menu() {
    return {
        {.id = "open", .text = "Open"},
        {.id = "pause", .text = "Pause", .enabled = false},
        {.id = "", .text = "", .enabled = true, .separator = true},
        {.id = "later", .text = "Later"},
    };
}

// A change to an entry through its handle, made from a thread of its own.
struct TrayChange {
    std::string id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
};

struct TrayClickCase {
    const char* name;
    std::vector<TrayChange> changes;  // in order, before the click
    // The entry clicked, by its place in the menu; none for an entry the menu does not have.
    std::optional<std::size_t> place;
    // The id the tray's on_menu hears, if any.
    std::optional<std::string> chosen;
};

inline const std::vector<TrayClickCase> tray_click_cases = {
    {"enabled entry", {}, 0, "open"},
    {"disabled entry", {}, 1, std::nullopt},
    {"separator", {}, 2, std::nullopt},
    {"entry the menu does not have", {}, std::nullopt, std::nullopt},
    {"disabled from another thread", {{"open", {}, false}}, 0, std::nullopt},
    {"enabled from another thread", {{"pause", {}, true}}, 1, "pause"},
    {"disabled, then enabled again from other threads",
     {{"later", {}, false}, {"later", {}, true}},
     3,
     "later"},
    {"text changed from another thread", {{"later", "Soon", {}}}, 3, "later"},
};

// The menu as it should be shown once `changes` are made.
inline std::vector<platform::TrayMenuEntry> changed_menu(const std::vector<TrayChange>& changes) {
    auto menu = click_case_menu();
    for (const auto& change : changes) {
        for (auto& entry : menu) {
            if (entry.separator || entry.id != change.id) continue;
            if (change.text) entry.text = *change.text;
            if (change.enabled) entry.enabled = *change.enabled;
        }
    }
    return menu;
}

// Makes the case's changes, each from a thread of its own, one after the other.
inline ::testing::AssertionResult make_changes(platform::TrayIcon& tray,
                                               const std::vector<TrayChange>& changes) {
    for (const auto& change : changes) {
        auto item = tray.item(change.id);
        if (!item) return ::testing::AssertionFailure() << "no handle for " << change.id;
        platform::Result<void> text, enabled;
        std::thread([&] {
            if (change.text) text = item->set_text(*change.text);
            if (change.enabled) enabled = item->set_enabled(*change.enabled);
        }).join();
        if (!text || !enabled)
            return ::testing::AssertionFailure() << "changing " << change.id << " failed";
    }
    return ::testing::AssertionSuccess();
}

// A menu's entries as (id, text, enabled, separator), for comparing menus.
using Shown = std::tuple<std::string, std::string, bool, bool>;

inline std::vector<Shown> shown(const std::vector<platform::TrayMenuEntry>& entries) {
    std::vector<Shown> result;
    for (const auto& e : entries) result.emplace_back(e.id, e.text, e.enabled, e.separator);
    return result;
}

inline std::vector<Shown> shown(const platform::TrayMenu& menu) {
    std::vector<platform::TrayMenuEntry> entries;
    for (const auto& e : menu.entries()) entries.push_back(e.entry);
    return shown(entries);
}

}  // namespace pindrel::test_support
