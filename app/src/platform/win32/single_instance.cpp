/*
 * Lets one process per identifier run and passes the command line and folder of later ones to it.
 * Creating a named mutex decides who is first. The winner keeps the mutex and opens a hidden
 * window; a loser looks that window up by class and title and sends its start in a WM_COPYDATA
 * message. receive() decodes the message and calls the callback, or stores the start until
 * listen() provides one.
 */
#include "platform/win32/single_instance.hpp"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <utility>

#include "platform/guarded.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/window_object.hpp"

namespace pindrel::platform::win32 {
namespace {

// 40 looks with pauses of 25 ms make about one second, which bridges the time between the first
// process taking the mutex and opening its window.
constexpr int find_tries = 40;
constexpr DWORD find_pause_ms = 25;
constexpr UINT send_limit_ms = 10'000;

// Sender and receiver build class and title separately from the identifier, so both must use these
// two functions to meet.
std::wstring class_name(const std::string& identifier) {
    return to_wide(identifier + "-sic");
}
std::wstring window_title(const std::string& identifier) {
    return to_wide(identifier + "-siw");
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return SingleInstance::receive(window, message, wparam, lparam);
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::string& identifier,
                                                              Callback on_second_start) {
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, to_wide(identifier + "-sim").c_str());
    // An existing mutex still gives a valid handle; only the last error tells the two cases apart,
    // so it is read before another call can change it.
    const DWORD created = ::GetLastError();
    if (!mutex) return system_error(created);
    // This process closes its handle so as not to keep the name alive after the first one ends.
    // The result is an empty pointer whether or not the start could be delivered.
    if (created == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        (void)hand_over(identifier, this_start());
        return nullptr;
    }
    // From here on the object owns the mutex: a failure below runs the destructor, which gives the
    // name up for the next process.
    std::unique_ptr<SingleInstance> self(new SingleInstance(std::move(on_second_start)));
    self->m_mutex = mutex;
    self->m_class = class_name(identifier);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = self->m_class.c_str();
    if (!::RegisterClassExW(&type))
        return fail(
            "cannot register the receiving window's class: " + system_message(::GetLastError()),
            static_cast<int>(::GetLastError()));
    // Not a message-only window: a later process must find it with FindWindowW.
    HWND window =
        ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE,
                          self->m_class.c_str(), window_title(identifier).c_str(), WS_POPUP, 0, 0,
                          0, 0, nullptr, nullptr, type.hInstance, self.get());
    if (!window) {
        const DWORD error = ::GetLastError();
        return fail("cannot make the receiving window: " + system_message(error),
                    static_cast<int>(error));
    }
    self->m_window = window;
    return self;
}

// The callback is set and the list emptied before the first call, so a start that arrives while a
// callback handles messages goes straight to the callback and does not disturb the loop. The
// callback must not be empty when starts are waiting.
void SingleInstance::listen(Callback on_second_start) {
    m_callback = std::move(on_second_start);
    for (auto& start : std::exchange(m_waiting, {})) m_callback(std::move(start));
}

// The mutex goes last, so no other process can become the first while this window can still be
// found. Windows and mutexes belong to a thread, so this has to run on the thread that called
// claim().
SingleInstance::~SingleInstance() {
    if (m_window) ::DestroyWindow(static_cast<HWND>(m_window));
    if (!m_class.empty()) ::UnregisterClassW(m_class.c_str(), ::GetModuleHandleW(nullptr));
    if (m_mutex) {
        ::ReleaseMutex(m_mutex);
        ::CloseHandle(m_mutex);
    }
}

std::intptr_t SingleInstance::receive(void* handle, unsigned message, std::uintptr_t wparam,
                                      std::intptr_t lparam) noexcept {
    HWND window = static_cast<HWND>(handle);
    auto* self = window_object<SingleInstance>(window, message, lparam);
    if (message != WM_COPYDATA) return ::DefWindowProcW(window, message, wparam, lparam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // A null pointer is accepted with a length of zero, which makes an empty view; with any other
    // length it is refused.
    if (!self || !data || (data->cbData > 0 && !data->lpData)) return FALSE;
    // Any process of the session may send this; reading it allocates, and nothing may throw
    // out of a window procedure.
    return guarded("handling a second start", std::intptr_t{TRUE}, [&]() -> std::intptr_t {
        auto start = read_second_start(
            static_cast<unsigned long>(data->dwData),
            std::string_view(static_cast<const char*>(data->lpData), data->cbData));
        if (!start) return FALSE;
        if (self->m_callback) {
            self->m_callback(std::move(*start));
        } else {
            self->m_waiting.push_back(std::move(*start));
        }
        return TRUE;
    });
}

// Only the search is repeated. Once a window is found, the one send decides the result.
bool hand_over(const std::string& identifier, const SecondStart& start) {
    const std::wstring type = class_name(identifier);
    const std::wstring title = window_title(identifier);
    for (int attempt = 0; attempt < find_tries; ++attempt) {
        HWND window = ::FindWindowW(type.c_str(), title.c_str());
        if (!window) {
            ::Sleep(find_pause_ms);
            continue;
        }
        // The first instance is about to bring its window to the front: let it.
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        ::AllowSetForegroundWindow(owner);
        std::string payload = second_start_payload(start);
        COPYDATASTRUCT data{};
        // The receiver gets this number together with the bytes and needs both to decode the
        // start.
        data.dwData = second_start_kind;
        data.cbData = static_cast<DWORD>(payload.size());
        data.lpData = payload.data();
        DWORD_PTR answer = 0;
        // The call waits for the receiver, so the local payload lives long enough. The result says
        // that the message was handled in time; what the receiver answered is not looked at.
        return ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                     SMTO_NORMAL, send_limit_ms, &answer) != 0;
    }
    return false;
}

SecondStart this_start() {
    SecondStart start;
    int count = 0;
    // The array and its strings are one block, so a single LocalFree releases them. If the split
    // fails, the argument list stays empty.
    if (wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) start.arguments.push_back(to_utf8(arguments[i]));
        ::LocalFree(arguments);
    }
    // Asked without a buffer, the call counts the closing null; with one, it does not. For C:\Work
    // it gives 8, then 7, and 7 < 8 is accepted. If the folder changed to a longer one in between,
    // the second result is not below `size` and the directory stays empty.
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size > 0) {
        std::wstring folder(size, L'\0');
        const DWORD length = ::GetCurrentDirectoryW(size, folder.data());
        if (length > 0 && length < size) {
            folder.resize(length);
            start.directory = to_utf8(folder);
        }
    }
    return start;
}

}  // namespace pindrel::platform::win32
