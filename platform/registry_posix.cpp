// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry.h"

// No registry here: nothing exists and nothing opens, so no key object is
// ever made.
namespace quiltora::platform {

bool userRegistryAvailable() {
    return false;
}

UserRegistryKey::~UserRegistryKey() = default;

bool UserRegistryKey::exists(const std::string&) {
    return false;
}

std::unique_ptr<UserRegistryKey> UserRegistryKey::open(const std::string&, bool) {
    return nullptr;
}

RegistryRead UserRegistryKey::readFourBytes(const std::string&) const {
    return {};
}

bool UserRegistryKey::writeDword(const std::string&, std::uint32_t) {
    return false;
}

std::optional<std::string> UserRegistryKey::readText(const std::string&) const {
    return std::nullopt;
}

bool UserRegistryKey::writeText(const std::string&, std::string_view) {
    return false;
}

} // namespace quiltora::platform
