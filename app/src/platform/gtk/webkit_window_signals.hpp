#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <type_traits>

#include "platform/gtk/webkit_window.hpp"
#include "platform/guarded.hpp"

// How the window's frame and its page adapter connect to GTK and WebKit signals.
namespace pindrel::platform::gtk::window_signals {

// Signal handlers hold a weak reference: a late signal after the C++ side is gone does nothing.
using WeakWindow = std::weak_ptr<WebKitWindow>;

inline void free_weak(gpointer data, GClosure*) {
    delete static_cast<WeakWindow*>(data);
}

inline void delete_weak(gpointer data) {
    delete static_cast<WeakWindow*>(data);
}

// Every signal handler runs through guarded(): an exception stops at the C boundary, is
// logged, and the signal gets the answer "not handled" (a page's call is then answered with the
// engine's error).
template <auto Handler>
struct Trampoline;
template <class R, class... Args, R (*Handler)(Args...)>
struct Trampoline<Handler> {
    static R call(Args... args) noexcept {
        if constexpr (std::is_void_v<R>) {
            guarded("a window signal handler", [&] { Handler(args...); });
        } else {
            return guarded("a window signal handler", R{}, [&] { return Handler(args...); });
        }
    }
};

template <auto Handler>
void connect(gpointer instance, const char* signal, const std::shared_ptr<WebKitWindow>& self) {
    g_signal_connect_data(instance, signal, G_CALLBACK(Trampoline<Handler>::call),
                          new WeakWindow(self), free_weak, GConnectFlags{});
}

inline std::shared_ptr<WebKitWindow> lock(gpointer data) {
    return static_cast<WeakWindow*>(data)->lock();
}

// The key under which a view holds its window, weakly.
inline constexpr char window_key[] = "pindrel-window";

}  // namespace pindrel::platform::gtk::window_signals
