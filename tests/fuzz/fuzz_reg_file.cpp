// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the settings file: any bytes may be found where the
// settings file should be. Parsing never crashes; what parses is written back
// and parses again to the same content; reading it through the store (file
// I/O, so only for text that parses) either loads values or reports one that
// cannot be read.
#include "settings/merge_settings_store.h"
#include "settings/reg_file.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace quiltora::settings;

namespace {

bool sameContent(const RegFile& a, const RegFile& b) {
    if (a.keys.size() != b.keys.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
        if (a.keys[i].name != b.keys[i].name || a.keys[i].values != b.keys[i].values) {
            return false;
        }
    }
    return true;
}

const std::string& scratchFile() {
    static const std::string path = "/tmp/quiltora-fuzz-" + std::to_string(::getpid()) + ".reg";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto file = parseRegFile(text);
    if (!file) {
        return 0; // the store takes an unparsable file as a missing key
    }
    const auto again = parseRegFile(formatRegFile(*file));
    if (!again || !sameContent(*file, *again)) {
        std::abort();
    }
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    RegFileStore store(scratchFile(), kSettingsKeyName);
    int calls = 0;
    const SettingsSink sink{
        .setHorizontal = [&](bool) { ++calls; },
        .setGap = [&](int) { ++calls; },
        .setQuality = [&](int) { ++calls; },
    };
    try {
        LoadSettings(store, sink);
    } catch (const SettingsError&) {
        // A value of the wrong type or size: reported to the user, not a crash.
    }
    return 0;
}
