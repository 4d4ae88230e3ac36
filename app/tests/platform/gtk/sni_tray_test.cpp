// The real tray on a private session bus, driven from a second connection as a host drives it:
// the same clicks choose the same entries as on the in-memory tray.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/gtk/dbus_export.hpp"
#include "platform/gtk/sni_tray.hpp"
#include "tray_cases.hpp"

using namespace pindrel;
using platform::TrayMenuEntry;
using platform::gtk::GErrorPtr;
using platform::gtk::GObjectPtr;
using platform::gtk::SniTray;
using platform::gtk::VariantPtr;

namespace {

constexpr char menu_interface[] = "com.canonical.dbusmenu";

// Runs the main loop until `done` holds or five seconds have passed; answers `done()`.
template <class Done>
bool run_until(Done done) {
    // The iteration below does not block, so the deadline is looked at again even when no event
    // arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    // Asked once more, so a condition met by the last iteration still counts. This also means done
    // may be called many times and must bear it.
    return done();
}

// On success error is empty; on failure value is null.
struct Answer {
    VariantPtr value;
    std::string error;  // the D-Bus error's name
};

// A connection of its own to the session bus, as another program has.
GObjectPtr<GDBusConnection> other_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // g_bus_get_sync would hand back the connection shared by the whole process. The message bus
    // flag makes the new connection say hello to the bus, which gives it a unique name of its own.
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    g_free(address);
    return bus;
}

// A tray host: a connection of its own to the session bus, talking to the tray's connection.
class Host {
  public:
    Host() {
        GErrorPtr error;
        // The process-wide shared connection, kept for its unique name, to which call sends its
        // requests.
        m_tray_bus = GObjectPtr<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        m_bus = other_connection();
        // No sender is named, so a signal from any connection matches. The subscription holds this
        // as a plain pointer, so a Host must stay at its address until the destructor
        // unsubscribes.
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), nullptr, menu_interface, "ItemsPropertiesUpdated", "/MenuBar", nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_updated, this, nullptr);
    }
    ~Host() {
        if (m_bus) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    }
    bool connected() const { return m_tray_bus && m_bus; }

    // Calls a method of the tray and runs the main loop until the answer is in.
    Answer call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        // Lives on the stack while the callback holds a pointer to it, which is sound because call
        // does not return before done is set.
        struct Pending {
            bool done = false;
            Answer answer;
        } pending;
        // The tray answers from the main loop of this same thread. A synchronous call would block
        // that loop and wait for an answer that could not be given, so the call is asynchronous
        // and the loop below keeps turning.
        g_dbus_connection_call(
            m_bus.get(), g_dbus_connection_get_unique_name(m_tray_bus.get()), path, interface,
            method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* answered = static_cast<Pending*>(data);
                GErrorPtr error;
                answered->answer.value = VariantPtr::adopt(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (error) {
                    // An error raised on this side may have no D-Bus name; its message then stands
                    // in, so that the failure is not taken for a success.
                    gchar* name = g_dbus_error_get_remote_error(error.get());
                    answered->answer.error = name ? name : error.get()->message;
                    g_free(name);
                }
                answered->done = true;
            },
            &pending);
        // The call's own time-out ends the wait at the latest.
        while (!pending.done) g_main_context_iteration(nullptr, TRUE);
        // A member of a local is not moved on return by itself, hence the explicit move.
        return std::move(pending.answer);
    }
    Answer menu(const char* method, GVariant* parameters) {
        return call("/MenuBar", menu_interface, method, parameters);
    }

    // An item of the menu as the host shows it.
    struct Shown {
        // The number by which Event and EventGroup address the item.
        int number;
        TrayMenuEntry entry;
    };
    std::vector<Shown> layout() {
        std::vector<Shown> shown;
        // Asks for the children of item 0, the root, to full depth and with no filter on
        // properties.
        const Answer answer =
            menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!answer.value) return shown;
        // The answer's second member is the root item, and the root's third member is the array of
        // its children. Each child comes boxed in a variant and has to be unboxed before its
        // number and properties can be read.
        const VariantPtr root = VariantPtr::adopt(g_variant_get_child_value(answer.value.get(), 1));
        const VariantPtr children = VariantPtr::adopt(g_variant_get_child_value(root.get(), 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            const VariantPtr boxed =
                VariantPtr::adopt(g_variant_get_child_value(children.get(), i));
            const VariantPtr child = VariantPtr::adopt(g_variant_get_variant(boxed.get()));
            gint32 number = 0;
            g_variant_get_child(child.get(), 0, "i", &number);
            const VariantPtr props = VariantPtr::adopt(g_variant_get_child_value(child.get(), 1));
            shown.push_back({number, entry(props.get())});
        }
        return shown;
    }

    // The last properties each item was said to have by ItemsPropertiesUpdated.
    std::map<int, TrayMenuEntry> updated;

  private:
    // A property that is absent leaves its variable untouched, so the starting values are the
    // defaults: no text, enabled, not a separator. The looked-up strings point into props and are
    // used while it is still held.
    static TrayMenuEntry entry(GVariant* props) {
        TrayMenuEntry entry;
        const char* text = nullptr;
        const char* type = nullptr;
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "label", "&s", &text)) entry.text = text;
        if (g_variant_lookup(props, "type", "&s", &type))
            entry.separator = g_strcmp0(type, "separator") == 0;
        g_variant_lookup(props, "enabled", "b", &enabled);
        entry.enabled = enabled;
        return entry;
    }
    // Runs from within the main loop, so updated changes only while run_until or call is turning
    // it.
    static void on_updated(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer data) {
        auto* host = static_cast<Host*>(data);
        GVariantIter* items = nullptr;
        GVariant* props = nullptr;
        gint32 number = 0;
        // The second array, of removed properties, is skipped by passing null.
        g_variant_get(parameters, "(a(ia{sv})a(ias))", &items, nullptr);
        // With "@a{sv}" each turn yields a new reference to props, which has to be released before
        // the next. A later update of the same number replaces the earlier one.
        while (g_variant_iter_next(items, "(i@a{sv})", &number, &props)) {
            host->updated[number] = entry(props);
            g_variant_unref(props);
        }
        g_variant_iter_free(items);
    }

    GObjectPtr<GDBusConnection> m_tray_bus, m_bus;
    guint m_subscription = 0;
};

// What a host shows of an entry: no id, and of a separator no more than that it is one.
using Look = std::tuple<std::string, bool, bool>;
// Lets entries from the two sides be compared: ids are left out because a host is not sent them.
// The enabled flag is compared for separators too.
Look look(const TrayMenuEntry& e) {
    return {e.separator ? "" : e.text, e.enabled, e.separator};
}
std::vector<Look> looks(const std::vector<TrayMenuEntry>& menu) {
    std::vector<Look> result;
    for (const auto& e : menu) result.push_back(look(e));
    return result;
}
std::vector<Look> looks(const std::vector<Host::Shown>& shown) {
    std::vector<Look> result;
    for (const auto& s : shown) result.push_back(look(s.entry));
    return result;
}

// Its callbacks capture this, so a Recorder has to be declared before the tray that reports to it
// and must not move while that tray lives.
struct Recorder {
    std::vector<std::string> chosen;
    std::vector<platform::TrayIconEvent> icon;
    std::vector<bool> hosted_changes;
    platform::TraySpec spec(std::vector<TrayMenuEntry> menu) {
        return {.id = "cases",
                .tooltip = "Cases",
                .menu = std::move(menu),
                .on_menu = [this](const std::string& id) { chosen.push_back(id); },
                .on_icon = [this](const platform::TrayIconEvent& e) { icon.push_back(e); },
                .on_hosted = [this](bool hosted) { hosted_changes.push_back(hosted); }};
    }
    // A tray with the click cases' menu that reports to this recorder.
    auto tray() {
        return SniTray::create(spec(test_support::click_case_menu()), {},
                               "com.pindrel.test.desktop");
    }
};

}  // namespace

// Each case makes its own tray, applies the changes, checks the updates and the layout, then sends
// the same click twice: once through Event and once through EventGroup, which must agree.
TEST(SniTray, ClickCases) {
    Host host;
    ASSERT_TRUE(host.connected()) << "no session bus: run under dbus-run-session";
    for (const auto& c : test_support::tray_click_cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto tray = SniTray::create(recorder.spec(test_support::click_case_menu()), {},
                                    "com.pindrel.test.desktop");
        ASSERT_TRUE(tray) << tray.error().message;
        // The host serves all cases, and every tray numbers its items alike. An update left over
        // from the case before would satisfy the wait below.
        host.updated.clear();
        ASSERT_TRUE(test_support::make_changes(**tray, c.changes));

        // The host hears of every change and shows the menu as changed.
        const auto expected = test_support::changed_menu(c.changes);
        for (const auto& change : c.changes) {
            // The changed id must be in the expected menu; otherwise place would equal the menu's
            // size and expected[place] would lie past its end.
            const auto place = static_cast<std::size_t>(
                std::find_if(expected.begin(), expected.end(),
                             [&](const TrayMenuEntry& e) { return e.id == change.id; }) -
                expected.begin());
            // Items are numbered by position from 1, as 0 is the root: the entry at place 2 has
            // number 3.
            const int number = static_cast<int>(place) + 1;
            // Checking contains first keeps the subscript from inserting an empty entry. The
            // content is compared as well, because an earlier update for the same item may arrive
            // first.
            EXPECT_TRUE(run_until([&] {
                return host.updated.contains(number) &&
                       look(host.updated[number]) == look(expected[place]);
            })) << "no update for "
                << change.id;
        }
        const auto shown = host.layout();
        EXPECT_EQ(looks(shown), looks(expected));

        // A case without a place clicks an item that does not exist: with four items shown, number
        // 5.
        const gint32 number =
            c.place ? shown.at(*c.place).number : static_cast<gint32>(shown.size()) + 1;
        const std::vector<std::string> chosen =
            c.chosen ? std::vector{*c.chosen} : std::vector<std::string>{};
        // Only an unknown number is an error. A click on a known entry that chooses nothing must
        // still be answered without one.
        const std::string refused = c.place ? "" : "org.freedesktop.DBus.Error.InvalidArgs";

        // "@v" takes a value that is already a variant, hence the wrapping; the plain "v" used for
        // EventGroup below wraps the integer by itself.
        const Answer event =
            host.menu("Event", g_variant_new("(is@vu)", number, "clicked",
                                             g_variant_new_variant(g_variant_new_int32(0)), 0u));
        EXPECT_EQ(event.error, refused);
        EXPECT_EQ(recorder.chosen, chosen) << "Event";

        // Without this the choice made through Event would be counted again for EventGroup.
        recorder.chosen.clear();
        GVariantBuilder events;
        g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
        g_variant_builder_add(&events, "(isvu)", number, "clicked", g_variant_new_int32(0), 0u);
        // g_variant_new consumes the builder, so it needs no clearing afterwards.
        const Answer group = host.menu("EventGroup", g_variant_new("(a(isvu))", &events));
        // A group in which no item is known is refused as a whole, unlike the mixed group in the
        // next test.
        EXPECT_EQ(group.error, refused);
        EXPECT_EQ(recorder.chosen, chosen) << "EventGroup";
    }
}

TEST(SniTray, EventGroupChoosesEachKnownEntryAndNamesTheUnknown) {
    Host host;
    ASSERT_TRUE(host.connected());
    Recorder recorder;
    auto tray = recorder.tray();
    ASSERT_TRUE(tray);
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    // Out of menu order on purpose: 4 chooses "later" and 1 chooses "open", in the order sent.
    // Items 2 and 0 are known but choose nothing, so they appear neither among the choices nor
    // among the errors.
    for (gint32 number : {4, 99, 1, 2, 0})
        g_variant_builder_add(&events, "(isvu)", number, "clicked", g_variant_new_int32(0), 0u);
    // Item 1 can be chosen, so a second "open" would show that an event other than a click had
    // been obeyed.
    g_variant_builder_add(&events, "(isvu)", 1, "hovered", g_variant_new_int32(0), 0u);
    const Answer answer = host.menu("EventGroup", g_variant_new("(a(isvu))", &events));
    ASSERT_TRUE(answer.value) << answer.error;
    GVariantIter* errors = nullptr;
    // This form allocates the iterator, which is why it is freed after the loop.
    g_variant_get(answer.value.get(), "(ai)", &errors);
    std::vector<gint32> unknown;
    gint32 id = 0;
    while (g_variant_iter_next(errors, "i", &id)) unknown.push_back(id);
    g_variant_iter_free(errors);
    EXPECT_EQ(unknown, std::vector<gint32>{99});
    EXPECT_EQ(recorder.chosen, (std::vector<std::string>{"later", "open"}));
}

TEST(SniTray, ItemMethodsAreMouseClicksOnTheIcon) {
    using platform::MouseButton;
    const struct {
        const char* method;
        MouseButton button;
    } cases[] = {
        {"Activate", MouseButton::left},
        {"SecondaryActivate", MouseButton::middle},
        {"ContextMenu", MouseButton::right},
    };
    Host host;
    ASSERT_TRUE(host.connected());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // A new recorder and tray per method, so that exactly one icon event is expected each
        // time.
        Recorder recorder;
        auto tray = SniTray::create(recorder.spec(test_support::click_case_menu()), {},
                                    "com.pindrel.test.desktop");
        ASSERT_TRUE(tray);
        const Answer answer = host.call("/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                        c.method, g_variant_new("(ii)", 10, 10));
        EXPECT_EQ(answer.error, "");
        ASSERT_EQ(recorder.icon.size(), 1u);
        EXPECT_EQ(recorder.icon[0].kind, platform::TrayEventKind::click);
        EXPECT_EQ(recorder.icon[0].button, c.button);
        // A click on the icon, even the right button's, must not count as choosing a menu entry.
        EXPECT_TRUE(recorder.chosen.empty());
    }
}

namespace {

// A StatusNotifierWatcher on a connection of its own, with or without a host registered.
class Watcher {
  public:
    Watcher() : m_bus(other_connection()) {
        // Parsed once and kept for the life of the process, since several Watchers may share it.
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            R"(<node><interface name="org.kde.StatusNotifierWatcher">
                 <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
                 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
                 <signal name="StatusNotifierHostRegistered"/>
                 <signal name="StatusNotifierHostUnregistered"/>
               </interface></node>)",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
               GDBusMethodInvocation* invocation,
               gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
               gpointer data) -> GVariant* {
                // Read at the moment of asking, so the answer follows set_host. The interface has
                // a single property, so its name need not be checked.
                return g_variant_new_boolean(static_cast<Watcher*>(data)->m_host);
            },
            nullptr,
            {}};
        // The object is registered before the name is requested: a tray that sees the name appear
        // may call at once and must find something there.
        m_object =
            g_dbus_connection_register_object(m_bus.get(), "/StatusNotifierWatcher",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        m_name = g_bus_own_name_on_connection(m_bus.get(), "org.kde.StatusNotifierWatcher",
                                              G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                              nullptr, nullptr);
    }
    ~Watcher() {
        g_bus_unown_name(m_name);
        g_dbus_connection_unregister_object(m_bus.get(), m_object);
        // Sends what is still queued before the connection itself is let go.
        g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
    }
    // A host registers, or the last one goes.
    void set_host(bool host) {
        // Set before the signal goes out, so that a tray which reacts by reading the property gets
        // the new value.
        m_host = host;
        g_dbus_connection_emit_signal(
            m_bus.get(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
            nullptr);
    }

  private:
    GObjectPtr<GDBusConnection> m_bus;
    guint m_object = 0, m_name = 0;
    bool m_host = false;
};

}  // namespace

// Whether anything shows the icon follows the bus: no watcher, a watcher without a host, a host
// that registers and goes, a watcher that goes. Each change is told once.
TEST(SniTray, KnowsWhetherAHostShowsIt) {
    Recorder recorder;
    auto tray = recorder.tray();
    ASSERT_TRUE(tray);
    // The first report is awaited before a watcher exists, so the list is known to begin with a
    // single false.
    EXPECT_TRUE(run_until([&] { return !recorder.hosted_changes.empty(); })) << "no watcher";
    EXPECT_FALSE((*tray)->hosted());
    {
        Watcher watcher;
        // The tray registers with a watcher that appears, and asks it about hosts.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // The condition is time alone: the loop turns for 300 ms to give an unwanted report the
        // chance to arrive. Checking at once would prove nothing.
        run_until([&] { return std::chrono::steady_clock::now() > settled; });
        EXPECT_EQ(recorder.hosted_changes, std::vector<bool>{false}) << "a watcher, no host";
        watcher.set_host(true);
        EXPECT_TRUE(run_until([&] { return (*tray)->hosted(); }));
        watcher.set_host(false);
        EXPECT_TRUE(run_until([&] { return !(*tray)->hosted(); }));
        watcher.set_host(true);
        EXPECT_TRUE(run_until([&] { return (*tray)->hosted(); }));
    }
    // The watcher left with its host still registered, so this last false can come only from the
    // name vanishing.
    EXPECT_TRUE(run_until([&] { return !(*tray)->hosted(); })) << "the watcher went";
    // Comparing the whole list also catches repeats: the watcher without a host must have added no
    // second false.
    EXPECT_EQ(recorder.hosted_changes, (std::vector<bool>{false, true, false, true, false}));
}

// A host that provides an activation token before a click hands it to that click only.
TEST(SniTray, AnActivationTokenGoesWithTheNextClick) {
    Host host;
    ASSERT_TRUE(host.connected());
    Recorder recorder;
    auto tray = recorder.tray();
    ASSERT_TRUE(tray);
    const char* item = "/StatusNotifierItem";
    const char* interface = "org.kde.StatusNotifierItem";
    EXPECT_EQ(
        host.call(item, interface, "ProvideXdgActivationToken", g_variant_new("(s)", "token-1"))
            .error,
        "");
    // Two clicks after one token: the first must carry it and the second must find it gone.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(host.call(item, interface, "Activate", g_variant_new("(ii)", 0, 0)).error, "");
    ASSERT_EQ(recorder.icon.size(), 2u);
    EXPECT_EQ(recorder.icon[0].activation_token, "token-1");
    EXPECT_EQ(recorder.icon[1].activation_token, "");
}

// GTK takes its own options out of the arguments before GoogleTest reads the rest. Unlike
// gtk_init, gtk_init_check returns when there is no display instead of ending the program.
int main(int argc, char** argv) {
    // Only the item's own pop-up menu needs GTK; without a display it is not shown.
    gtk_init_check(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
