// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "registry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Moving the merge settings (layout, gap, JPEG quality) between the place that
// holds them while the program runs and the per-user settings key.
namespace quiltora::settings {

// The key below the current user's root, and its value names.
inline constexpr const char* kSettingsKeyPath = "SOFTWARE\\Kestrova\\Tilemoor";
inline constexpr const char* kSettingsKeyName = "HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor";
inline constexpr const char* kValueLayout = "rbHeng";
inline constexpr const char* kValueGap = "seJianGe";
inline constexpr const char* kValueQuality = "seZhiLiang";
// The folder the window's file dialogs last used, a text value beside the
// three numbers.
inline constexpr const char* kValueLastFolder = "LastFolder";

inline constexpr int kGapMin = 0, kGapMax = 100, kGapDefault = 2;
inline constexpr int kQualityMin = 50, kQualityMax = 100, kQualityDefault = 80;

int clampGap(long long v);
int clampQuality(long long v);

// Where loaded values go, one setter per value, called in the order layout,
// gap, quality. The window's setters are its controls (which clamp); the batch
// run's clamp with the functions above.
struct SettingsSink {
    std::function<void(bool horizontal)> setHorizontal;
    std::function<void(int gap)> setGap;
    std::function<void(int quality)> setQuality;
};

// Loads the saved settings into `sink`. A missing key, or one that cannot be
// opened, leaves everything as it is and reports nothing. A value that cannot
// be read throws SettingsError naming it; what was applied before it stays.
void LoadSettings(RegistryStore& store, const SettingsSink& sink);

// Writes all three values, creating the key when missing, then `lastFolder`
// as the text value LastFolder unless it is empty (a stored folder then stays
// as it is). A key that cannot be opened or created writes nothing and reports
// nothing; a value that cannot be written throws
// SettingsError("Failed to set data for '<name>'").
void SaveSettings(RegistryStore& store, bool horizontal, int gap, int quality,
                  std::string_view lastFolder = {});

// The folder saved as LastFolder. Nothing when the key or the value is
// missing, the value is not a text or the text is empty. Never throws and
// never touches the three numbers, whose reading rule stays LoadSettings'.
std::optional<std::string> LoadLastFolder(RegistryStore& store);

// The store of this platform: the system's registry where there is one
// (Windows), the per-user export file elsewhere.
std::unique_ptr<RegistryStore> openPlatformStore();

// Where openPlatformStore() keeps the settings, in the words the usage text
// gives a user of this platform.
std::string platformStoreLocation();

// The running program's four-part version, "1.22.10.7"; "0.0.0.0" when it has
// no readable version.
std::string GetVersionText();

} // namespace quiltora::settings
