// SPDX-License-Identifier: GPL-3.0-or-later
#include "merge_settings_store.h"

#include "platform/registry.h"
#include "reg_file.h"
#include "system_registry.h"

#include <algorithm>

namespace quiltora::settings {

// Carries the layout, gap, quality and last folder between a RegistryStore and its callers.
// Loading asks whether the key exists before opening it. Saving opens or creates the key, sets the
// values one by one and ends with commit(), without which the file-backed store writes nothing.
int clampGap(long long v) {
    return static_cast<int>(std::clamp<long long>(v, kGapMin, kGapMax));
}

// Clamps as long long before the cast, so a huge value cannot wrap: 5000000000 gives 100, and 10
// gives 50.
int clampQuality(long long v) {
    return static_cast<int>(std::clamp<long long>(v, kQualityMin, kQualityMax));
}

void LoadSettings(RegistryStore& store, const SettingsSink& sink) {
    // openKey(true) below may create the key, so a missing one is caught first.
    if (!store.keyExists()) {
        return;
    }
    const std::unique_ptr<RegistryKey> key = store.openKey(true);
    if (!key) {
        return;
    }
    sink.setHorizontal(readInteger(*key, kValueLayout) != 0);
    sink.setGap(readInteger(*key, kValueGap));
    sink.setQuality(readInteger(*key, kValueQuality));
}

void SaveSettings(RegistryStore& store, bool horizontal, int gap, int quality, std::string_view lastFolder) {
    const std::unique_ptr<RegistryKey> key = store.openKey(true);
    if (!key) {
        return;
    }
    const std::pair<const char*, std::uint32_t> values[] = {
        {kValueLayout, horizontal ? 1u : 0u},
        {kValueGap, static_cast<std::uint32_t>(gap)},
        {kValueQuality, static_cast<std::uint32_t>(quality)},
    };
    for (const auto& [name, value] : values) {
        // Throwing here skips commit(), so a store that buffers its values keeps what it had.
        if (!key->setDword(name, value)) {
            throw SettingsError(failedToSetData(name));
        }
    }
    if (!lastFolder.empty() && !key->setText(kValueLastFolder, lastFolder)) {
        throw SettingsError(failedToSetData(kValueLastFolder));
    }
    // A store that writes everything at once fails on its first value.
    if (!key->commit()) {
        throw SettingsError(failedToSetData(values[0].first));
    }
}

std::optional<std::string> LoadLastFolder(RegistryStore& store) {
    if (!store.keyExists()) {
        return std::nullopt;
    }
    const std::unique_ptr<RegistryKey> key = store.openKey(false);
    if (!key) {
        return std::nullopt;
    }
    std::optional<std::string> folder = key->queryText(kValueLastFolder);
    if (folder && folder->empty()) {
        return std::nullopt;
    }
    return folder;
}

// The system's registry where there is one; elsewhere a registry export
// file in the user's configuration folder.
std::unique_ptr<RegistryStore> openPlatformStore() {
    if (platform::userRegistryAvailable()) {
        return std::make_unique<SystemRegistryStore>(kSettingsKeyPath);
    }
    // The file store needs the full key name, root included, because that is how an export's
    // section line spells it.
    return std::make_unique<RegFileStore>(defaultSettingsFilePath(), kSettingsKeyName);
}

std::string platformStoreLocation() {
    if (platform::userRegistryAvailable()) {
        return kSettingsKeyName;
    }
    // Must name the same file as defaultSettingsFilePath(); change both together.
    return "$XDG_CONFIG_HOME/Kestrova/Tilemoor.reg";
}

} // namespace quiltora::settings
