#include "platform/thread.hpp"

#include <windows.h>
// After windows.h:
#include <process.h>

#include "platform/win32/wide.hpp"

namespace pindrel::platform {
namespace {

unsigned __stdcall trampoline(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

}  // namespace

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

}  // namespace pindrel::platform
