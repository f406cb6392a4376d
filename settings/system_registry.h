// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The settings key in the system's registry, below the current user's root.

#include "registry.h"

#include <memory>
#include <string>

namespace quiltora::settings {

// A key below the current user's root of the system's registry
// (platform::UserRegistryKey). Its numbers are read through the ANSI
// functions on purpose: a REG_SZ of n characters then takes n + 1 bytes, so
// a text of up to three characters fits the 4-byte buffer and reads as the
// wrong type, a longer one does not fit and reads as a failed read.
class SystemRegistryStore final : public RegistryStore {
public:
    // `subKey` is relative to the current user's root, e.g. kSettingsKeyPath.
    explicit SystemRegistryStore(std::string subKey);

    // Opens the key for reading and closes it again at once.
    bool keyExists() override;
    // Opens the key with full access; with `create`, creates it and every
    // missing key above it as non-volatile keys first.
    std::unique_ptr<RegistryKey> openKey(bool create) override;

    const std::string& subKey() const { return m_subKey; }

private:
    std::string m_subKey;
};

} // namespace quiltora::settings
