// The unread badge on a window's taskbar button under Wine. Wine's own taskbar list
// (explorerframe) is made and started, and answers S_OK to SetOverlayIcon, but shows nothing
// and keeps nothing; and no Wine taskbar, not even the virtual desktop's, ever announces a
// button with "TaskbarButtonCreated". So the tests announce the button themselves, as Explorer
// does, and see what reached the taskbar through a taskbar list of their own, registered with
// COM for the process in place of Wine's: the window's code makes it as it makes the real one.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <shobjidl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/com.hpp"
#include "platform/win32/icon_pixels.hpp"
#include "platform/win32/plain_window.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {

template <>
inline const IID& iid_of<ITaskbarList3>() {
    return IID_ITaskbarList3;
}
template <>
inline const IID& iid_of<IClassFactory>() {
    return IID_IClassFactory;
}

namespace {

void pump_for(int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        ::Sleep(10);
    }
}

// COM on the test's thread, as the backend has it on the main thread.
struct Apartment {
    Apartment() : initialized(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment() {
        if (initialized) ::CoUninitialize();
    }
    const bool initialized;
};

std::shared_ptr<PlainWindow> make_window(const std::string& title) {
    WindowSpec spec;
    spec.label = "main";
    spec.title = title;
    spec.url = "index.html";
    spec.inner_size = {400, 300};
    spec.focus = false;
    auto made = PlainWindow::create(spec, [](Window&, WindowEvent&) {}, nullptr, {});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? *made : nullptr;
}

// What Explorer sends a window once the window's button is on the taskbar.
void announce_button(HWND window) {
    ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
}

TEST(TaskbarButton, WinesTaskbarListTakesTheBadgeOnceTheButtonIsAnnounced) {
    Apartment com;
    ASSERT_TRUE(com.initialized);
    const std::string title = "Pindrel taskbar test (Wine's list)";
    auto window = make_window(title);
    ASSERT_TRUE(window);
    HWND handle = ::FindWindowW(L"Pindrel.Window", to_wide(title).c_str());
    ASSERT_TRUE(handle);
    pump_for(300);
    EXPECT_TRUE(::IsWindowVisible(handle));
    EXPECT_EQ(window->taskbar_overlay(), (TaskbarOverlay{no_badge, false}));

    // No announcement comes, for the shown window nor for one shown again: the badge waits.
    ASSERT_TRUE(window->show_badge(counted_badge(3)));
    pump_for(300);
    ASSERT_TRUE(window->hide());
    ASSERT_TRUE(window->show());
    pump_for(300);
    EXPECT_EQ(window->taskbar_overlay(), (TaskbarOverlay{counted_badge(3), false}));

    announce_button(handle);
    EXPECT_EQ(window->taskbar_overlay(), (TaskbarOverlay{counted_badge(3), true}));
    ASSERT_TRUE(window->show_badge(no_badge));
    EXPECT_EQ(window->taskbar_overlay(), (TaskbarOverlay{no_badge, true}));
    ASSERT_TRUE(window->close());
    EXPECT_FALSE(window->show_badge(flag_badge)) << "closed";
}

// ---- A taskbar list that records what it is given --------------------------------------

struct OverlayCall {
    HWND window = nullptr;
    std::optional<Image> icon;  // its pixels; nothing for no icon
    std::wstring description;
};

struct TaskbarRecord {
    int made = 0;
    int started = 0;
    int alive = 0;
    HRESULT next_answer = S_OK;
    std::vector<OverlayCall> calls;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RecordingTaskbar final : public ComObject<RecordingTaskbar, ITaskbarList3> {
  public:
    explicit RecordingTaskbar(TaskbarRecord& record) : m_record(record) { ++m_record.alive; }
    ~RecordingTaskbar() override { --m_record.alive; }

    HRESULT STDMETHODCALLTYPE HrInit() override {
        ++m_record.started;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon,
                                             LPCWSTR description) override {
        EXPECT_GT(m_record.started, 0) << "HrInit first";
        // The caller may destroy the icon as soon as this returns: its pixels are read now.
        m_record.calls.push_back({window, icon ? icon_pixels(icon) : std::nullopt,
                                  description ? description : L"(null)"});
        return std::exchange(m_record.next_answer, S_OK);
    }

    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG, ULONGLONG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

  private:
    TaskbarRecord& m_record;
};

class RecordingFactory final : public ComObject<RecordingFactory, IClassFactory> {
  public:
    explicit RecordingFactory(TaskbarRecord& record) : m_record(record) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        ++m_record.made;
        auto* made = new RecordingTaskbar(m_record);
        const HRESULT answer = made->QueryInterface(id, out);
        made->Release();
        return answer;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    TaskbarRecord& m_record;
};
#pragma GCC diagnostic pop

// The recording list stands in for CLSID_TaskbarList in this process while this lives.
class StandIn {
  public:
    explicit StandIn(TaskbarRecord& record)
        : m_factory(ComPtr<IClassFactory>::adopt(new RecordingFactory(record))) {
        m_registered = ::CoRegisterClassObject(CLSID_TaskbarList, m_factory.get(),
                                               CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() {
        if (SUCCEEDED(m_registered)) ::CoRevokeClassObject(m_cookie);
    }
    HRESULT registered() const { return m_registered; }

  private:
    ComPtr<IClassFactory> m_factory;
    DWORD m_cookie = 0;
    HRESULT m_registered = E_FAIL;
};

// Each step's overlay call is the badge alone at the small icon's size for the window's DPI,
// with the badge in words; no_badge takes the icon off.
TEST(TaskbarButton, TheOverlayIconAndItsWordsReachTheTaskbar) {
    Apartment com;
    ASSERT_TRUE(com.initialized);
    TaskbarRecord record;
    StandIn stand_in(record);
    ASSERT_EQ(stand_in.registered(), S_OK);
    const std::string title = "Pindrel taskbar test (recorded)";
    auto window = make_window(title);
    ASSERT_TRUE(window);
    HWND handle = ::FindWindowW(L"Pindrel.Window", to_wide(title).c_str());
    ASSERT_TRUE(handle);
    pump_for(100);
    const UINT dpi = ::GetDpiForWindow(handle);
    if (dpi == USER_DEFAULT_SCREEN_DPI) {
        EXPECT_EQ(::GetSystemMetricsForDpi(SM_CXSMICON, dpi), 16) << "16 x 16 at 96 dpi";
    }

    // Before the button is there nothing is asked of the taskbar, not even its list.
    ASSERT_TRUE(window->show_badge(counted_badge(3)));
    EXPECT_EQ(window->taskbar_overlay(), (TaskbarOverlay{counted_badge(3), false}));
    EXPECT_EQ(record.made, 0);
    EXPECT_TRUE(record.calls.empty());

    struct Step {
        const char* what;
        std::optional<BadgeState> badge;  // show_badge(badge); else the button is announced
        bool refused = false;             // the taskbar refuses the step's call
        UINT new_dpi = 0;                 // or the window moves to a monitor of this DPI
        bool answer = true;               // show_badge's
        bool calls = true;                // the step calls SetOverlayIcon once, else not at all
        TaskbarOverlay after;
    };
    const BadgeState three = counted_badge(3), many = counted_badge(120), five = counted_badge(5),
                     seven = counted_badge(7);
    const Step steps[] = {
        {"the button is announced", {}, false, 0, true, true, {three, true}},
        {"the same badge again", three, false, 0, true, false, {three, true}},
        {"a flag", flag_badge, false, 0, true, true, {flag_badge, true}},
        {"cleared", no_badge, false, 0, true, true, {no_badge, true}},
        {"Explorer restarts, nothing to show", {}, false, 0, true, false, {no_badge, true}},
        {"a count past 99", many, false, 0, true, true, {many, true}},
        {"the button is made again", {}, false, 0, true, true, {many, true}},
        {"refused", five, true, 0, false, true, {five, false}},
        {"asked again after the refusal", five, false, 0, true, true, {five, true}},
        {"refused again", seven, true, 0, false, true, {seven, false}},
        {"the next announcement", {}, false, 0, true, true, {seven, true}},
        {"a monitor at 144 dpi", {}, false, 144, true, true, {seven, true}},
        {"cleared again", no_badge, false, 0, true, true, {no_badge, true}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t before = record.calls.size();
        if (step.refused) record.next_answer = E_FAIL;
        if (step.badge) {
            EXPECT_EQ(window->show_badge(*step.badge).has_value(), step.answer);
        } else if (step.new_dpi) {
            RECT frame{};
            ::GetWindowRect(handle, &frame);
            ::SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(step.new_dpi, step.new_dpi),
                           reinterpret_cast<LPARAM>(&frame));
        } else {
            announce_button(handle);
        }
        EXPECT_EQ(window->taskbar_overlay(), step.after);
        ASSERT_EQ(record.calls.size(), before + (step.calls ? 1 : 0));
        if (!step.calls) continue;
        const OverlayCall& call = record.calls.back();
        EXPECT_EQ(call.window, handle);
        EXPECT_EQ(call.description, to_wide(badge_description(step.after.badge)));
        if (step.after.badge == no_badge) {
            EXPECT_FALSE(call.icon) << "no icon";
            EXPECT_EQ(call.description, L"");
            continue;
        }
        ASSERT_TRUE(call.icon);
        const int size = ::GetSystemMetricsForDpi(SM_CXSMICON, step.new_dpi ? step.new_dpi : dpi);
        EXPECT_EQ(call.icon->width, size);
        EXPECT_EQ(call.icon->height, size);
        EXPECT_TRUE(call.icon->rgba == draw_badge_alone(size, step.after.badge).rgba)
            << "the badge alone, pixel for pixel";
    }
    EXPECT_EQ(record.calls[0].description, L"3 unread");
    EXPECT_EQ(record.calls[1].description, L"unread");
    EXPECT_GT(::GetSystemMetricsForDpi(SM_CXSMICON, 144), 16) << "drawn larger at 144 dpi";
    EXPECT_EQ(record.made, 1) << "one taskbar list for the window";
    EXPECT_EQ(record.started, 1);

    ASSERT_TRUE(window->close());
    EXPECT_EQ(record.alive, 0) << "let go of with the window";
    const std::size_t calls = record.calls.size();
    EXPECT_FALSE(window->show_badge(flag_badge)) << "closed";
    EXPECT_EQ(record.calls.size(), calls);
}

}  // namespace
}  // namespace pindrel::platform::win32
