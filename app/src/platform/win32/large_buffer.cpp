#include "platform/large_buffer.hpp"

#include <windows.h>

#include <cstdlib>

namespace pindrel::platform {
namespace {

constexpr std::size_t large = std::size_t{2} << 20;

}  // namespace

// Large buffers come straight from the system, committed as they are touched; large pages would
// need a privilege users do not hold.
void* allocate_large(std::size_t bytes) {
    if (bytes < large) {
        if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
        throw std::bad_alloc();
    }
    if (void* memory = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
        return memory;
    throw std::bad_alloc();
}

void free_large(void* memory, std::size_t bytes) noexcept {
    if (bytes < large) {
        std::free(memory);
    } else if (memory) {
        ::VirtualFree(memory, 0, MEM_RELEASE);
    }
}

}  // namespace pindrel::platform
