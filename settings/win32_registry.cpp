/*
 * Keeps the settings in the Windows registry below HKEY_CURRENT_USER. A store holds just the
 * subkey path; openKey turns it into a Win32RegistryKey that owns the handle until it is
 * destroyed. Numbers are read through queryValueA, whose 4-byte buffer yields the status, type and
 * size that readInteger judges, while texts are converted between UTF-8 and UTF-16 on their way
 * through the wide functions. Writes go straight to the registry, so the inherited commit has
 * nothing to do.
 */
#include "win32_registry.h"

#include "merge_settings_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

namespace quiltora::settings {
namespace {

class Win32RegistryKey final : public RegistryKey {
public:
    explicit Win32RegistryKey(UniqueRegKey key) : m_key(std::move(key)) {}

    Query queryValue(std::string_view name) const override { return queryValueA(m_key.get(), name); }

    bool setDword(std::string_view name, std::uint32_t value) override {
        const std::string valueName(name);
        // The API takes the address of the raw bytes, and Windows keeps a DWORD lowest byte first,
        // which is the order readInteger expects.
        const DWORD data = value;
        return ::RegSetValueExA(m_key.get(), valueName.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
    }

    // Texts go through the wide functions: a folder name may hold any
    // character, which the ANSI code page cannot.
    std::optional<std::string> queryText(std::string_view name) const override {
        const std::wstring valueName = widen(name);
        DWORD type = REG_NONE;
        DWORD size = 0;
        // With no buffer the call reports just the type and the size in bytes, so another type is
        // turned away before anything is allocated.
        if (::RegQueryValueExW(m_key.get(), valueName.c_str(), nullptr, &type, nullptr, &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::nullopt;
        }
        // The registry does not guarantee a stored terminator, so one extra character is reserved:
        // 6 bytes of "abc" without a zero get room for 4 characters, the last staying zero.
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        // The value may change between the two calls. If it has outgrown the buffer this call
        // fails, and the type is tested again because it may differ too.
        if (::RegQueryValueExW(m_key.get(), valueName.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::nullopt;
        }
        // Cuts at the first zero, which drops the terminator and the spare character along with
        // anything stored after them.
        text.resize(std::wcslen(text.c_str()));
        return narrow(text);
    }

    bool setText(std::string_view name, std::string_view value) override {
        const std::wstring valueName = widen(name);
        const std::wstring text = widen(value);
        // The size is in bytes and includes the terminator: "abc" is written as 8 bytes.
        return ::RegSetValueExW(m_key.get(), valueName.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    static std::wstring widen(std::string_view utf8) {
        // The conversion call treats a length of zero as an error, so empty text is answered here;
        // narrow does the same.
        if (utf8.empty()) {
            return {};
        }
        // The first call counts the UTF-16 units needed and the second fills them. An explicit
        // length means no terminator is counted. If the count fails it is 0 and the result is
        // empty.
        const int n =
            ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
        return out;
    }

    static std::string narrow(std::wstring_view text) {
        if (text.empty()) {
            return {};
        }
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                            0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                              nullptr);
        return out;
    }

    UniqueRegKey m_key;
};

} // namespace

Query queryValueA(HKEY key, std::string_view name) {
    const std::string valueName(name);
    Query q;
    DWORD type = REG_NONE;
    std::array<BYTE, 4> buffer{};
    // Goes in as the buffer's capacity and comes out as the value's size, which for MoreData is
    // larger than 4.
    DWORD size = buffer.size();
    const LSTATUS rc = ::RegQueryValueExA(key, valueName.c_str(), nullptr, &type, buffer.data(), &size);
    switch (rc) {
    case ERROR_SUCCESS:
        q.status = Query::Status::Ok;
        q.type = type;
        q.size = size;
        std::memcpy(q.data.data(), buffer.data(), std::min<std::size_t>(size, buffer.size()));
        break;
    case ERROR_MORE_DATA:
        // The buffer is left as it was; only type and needed size are known.
        q.status = Query::Status::MoreData;
        q.type = type;
        q.size = size;
        break;
    default:
        // ERROR_FILE_NOT_FOUND, and anything that keeps the value from being
        // read (access denied, a key deleted under us): all read as missing.
        q.status = Query::Status::NotFound;
        break;
    }
    return q;
}

Win32RegistryStore::Win32RegistryStore(std::string subKey) : m_subKey(std::move(subKey)) {}

bool Win32RegistryStore::keyExists() {
    HKEY raw = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, m_subKey.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) {
        return false;
    }
    // Takes over the handle so that it is closed on return.
    const UniqueRegKey key(raw);
    return true;
}

std::unique_ptr<RegistryKey> Win32RegistryStore::openKey(bool create) {
    HKEY raw = nullptr;
    // Creating also opens a key that already exists and leaves its values alone, so `create` is
    // harmless on later runs.
    const LSTATUS rc =
        create ? ::RegCreateKeyExA(HKEY_CURRENT_USER, m_subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &raw, nullptr)
               : ::RegOpenKeyExA(HKEY_CURRENT_USER, m_subKey.c_str(), 0, KEY_ALL_ACCESS, &raw);
    if (rc != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<Win32RegistryKey>(UniqueRegKey(raw));
}

std::unique_ptr<RegistryStore> openPlatformStore() {
    return std::make_unique<Win32RegistryStore>(kSettingsKeyPath);
}

std::string platformStoreLocation() {
    return std::string("the registry key ") + kSettingsKeyName;
}

} // namespace quiltora::settings
