/*
 * Runs work on a temporary pthread with a chosen stack size, and names the calling thread.
 */
#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/thread.hpp"

namespace pindrel::platform {
namespace {

void* trampoline(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0) return fail(std::strerror(rc), rc);
    // A size below PTHREAD_STACK_MIN fails here, and then no thread is created.
    int rc = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(&thread, &attributes, trampoline,
                            const_cast<void*>(static_cast<const void*>(&work)));
    pthread_attr_destroy(&attributes);
    if (rc != 0) return fail(std::strerror(rc), rc);
    // The thread holds only a pointer to the caller's `work`, so returning before it ends could
    // leave that dangling.
    pthread_join(thread, nullptr);
    return {};
}

// Linux rejects names over 15 bytes, so longer ones are cut.
void name_this_thread(std::string_view name) {
    (void)pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace pindrel::platform
