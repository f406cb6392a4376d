// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "registry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The settings key kept in a per-user file in the registry editor's export
// format ("Windows Registry Editor Version 5.00"), for platforms without a
// registry.
namespace quiltora::settings {

// The parsed content of an export file: its keys in file order, each with its
// values in file order.
struct RegFile {
    struct Key {
        std::string name;
        std::vector<std::pair<std::string, RegValue>> values;

        const RegValue* find(std::string_view valueName) const;
        void set(std::string_view valueName, RegValue value);
    };
    std::vector<Key> keys;

    Key* find(std::string_view keyName);
    const Key* find(std::string_view keyName) const;
};

// Parses an export file. Returns nothing when the text is not a well-formed
// export: a wrong first line, a line of unknown form, bad hex, a broken string.
// Never throws for any input.
std::optional<RegFile> parseRegFile(std::string_view text);

// Writes an export file that parseRegFile reads back unchanged.
std::string formatRegFile(const RegFile& file);

// The path of the settings file: Kestrova/Tilemoor.reg in the user's
// configuration folder ($XDG_CONFIG_HOME, with ~/.config standing in when it
// is unset or not absolute).
std::filesystem::path defaultSettingsFilePath();

// The key `keyName` of the export file at `path`. A missing file, a file that
// cannot be parsed and a file without that key all count as a missing key.
class RegFileStore final : public RegistryStore {
public:
    RegFileStore(std::filesystem::path path, std::string keyName);

    bool keyExists() override;
    std::unique_ptr<RegistryKey> openKey(bool create) override;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::optional<RegFile> readFile(bool* fileMissing) const;

    std::filesystem::path m_path;
    std::string m_keyName;
};

// Writes `bytes` to `path` whole or not at all, through
// platform::ReplacementFile: a symbolic link stays a link, an existing
// file's permissions, owner and group stay, a file the user may not write is
// refused. Creates the folder when missing. Returns an empty string on
// success, else the reason.
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace quiltora::settings
