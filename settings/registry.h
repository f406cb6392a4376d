// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The registry's model of a per-user key holding typed values, and the rule by
// which the program reads a 32-bit number from it. Two stores implement it: the
// real registry on Windows and a registry export file everywhere else.
namespace quiltora::settings {

// Value types, numbered as the registry numbers them.
enum : std::uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegDwordBigEndian = 5,
    kRegMultiSz = 7,
    kRegQword = 11,
};

// A value as stored: its type and its raw bytes (a REG_SZ text of n characters
// is n + 1 bytes, its terminating zero included).
struct RegValue {
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;

    static RegValue dword(std::uint32_t v);
    static RegValue text(std::string_view s);
    bool operator==(const RegValue&) const = default;
};

// Raised with a message a user can act on; the message names the value.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the registry answers when a value is queried into a 4-byte buffer.
struct Query {
    enum class Status { Ok, NotFound, MoreData };
    Status status = Status::NotFound;
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0;             // bytes the value holds
    std::array<std::uint8_t, 4> data{}; // valid for Status::Ok, `size` bytes of it
};

// Answers a query the way the registry does for a value held in memory.
Query queryInto4Bytes(const RegValue* value);

// An open key. Closing it is destroying it.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    virtual Query queryValue(std::string_view name) const = 0;
    // Returns false when the value could not be written.
    virtual bool setDword(std::string_view name, std::uint32_t value) = 0;
    // The text of a REG_SZ value, as UTF-8; nothing when the value is
    // missing, of another type or cannot be read.
    virtual std::optional<std::string> queryText(std::string_view name) const = 0;
    // Writes `value` (UTF-8) as a REG_SZ value; false when it could not.
    virtual bool setText(std::string_view name, std::string_view value) = 0;
    // Makes what was set durable; returns false when it could not. The
    // registry needs nothing here; a file store writes its file.
    virtual bool commit() { return true; }
};

// The place the settings key lives in.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    // Whether the key exists and can be opened for reading.
    virtual bool keyExists() = 0;
    // Opens the key with full access, creating it (and any key above it) when
    // `create` is set. Returns null when it cannot be opened.
    virtual std::unique_ptr<RegistryKey> openKey(bool create) = 0;
};

// The program's rule for reading a 32-bit number: the value must exist, its
// data must fit in four bytes and its type must be REG_DWORD. Throws
// SettingsError("Failed to get data for '<name>'") when the value is missing or
// too big, and SettingsError("Invalid data type for '<name>'") when it fits but
// is of another type. A REG_DWORD holding fewer than four bytes is a failed
// read too: its missing bytes were never written.
std::int32_t readInteger(const RegistryKey& key, std::string_view name);

// "Failed to get data for '%s'" and its siblings with the name in place of %s.
std::string failedToGetData(std::string_view name);
std::string invalidDataType(std::string_view name);
std::string failedToSetData(std::string_view name);

} // namespace quiltora::settings
