// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "error.h"

#include <cstddef>
#include <string>
#include <vector>

// Running another program to its end.
namespace quiltora::platform {

struct ProgramRun {
    enum class Outcome {
        Ran,       // it ran to its end: see exitedNormally, exitCode, output
        NoPipe,    // no pipe for its output could be made: `error` says why
        NotStarted // it could not be started: `error` says why
    };
    Outcome outcome = Outcome::Ran;
    ErrorCode error = 0;
    // False when it was ended from outside (a signal here).
    bool exitedNormally = false;
    int exitCode = 0;
    // What it wrote to its standard output and standard error, in the order
    // written, the first kMaxOutput bytes of it.
    std::string output;

    static constexpr std::size_t kMaxOutput = 64 * 1024;

    // It ran and exited by itself with code 0.
    bool succeeded() const { return outcome == Outcome::Ran && exitedNormally && exitCode == 0; }
};

// Starts `program` with `arguments`, directly and never through a shell (an
// argument is one argument, whatever characters it holds), found through the
// PATH when its name holds no folder. Its standard input is empty, its
// standard output and error are collected; waits until it ends. Never
// throws for what the system refuses.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments);

} // namespace quiltora::platform
