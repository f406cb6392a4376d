// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program with an exact list of byte-string arguments (no shell, no
// text conversion), collects its output, exit status, time and peak memory,
// and kills it when it overruns its time.
namespace quiltora::testing {

struct ProcessOptions {
    std::filesystem::path workingDirectory; // empty: the test's own
    // Variables set (or, with no value, removed) on top of the test's own
    // environment.
    std::map<std::string, std::optional<std::string>> environment;
    // The process is killed and reported as timed out after this long.
    std::chrono::milliseconds timeout{30000};
    // When set, the process is killed with SIGKILL after this long instead.
    std::optional<std::chrono::microseconds> killAfter;
    // Measures the peak memory through GNU time: a child started straight
    // from a large test process would report the test's memory as its own.
    bool measureMemory = false;
};

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    bool exited = false; // ended through exit(), not a signal
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
    long peakKiB = 0; // largest resident set, with measureMemory
    double seconds = 0;
};

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// The environment a batch run of the program under test gets: settings from
// `configHome`, no display.
ProcessOptions batchOptions(const std::filesystem::path& configHome);

// Writes the settings file the program reads from `configHome`.
void writeSettingsFile(const std::filesystem::path& configHome, bool horizontal, int gap, int quality);

// Files in `folder` whose names start with `prefix` (left-over temporaries).
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& folder,
                                                     const std::string& prefix);

} // namespace quiltora::testing
