#pragma once

#include <glib-object.h>

#include <utility>

namespace pindrel::platform::gtk {

// Owns one reference to a GObject.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own, sinking a floating one.
    static GObjectPtr share(T* object) {
        if (object) g_object_ref_sink(object);
        return GObjectPtr(object);
    }
    ~GObjectPtr() { reset(); }
    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
        if (m_object) g_object_ref(m_object);
    }
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}

    void reset() {
        if (auto* object = std::exchange(m_object, nullptr)) g_object_unref(object);
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

  private:
    explicit GObjectPtr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

// Owns a GMainLoop.
class MainLoopPtr {
  public:
    MainLoopPtr() = default;
    static MainLoopPtr create() {
        MainLoopPtr loop;
        loop.m_loop = g_main_loop_new(nullptr, FALSE);
        return loop;
    }
    ~MainLoopPtr() {
        if (m_loop) g_main_loop_unref(m_loop);
    }
    MainLoopPtr(MainLoopPtr&& other) noexcept : m_loop(std::exchange(other.m_loop, nullptr)) {}
    MainLoopPtr& operator=(MainLoopPtr&& other) noexcept {
        std::swap(m_loop, other.m_loop);
        return *this;
    }
    GMainLoop* get() const { return m_loop; }
    explicit operator bool() const { return m_loop != nullptr; }

  private:
    GMainLoop* m_loop = nullptr;
};

// A source attached to the main context (a Unix signal, a timeout), removed when this goes.
class SourceId {
  public:
    SourceId() = default;
    explicit SourceId(guint id) : m_id(id) {}
    ~SourceId() { reset(); }
    SourceId(SourceId&& other) noexcept : m_id(std::exchange(other.m_id, 0u)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        std::swap(m_id, other.m_id);
        return *this;
    }
    void reset() {
        if (m_id) g_source_remove(std::exchange(m_id, 0u));
    }
    // The source removes itself (its callback answers G_SOURCE_REMOVE): only the id goes.
    void forget() { m_id = 0; }
    explicit operator bool() const { return m_id != 0; }

  private:
    guint m_id = 0;
};

// A signal handler that is disconnected when this goes, if its instance is still alive.
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong handler) { assign(instance, handler); }
    ~SignalConnection() { reset(); }
    void assign(gpointer instance, gulong handler) {
        reset();
        g_weak_ref_init(&m_instance, instance);
        m_handler = handler;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    void reset() {
        if (!m_handler) return;
        if (gpointer instance = g_weak_ref_get(&m_instance)) {
            g_signal_handler_disconnect(instance, m_handler);
            g_object_unref(instance);
        }
        g_weak_ref_clear(&m_instance);
        m_handler = 0;
    }

  private:
    GWeakRef m_instance{};
    gulong m_handler = 0;
};

// Owns a GError.
class GErrorPtr {
  public:
    GErrorPtr() = default;
    ~GErrorPtr() {
        if (m_error) g_error_free(m_error);
    }
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    GError** out() { return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }

  private:
    GError* m_error = nullptr;
};

}  // namespace pindrel::platform::gtk
