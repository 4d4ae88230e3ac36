#pragma once

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/guarded.hpp"

namespace pindrel::platform::gtk {

// Owns one reference to a GVariant; a floating one is sunk.
class VariantPtr {
  public:
    VariantPtr() = default;
    // Takes over a value the caller owns: a new floating one (g_variant_new, a builder's end)
    // or a full reference handed back (get_child_value, lookup_value, a call's reply).
    static VariantPtr adopt(GVariant* value) {
        return VariantPtr(value ? g_variant_take_ref(value) : nullptr);
    }
    ~VariantPtr() { reset(); }
    VariantPtr(const VariantPtr&) = delete;
    VariantPtr& operator=(const VariantPtr&) = delete;
    VariantPtr(VariantPtr&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    VariantPtr& operator=(VariantPtr&& other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    void reset() {
        if (auto* value = std::exchange(m_value, nullptr)) g_variant_unref(value);
    }
    GVariant* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }

  private:
    explicit VariantPtr(GVariant* value) : m_value(value) {}
    GVariant* m_value = nullptr;
};

// A bus name owned or watched (an id of g_bus_own_name or g_bus_watch_name), given up when
// this goes.
template <void (*Release)(guint)>
class BusId {
  public:
    BusId() = default;
    explicit BusId(guint id) : m_id(id) {}
    ~BusId() {
        if (m_id) Release(m_id);
    }
    BusId(const BusId&) = delete;
    BusId& operator=(const BusId&) = delete;
    BusId(BusId&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
    BusId& operator=(BusId&& other) noexcept {
        std::swap(m_id, other.m_id);
        return *this;
    }

  private:
    guint m_id = 0;
};
using OwnedName = BusId<g_bus_unown_name>;
using NameWatch = BusId<g_bus_unwatch_name>;

// Something registered on a connection under an id (an exported object, a signal
// subscription), given up when this goes.
template <void (*Release)(GDBusConnection*, guint)>
class ConnectionId {
  public:
    ConnectionId() = default;
    ConnectionId(GObjectPtr<GDBusConnection> bus, guint id) : m_bus(std::move(bus)), m_id(id) {}
    ~ConnectionId() {
        if (m_id) Release(m_bus.get(), m_id);
    }
    ConnectionId(const ConnectionId&) = delete;
    ConnectionId& operator=(const ConnectionId&) = delete;
    ConnectionId(ConnectionId&& other) noexcept
        : m_bus(std::move(other.m_bus)), m_id(std::exchange(other.m_id, 0)) {}
    ConnectionId& operator=(ConnectionId&& other) noexcept {
        std::swap(m_bus, other.m_bus);
        std::swap(m_id, other.m_id);
        return *this;
    }

  private:
    GObjectPtr<GDBusConnection> m_bus;
    guint m_id = 0;
};

inline void unregister_object(GDBusConnection* bus, guint id) {
    g_dbus_connection_unregister_object(bus, id);
}
using ExportedObject = ConnectionId<unregister_object>;
using SignalSubscription = ConnectionId<g_dbus_connection_signal_unsubscribe>;

// The answer to one method call, given at most once.
class MethodReply {
  public:
    explicit MethodReply(GDBusMethodInvocation* invocation) : m_invocation(invocation) {}
    // `value` is the tuple of out arguments, or null for none.
    void value(GVariant* value) {
        if (auto* invocation = std::exchange(m_invocation, nullptr))
            g_dbus_method_invocation_return_value(invocation, value);
    }
    void error(const char* name, const char* message) {
        if (auto* invocation = std::exchange(m_invocation, nullptr))
            g_dbus_method_invocation_return_dbus_error(invocation, name, message);
    }
    bool sent() const { return m_invocation == nullptr; }

  private:
    GDBusMethodInvocation* m_invocation;
};

// A method call's body, run through guarded(): a caller whose call threw, or was never
// answered, gets an error rather than waiting for its time-out.
template <class Body>
void guarded_method(const char* where, GDBusMethodInvocation* invocation, Body&& body) noexcept {
    MethodReply reply(invocation);
    guarded(where, [&] { std::forward<Body>(body)(reply); });
    reply.error("org.freedesktop.DBus.Error.Failed", where);
}

// User data for a GLib callback that may run after the object it serves is gone; pass
// `forget_weak<T>` as its destroy function.
template <class T>
gpointer weak_data(const std::shared_ptr<T>& object) {
    return new std::weak_ptr<T>(object);
}
template <class T>
std::shared_ptr<T> lock_weak(gpointer data) {
    return static_cast<std::weak_ptr<T>*>(data)->lock();
}
template <class T>
void forget_weak(gpointer data) {
    delete static_cast<std::weak_ptr<T>*>(data);
}

}  // namespace pindrel::platform::gtk
