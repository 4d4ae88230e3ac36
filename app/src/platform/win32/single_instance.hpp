#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/second_start.hpp"

namespace pindrel::platform::win32 {

// The program's one instance in a session. The first process holds the named mutex
// <identifier>-sim and a receiving window (class <identifier>-sic, title <identifier>-siw: zero
// size, never shown, never activated); a later process finds that window, hands it its command
// line and working folder, and ends.
class SingleInstance {
  public:
    using Callback = std::function<void(SecondStart)>;

    // Main thread. The first process gets the guard, which holds while the object lives; the
    // callback runs on this thread, from its message loop. A later process hands its start over
    // (or tries for a second) and gets nothing: it must end with exit code 0. Without a
    // callback yet, the starts that come wait for listen().
    static Result<std::unique_ptr<SingleInstance>> claim(const std::string& identifier,
                                                         Callback on_second_start = {});
    // Main thread: from now on `on_second_start` takes each start, those that waited first.
    void listen(Callback on_second_start);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Window procedure of the receiving window.
    static std::intptr_t receive(void* window, unsigned message, std::uintptr_t wparam,
                                 std::intptr_t lparam) noexcept;

  private:
    explicit SingleInstance(Callback callback) : m_callback(std::move(callback)) {}

    Callback m_callback;
    std::vector<SecondStart> m_waiting;  // came before there was a callback
    void* m_mutex = nullptr;             // HANDLE
    void* m_window = nullptr;            // HWND
    std::wstring m_class;
};

// Sends `start` to the first instance's receiving window: up to 40 looks for it, 25 ms apart,
// then one message that may take the receiver 10 s. Answers whether it was delivered.
bool hand_over(const std::string& identifier, const SecondStart& start);

// This process's arguments (the program path first) and working folder ("" when unreadable).
SecondStart this_start();

}  // namespace pindrel::platform::win32
