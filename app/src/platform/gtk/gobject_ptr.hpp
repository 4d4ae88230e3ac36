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
