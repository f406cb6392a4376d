// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry.h"
#include "windows_text.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace quiltora::platform {
namespace {

// Reads and writes values below HKEY_CURRENT_USER. A key object comes only from open, holds one
// HKEY for its whole life and closes it when destroyed, so the reading and writing methods can
// rely on an open handle. Numbers and four-byte reads go through the ANSI functions and texts
// through the wide ones, converted to and from UTF-8. System errors are not passed on: callers see
// a status, false, null or no value.
HKEY keyOf(void* handle) {
    return static_cast<HKEY>(handle);
}

} // namespace

bool userRegistryAvailable() {
    return true;
}

UserRegistryKey::~UserRegistryKey() {
    ::RegCloseKey(keyOf(m_handle));
}

bool UserRegistryKey::exists(const std::string& subKey) {
    HKEY key = nullptr;
    // Asks for reading only, so a key the user may read but not change exists here although open,
    // which wants full access, fails on it.
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

std::unique_ptr<UserRegistryKey> UserRegistryKey::open(const std::string& subKey, bool create) {
    HKEY key = nullptr;
    // RegCreateKeyExA also opens a key that is already there, so `create` does not disturb
    // existing values.
    const LSTATUS rc =
        create ? ::RegCreateKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr)
               : ::RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) {
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<UserRegistryKey>(new UserRegistryKey(key));
}

RegistryRead UserRegistryKey::readFourBytes(const std::string& name) const {
    RegistryRead read;
    DWORD type = REG_NONE;
    std::array<BYTE, 4> buffer{};
    // Goes in as the buffer's capacity and comes back as the value's size: "ab" gives 3 with its
    // terminator, while "abcd" needs 5 and ends in ERROR_MORE_DATA.
    DWORD size = buffer.size();
    const LSTATUS rc =
        ::RegQueryValueExA(keyOf(m_handle), name.c_str(), nullptr, &type, buffer.data(), &size);
    switch (rc) {
    case ERROR_SUCCESS:
        read.status = RegistryRead::Status::Ok;
        read.type = type;
        read.size = size;
        std::memcpy(read.data.data(), buffer.data(), std::min<std::size_t>(size, buffer.size()));
        break;
    case ERROR_MORE_DATA:
        // The buffer is left as it was; only type and needed size are known.
        read.status = RegistryRead::Status::MoreData;
        read.type = type;
        read.size = size;
        break;
    default:
        // ERROR_FILE_NOT_FOUND, and anything that keeps the value from being
        // read (access denied, a key deleted under us): all read as missing.
        read.status = RegistryRead::Status::NotFound;
        break;
    }
    return read;
}

bool UserRegistryKey::writeDword(const std::string& name, std::uint32_t value) {
    const DWORD data = value;
    return ::RegSetValueExA(keyOf(m_handle), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                            sizeof data) == ERROR_SUCCESS;
}

std::optional<std::string> UserRegistryKey::readText(const std::string& name) const {
    const std::wstring valueName = windows::toUtf16(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Without a buffer the call gives only the type and the size in bytes.
    if (::RegQueryValueExW(keyOf(m_handle), valueName.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    // One character more than the value needs, kept zero, because a REG_SZ may be stored without
    // its terminator. A stored "ab" with terminator has 6 bytes, which makes 4 characters here.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(keyOf(m_handle), valueName.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    // Cuts the text at its first null, dropping the terminator and the spare character.
    text.resize(std::wcslen(text.c_str()));
    return windows::toUtf8(text);
}

bool UserRegistryKey::writeText(const std::string& name, std::string_view value) {
    const std::wstring valueName = windows::toUtf16(name);
    const std::wstring text = windows::toUtf16(value);
    // The size is in bytes and counts the terminator: "ab" is written as (2 + 1) * 2 = 6.
    return ::RegSetValueExW(keyOf(m_handle), valueName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

} // namespace quiltora::platform
