/*
 * Runs work on a thread with a chosen stack size while the caller waits, and gives threads a name
 * for debugging tools.
 */
#include "platform/thread.hpp"

#include <windows.h>
// After windows.h:
#include <process.h>

#include "platform/win32/wide.hpp"

namespace pindrel::platform {
namespace {

// The work must not throw: nothing on this thread would catch it, and the process would end.
unsigned __stdcall trampoline(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

}  // namespace

// The thread gets only a pointer to the caller's function, which stays valid because this waits
// for the thread to end. The size is the reserved address space, not memory committed at the
// start.
Result<void> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    const auto thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), trampoline,
                                         const_cast<void*>(static_cast<const void*>(&work)),
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) return win32::system_error(::GetLastError());
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
    return {};
}

void name_this_thread(std::string_view name) {
    // Windows 10 1607 and later; looked up so that older systems still start.
    using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    auto set_description = reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) (void)set_description(::GetCurrentThread(), win32::to_wide(name).c_str());
}

}  // namespace pindrel::platform
