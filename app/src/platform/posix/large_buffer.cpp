#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace pindrel::platform {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes < huge_page) {
        if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
        throw std::bad_alloc();
    }
    void* memory = nullptr;
    if (::posix_memalign(&memory, huge_page, bytes) != 0) throw std::bad_alloc();
    // Advice only: without huge pages the buffer works the same, more slowly.
    (void)::madvise(memory, bytes - bytes % huge_page, MADV_HUGEPAGE);
    return memory;
}

void free_large(void* memory, std::size_t) noexcept {
    std::free(memory);
}

}  // namespace pindrel::platform
