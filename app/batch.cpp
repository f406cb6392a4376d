// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "app/command_line.h"
#include "platform/paths.h"
#include "settings/merge_settings_store.h"

#include <string_view>

namespace quiltora::app {
namespace {

// Runs a merge without a window from a plain list of arguments and the stored settings. runBatch
// loads the settings first, then splits the arguments into accepted paths and skip notices, and
// finally hands the paths to the merge. A settings error is reported and the run goes on, while an
// error from the merge ends it with exit code 1.
void reportError(std::ostream& err, std::string_view message) {
    err << "Application Error: " << message << '\n';
    err.flush();
}

} // namespace

std::string batchOutputPath(std::string_view firstArgument) {
    return std::string(merge::folderOf(firstArgument)) + kBatchOutputName;
}

merge::MergeSettings loadBatchSettings(std::ostream& err) {
    merge::MergeSettings result;
    // The callbacks write straight into `result`, so values delivered before an exception stay in
    // it and the others keep their defaults.
    settings::SettingsSink sink{
        .setHorizontal =
            [&](bool horizontal) {
                result.layout = horizontal ? merge::Layout::Horizontal : merge::Layout::Vertical;
            },
        .setGap = [&](int gap) { result.gap = settings::clampGap(gap); },
        .setQuality = [&](int quality) { result.quality = settings::clampQuality(quality); },
    };
    try {
        const auto store = settings::openPlatformStore();
        settings::LoadSettings(*store, sink);
    } catch (const settings::SettingsError& error) {
        reportError(err, error.what());
    }
    return result;
}

int runBatch(std::span<const std::string> arguments, std::ostream& err) {
    const merge::MergeSettings mergeSettings = loadBatchSettings(err);
    std::vector<std::filesystem::path> pictures;
    for (const std::string& argument : arguments) {
        if (merge::isAcceptedPictureName(argument)) {
            pictures.push_back(platform::pathFromUtf8(argument));
        } else {
            err << skipNotice(argument) << '\n';
        }
    }
    err.flush();
    try {
        // front() needs at least one argument, which parseCommandLine ensures by choosing Batch
        // for two or more. It names the output folder even when that argument itself was skipped.
        merge::MergeToFile(pictures, mergeSettings, merge::kMimeJpeg,
                           platform::pathFromUtf8(batchOutputPath(arguments.front())));
    } catch (const std::exception& error) {
        reportError(err, error.what());
        return 1;
    }
    return 0;
}

} // namespace quiltora::app
