// The single-instance guard with real processes under Wine: the probe program takes the guard as
// the application does and prints what reaches it.
#include "platform/win32/single_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {
namespace {

using test_support::ChildProcess;
using test_support::test_folder;
using namespace std::string_literals;

const std::wstring probe = test_folder() + L"single_instance_probe.exe";

// "dir=…", "arg=…" lines up to "end", as the probe prints one second start.
std::vector<std::string> received(ChildProcess& first) {
    std::vector<std::string> lines;
    for (std::string line = first.line(); line != "end" && !line.empty(); line = first.line())
        lines.push_back(line);
    return lines;
}

LRESULT send(HWND window, ULONG_PTR kind, std::string payload) {
    COPYDATASTRUCT data{kind, static_cast<DWORD>(payload.size()), payload.data()};
    DWORD_PTR answer = 0;
    EXPECT_NE(::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                    SMTO_NORMAL, 5000, &answer),
              0);
    return static_cast<LRESULT>(answer);
}

TEST(SingleInstance, ASecondStartHandsItsCommandLineOverAndEnds) {
    ChildProcess first(probe, {});
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.line(), "ready");

    // The receiving window: found by class and title, zero size, never shown nor activated.
    HWND window = ::FindWindowW(L"com.pindrel.probe-sic", L"com.pindrel.probe-siw");
    ASSERT_TRUE(window);
    RECT bounds{};
    ::GetWindowRect(window, &bounds);
    EXPECT_EQ(bounds.right - bounds.left, 0);
    EXPECT_EQ(bounds.bottom - bounds.top, 0);
    EXPECT_FALSE(::IsWindowVisible(window));
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    EXPECT_EQ(style & (WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE),
              WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE);

    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"pindrel probe \u00e9";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::vector<std::string> arguments = {
        "--minimized", "with space", "quo\"te", "trail\\", "\xc3\xa9 \xe4\xb8\xad", ""};
    ChildProcess second(probe, arguments, folder);
    EXPECT_EQ(second.line(), "handed over");
    EXPECT_EQ(second.wait(), 0);
    std::vector<std::string> expected = {"dir=" + to_utf8(folder), "arg=" + to_utf8(probe)};
    for (const auto& argument : arguments) expected.push_back("arg=" + argument);
    EXPECT_EQ(received(first), expected);

    // Made by hand: a kind of no meaning here is not taken; the "|" form is, up to its NUL.
    EXPECT_EQ(send(window, 7, "C:\\x\0a.exe"s), FALSE);
    EXPECT_EQ(send(window, 1542, "C:\\x|a.exe|b\0|ignored"s), TRUE);
    EXPECT_EQ(received(first), (std::vector<std::string>{"dir=C:\\x", "arg=a.exe", "arg=b"}));

    ChildProcess quitter(probe, {"--quit"});
    EXPECT_EQ(quitter.wait(), 0);
    EXPECT_EQ(received(first).back(), "arg=--quit");
    EXPECT_EQ(first.wait(), 0);

    // Once the first has ended, the next start is the first again.
    ChildProcess again(probe, {});
    ASSERT_EQ(again.line(), "ready");
    EXPECT_TRUE(hand_over("com.pindrel.probe", {{"x", "--quit"}, ""}));
    EXPECT_EQ(again.wait(), 0);
}

// Any process of the session may send the receiving window anything: a payload longer than any
// real start (a flood of NULs would cost a string each) is refused, and the receiver goes on.
TEST(SingleInstance, APayloadLongerThanAnyStartIsRefused) {
    ChildProcess first(probe, {});
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.line(), "ready");
    HWND window = ::FindWindowW(L"com.pindrel.probe-sic", L"com.pindrel.probe-siw");
    ASSERT_TRUE(window);
    constexpr std::size_t limit = second_start_max_payload;
    struct Case {
        ULONG_PTR kind;
        std::string payload;
        LRESULT answer;
    };
    const Case cases[] = {
        {second_start_kind, std::string(limit + 1, 'x'), FALSE},
        {second_start_kind, std::string(limit + 1, '\0'), FALSE},
        {second_start_kind_bars, std::string(limit + 1, '|'), FALSE},
        // Short enough for the probe's output pipe: it prints before it answers.
        {second_start_kind, std::string(1000, 'x'), TRUE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send(window, c.kind, c.payload), c.answer) << c.kind << " " << c.payload.size();
    EXPECT_EQ(received(first), std::vector<std::string>{"dir=" + std::string(1000, 'x')});
    EXPECT_EQ(send(window, second_start_kind, "C:\\x\0--quit"s), TRUE);
    EXPECT_EQ(received(first), (std::vector<std::string>{"dir=C:\\x", "arg=--quit"}));
    EXPECT_EQ(first.wait(), 0);
}

// A first instance whose window cannot be found (still starting, or hung before making it):
// the later start looks for a second, then ends with 0 all the same.
TEST(SingleInstance, ASecondStartThatFindsNoWindowStillEnds) {
    HANDLE held = ::CreateMutexW(nullptr, TRUE, L"com.pindrel.probe-sim");
    ASSERT_TRUE(held);
    const ULONGLONG started = ::GetTickCount64();
    ChildProcess second(probe, {});
    EXPECT_EQ(second.line(), "handed over");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_GE(::GetTickCount64() - started, 40u * 25u) << "40 looks, 25 ms apart";
    ::ReleaseMutex(held);
    ::CloseHandle(held);
}

}  // namespace
}  // namespace pindrel::platform::win32
