// SPDX-License-Identifier: GPL-3.0-or-later
#include "process.h"

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace quiltora::platform {

// Answers questions about the process from argv, /proc, its resource limits and isatty. The
// standard streams need no preparation here, so connecting them always succeeds. An argc of 0 or 1
// gives an empty list, which keeps argv + 1 from passing the end.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::filesystem::path executablePath() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A link that cannot be read gives an empty path, not an exception.
    return ec ? std::filesystem::path() : path;
}

void raiseOpenFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void setBinaryStandardOutput() {}

bool connectStandardStreams() {
    return true;
}

void reportInBox(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

} // namespace quiltora::platform
