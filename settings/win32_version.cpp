/*
 * Reads a program file's version from its version resource and gives it as four decimal numbers.
 * GetVersionText finds the running program's own path and hands it to fileVersionText, which loads
 * the resource, checks its fixed part and formats the two halves. A failure at any step yields
 * kNoVersion instead of an error.
 */
#include "win32_version.h"

#include "merge_settings_store.h"

#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quiltora::settings {
namespace {

constexpr const char* kNoVersion = "0.0.0.0";

// The full path of the running program, however long.
std::wstring modulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        // A result that fills the whole buffer may have been cut short.
        if (n < path.size()) {
            // On success n leaves out the terminator, so this trims the buffer to the path itself.
            path.resize(n);
            return path;
        }
        // Bounds the doubling: from MAX_PATH (260) the sizes run 520, 1040 and so on to 33280, the
        // last one tried.
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

std::string formatFileVersion(std::uint32_t versionMS, std::uint32_t versionLS) {
    return std::to_string(versionMS >> 16) + '.' + std::to_string(versionMS & 0xFFFFu) + '.' +
           std::to_string(versionLS >> 16) + '.' + std::to_string(versionLS & 0xFFFFu);
}

std::string fileVersionText(const std::filesystem::path& path) {
    const std::wstring& file = path.native();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        return kNoVersion;
    }
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        return kNoVersion;
    }
    void* fixed = nullptr;
    UINT fixedSize = 0;
    // On success `fixed` points into `block`, so the block must outlive every use of it.
    if (!::VerQueryValueW(block.data(), L"\\", &fixed, &fixedSize) || fixed == nullptr ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return kNoVersion;
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    if (info->dwSignature != 0xFEEF04BDu) {
        return kNoVersion;
    }
    return formatFileVersion(info->dwFileVersionMS, info->dwFileVersionLS);
}

std::string GetVersionText() {
    const std::wstring path = modulePath();
    if (path.empty()) {
        return kNoVersion;
    }
    return fileVersionText(path);
}

} // namespace quiltora::settings
