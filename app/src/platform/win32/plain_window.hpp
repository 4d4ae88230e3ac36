#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/win32/frame_window.hpp"

namespace pindrel::platform::win32 {

// What a window without a web view says where the page would be, and the one button under it.
struct PlainWindowNotice {
    std::string text;
    std::string action_label;      // no button when empty
    std::function<void()> action;  // main thread
};

// A window of the application whose page area holds no web view: it shows a notice instead,
// and keeps the address and zoom it was given.
class PlainWindow final : public FrameWindow {
  public:
    // Main thread.
    static Result<std::shared_ptr<PlainWindow>> create(const WindowSpec& spec,
                                                       WindowEventSink events, void* icon,
                                                       PlainWindowNotice notice);
    ~PlainWindow() override;

    Result<void> navigate(std::string_view url) override;
    Result<double> zoom() const override { return m_zoom; }
    Result<void> set_zoom(double level) override;

  private:
    PlainWindow() = default;
    void page_resized() override;
    bool page_focus() override;
    void page_dpi_changed() override;
    bool page_command(WindowCommand command) override;
    bool page_message(unsigned message, std::uintptr_t wparam, std::intptr_t lparam,
                      std::intptr_t& result) override;
    void paint();
    void place_button();
    void* message_font();

    std::string m_address;
    PlainWindowNotice m_notice;
    std::wstring m_notice_text;
    void* m_button = nullptr;  // HWND of the notice's button
    void* m_font = nullptr;    // HFONT for the window's DPI
    unsigned m_font_dpi = 0;
    double m_zoom = 1.0;
};

}  // namespace pindrel::platform::win32
