/*
 * Sends notices to the desktop's notification server and leads its replies and signals back to the
 * click handlers. show() and withdraw() only post to the main loop; there enqueue() sends a notice
 * at once or holds it until the server has said whether it reads markup. As Notify is answered
 * later, a tagged notice may pass from m_waiting through m_unanswered to m_shown, and
 * withdraw_now() searches them in that order. When the server goes, its ids are dropped, and a new
 * one is asked again. Callbacks hold weak pointers, so the notifier may go while calls are under
 * way.
 */
#include "platform/gtk/fdo_notifier.hpp"

#include <utility>

#include "platform/gtk/dbus_export.hpp"
#include "platform/guarded.hpp"
#include "platform/notice_text.hpp"

namespace pindrel::platform::gtk {
namespace {

// Used both as the bus name and as the interface name, which is why calls pass it twice.
constexpr char service[] = "org.freedesktop.Notifications";
constexpr char path[] = "/org/freedesktop/Notifications";
// Notices shown while the server's capabilities are asked for; only a server that does not
// answer lets more pile up, and then the newest matter most.
constexpr std::size_t max_waiting = 32;

GVariant* image_data(GdkPixbuf* pixbuf) {
    const gsize length = static_cast<gsize>(gdk_pixbuf_get_rowstride(pixbuf)) *
                         static_cast<gsize>(gdk_pixbuf_get_height(pixbuf));
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf), length, 1);
    // The row stride goes along because rows may be padded: a 5 pixel row with 3 channels has 15
    // bytes of pixels but may take up 16, and a reader has to step by the latter.
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                         gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_has_alpha(pixbuf),
                         gdk_pixbuf_get_bits_per_sample(pixbuf), gdk_pixbuf_get_n_channels(pixbuf),
                         bytes);
}

// User data for GDBus callbacks that may run after the notifier is gone.
gpointer weak(const std::shared_ptr<FdoNotifier>& notifier) {
    // Each registration needs its own copy, as each one frees its data through forget().
    return new std::weak_ptr<FdoNotifier>(notifier);
}
// Leaves the data in place, since the same pointer comes back with every signal. The result is
// null once the notifier is gone.
std::shared_ptr<FdoNotifier> lock(gpointer data) {
    return static_cast<std::weak_ptr<FdoNotifier>*>(data)->lock();
}
void forget(gpointer data) {
    delete static_cast<std::weak_ptr<FdoNotifier>*>(data);
}

}  // namespace

std::shared_ptr<FdoNotifier> FdoNotifier::create(std::string app_name, std::string desktop_entry,
                                                 GdkPixbuf* icon) {
    // The object has to be owned by a shared pointer, as show() and others call weak_from_this()
    // to reach it from the main loop.
    std::shared_ptr<FdoNotifier> self(new FdoNotifier);
    self->m_app_name = std::move(app_name);
    self->m_desktop_entry = std::move(desktop_entry);
    // The extra reference is the notifier's own; the caller keeps its one.
    if (icon) self->m_icon = GObjectPtr<GdkPixbuf>::adopt(GDK_PIXBUF(g_object_ref(icon)));
    GErrorPtr error;
    self->m_bus = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // Without a session bus the notifier is still returned. The null m_bus then makes show() fail
    // and withdraw() do nothing.
    if (!self->m_bus) return self;
    // No signal name is given, so all signals of the interface arrive and on_signal() sorts them.
    // The data is weak because a shared pointer here would keep the notifier alive, and the
    // destructor that ends the subscription would never run.
    self->m_subscription = g_dbus_connection_signal_subscribe(
        self->m_bus.get(), service, service, nullptr, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, weak(self), forget);
    // A server that replaces another may read markup where the old one did not, or the reverse.
    self->m_watch =
        g_bus_watch_name_on_connection(self->m_bus.get(), service, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_owner, on_no_owner, weak(self), forget);
    return self;
}

FdoNotifier::~FdoNotifier() {
    // Zero means never registered, as when there was no bus. Ending the watch and the subscription
    // also lets GDBus release their weak pointers through forget().
    if (m_watch) g_bus_unwatch_name(m_watch);
    if (m_bus && m_subscription) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

Result<void> FdoNotifier::show(const Notice& notice) {
    // The one failure reported to the caller. Success means that the notice was queued, not that
    // it was shown.
    if (!m_bus) return fail("no session bus for notifications");
    struct Call {
        std::weak_ptr<FdoNotifier> notifier;
        Notice notice;
    };
    // Whatever a page or the workspace wrote, the server gets short, well-formed plain text.
    Notice plain{plain_notice_text(notice.title, max_notice_title),
                 plain_notice_text(notice.body, max_notice_body), notice.on_click, notice.tag};
    // Queued for the main thread whichever thread asks.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded("a notice", [&] {
                auto* call = static_cast<Call*>(data);
                // Moving the notice out is fine, as the callback runs once; the emptied Call is
                // deleted by the last argument.
                if (auto self = call->notifier.lock()) self->enqueue(std::move(call->notice));
            });
            return G_SOURCE_REMOVE;
        },
        new Call{weak_from_this(), std::move(plain)},
        [](gpointer data) { delete static_cast<Call*>(data); });
    return {};
}

void FdoNotifier::withdraw(std::uint64_t tag) {
    // Tag 0 marks an untagged notice. Let through, it would match every untagged notice in
    // m_waiting and drop them all.
    if (!m_bus || tag == 0) return;
    struct Call {
        std::weak_ptr<FdoNotifier> notifier;
        std::uint64_t tag;
    };
    // After the show() calls made before it, on the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded("withdrawing a notice", [&] {
                auto* call = static_cast<Call*>(data);
                if (auto self = call->notifier.lock()) self->withdraw_now(call->tag);
            });
            return G_SOURCE_REMOVE;
        },
        new Call{weak_from_this(), tag}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void FdoNotifier::withdraw_now(std::uint64_t tag) {
    // Not sent yet: it never will be.
    std::erase_if(m_waiting, [&](const Notice& waiting) { return waiting.tag == tag; });
    if (auto unanswered = m_unanswered.find(tag); unanswered != m_unanswered.end()) {
        // The server's id is not known yet, so there is nothing to close. The reply handler in
        // send() reads this flag and closes the notice then.
        unanswered->second = true;  // closed when its id comes
        return;
    }
    auto shown = m_shown.find(tag);
    if (shown == m_shown.end()) return;
    const guint32 id = shown->second;
    // Forgotten before the server confirms, so a second withdraw() of the same tag finds nothing
    // to close.
    m_shown.erase(shown);
    close_on_server(id);
}

// The handler and token go first, so that a click already on its way finds no handler. The inner
// block releases the mutex before the bus call, which has no callback: its result is dropped.
void FdoNotifier::close_on_server(guint32 id) {
    {
        std::lock_guard lock(m_mutex);
        m_click_handlers.erase(id);
        m_activation_tokens.erase(id);
    }
    g_dbus_connection_call(m_bus.get(), service, path, service, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

// A notice waits for the server's capabilities, so that a body is never sent unescaped to a
// server that reads markup.
void FdoNotifier::enqueue(Notice notice) {
    if (m_capabilities == Capabilities::known) {
        send(notice);
        return;
    }
    // At 32 waiting notices the oldest makes room, so a 33rd leaves the count at 32.
    if (m_waiting.size() >= max_waiting) m_waiting.pop_front();
    m_waiting.push_back(std::move(notice));
    // Asking also starts a server that the bus starts on demand.
    if (m_capabilities == Capabilities::unknown) ask_capabilities();
}

// May be called in any state, also while an earlier question is open. The new number makes that
// one obsolete: if question 1 is open when a new server appears, 2 is asked, the answer to 1 is
// ignored and the waiting notices stay until 2 is answered.
void FdoNotifier::ask_capabilities() {
    m_capabilities = Capabilities::asking;
    struct Question {
        std::weak_ptr<FdoNotifier> notifier;
        std::uint64_t number;
    };
    g_dbus_connection_call(
        m_bus.get(), service, path, service, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The callback runs once per call, so it owns the Question and frees it even when the
            // notifier is gone.
            std::unique_ptr<Question> question(static_cast<Question*>(data));
            GErrorPtr error;
            // Null on any error, including a reply that is not of the type asked for; answered()
            // takes that as no answer.
            const VariantPtr reply = VariantPtr::adopt(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            guarded("the notification server's capabilities", [&] {
                if (auto self = question->notifier.lock())
                    self->answered(question->number, reply.get());
            });
        },
        new Question{weak_from_this(), ++m_question});
}

void FdoNotifier::answered(std::uint64_t question, GVariant* reply) {
    if (question != m_question) return;  // asked again since: only the latest answer counts
    if (reply) {
        GVariantIter* capabilities = nullptr;
        const char* capability = nullptr;
        // Reset before the scan, as the previous server or a failed question may have left it
        // true.
        m_body_markup = false;
        g_variant_get(reply, "(as)", &capabilities);
        while (g_variant_iter_loop(capabilities, "&s", &capability))
            if (g_strcmp0(capability, "body-markup") == 0) m_body_markup = true;
        g_variant_iter_free(capabilities);
        m_capabilities = Capabilities::known;
    } else {
        // No answer: the waiting notices go out escaped, which is safe with any server, and
        // the next notice asks again.
        m_body_markup = true;
        m_capabilities = Capabilities::unknown;
    }
    // The state and the markup flag are settled by now, and send() relies on the flag. The
    // exchange empties m_waiting before the first send, and the notices go out in the order they
    // were shown.
    for (const Notice& notice : std::exchange(m_waiting, {})) send(notice);
}

// Runs for the first server as well as for one that replaces another. It asks even if an answer is
// already known, so notices shown meanwhile wait for the new server's answer.
void FdoNotifier::on_owner(GDBusConnection*, const char*, const char*, gpointer data) {
    guarded("a new notification server", [&] {
        if (auto self = lock(data)) self->ask_capabilities();
    });
}

void FdoNotifier::on_no_owner(GDBusConnection*, const char*, gpointer data) {
    // A question in flight still answers (with an error) and sends what waits.
    guarded("the notification server's end", [&] {
        auto self = lock(data);
        if (!self) return;
        // The asking state is left alone: turned to unknown, it would make the next notice ask a
        // second time.
        if (self->m_capabilities == Capabilities::known)
            self->m_capabilities = Capabilities::unknown;
        // The next server counts its ids from the start again: an old id would name another
        // program's notice, and a click on it would be taken for one on ours.
        self->m_shown.clear();
        // m_shown belongs to the main thread alone and needs no lock; the two maps below are
        // guarded by the mutex. m_unanswered is not cleared, because each open call still ends in
        // a reply or an error that removes its entry.
        std::lock_guard handlers(self->m_mutex);
        self->m_click_handlers.clear();
        self->m_activation_tokens.clear();
    });
}

void FdoNotifier::send(const Notice& notice) {
    // Just the body depends on the flag; the title is sent as it is.
    const std::string body = m_body_markup ? escape_notice_markup(notice.body) : notice.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions come in pairs of key and label, and on_signal() looks for this same "default" key.
    // Without a handler the list stays empty.
    if (notice.on_click) {
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", std::string(notice_click_label).c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(m_desktop_entry.c_str()));
    if (m_icon) g_variant_builder_add(&hints, "{sv}", "image-data", image_data(m_icon.get()));

    struct Sent {
        std::weak_ptr<FdoNotifier> notifier;
        std::function<void(const std::string&)> on_click;
        std::uint64_t tag;
    };
    // Entered before the call goes out, so that a withdrawal made before the reply finds the tag.
    // False means not withdrawn.
    if (notice.tag) m_unanswered.emplace(notice.tag, false);
    // The 0 replaces no earlier notice and the -1 leaves the display time to the server. The
    // builders are passed by address for "as" and "a{sv}", which ends and empties them.
    g_dbus_connection_call(
        m_bus.get(), service, path, service, "Notify",
        g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, "", notice.title.c_str(),
                      body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
            GErrorPtr error;
            const VariantPtr reply = VariantPtr::adopt(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            guint32 id = 0;
            if (reply) g_variant_get(reply.get(), "(u)", &id);
            guarded("a shown notice", [&] {
                auto self = sent->notifier.lock();
                if (!self) return;
                bool withdrawn = false;
                // Done before the check for an error, so that a failed notice does not leave its
                // tag in m_unanswered, where a later withdrawal would only set a flag that nobody
                // reads.
                if (sent->tag) {
                    withdrawn = self->m_unanswered[sent->tag];
                    self->m_unanswered.erase(sent->tag);
                }
                if (!reply) return;  // the service's errors are not reported
                if (withdrawn) {
                    self->close_on_server(id);
                    return;
                }
                // Kept even without a click handler, as withdraw_now() needs the id to close the
                // notice.
                if (sent->tag) self->m_shown[sent->tag] = id;
                if (!sent->on_click) return;
                std::lock_guard lock(self->m_mutex);
                self->m_click_handlers[id] = std::move(sent->on_click);
            });
        },
        new Sent{weak_from_this(), notice.on_click, notice.tag});
}

// Handles three signals. A token is stored for later, while a click and a closing share the end of
// the function, where the handler is taken out of the map. Signals about other programs' notices
// may arrive too; their ids have no handler here and are passed over.
void FdoNotifier::on_signal(GDBusConnection*, const char*, const char*, const char*,
                            const char* signal, GVariant* parameters, gpointer data) {
    guarded("a notification server signal", [&] {
        auto self = lock(data);
        if (!self) return;
        guint32 id = 0;
        std::function<void(const std::string&)> handler;
        std::string token;
        // The type is tested first because nothing checks a signal's contents against a
        // description, and g_variant_get() needs a matching format.
        if (g_strcmp0(signal, "ActivationToken") == 0 &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const char* given = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &given);
            std::lock_guard lock(self->m_mutex);
            // Kept only for notices with a handler, or the map would fill with tokens that nobody
            // collects. The string is copied, as `given` points into the parameters.
            if (self->m_click_handlers.contains(id)) self->m_activation_tokens[id] = given;
            return;
        }
        if (g_strcmp0(signal, "ActionInvoked") == 0 &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const char* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (g_strcmp0(action, "default") != 0) return;
        } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &id, nullptr);
            // A closed notice must not be closed again by a later withdraw(). The map is keyed by
            // tag, so the id has to be searched for among the values.
            std::erase_if(self->m_shown, [&](const auto& shown) { return shown.second == id; });
        } else {
            return;
        }
        {
            std::lock_guard lock(self->m_mutex);
            auto it = self->m_click_handlers.find(id);
            if (it == self->m_click_handlers.end()) return;
            // Only a click takes the handler; a closing just erases it. If notice 7 is clicked and
            // then closed, the click empties its slot and the closing returns at the test above,
            // so the handler runs at most once.
            if (g_strcmp0(signal, "ActionInvoked") == 0) handler = std::move(it->second);
            self->m_click_handlers.erase(it);
            if (auto given = self->m_activation_tokens.find(id);
                given != self->m_activation_tokens.end()) {
                token = std::move(given->second);
                self->m_activation_tokens.erase(given);
            }
        }
        // Called after the mutex is released, so a slow handler, or one that uses the notifier
        // again, does not hold it. The token is empty if the server sent none before the click.
        if (handler) handler(token);
    });
}

}  // namespace pindrel::platform::gtk
