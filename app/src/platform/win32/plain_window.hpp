#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/window.hpp"

namespace pindrel::platform::win32 {

// What a window without a web view says where the page would be, and the one button under it.
struct PlainWindowNotice {
    std::string text;
    std::string action_label;      // no button when empty
    std::function<void()> action;  // main thread
};

// A top-level window of the application as Windows shows it: title, icon, sizes, placement,
// the close box and the window's own keys. Its page area holds no web view: it shows a notice
// instead, and keeps the address and zoom it was given.
class PlainWindow final : public Window, public std::enable_shared_from_this<PlainWindow> {
  public:
    // Main thread.
    static Result<std::shared_ptr<PlainWindow>> create(const WindowSpec& spec,
                                                       WindowEventSink events, void* icon,
                                                       PlainWindowNotice notice);
    ~PlainWindow() override;
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    const std::string& label() const override { return m_label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> focus() override;
    Result<void> close() override;
    Result<void> navigate(std::string_view url) override;
    Result<bool> is_visible() const override;
    Result<bool> is_minimized() const override;
    Result<WindowGeometry> geometry() const override;
    Result<void> set_geometry(const WindowGeometry& geometry) override;
    Result<double> zoom() const override { return m_zoom; }
    Result<void> set_zoom(double level) override;

    // Window procedure.
    static std::intptr_t receive(void* window, unsigned message, std::uintptr_t wparam,
                                 std::intptr_t lparam) noexcept;

  private:
    PlainWindow() = default;
    std::intptr_t handle(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
    void raise(WindowEventKind kind);
    bool key_down(unsigned key);
    void paint();
    void place_button();
    void* message_font();
    Result<void*> alive() const;

    std::string m_label;
    std::string m_address;
    WindowEventSink m_events;
    PlainWindowNotice m_notice;
    std::wstring m_notice_text;
    void* m_window = nullptr;  // HWND; null once destroyed
    void* m_button = nullptr;  // HWND of the notice's button
    void* m_font = nullptr;    // HFONT for the window's DPI
    unsigned m_font_dpi = 0;
    int m_min_width = 0;  // the page area's, in pixels at 96 dpi
    int m_min_height = 0;
    unsigned long m_style = 0;
    double m_zoom = 1.0;
    bool m_shown_once = false;
    bool m_pending_show = false;
    bool m_focus_when_shown = false;
    bool m_show_maximized = false;
    bool m_was_maximized = false;
};

}  // namespace pindrel::platform::win32
