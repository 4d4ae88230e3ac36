// Start at login in the registry, run for real under Wine: a scratch prefix whose process is
// elevated, so a deny entry on the machine-wide Run key stands in for a user without
// administrator rights.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/registry_autostart.hpp"
#include "platform/win32/wide.hpp"

namespace pindrel::platform::win32 {
namespace {

// Checks RegistryAutostart against the live registry, and run_command on its own. Free helpers
// read and write the Run value and the StartupApproved mark in a given hive without going through
// the class under test, so a test can set up a state by hand, call enable(), disable() or
// is_enabled(), and read the outcome back independently. The fixture erases both values in both
// hives before and after its tests. DeniedRunKey takes rights away for a scope, so where it is
// declared decides which calls are refused.
const std::wstring run_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring approved_key =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const std::wstring name = L"Pindrel";
const std::vector<BYTE> enabled_mark = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<BYTE> user_disabled_mark = {3,    0,    0,    0,    0x4c, 0x8a,
                                              0x31, 0x6f, 0xd2, 0x5e, 0xda, 0x01};

// The first call only asks for the size, and any failure of it, a missing key included, counts as
// no value; the second call fetches the data.
std::optional<std::wstring> run_value(HKEY hive) {
    DWORD type = 0, size = 0;
    if (::RegGetValueW(hive, run_key.c_str(), name.c_str(), RRF_RT_ANY, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring data(size / sizeof(wchar_t), L'\0');
    ::RegGetValueW(hive, run_key.c_str(), name.c_str(), RRF_RT_ANY, &type, data.data(), &size);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data.back(), L'\0') << "stored with its terminating NUL";
    // The size is in bytes and counts the NUL: "made elsewhere" has 14 characters, is stored as 30
    // bytes, and 30 / 2 - 1 gives 14 again. With the NUL kept, the string would not compare equal
    // to the expected command.
    data.resize(size / sizeof(wchar_t) - 1);
    return data;
}

// Nothing comes back both when the key is missing and when only the value is, so a caller cannot
// tell the two apart.
std::optional<std::vector<BYTE>> mark(HKEY hive) {
    DWORD type = 0, size = 0;
    if (::RegGetValueW(hive, approved_key.c_str(), name.c_str(), RRF_RT_ANY, &type, nullptr,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> bytes(size);
    ::RegGetValueW(hive, approved_key.c_str(), name.c_str(), RRF_RT_ANY, &type, bytes.data(),
                   &size);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    return bytes;
}

// Creates the key if it is missing, else opens it. The ASSERT macros return from this helper
// alone, which is why it is void; the calling test records the failure and runs on.
void set_value(HKEY hive, const std::wstring& key, DWORD type, const void* data, DWORD size) {
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(hive, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                                nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(opened, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ::RegCloseKey(opened);
}

void set_run_value(HKEY hive, const std::wstring& data) {
    // The registry stores as many bytes as it is told, so the terminating NUL has to be counted
    // in.
    set_value(hive, run_key, REG_SZ, data.c_str(),
              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void set_mark(HKEY hive, const std::vector<BYTE>& bytes) {
    set_value(hive, approved_key, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Makes the key with no mark in it. Whether this key exists is a state of its own: enable() is
// expected to write a mark only where it does.
void make_approved_key(HKEY hive) {
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(hive, approved_key.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                                &opened, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(opened);
}

// Denies setting values and making keys under the Run key of `hive` to everyone, for as long as
// the object lives; the key's own security comes back after.
class DeniedRunKey {
  public:
    // The handle is opened before the deny entry is set and kept until the end. Windows checks
    // rights when a key is opened, so this handle can still put the old security back.
    explicit DeniedRunKey(HKEY hive) {
        ::RegCreateKeyExW(hive, run_key.c_str(), 0, nullptr, 0, READ_CONTROL | WRITE_DAC, nullptr,
                          &m_key, nullptr);
        DWORD size = 0;
        ::RegGetKeySecurity(m_key, DACL_SECURITY_INFORMATION, nullptr, &size);
        m_saved.resize(size);
        EXPECT_EQ(::RegGetKeySecurity(m_key, DACL_SECURITY_INFORMATION, m_saved.data(), &size),
                  ERROR_SUCCESS);
        // The deny entry has to come before the allow entry: Windows reads them in order, and an
        // earlier allow for everyone would already grant the right. Reading stays allowed, so
        // queries still work under the denial.
        PSECURITY_DESCRIPTOR denied = nullptr;
        // KEY_SET_VALUE | KEY_CREATE_SUB_KEY denied, everything else allowed, to Everyone.
        EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(D;;0x6;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &denied, nullptr));
        EXPECT_EQ(::RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, denied), ERROR_SUCCESS);
        ::LocalFree(denied);
    }
    ~DeniedRunKey() {
        ::RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, m_saved.data());
        ::RegCloseKey(m_key);
    }
    // A copy would restore the security and close the same handle a second time.
    DeniedRunKey(const DeniedRunKey&) = delete;
    DeniedRunKey& operator=(const DeniedRunKey&) = delete;

  private:
    HKEY m_key = nullptr;
    std::vector<BYTE> m_saved;
};

class RegistryAutostartTest : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Results are ignored because a value or key that is not there is the usual case. The approved
    // key goes too, not just its mark, since a key left behind would change what enable() writes
    // in the next test.
    static void clear() {
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            ::RegDeleteKeyValueW(hive, run_key.c_str(), name.c_str());
            ::RegDeleteTreeW(hive, approved_key.c_str());
            ::RegDeleteKeyW(hive, approved_key.c_str());
        }
    }

    RegistryAutostart autostart{
        {name, L"C:\\Program Files\\Pindrel\\Pindrel.exe", {L"--minimized"}}};
    const std::wstring command = L"\"C:\\Program Files\\Pindrel\\Pindrel.exe\" --minimized";
};

TEST_F(RegistryAutostartTest, MachineWideWhereAllowedQuotedAndNeverCached) {
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(run_value(HKEY_LOCAL_MACHINE), command);
    EXPECT_EQ(run_value(HKEY_CURRENT_USER), std::nullopt) << "the user's hive is not touched";
    EXPECT_EQ(mark(HKEY_LOCAL_MACHINE), std::nullopt) << "the mark's key is never created";
    EXPECT_EQ(autostart.is_enabled(), true);
    ASSERT_TRUE(autostart.enable()) << "twice: the value is written again";
    EXPECT_EQ(run_value(HKEY_LOCAL_MACHINE), command);

    // Removed by hand: the next query says so.
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, run_key.c_str(), name.c_str());
    // The object has seen no call since enable(), so this answer can only come from a fresh look
    // at the registry.
    EXPECT_EQ(autostart.is_enabled(), false);
    // Neither the hive nor the text matches what enable() wrote, yet it counts as enabled: the
    // presence of a value decides, not its content.
    set_run_value(HKEY_CURRENT_USER, L"made elsewhere");
    EXPECT_EQ(autostart.is_enabled(), true);

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(run_value(HKEY_LOCAL_MACHINE), std::nullopt);
    EXPECT_EQ(run_value(HKEY_CURRENT_USER), std::nullopt);
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable()) << "nothing registered is no error";
}

TEST_F(RegistryAutostartTest, PerUserWithoutAdministratorRights) {
    {
        // The inner scope gives the rights back before the machine-wide value is written by hand
        // below; under the denial that write would fail.
        DeniedRunKey denied(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(autostart.enable());
        EXPECT_EQ(run_value(HKEY_LOCAL_MACHINE), std::nullopt);
        EXPECT_EQ(run_value(HKEY_CURRENT_USER), command);
        EXPECT_EQ(autostart.is_enabled(), true);
    }

    // A machine-wide entry such a user cannot delete survives turning the switch off, which
    // still succeeds; the user's own entry goes.
    set_run_value(HKEY_LOCAL_MACHINE, command);
    // Lives to the end of the test body, which is before TearDown, so the clean-up there can
    // delete the machine-wide value again.
    DeniedRunKey denied(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(run_value(HKEY_LOCAL_MACHINE), command);
    EXPECT_EQ(run_value(HKEY_CURRENT_USER), std::nullopt);
    // The surviving machine-wide entry still starts the program, so the answer stays true after a
    // successful disable().
    EXPECT_EQ(autostart.is_enabled(), true);

    // Denied in both hives: the system's own words and code.
    DeniedRunKey denied_too(HKEY_CURRENT_USER);
    const auto failed = autostart.enable();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(failed.error().message, system_message(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(failed.error().message.empty());
    // The user's value is already gone here, so the failure comes from the refused access and not
    // from an entry left behind.
    EXPECT_FALSE(autostart.disable()) << "the user's hive refuses too";
}

// The start-up manager's mark, in either hive: a user's "off" there wins over the Run value.
TEST_F(RegistryAutostartTest, TheStartupManagersMarkDecides) {
    struct Case {
        const char* what;
        HKEY hive;
        std::optional<std::vector<BYTE>> mark;  // nothing: the key exists, the value does not
        bool enabled;
    };
    // The last two cases show that the first byte does not decide: 3 with eight zero bytes at the
    // end is on, while eight bytes of 1 are off. A mark of 7 bytes is too short to hold those
    // eight and is ignored.
    const Case cases[] = {
        {"no value", HKEY_CURRENT_USER, std::nullopt, true},
        {"enabled", HKEY_CURRENT_USER, enabled_mark, true},
        {"disabled by the user", HKEY_CURRENT_USER, user_disabled_mark, false},
        {"disabled machine-wide", HKEY_LOCAL_MACHINE, user_disabled_mark, false},
        {"shorter than 8 bytes", HKEY_CURRENT_USER, std::vector<BYTE>{3, 1, 1, 1, 1, 1, 1}, true},
        {"8 bytes, not zero", HKEY_CURRENT_USER, std::vector<BYTE>(8, 1), false},
        {"last 8 bytes zero", HKEY_CURRENT_USER,
         std::vector<BYTE>{3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a mark from the case before, perhaps in the other hive, would still count.
        clear();
        // The Run value stays in the user's hive even where the mark is machine-wide, so that case
        // proves a mark counts across hives.
        set_run_value(HKEY_CURRENT_USER, command);
        make_approved_key(c.hive);
        if (c.mark) set_mark(c.hive, *c.mark);
        EXPECT_EQ(autostart.is_enabled(), c.enabled);
    }

    // Turning it on again rewrites the mark where the Run value goes, where the key exists.
    clear();
    // The machine-wide hive is used because enable() writes there when it is allowed to, and the
    // mark it rewrites is the one beside its Run value.
    make_approved_key(HKEY_LOCAL_MACHINE);
    set_mark(HKEY_LOCAL_MACHINE, user_disabled_mark);
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(mark(HKEY_LOCAL_MACHINE), enabled_mark);
    EXPECT_EQ(autostart.is_enabled(), true);
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(mark(HKEY_LOCAL_MACHINE), enabled_mark) << "marks are left as they are";
}

TEST(RunCommand, QuotesThePathOnly) {
    EXPECT_EQ(run_command({name, L"C:\\Program Files\\Pindrel\\Pindrel.exe", {L"--minimized"}}),
              L"\"C:\\Program Files\\Pindrel\\Pindrel.exe\" --minimized");
    // This path has no space and is quoted all the same; the arguments are joined with single
    // spaces, in order.
    EXPECT_EQ(run_command({name, L"C:\\P\\Pindrel.exe", {L"--a", L"--b"}}),
              L"\"C:\\P\\Pindrel.exe\" --a --b");
}

}  // namespace
}  // namespace pindrel::platform::win32
