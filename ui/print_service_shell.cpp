#include "print_service_shell.h"
#include "print_service.h"

#include <memory>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

namespace quiltora::ui {
namespace {

struct LocalFreer {
    void operator()(wchar_t* p) const noexcept { ::LocalFree(p); }
};

std::string toUtf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

// Hands the file to the "print" verb of its type, as Explorer's Print does:
// the application registered for the type prints it.
class ShellPrintService final : public PrintService {
public:
    PrintResult printFile(const std::filesystem::path& path, NativeWindow owner) override {
        return shellPrint(path, owner, ::ShellExecuteW);
    }
};

} // namespace

PrintResult shellPrint(const std::filesystem::path& path, NativeWindow owner, ShellExecuteFunction execute) {
    const std::wstring& file = path.native();
    // The owner parents whatever the shell or the handler shows on the way.
    const HINSTANCE instance =
        execute(reinterpret_cast<HWND>(owner), L"print", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Only the number means anything: above 32 is success, otherwise an
    // SE_ERR_* code or a Win32 error below 32.
    const auto result = reinterpret_cast<std::intptr_t>(instance);
    if (result > 32) {
        return {};
    }
    return {false, "无法打印 " + toUtf8(file) + "：" + systemErrorText(shellExecuteError(result))};
}

std::uint32_t shellExecuteError(std::intptr_t result) {
    switch (result) {
    case 0: // out of memory or resources
    case SE_ERR_OOM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE:
        return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
        return ERROR_DLL_NOT_FOUND;
    default:
        // The rest are Win32 errors already: ERROR_FILE_NOT_FOUND (2),
        // ERROR_PATH_NOT_FOUND (3), ERROR_ACCESS_DENIED (5), ERROR_BAD_FORMAT
        // (11).
        return result > 32 || result < 0 ? 0 : static_cast<std::uint32_t>(result);
    }
}

std::string systemErrorText(std::uint32_t error) {
    wchar_t* raw = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(raw);
    std::wstring_view text(raw != nullptr ? raw : L"", raw != nullptr ? n : 0);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return "错误 " + std::to_string(error);
    }
    return toUtf8(text);
}

std::unique_ptr<PrintService> platformPrintService() {
    return std::make_unique<ShellPrintService>();
}

} // namespace quiltora::ui
