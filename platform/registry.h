// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The current user's part of the system's registry (HKEY_CURRENT_USER), on
// the systems that have one (Windows). Elsewhere userRegistryAvailable() is
// false and no key exists or opens.
namespace quiltora::platform {

bool userRegistryAvailable();

// What the registry answers when a value is read into a buffer of four bytes.
struct RegistryRead {
    enum class Status {
        Ok,       // `size` bytes of `data` hold the value
        NotFound, // missing, or it could not be read at all
        MoreData  // it needs `size` bytes; `data` holds nothing
    };
    Status status = Status::NotFound;
    std::uint32_t type = 0; // the registry's number for the value's type
    std::uint32_t size = 0;
    std::array<std::uint8_t, 4> data{};
};

// An open key below the current user's root; destroying it closes it. Key
// and value names are ASCII.
class UserRegistryKey {
public:
    ~UserRegistryKey();
    UserRegistryKey(const UserRegistryKey&) = delete;
    UserRegistryKey& operator=(const UserRegistryKey&) = delete;

    // Whether `subKey` exists and opens for reading; it is closed again at once.
    static bool exists(const std::string& subKey);

    // Opens `subKey` with full access (read and write); with `create`, creates
    // it and every missing key above it as non-volatile keys first. Null when
    // it cannot be opened.
    static std::unique_ptr<UserRegistryKey> open(const std::string& subKey, bool create);

    // The value `name` read into four bytes through the ANSI functions: a
    // text of n characters then takes n + 1 bytes, so a text of up to three
    // characters fits, a longer one is MoreData.
    RegistryRead readFourBytes(const std::string& name) const;

    // Writes `value` as a REG_DWORD; false when it could not.
    bool writeDword(const std::string& name, std::uint32_t value);

    // A REG_SZ value, through the wide functions (a folder's name may hold
    // any character), in UTF-8; nothing when it is missing, of another type
    // or unreadable.
    std::optional<std::string> readText(const std::string& name) const;

    // Writes `value` (UTF-8) as a REG_SZ through the wide functions; false
    // when it could not.
    bool writeText(const std::string& name, std::string_view value);

private:
    explicit UserRegistryKey(void* handle) : m_handle(handle) {}
    // An HKEY; never set where the system has no registry.
    [[maybe_unused]] void* m_handle;
};

} // namespace quiltora::platform
