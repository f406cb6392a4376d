// SPDX-License-Identifier: GPL-3.0-or-later
#include "child_process.h"
#include "file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program to its end with posix_spawnp and gathers what it prints through one pipe. The
// parent must drop its own write end before it reads, since a pipe reports its end only when no
// write end is left open. The order is fixed: spawn, close, read to the end, then wait for the
// child and decode its status.
extern char** environ;

namespace quiltora::platform {
namespace {

// Owns a posix_spawn file actions object.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

} // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ProgramRun run;
    int pipeFds[2];
    // O_CLOEXEC keeps both original ends out of the child; the copies that dup2 puts on its
    // standard output and error don't carry that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.outcome = ProgramRun::Outcome::NoPipe;
        run.error = errno;
        return run;
    }
    const File readEnd(pipeFds[0]);
    File writeEnd(pipeFds[1]);
    pid_t pid = -1;
    int spawnError = 0;
    {
        SpawnActions actions;
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);
        std::vector<std::string> words;
        words.reserve(arguments.size() + 1);
        // By convention argv[0] is the program's own name. `words` owns the writable text argv
        // points to, so it must not change once the pointers are taken.
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        spawnError = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    }
    // Only the child holds the write end now: reading ends when it does.
    writeEnd = File();
    // posix_spawnp returns its error code instead of setting errno.
    if (spawnError != 0) {
        run.outcome = ProgramRun::Outcome::NotStarted;
        run.error = spawnError;
        return run;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Output past the limit is still read and dropped, or the child would block on a full pipe
        // and never end. With 65000 bytes held and 4096 read, min(4096, 536) appends 536.
        if (run.output.size() < ProgramRun::kMaxOutput) {
            run.output.append(
                buffer, std::min(static_cast<std::size_t>(n), ProgramRun::kMaxOutput - run.output.size()));
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitedNormally = WIFEXITED(status);
    // WEXITSTATUS means something only after a normal exit. A child ended by a signal gets 0 here,
    // so the code must be read together with exitedNormally.
    run.exitCode = run.exitedNormally ? WEXITSTATUS(status) : 0;
    return run;
}

} // namespace quiltora::platform
