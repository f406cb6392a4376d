// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's "print" verb, under Wine. Real printing cannot be checked here:
// what is checked is that the verb reaches the handler registered for the
// file's type with the file's full path, and that a call the shell refuses
// comes back as the system's reason.
#include "platform/error.h"
#include "platform/shell_print.h"
#include "platform/shell_print_windows.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <fstream>
#include <memory>
#include <string>
#include <type_traits>

using namespace quiltora::platform;
using quiltora::platform::windows::printWithShellThrough;
using quiltora::platform::windows::shellExecuteError;

namespace {

struct RegKeyCloser {
    void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
using UniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

constexpr const wchar_t* kProbeExtension = L".quiltoraprobe";
constexpr const wchar_t* kProbeClass = L"Quiltora.PrintProbe";
constexpr const wchar_t* kNoHandlerExtension = L".quiltoranohandler";

std::string utf8(const std::wstring& w) {
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::filesystem::path thisProgramsFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, n)).parent_path();
}

void setDefaultValue(HKEY root, const std::wstring& path, const std::wstring& value) {
    HKEY raw = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    const UniqueRegKey key(raw);
    ASSERT_EQ(::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

struct HandleCloser {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// COM for the calling thread, as the shell's handlers expect; the window's
// thread has it from Qt.
class ComApartment {
public:
    ComApartment() : m_ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (m_ok) {
            ::CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool m_ok;
};

// A temporary folder of the test's own with files to print in it; the file
// types the tests register are dropped again.
class ShellPrint : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        m_dir = std::filesystem::path(temp) / (L"quiltora-print-" + std::to_wstring(::GetCurrentProcessId()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        for (const std::wstring& key : {std::wstring(L"Software\\Classes\\") + kProbeExtension,
                                        std::wstring(L"Software\\Classes\\") + kProbeClass}) {
            const LSTATUS rc = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
            EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::filesystem::path makeFile(const std::wstring& name) {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << "picture";
        return path;
    }

    ComApartment m_com;
    std::filesystem::path m_dir;
};

TEST_F(ShellPrint, TheVerbReachesTheTypesPrintCommandWithTheFullPath) {
    const auto report = m_dir / L"report.txt";
    const std::wstring eventName = L"Local\\QuiltoraPrintProbe-" + std::to_wstring(::GetCurrentProcessId());
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(event);
    // Written under HKLM: Wine reads file types from there only (Windows also
    // looks under HKCU).
    setDefaultValue(HKEY_LOCAL_MACHINE, std::wstring(L"Software\\Classes\\") + kProbeExtension, kProbeClass);
    setDefaultValue(HKEY_LOCAL_MACHINE,
                    std::wstring(L"Software\\Classes\\") + kProbeClass + L"\\shell\\print\\command",
                    L"\"" + (thisProgramsFolder() / L"print_probe.exe").native() + L"\" \"" +
                        report.native() + L"\" \"" + eventName + L"\" \"%1\"");
    // A name with a space and characters outside any ANSI code page.
    const auto picture = makeFile(std::wstring(L"拼图 样张") + kProbeExtension);

    ASSERT_TRUE(shellHasPrintVerb());
    const ErrorCode error = printWithShell(picture, 0);

    ASSERT_EQ(error, 0) << errorText(error);
    // The handler runs on its own; it signals once it has written its report.
    // The wait only bounds a broken run; a working one returns at once.
    ASSERT_EQ(::WaitForSingleObject(event.get(), 60 * 1000), WAIT_OBJECT_0);
    std::ifstream in(report, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received, utf8(picture.native()));
}

struct RefusedCase {
    const char* label;
    bool fileExists;
    const wchar_t* name;
    ErrorCode error; // what the shell says
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.label;
}

class ShellPrintRefused : public ShellPrint, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ShellPrintRefused, ReportsTheSystemsReason) {
    const RefusedCase& c = GetParam();
    const auto path = c.fileExists ? makeFile(c.name) : m_dir / c.name;
    const ErrorCode error = printWithShell(path, 0);
    EXPECT_EQ(error, c.error) << errorText(error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellPrintRefused,
    ::testing::Values(RefusedCase{"MissingFile", false, L"missing.png", ERROR_FILE_NOT_FOUND},
                      RefusedCase{"MissingJpeg", false, L"missing.jpg", ERROR_FILE_NOT_FOUND},
                      RefusedCase{"TypeWithoutPrintCommand", true, L"样张.quiltoranohandler",
                                  ERROR_NO_ASSOCIATION}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.label); });

// What the shell was asked to do, recorded by a stand-in for ShellExecuteW.
struct ShellCall {
    int count = 0;
    HWND owner = nullptr;
    std::wstring verb;
    std::wstring file;
    std::intptr_t answer = 42;
};
ShellCall g_shellCall;

HINSTANCE WINAPI recordShellCall(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
    ++g_shellCall.count;
    g_shellCall.owner = owner;
    g_shellCall.verb = verb != nullptr ? verb : L"";
    g_shellCall.file = file != nullptr ? file : L"";
    return reinterpret_cast<HINSTANCE>(g_shellCall.answer);
}

// The handle is handed on as it is: the stand-in never uses it, so any
// distinct values show where it goes (Wine without a display creates no
// windows).
TEST(ShellPrintOwner, TheVerbIsGivenTheOwnerWindow) {
    const std::filesystem::path file = L"C:\\temp\\PrintImg.png";
    const HWND someWindow = reinterpret_cast<HWND>(std::intptr_t{0x2A0F4});
    for (const HWND owner :
         {someWindow, reinterpret_cast<HWND>(std::intptr_t{0x10}), static_cast<HWND>(nullptr)}) {
        g_shellCall = {};
        const ErrorCode error =
            printWithShellThrough(recordShellCall, file, reinterpret_cast<NativeWindow>(owner));
        EXPECT_EQ(error, 0) << errorText(error);
        EXPECT_EQ(g_shellCall.count, 1);
        EXPECT_EQ(g_shellCall.owner, owner);
        EXPECT_EQ(g_shellCall.verb, L"print");
        EXPECT_EQ(g_shellCall.file, file.native());
    }
    // A refusal comes back as the Win32 error it stands for, whatever the
    // owner; one with no error of its own as a general failure.
    for (const auto& [answer, error] :
         {std::pair<std::intptr_t, ErrorCode>{SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
          std::pair<std::intptr_t, ErrorCode>{-1, ERROR_GEN_FAILURE}}) {
        g_shellCall = {};
        g_shellCall.answer = answer;
        EXPECT_EQ(printWithShellThrough(recordShellCall, file, reinterpret_cast<NativeWindow>(someWindow)),
                  error)
            << answer;
        EXPECT_EQ(g_shellCall.owner, someWindow);
    }
}

TEST(ShellExecuteError, MapsEveryFailureCodeToAWin32Error) {
    const std::pair<std::intptr_t, std::uint32_t> cases[] = {
        {0, ERROR_NOT_ENOUGH_MEMORY},
        {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
        {SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY},
        {ERROR_BAD_FORMAT, ERROR_BAD_FORMAT},
        {SE_ERR_SHARE, ERROR_SHARING_VIOLATION},
        {SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION},
        {SE_ERR_DDETIMEOUT, ERROR_DDE_FAIL},
        {SE_ERR_DDEFAIL, ERROR_DDE_FAIL},
        {SE_ERR_DDEBUSY, ERROR_DDE_FAIL},
        {SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {SE_ERR_DLLNOTFOUND, ERROR_DLL_NOT_FOUND},
        {33, 0},
        {4096, 0},
    };
    for (const auto& [result, error] : cases) {
        EXPECT_EQ(shellExecuteError(result), error) << "ShellExecuteW result " << result;
    }
}

// The texts a refused print is reported with.
TEST(SystemErrorText, IsTheSystemsTextWithoutTheLineBreak) {
    for (const ErrorCode error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NO_ASSOCIATION}) {
        const std::string text = errorText(error);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << error << ": " << text;
        EXPECT_NE(text.back(), ' ') << error;
        EXPECT_NE(text.back(), '.') << error;
        EXPECT_NE(text, "Windows error " + std::to_string(error));
    }
    // The customer bit: no system text exists for it.
    const ErrorCode unknown = 0x2000ABCD;
    EXPECT_EQ(errorText(unknown), "Windows error " + std::to_string(unknown));
}

} // namespace
