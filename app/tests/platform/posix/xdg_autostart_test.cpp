/*
 * Writes desktop entries into a throwaway folder, runs enable, disable or is_enabled on them, and
 * compares the answer and the files left behind with tables of cases. `setup_in` turns such a
 * folder into a whole desktop setup, and `outcome` reduces an operation to one string, so that
 * successes and error messages fit the same column. `outcome_as_user` does the same in a forked
 * child, after the folder is handed over, for the cases that depend on permission bits.
 * `entry_keys` and `exec_arguments` read the written entry back with their own small parsers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/xdg_autostart.hpp"
#include "test_folder.hpp"

using pindrel::platform::XdgAutostart;
using pindrel::platform::XdgAutostartSetup;
using pindrel::test_support::entries_in;
using pindrel::test_support::mode_of;
using pindrel::test_support::read_text;
using pindrel::test_support::TestFolder;
using pindrel::test_support::write_text;
namespace fs = std::filesystem;

namespace {

// The identifier given in `setup_in` plus the suffix ".desktop"; change one and the other must
// follow, or the tests look at a file the code does not write.
constexpr const char* entry_name = "com.pindrel.desktop.desktop";

// A desktop under `root`: config/ is $XDG_CONFIG_HOME, xdg1/ and xdg2/ are $XDG_CONFIG_DIRS.
XdgAutostartSetup setup_in(const fs::path& root, fs::path executable = "/usr/bin/pindrel") {
    // The order of `config_dirs` counts: xdg1 comes first and so outranks xdg2, which the case
    // "first system folder wins" relies on.
    return {.config_home = root / "config",
            .config_dirs = {root / "xdg1", root / "xdg2"},
            .identifier = "com.pindrel.desktop",
            .product_name = "Pindrel",
            .executable = std::move(executable),
            .arguments = {"--minimized"}};
}

// Names the path only; neither the folders nor the file need to exist.
fs::path user_entry(const fs::path& root) {
    return root / "config" / "autostart" / entry_name;
}

// The [Desktop Entry] keys of the file as written, values as they stand in the file.
std::map<std::string, std::string> entry_keys(const fs::path& path) {
    // A key that appears twice keeps its last value. Nothing is trimmed, so "Hidden = true" would
    // be stored under "Hidden " with the space.
    std::map<std::string, std::string> keys;
    std::istringstream in(read_text(path));
    std::string line;
    // Starts false, so keys that stand before the first group header are left out.
    bool in_entry = false;
    while (std::getline(in, line)) {
        // A header turns reading on only when it matches to the last character, and any other
        // header turns it off again. Other lines are split at their first '=', so "Exec=a=b" gives
        // the value "a=b".
        if (line.starts_with('['))
            in_entry = line == "[Desktop Entry]";
        else if (auto equals = line.find('='); in_entry && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The arguments of an Exec value as a desktop reads them: the string escapes undone, then the
// quoting, then the field codes (only "%%" is expected here). Nothing when a rule is broken.
std::optional<std::vector<std::string>> exec_arguments(std::string_view value) {
    // The layers are undone from the outside in, in three passes. For `"/opt/say
    // \\"hi\\"/pindrel"` the first pass leaves `"/opt/say \"hi\"/pindrel"`, and the second takes
    // off the quotes and the remaining backslashes to give `/opt/say "hi"/pindrel`.
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        // Steps on to the escaped character; a backslash at the very end escapes nothing and
        // breaks the rule.
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            case '\\':
                text += '\\';
                break;
            // An unknown escape is an error and is not passed through, so a missing layer of
            // escaping in the written file fails the test.
            default:
                return std::nullopt;
        }
    }
    // Characters that may stand only inside quotes. The space is among them but ends an unquoted
    // argument before the lookup.
    const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string argument;
        // Quotes have to open at the start of an argument; one further in, as in `a"b"`, is met by
        // the unquoted branch and refused as reserved.
        if (text[i] == '"') {
            // The loop has no condition of its own: it ends at the closing quote, or fails when
            // the text runs out first.
            for (++i;; ++i) {
                if (i == text.size()) return std::nullopt;
                if (text[i] == '"') break;
                // Inside quotes a backslash has to be followed by a quote, a backtick, a dollar
                // sign or another backslash. The increment drops the backslash, and the line below
                // keeps the character it protects.
                if (text[i] == '\\') {
                    if (++i == text.size() ||
                        std::string_view("\"`$\\").find(text[i]) == std::string_view::npos)
                        return std::nullopt;
                }
                argument += text[i];
            }
            // Past the closing quote only a space or the end may follow, so `"a"b` is refused.
            ++i;
            if (i < text.size() && text[i] != ' ') return std::nullopt;
        } else {
            for (; i < text.size() && text[i] != ' '; ++i) {
                if (reserved.find(text[i]) != std::string_view::npos) return std::nullopt;
                argument += text[i];
            }
        }
        // Field codes come last and apply to quoted arguments as well: `"/opt/50%% off/pindrel"`
        // gives `/opt/50% off/pindrel`. A lone '%' or a code such as "%u" is refused.
        std::string expanded;
        for (std::size_t j = 0; j < argument.size(); ++j) {
            if (argument[j] == '%' && (++j == argument.size() || argument[j] != '%'))
                return std::nullopt;
            expanded += argument[j];
        }
        arguments.push_back(expanded);
        // Takes one space only, so two in a row yield an empty argument, which then shows up in
        // the comparison.
        if (i < text.size()) ++i;  // the separating space
    }
    return arguments;
}

enum class Op { enable, disable, is_enabled };

// What an operation answered: "ok", "true" or "false", or the error's message.
std::string outcome(Op op, const fs::path& root) {
    // A new object for each operation: an is_enabled after enable cannot draw on what the earlier
    // object remembered.
    XdgAutostart autostart(setup_in(root));
    if (op == Op::is_enabled) {
        auto enabled = autostart.is_enabled();
        // Two layers: the outer test is whether the question could be answered, the inner value is
        // the answer. A failure therefore shows as its message and not as "false".
        return enabled ? (*enabled ? "true" : "false") : enabled.error().message;
    }
    auto done = op == Op::enable ? autostart.enable() : autostart.disable();
    return done ? "ok" : done.error().message;
}

// `outcome` in a child process as an ordinary user (nobody when the tests run as root), who
// owns everything under `root`: permission bits bind it as they bind the user.
std::string outcome_as_user(Op op, const fs::path& root) {
    // Serves as both the user and the group number in the hand-over and in the child.
    constexpr uid_t nobody = 65534;
    // Without the hand-over the child could not write into folders that root made. lchown changes
    // a symbolic link itself and not what it points to.
    if (::geteuid() == 0) {
        if (::lchown(root.c_str(), nobody, nobody) != 0) return "cannot hand over " + root.string();
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (::lchown(entry.path().c_str(), nobody, nobody) != 0)
                return "cannot hand over " + entry.path().string();
    }
    // Carries the answer text from the child to the parent; the exit status only says whether that
    // worked.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The group has to change first: once setuid has given up root, the process may no longer
        // change its group.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
        const std::string answer = outcome(op, root);
        // The whole answer has to go out in one write, or the child ends with 4. `_exit` skips the
        // exit handlers and the stdio buffers the child inherited, which would otherwise run or be
        // printed a second time.
        const bool sent = ::write(pipe_ends[1], answer.data(), answer.size()) ==
                          static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipe_ends[1]);
    // The parent has closed its own write end by now; as long as it stayed open, the read below
    // would never see the end of the answer.
    std::string answer;
    char buffer[512];
    // Reads to the end before waiting, so the child cannot hang on a full pipe while the parent
    // waits for it to exit.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    // A failed fork is tested first, because waitpid with -1 would wait for any child at all.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "the child failed";
    return answer;
}

// The other two texts add a single line to this one, so only that line can change the result. Name
// and Exec differ from what enable writes, which lets the enable checks notice an old entry left
// in place.
const std::string enabled_entry = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
const std::string hidden_entry = enabled_entry + "Hidden=true\n";
const std::string switched_off_entry = enabled_entry + "X-GNOME-Autostart-enabled=false\n";

}  // namespace

// Runs each case three times from a fresh folder: asking only, enabling, then disabling. A user
// entry decides alone when there is one, even an empty one; without it the first system folder
// that has an entry decides.
TEST(XdgAutostart, FollowsTheUserEntryThenTheMostImportantSystemEntry) {
    using Text = std::optional<std::string>;
    const struct {
        const char* name;
        Text user, system1, system2;
        bool enabled;
        // Where this is true, removing the user entry is not enough, and disable has to leave one
        // with Hidden=true. Otherwise no user entry may remain.
        bool hidden_after_disable;  // a system entry would still start the program
    } cases[] = {
        {"nothing at all", {}, {}, {}, false, false},
        {"user entry", enabled_entry, {}, {}, true, false},
        {"user entry hidden", hidden_entry, {}, {}, false, false},
        {"user entry switched off", switched_off_entry, {}, {}, false, false},
        {"system entry", {}, enabled_entry, {}, true, true},
        {"system entry hidden", {}, hidden_entry, {}, false, false},
        {"system entry switched off", {}, switched_off_entry, {}, false, false},
        {"second system folder", {}, {}, enabled_entry, true, true},
        {"first system folder wins", {}, hidden_entry, enabled_entry, false, false},
        {"user entry hides a system one", hidden_entry, enabled_entry, {}, false, true},
        {"user entry switches one off", switched_off_entry, enabled_entry, {}, false, true},
        {"user entry over a hidden system one", enabled_entry, hidden_entry, {}, true, false},
        {"both enabled", enabled_entry, enabled_entry, {}, true, true},
        // How the keys are read.
        {"spaces around =", "[Desktop Entry]\nHidden = true\n", {}, {}, false, false},
        {"CRLF lines", "[Desktop Entry]\r\nHidden=true\r\n", {}, {}, false, false},
        {"comments", "# note\n[Desktop Entry]\n# Hidden=true\nExec=x\n", {}, {}, true, false},
        {"Hidden=false", "[Desktop Entry]\nHidden=false\n", {}, {}, true, false},
        {"not a boolean", "[Desktop Entry]\nHidden=yes\n", {}, {}, true, false},
        {"key of another group",
         enabled_entry + "[Desktop Action x]\nHidden=true\n",
         {},
         {},
         true,
         false},
        {"localised key", "[Desktop Entry]\nHidden[de]=true\n", {}, {}, true, false},
        {"no desktop entry group", "[Other]\nExec=x\n", enabled_entry, {}, false, true},
        {"not a key file", "just text\n", {}, {}, false, false},
        {"empty file", "", enabled_entry, {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An unset text writes no file, whereas an empty text writes an empty file; the table
        // holds both as different cases.
        const auto prepare = [&](const fs::path& root) {
            if (c.user) write_text(user_entry(root), *c.user);
            if (c.system1) write_text(root / "xdg1" / "autostart" / entry_name, *c.system1);
            if (c.system2) write_text(root / "xdg2" / "autostart" / entry_name, *c.system2);
        };
        // Compares the system entries with what was prepared. Where none was prepared, a missing
        // folder counts as "none", so an entry created there would fail too.
        const auto system_untouched = [&](const fs::path& root) {
            EXPECT_EQ(c.system1.value_or("none"),
                      fs::exists(root / "xdg1") ? read_text(root / "xdg1/autostart" / entry_name)
                                                : "none");
            EXPECT_EQ(c.system2.value_or("none"),
                      fs::exists(root / "xdg2") ? read_text(root / "xdg2/autostart" / entry_name)
                                                : "none");
        };
        {
            TestFolder folder;
            prepare(folder.path());
            EXPECT_EQ(outcome(Op::is_enabled, folder.path()), c.enabled ? "true" : "false");
        }
        {
            TestFolder folder;
            prepare(folder.path());
            EXPECT_EQ(outcome(Op::enable, folder.path()), "ok");
            EXPECT_EQ(outcome(Op::is_enabled, folder.path()), "true");
            auto keys = entry_keys(user_entry(folder.path()));
            // The key has to be gone altogether; Hidden=false would not pass.
            EXPECT_FALSE(keys.contains("Hidden"));
            EXPECT_EQ(keys["Type"], "Application");
            EXPECT_EQ(keys["Name"], "Pindrel");
            EXPECT_EQ(keys["Exec"], "/usr/bin/pindrel --minimized");
            EXPECT_EQ(keys["X-GNOME-Autostart-enabled"], "true");
            system_untouched(folder.path());
        }
        {
            TestFolder folder;
            prepare(folder.path());
            EXPECT_EQ(outcome(Op::disable, folder.path()), "ok");
            EXPECT_EQ(outcome(Op::is_enabled, folder.path()), "false");
            // symlink_status does not follow links, so a dangling link left at the entry's place
            // would count as still there.
            if (c.hidden_after_disable)
                EXPECT_EQ(entry_keys(user_entry(folder.path()))["Hidden"], "true");
            else
                EXPECT_FALSE(fs::exists(fs::symlink_status(user_entry(folder.path()))));
            system_untouched(folder.path());
        }
    }
}

// Checks the Exec value twice: against the exact text, and by reading it back into the executable
// and its argument, so a wrong expectation in the table does not pass by itself.
TEST(XdgAutostart, ExecStartsTheExecutableWithItsArgumentsWhateverItsPath) {
    // The two layers multiply backslashes: `back\slash` becomes `back\\slash` by quoting and
    // `back\\\\slash` by string escaping. A percent sign is doubled but needs no quotes, as
    // "/opt/100%/pindrel" shows; a space needs them.
    const struct {
        std::string executable;
        std::string exec;  // as the file holds it
    } cases[] = {
        {"/usr/bin/pindrel", R"(/usr/bin/pindrel --minimized)"},
        {"/opt/caf\xC3\xA9/pindrel", "/opt/caf\xC3\xA9/pindrel --minimized"},
        {"/opt/Pindrel App/pindrel", R"("/opt/Pindrel App/pindrel" --minimized)"},
        {R"(/opt/say "hi"/pindrel)", R"("/opt/say \\"hi\\"/pindrel" --minimized)"},
        {R"(/opt/back\slash/pindrel)", R"("/opt/back\\\\slash/pindrel" --minimized)"},
        {"/opt/$HOME/pindrel", R"("/opt/\\$HOME/pindrel" --minimized)"},
        {"/opt/`id`/pindrel", R"("/opt/\\`id\\`/pindrel" --minimized)"},
        {"/opt/100%/pindrel", R"(/opt/100%%/pindrel --minimized)"},
        {"/opt/50% off/pindrel", R"("/opt/50%% off/pindrel" --minimized)"},
        {"/opt/it's/pindrel", R"("/opt/it's/pindrel" --minimized)"},
        {"/opt/a~b;c&d|e<f>g*h?i#j(k)/pindrel",
         R"x("/opt/a~b;c&d|e<f>g*h?i#j(k)/pindrel" --minimized)x"},
        {"/opt/tab\there/pindrel", R"("/opt/tab\there/pindrel" --minimized)"},
        {"/opt/new\nline/pindrel", R"("/opt/new\nline/pindrel" --minimized)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        TestFolder folder;
        XdgAutostart autostart(setup_in(folder.path(), c.executable));
        auto enabled = autostart.enable();
        ASSERT_TRUE(enabled) << enabled.error().message;
        // A missing key gives an empty string here, which fails the comparison below.
        const auto exec = entry_keys(user_entry(folder.path()))["Exec"];
        EXPECT_EQ(exec, c.exec);
        EXPECT_EQ(exec_arguments(exec), (std::vector<std::string>{c.executable, "--minimized"}));
        // Made for the entry: private, and nothing but the entry in it.
        EXPECT_EQ(mode_of(folder.path() / "config" / "autostart"), 0700u);
        EXPECT_EQ(entries_in(folder.path() / "config" / "autostart"), 1u);
    }
}

// The four paths hold an equals sign, a control character, a byte that never occurs in UTF-8, and
// a name without a folder.
TEST(XdgAutostart, RefusesAPathNoEntryCanName) {
    for (const std::string executable :
         {"/opt/a=b/pindrel", "/opt/bell\a/pindrel", "/opt/\xFF/pindrel", "pindrel"}) {
        SCOPED_TRACE(executable);
        TestFolder folder;
        auto enabled = XdgAutostart(setup_in(folder.path(), executable)).enable();
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error().message,
                  "cannot start " + executable + " at login: a desktop entry cannot name it");
        // The refusal has to come before the entry is written, so no half-made file stays behind.
        EXPECT_FALSE(fs::exists(user_entry(folder.path())));
    }
}

// Each case puts one obstacle in place, runs one operation as an ordinary user and compares the
// whole answer. Root would pass over the permission bits, and those cases would then not fail as
// expected.
TEST(XdgAutostart, FailuresSayWhatAndWhy) {
    using Prepare = void (*)(const fs::path&);
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture and get the folder
        // as their argument.
        Prepare prepare;
        Op op;
        // Not every obstacle is a failure: with a file where the autostart folder goes, there is
        // no entry to remove or find, so disable answers "ok" and is_enabled "false".
        std::string expected;  // "<root>" stands for the test folder
    } cases[] = {
        {"a file where the autostart folder goes",
         [](const fs::path& root) { write_text(root / "config" / "autostart", ""); }, Op::enable,
         "cannot write <root>/config/autostart/com.pindrel.desktop.desktop: Not a directory"},
        {"a file where the autostart folder goes",
         [](const fs::path& root) { write_text(root / "config" / "autostart", ""); }, Op::disable,
         "ok"},
        {"a file where the autostart folder goes",
         [](const fs::path& root) { write_text(root / "config" / "autostart", ""); },
         Op::is_enabled, "false"},
        {"a file where the config folder goes",
         [](const fs::path& root) { write_text(root / "config", ""); }, Op::enable,
         "cannot create the folder <root>/config/autostart: Not a directory"},
        {"a folder where the entry goes",
         [](const fs::path& root) { fs::create_directories(user_entry(root)); }, Op::enable,
         "cannot write <root>/config/autostart/com.pindrel.desktop.desktop: Is a directory"},
        {"a folder where the entry goes",
         [](const fs::path& root) { fs::create_directories(user_entry(root)); }, Op::disable,
         "cannot remove <root>/config/autostart/com.pindrel.desktop.desktop: Is a directory"},
        {"a folder where the entry goes",
         [](const fs::path& root) { fs::create_directories(user_entry(root)); }, Op::is_enabled,
         "<root>/config/autostart/com.pindrel.desktop.desktop is not a regular file"},
        {"a read-only config folder",
         [](const fs::path& root) {
             // The folder is made before its write bit goes, so what fails is creating autostart
             // inside it.
             fs::create_directories(root / "config");
             fs::permissions(root / "config", fs::perms(0555));
         },
         Op::enable, "cannot create the folder <root>/config/autostart: Permission denied"},
        {"a read-only autostart folder",
         [](const fs::path& root) {
             // Only the folder loses its write bit; the entry keeps its own. Adding or replacing a
             // name in a folder needs write permission on that folder.
             write_text(user_entry(root), enabled_entry);
             fs::permissions(user_entry(root).parent_path(), fs::perms(0555));
         },
         Op::enable,
         "cannot write <root>/config/autostart/com.pindrel.desktop.desktop: Permission denied"},
        {"a read-only autostart folder",
         [](const fs::path& root) {
             // Removing a file changes its folder, so the folder's mode decides and not the
             // file's.
             write_text(user_entry(root), enabled_entry);
             fs::permissions(user_entry(root).parent_path(), fs::perms(0555));
         },
         Op::disable,
         "cannot remove <root>/config/autostart/com.pindrel.desktop.desktop: Permission denied"},
        {"an empty read-only autostart folder",
         [](const fs::path& root) {
             // With no entry to remove, the missing write permission must not turn into an error.
             fs::create_directories(root / "config" / "autostart");
             fs::permissions(root / "config" / "autostart", fs::perms(0555));
         },
         Op::disable, "ok"},
        {"an unreadable entry",
         [](const fs::path& root) {
             // An entry that exists but cannot be read is reported, not taken for a missing one.
             write_text(user_entry(root), enabled_entry);
             fs::permissions(user_entry(root), fs::perms(0));
         },
         Op::is_enabled,
         "cannot open <root>/config/autostart/com.pindrel.desktop.desktop: Permission denied"},
        {"an unreadable system entry",
         [](const fs::path& root) {
             // Disable depends on what the system entries say, since that decides between removing
             // and hiding, so one it cannot read is an error.
             write_text(root / "xdg1" / "autostart" / entry_name, enabled_entry);
             fs::permissions(root / "xdg1" / "autostart" / entry_name, fs::perms(0));
         },
         Op::disable,
         "cannot open <root>/xdg1/autostart/com.pindrel.desktop.desktop: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string root = folder.path().string();
        // Has to run before `outcome_as_user`, which hands over only what exists at that moment.
        c.prepare(folder.path());
        std::string expected = c.expected;
        // The 6 is the length of "<root>". Answers without it, such as "ok", stay as they are.
        if (auto at = expected.find("<root>"); at != std::string::npos)
            expected.replace(at, 6, root);
        EXPECT_EQ(outcome_as_user(c.op, folder.path()), expected);
    }
}
