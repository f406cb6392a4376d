// SPDX-License-Identifier: GPL-3.0-or-later
#include "process.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child process with its output captured in two pipes, waits for it under a time limit,
// and turns its wait status into a result; small helpers prepare the environment and the files
// such runs need. Data flows from the options into file actions, argument and environment arrays,
// then from the pipes into the result's strings. The poll loop ends when both pipes reach their
// end or a killed group stays silent, and only then is the child reaped. A report file from GNU
// time, when asked for, is read after that, because it is complete only once the child has ended.
extern char** environ;

namespace quiltora::testing {
namespace {

// Both ends of a pipe, closed when done with.
class Pipe {
public:
    // O_CLOEXEC keeps the original descriptors out of the child after exec, so it holds only the
    // copies made on 1 and 2. When the pipe cannot be made, both ends are -1 and closing them does
    // nothing.
    Pipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) {
            m_fds[0] = m_fds[1] = -1;
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return m_fds[0]; }
    int write() const { return m_fds[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int i) {
        if (m_fds[i] >= 0) {
            ::close(m_fds[i]);
            // Marking the end as closed makes a second close harmless: runProcess closes the write
            // ends early and the destructor visits them again, when the number may already belong
            // to another file.
            m_fds[i] = -1;
        }
    }
    int m_fds[2];
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// Merges the overrides into a map of the test's own environment, so a name appears once in the
// result. Each entry is split at its first equals sign: A=b=c gives the name A and the value b=c.
// Entries without one are dropped.
std::vector<std::string> environmentFor(const ProcessOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.environment) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the strings
// themselves, so the vector must outlive the call and must not grow or change in between.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    using Clock = std::chrono::steady_clock;
    ProcessResult result;
    Pipe out, err;
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), out.write(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err.write(), 2);
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (!options.workingDirectory.empty()) {
        // The child changes directory before it executes the program, so a relative program path
        // is resolved against the working directory given here.
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str());
    }
    std::vector<std::string> argv;
    std::string timeFile;
    // The program is run as an argument of GNU time, which writes its figure to a temporary file
    // and so leaves the captured stderr alone. If that file cannot be created, the program runs
    // directly and peakKiB stays 0.
    if (options.measureMemory) {
        char name[] = "/tmp/quiltora-time.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            timeFile = name;
            argv = {"/usr/bin/time", "-f", "%M", "-o", timeFile};
        }
    }
    argv.push_back(program.native());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environmentFor(options);
    std::vector<char*> argp = pointersTo(argv), envpp = pointersTo(envp);

    const auto start = Clock::now();
    pid_t pid = -1;
    // A process group of its own, so that a kill reaches everything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is why the kills below pass
    // -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned =
        posix_spawn(&pid, argv.front().c_str(), actions.get(), &attributes, argp.data(), envpp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return result;
    }
    result.started = true;
    // The parent has to drop its write ends, or the reads below would never see the end of the
    // output.
    out.closeWrite();
    err.closeWrite();

    const auto deadline = start + options.timeout;
    // With killAfter at 10 ms and timeout at 30000 ms, the kill comes at about 10 ms and timedOut
    // stays false. If both moments have passed in the same round, killAfter is tested first and
    // wins.
    const std::optional<Clock::time_point> killAt =
        options.killAfter ? std::optional(start + *options.killAfter) : std::nullopt;
    bool killed = false;
    pollfd fds[2] = {{out.read(), POLLIN, 0}, {err.read(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto now = Clock::now();
        if (!killed && killAt && now >= *killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        if (!killed && now >= deadline) {
            ::kill(-pid, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
        // After a kill the loop still drains what is left in the pipes. The five seconds are
        // counted anew each round, so they limit silence, not the total time.
        auto until = killed ? now + std::chrono::seconds(5) : deadline;
        if (!killed && killAt) {
            until = std::min(until, *killAt);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // The wait is cut to whole milliseconds, so 0.4 ms left would become 0 and make the loop
        // spin; at least 1 ms is waited instead.
        const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(wait, 1)));
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n == 0 && killed && Clock::now() >= until) {
            break; // a child holding the pipes after being killed
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    // poll ignores negative descriptors, so a finished pipe drops out while the
                    // other is still read. Both the end of the output and a read error other than
                    // EINTR count as finished.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (!timeFile.empty()) {
        // GNU time writes "Command terminated by signal N" before the figure.
        std::ifstream in(timeFile);
        std::string line;
        while (std::getline(in, line)) {
            // Under GNU time the wait status is that of time itself, so a signal that ended the
            // program is known only from this line. The number starts 21 characters on, the length
            // of the searched text; exitCode keeps the status time returned.
            if (const auto at = line.find("terminated by signal "); at != std::string::npos) {
                result.exited = false;
                result.signal = std::atoi(line.c_str() + at + 21);
            } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) {
                result.peakKiB = std::atol(line.c_str());
            }
        }
        ::unlink(timeFile.c_str());
    }
    return result;
}

// An entry without a value tells environmentFor to remove the variable; leaving the entry out
// would let the test's own value through.
ProcessOptions batchOptions(const std::filesystem::path& configHome) {
    ProcessOptions options;
    options.environment["XDG_CONFIG_HOME"] = configHome.native();
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    options.environment["QT_QPA_PLATFORM"] = std::nullopt;
    // The C locale scripts run in: the program speaks Chinese.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        // These variables take precedence over LANG for messages, so an inherited one would defeat
        // the value set below.
        options.environment[name] = std::nullopt;
    }
    // Constructed in place: assigning the literal trips GCC 12's -Wrestrict
    // at -O3 (a false report inside std::string).
    options.environment["LANG"].emplace("C");
    return options;
}

// Creates the missing folders and replaces an existing file. Numbers are written as eight
// hexadecimal digits: a gap of 10 becomes 0000000a, and -1 becomes ffffffff.
void writeSettingsFile(const std::filesystem::path& configHome, bool horizontal, int gap, int quality) {
    const auto file = configHome / "Kestrova" / "Tilemoor.reg";
    std::filesystem::create_directories(file.parent_path());
    char text[512];
    std::snprintf(
        text, sizeof text,
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n"
        "\"rbHeng\"=dword:%08x\n\"seJianGe\"=dword:%08x\n\"seZhiLiang\"=dword:%08x\n",
        horizontal ? 1 : 0, gap, quality);
    std::ofstream(file, std::ios::binary) << text;
}

// Looks at the folder's direct entries only, subfolders included, in no particular order. The
// error code keeps a missing folder from throwing; it gives an empty list.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& folder,
                                                     const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().filename().native().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace quiltora::testing
