#pragma once

// Windows only: the settings key in the real registry.

#include "registry.h"

#include <memory>
#include <string>
#include <type_traits>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quiltora::settings {

// Owns an opened registry key. Never holds a predefined root such as
// HKEY_CURRENT_USER, which is not to be closed.
struct RegKeyCloser {
    void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
using UniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

// A key below HKEY_CURRENT_USER, reached through the ANSI registry functions.
// The ANSI read is deliberate: a REG_SZ of n characters then takes n + 1
// bytes, so a text of up to three characters fits the 4-byte buffer and reads
// as the wrong type, a longer one does not fit and reads as a failed read.
class Win32RegistryStore final : public RegistryStore {
public:
    // `subKey` is relative to HKEY_CURRENT_USER, e.g. kSettingsKeyPath.
    explicit Win32RegistryStore(std::string subKey);

    // Opens the key with KEY_READ and closes it again at once.
    bool keyExists() override;
    // Opens the key with KEY_ALL_ACCESS; with `create`, creates it and every
    // missing key above it as non-volatile keys first.
    std::unique_ptr<RegistryKey> openKey(bool create) override;

    const std::string& subKey() const { return m_subKey; }

private:
    std::string m_subKey;
};

// What RegQueryValueExA answers for `name` in `key` when given a 4-byte
// buffer. ERROR_MORE_DATA is MoreData with the size the value needs; a missing
// value, and any other failure, is NotFound.
Query queryValueA(HKEY key, std::string_view name);

} // namespace quiltora::settings
