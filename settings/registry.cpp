// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry.h"

#include <cstring>

namespace quiltora::settings {

// The bytes go in lowest first whatever the host's own order, and readInteger joins them in the
// same order: 0x01020304 is stored as 04 03 02 01.
RegValue RegValue::dword(std::uint32_t v) {
    RegValue r;
    r.type = kRegDword;
    r.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return r;
}

RegValue RegValue::text(std::string_view s) {
    RegValue r;
    r.type = kRegSz;
    r.data.assign(s.begin(), s.end());
    // The zero counts towards the size, so "abc" takes 4 bytes and still fits queryInto4Bytes,
    // while "abcd" takes 5 and gets MoreData.
    r.data.push_back(0);
    return r;
}

Query queryInto4Bytes(const RegValue* value) {
    Query q;
    if (value == nullptr) {
        return q;
    }
    q.type = value->type;
    q.size = static_cast<std::uint32_t>(value->data.size());
    // Type and size are set before this test, so a MoreData answer still carries both, with its
    // data left zero.
    if (value->data.size() > q.data.size()) {
        q.status = Query::Status::MoreData;
        return q;
    }
    q.status = Query::Status::Ok;
    // A shorter value leaves the remaining bytes zero, so readInteger must check the size rather
    // than trust them.
    std::memcpy(q.data.data(), value->data.data(), value->data.size());
    return q;
}

std::string failedToGetData(std::string_view name) {
    return "Failed to get data for '" + std::string(name) + "'";
}

std::string invalidDataType(std::string_view name) {
    return "Invalid data type for '" + std::string(name) + "'";
}

std::string failedToSetData(std::string_view name) {
    return "Failed to set data for '" + std::string(name) + "'";
}

std::int32_t readInteger(const RegistryKey& key, std::string_view name) {
    const Query q = key.queryValue(name);
    // Status comes before type, so a text too long for the buffer is reported as a failed read,
    // not as a wrong type.
    if (q.status != Query::Status::Ok) {
        throw SettingsError(failedToGetData(name));
    }
    if (q.type != kRegDword) {
        throw SettingsError(invalidDataType(name));
    }
    if (q.size != 4) {
        throw SettingsError(failedToGetData(name));
    }
    const std::uint32_t v =
        static_cast<std::uint32_t>(q.data[0]) | static_cast<std::uint32_t>(q.data[1]) << 8 |
        static_cast<std::uint32_t>(q.data[2]) << 16 | static_cast<std::uint32_t>(q.data[3]) << 24;
    // The bit pattern is kept, so 0xFFFFFFFF reads as -1.
    return static_cast<std::int32_t>(v);
}

} // namespace quiltora::settings
