// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "merge/merger.h"

#include <ostream>
#include <span>
#include <string>
#include <vector>

// The run without a window: two or more command-line arguments.
namespace quiltora::app {

inline constexpr const char* kBatchOutputName = "MergedIMG.jpg";

// The folder part of the first argument followed by "MergedIMG.jpg".
std::string batchOutputPath(std::string_view firstArgument);

// Loads the saved settings; a value that cannot be read is reported on `err`
// and loading stops there, keeping the defaults for the rest.
merge::MergeSettings loadBatchSettings(std::ostream& err);

// Merges the accepted arguments into "MergedIMG.jpg" in the first argument's
// folder with the saved settings. Each argument that is not a picture's name
// is named on `err` as skipped. Otherwise prints nothing and returns 0 on success;
// prints one line "Application Error: <message>" on `err` and returns 1 on
// failure. Never writes the settings back.
int runBatch(std::span<const std::string> arguments, std::ostream& err);

} // namespace quiltora::app
