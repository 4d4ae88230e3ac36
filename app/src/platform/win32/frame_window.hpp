#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/window.hpp"
#include "platform/window_keys.hpp"

namespace pindrel::platform::win32 {

class TaskbarButton;

// What a window's taskbar button shows of the unread badge: the badge the window wants there,
// and whether the taskbar took it (false until the taskbar has announced the button).
struct TaskbarOverlay {
    BadgeState badge;
    bool shown = false;
    friend bool operator==(const TaskbarOverlay&, const TaskbarOverlay&) = default;
};

// A top-level window of the application as Windows shows it: title, icon, sizes at 96 dpi
// scaled for its monitor, placement, the close box and the window's own keys. What fills its
// page area (a notice, a web view) is the subclass's: it hears of each change of that area
// through the page_ hooks, all on the main thread.
class FrameWindow : public Window, public std::enable_shared_from_this<FrameWindow> {
  public:
    ~FrameWindow() override;
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    const std::string& label() const final { return m_label; }
    Result<void> show() final;
    Result<void> hide() final;
    Result<void> unminimize() final;
    Result<void> minimize() final;
    // Windows has no tokens: a second start allows this process the foreground instead.
    Result<void> focus(std::string_view activation_token) final;
    Result<void> close() final;
    Result<bool> is_visible() const final;
    Result<bool> is_minimized() const final;
    Result<WindowGeometry> geometry() const final;
    Result<void> set_geometry(const WindowGeometry& geometry) final;
    // The badge as the button's overlay icon; see TaskbarButton.
    Result<void> show_badge(const BadgeState& badge) final;
    TaskbarOverlay taskbar_overlay() const;

    // Window procedure.
    static std::intptr_t receive(void* window, unsigned message, std::uintptr_t wparam,
                                 std::intptr_t lparam) noexcept;

  protected:
    FrameWindow();
    // Makes the native window, hidden, sized and centred for `spec`; shown once the code that
    // made it has run when `spec` says visible. Once, right after construction.
    Result<void> create_frame(const WindowSpec& spec, WindowEventSink events, void* icon);

    void* native() const { return m_window; }  // HWND; null once destroyed
    Result<void*> alive() const;
    void raise(WindowEventKind kind);
    // The window's monitor's pixels for one pixel at 96 dpi.
    double dpi_scale() const;
    // A key pressed in the window (or in its page, where the page hands it on): true when it is
    // one of the window's own.
    bool key_down(unsigned virtual_key);

    // The page area changed size (client coordinates, device pixels).
    virtual void page_resized() {}
    // The page area can be seen (the window is shown and not minimized) or not.
    virtual void page_visible(bool) {}
    // The window moved on the desktop.
    virtual void page_moved() {}
    // The window has the keyboard: true when the page area took it.
    virtual bool page_focus() { return false; }
    // The window's DPI changed; its new size follows.
    virtual void page_dpi_changed() {}
    // The window is being destroyed: the page area lets go of what it holds.
    virtual void page_destroyed() {}
    // A window command the frame does not run itself (zoom, reload, print, history): true when
    // the page area ran it.
    virtual bool page_command(WindowCommand) { return false; }
    // Any other message, first: true (with its result) when the page area answered it.
    virtual bool page_message(unsigned, std::uintptr_t, std::intptr_t, std::intptr_t&) {
        return false;
    }

  private:
    std::intptr_t handle(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

    std::string m_label;
    WindowEventSink m_events;
    void* m_window = nullptr;                  // HWND; null once destroyed
    std::unique_ptr<TaskbarButton> m_taskbar;  // while the window is there
    int m_min_width = 0;                       // the page area's, in pixels at 96 dpi
    int m_min_height = 0;
    bool m_shown_once = false;
    bool m_pending_show = false;
    bool m_focus_when_shown = false;
    bool m_show_maximized = false;
    bool m_was_maximized = false;
};

}  // namespace pindrel::platform::win32
