// The web view's menu and spelling, on real WebKit objects under a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/web_engine.hpp"
#include "platform/gtk/webkit_context_menu.hpp"
#include "test_folder.hpp"

using namespace pindrel::platform;
using namespace pindrel::platform::gtk;

namespace {

// An https address with both a query and a fragment. Of the links in the cases below it is the one
// that earns the download entry as well as the browser entry.
constexpr char web_link[] = "https://docs.example/guide?a=1#b";

// The engine's menu over a link in a page with history, as it builds it.
GObjectPtr<WebKitContextMenu> engine_menu() {
    // The menu comes back with a reference of its own, which adopt takes over instead of adding
    // another. The items come back floating and the append takes them, so only the menu has to be
    // released.
    auto menu = GObjectPtr<WebKitContextMenu>::adopt(webkit_context_menu_new());
    for (auto action : {
             WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
             WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
             WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
             WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // a separator
             WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
             WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
             WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
             WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
             WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
             WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
             WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
             WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
             WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
         }) {
        // NO_ACTION only marks a place in the list: it becomes a real separator item, which the
        // engine tells apart from entries with an action.
        webkit_context_menu_append(menu.get(),
                                   action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                       ? webkit_context_menu_item_new_separator()
                                       : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
}

// The menu as names: the engine's entries by their action, ours by their label, "-" between.
std::vector<std::string> entries(WebKitContextMenu* menu) {
    std::vector<std::string> names;
    // The list and its items still belong to the menu, so nothing is freed here and the names are
    // copied out as strings.
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        // Separators are sorted out first because the switch below has no case for them: they
        // would end up under a number in the default branch.
        if (webkit_context_menu_item_is_separator(item)) {
            names.emplace_back("-");
            continue;
        }
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
                names.emplace_back("back");
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
                names.emplace_back("forward");
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                names.emplace_back("reload");
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
                names.emplace_back("open link");
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
                names.emplace_back("download link");
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
                names.emplace_back("copy link");
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
                names.emplace_back("copy image");
                break;
            // An entry built on a GAction is named by that action's name. Ours therefore reads
            // "copy-link" with a hyphen while the engine's own reads "copy link", so an expected
            // list shows which of the two is in the menu.
            case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: {
                GAction* action = webkit_context_menu_item_get_gaction(item);
                names.emplace_back(action ? g_action_get_name(action) : "custom");
                break;
            }
            // A stock action without a case still leaves a trace, with its number. If trimming
            // left the new-window entry in, the comparison would fail on an "other" name instead
            // of passing over it.
            default:
                names.emplace_back("other " +
                                   std::to_string(static_cast<int>(
                                       webkit_context_menu_item_get_stock_action(item))));
        }
    }
    return names;
}

}  // namespace

TEST(ContextMenu, KeepsWhatMakesSenseHereAndAddsTheBrowser) {
    // Both actions take a string parameter and live for the whole test. Every case points at these
    // same two objects, so they have to outlive the loop.
    auto copy =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("copy-link", G_VARIANT_TYPE_STRING));
    auto open = GObjectPtr<GSimpleAction>::adopt(
        g_simple_action_new("open-in-browser", G_VARIANT_TYPE_STRING));
    auto facts = [&](bool back, bool forward, std::string_view link) {
        return gtk::ContextMenuFacts{back, forward, link, G_ACTION(copy.get()),
                                     G_ACTION(open.get())};
    };
    struct Case {
        const char* name;
        gtk::ContextMenuFacts facts;
        std::vector<std::string> expected;
    };
    // Each row starts from the same 13 entries. For the web link, both new-window entries, the
    // engine's copy link and the inspector with the separator before it go, which leaves 8; our
    // two come in where the copy entry was, which makes 10. The mail link differs only in losing
    // the download entry.
    const Case cases[] = {
        {"a web link, history both ways",
         facts(true, true, web_link),
         {"back", "forward", "reload", "-", "open link", "download link", "copy-link",
          "open-in-browser", "-", "copy image"}},
        // Back would reach the chooser; nothing forward.
        {"no history on the web",
         facts(false, false, web_link),
         {"reload", "-", "open link", "download link", "copy-link", "open-in-browser", "-",
          "copy image"}},
        {"a mail link",
         facts(true, true, "mailto:a@b.example"),
         {"back", "forward", "reload", "-", "open link", "copy-link", "open-in-browser", "-",
          "copy image"}},
        // A link the browser is not for: a local page, a script, a file. Its address can still
        // be copied; nothing is downloaded from it.
        {"a local page",
         facts(true, true, "pindrel://localhost/index.html"),
         {"back", "forward", "reload", "-", "open link", "copy-link", "-", "copy image"}},
        {"a script",
         facts(true, true, "javascript:alert(1)"),
         {"back", "forward", "reload", "-", "open link", "copy-link", "-", "copy image"}},
        {"a file",
         facts(true, true, "file:///etc/passwd"),
         {"back", "forward", "reload", "-", "open link", "copy-link", "-", "copy image"}},
    };
    for (const auto& c : cases) {
        // Trimming edits the menu in place, so each row needs a newly built one; a reused menu
        // would already lack entries and hold ours.
        auto menu = engine_menu();
        trim_context_menu(menu.get(), c.facts);
        EXPECT_EQ(entries(menu.get()), c.expected) << c.name;
    }
}

// The link they carry reaches the actions only from a shown menu: the end-to-end test clicks it.
TEST(ContextMenu, OurEntriesLabelsAndActions) {
    auto copy =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("copy-link", G_VARIANT_TYPE_STRING));
    auto open = GObjectPtr<GSimpleAction>::adopt(
        g_simple_action_new("open-in-browser", G_VARIANT_TYPE_STRING));
    auto menu = engine_menu();
    trim_context_menu(menu.get(),
                      {false, false, web_link, G_ACTION(copy.get()), G_ACTION(open.get())});
    std::vector<std::pair<GAction*, std::string>> ours;
    for (GList* node = webkit_context_menu_get_items(menu.get()); node; node = node->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(node->data);
        // Entries made from a GAction report the CUSTOM action. The engine's stock entries and the
        // separators report something else and are passed over.
        if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)
            continue;
        // The label is read through the entry's GtkAction, which is deprecated; the macros silence
        // the warning for this one statement only.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        ours.emplace_back(webkit_context_menu_item_get_gaction(item),
                          gtk_action_get_label(webkit_context_menu_item_get_action(item)));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // The pairs compare GAction pointers, not names, so the entries must carry the very objects
    // passed in, with the copy entry before the browser entry.
    const std::vector<std::pair<GAction*, std::string>> expected{
        {G_ACTION(copy.get()), "Copy link address"},
        {G_ACTION(open.get()), "Open link in browser"}};
    EXPECT_EQ(ours, expected);
}

TEST(Spelling, LanguagesComeFromTheLocaleNames) {
    // The function gets a bare pointer without a length, so each list must end in nullptr.
    struct Case {
        std::vector<const char*> names;
        std::vector<std::string> expected;
    };
    // Results keep the order of the input and hold each language once: of the five names in the
    // first row only de_DE and de come out. Three-letter languages such as ast pass. The sixth row
    // gathers shapes that give nothing: a single letter, a whole word, the wrong case on either
    // side, a doubled underscore and an empty name.
    const Case cases[] = {
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C", nullptr}, {"de_DE", "de"}},
        {{"pt_BR", "pt", "en_US", "en", "C", nullptr}, {"pt_BR", "pt", "en_US", "en"}},
        {{"sr_RS@latin", "sr_RS", "sr", nullptr}, {"sr_RS", "sr"}},
        {{"ast_ES", "ast", nullptr}, {"ast_ES", "ast"}},
        {{"C", "POSIX", nullptr}, {}},
        {{"x", "english", "EN_us", "en_us", "en__US", "", nullptr}, {}},
        {{"en", "en", nullptr}, {"en"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spelling_languages(c.names.data()), c.expected) << c.names.front();
    // A null list is allowed too and means no languages; it is not the same case as a list holding
    // only its terminator.
    EXPECT_TRUE(spelling_languages(nullptr).empty());
}

// A render node is what a GPU driver adds; the display's own nodes (card0) and the folders that
// name the devices otherwise are no GPU for an unprivileged renderer.
TEST(Painting, OnTheGpuOnlyWithARenderNode) {
    struct Case {
        std::vector<std::string> files;
        bool gpu;
    };
    const Case cases[] = {
        {{}, false},
        {{"card0", "by-path/pci-0000:00:02.0-card"}, false},
        {{"card0", "renderD128"}, true},
        {{"card1", "renderD129", "by-path/pci-0000:01:00.0-render"}, true},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each row fills a folder of its own. The files are plain
        // and empty, so a name such as renderD128 is enough to count; no real device is needed.
        pindrel::test_support::TestFolder dri;
        for (const auto& file : c.files) pindrel::test_support::write_text(dri.path() / file, "");
        EXPECT_EQ(gpu_render_node(dri.path()), c.gpu) << testing::PrintToString(c.files);
    }
    // A folder that does not exist is an ordinary answer of no GPU, not an error.
    EXPECT_FALSE(gpu_render_node("/nonexistent/dri"));
}

// A page's command name crosses as its first 256 characters, whole characters of any width; a
// short name is read up to its end and no further (each name below is its own heap block).
TEST(BridgeProtocol, ACommandNameCrossesAsItsFirstCharacters) {
    using bridge_protocol::command_name_start;
    // Counts pieces, not bytes: a piece may be one character of several bytes.
    const auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string name, expected;
    };
    // The limit counts code points. 300 times é is 600 bytes and is cut to 256 characters, 512
    // bytes; a limit in bytes would stop at 128 of them. In the emoji row 255 letters and one
    // emoji make 256 characters, 259 bytes; counted in UTF-16 units the first emoji would take
    // places 256 and 257 and no longer fit.
    const Case cases[] = {
        {"", ""},
        {"desktop_notify", "desktop_notify"},
        {repeat("x", 255), repeat("x", 255)},
        {repeat("x", 256), repeat("x", 256)},
        {repeat("x", 4096), repeat("x", 256)},
        {repeat("\u00e9", 300), repeat("\u00e9", 256)},
        {repeat("x", 255) + "\U0001F600\U0001F600", repeat("x", 255) + "\U0001F600"},
        {"set_setting\U0001F600", "set_setting\U0001F600"},
    };
    for (const auto& c : cases) {
        // The block has exactly the name's size and no terminator, so a memory checker can catch a
        // read one byte past the end. For the empty name, new char[0] still gives a valid pointer
        // and the copy moves nothing.
        const std::unique_ptr<char[]> exact(new char[c.name.size()]);
        std::memcpy(exact.get(), c.name.data(), c.name.size());
        EXPECT_EQ(command_name_start({exact.get(), c.name.size()}), c.expected) << c.name.size();
    }
}

// The engine checks with the dictionaries the system has (en_US here) and checks nothing for a
// locale it has none for, without an error.
TEST(Spelling, TheEngineUsesTheSystemsDictionaries) {
    static const std::vector<std::uint8_t> none;
    pindrel::platform::Context context;
    context.identity.identifier = "com.pindrel.desktop.test";
    struct Case {
        const char* language;
        std::vector<std::string> checked;
    };
    // xx_YY has the same shape as a real locale name such as de_DE, so what is tested is a missing
    // dictionary, not a malformed name.
    const Case cases[] = {
        {"en_US.UTF-8", {"en_US"}},
        {"xx_YY.UTF-8", {}},
    };
    // The variable is set before the engine of that row is created, and it keeps its last value in
    // the process after the test.
    for (const auto& c : cases) {
        ::setenv("LANGUAGE", c.language, 1);
        // A new engine for each row, since the language is taken from the environment. The loop
        // after the check runs pending events without blocking until none is ready; asking for the
        // languages before that would come too early.
        auto engine = WebEngine::create(context, "/nonexistent");
        ASSERT_TRUE(engine) << engine.error().message;
        // The dictionaries are read once the loop is idle.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // The engine may answer null instead of an empty array. Both leave this list empty, as the
        // xx_YY row expects. The strings belong to the web context and are copied.
        std::vector<std::string> checked;
        if (const gchar* const* languages =
                webkit_web_context_get_spell_checking_languages(engine->context()))
            for (; *languages; ++languages) checked.emplace_back(*languages);
        // Checking stays switched on even in the row without a dictionary; only the list of
        // languages is empty.
        EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(engine->context()));
        EXPECT_EQ(checked, c.checked) << c.language;
    }
}

int main(int argc, char** argv) {
    // GTK has to be initialised before any test creates a WebKit object. The checking variant
    // returns false without a display, where gtk_init would end the process itself, so the run
    // fails with a message and status 1.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Runs after GTK has taken its own options out of argv, and takes out those of GoogleTest in
    // turn.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
