#include "print_service.h"

#include "imaging/messages.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quiltora::ui {
namespace {

// Runs `lp -- <path>` directly, without a shell, and reports its own error
// text when it fails.
class LpPrintService final : public PrintService {
public:
    // lp shows nothing: it needs no owner.
    PrintResult printFile(const std::filesystem::path& path, NativeWindow /*owner*/) override {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return {false, imaging::message(QT_TRANSLATE_NOOP("quiltora", "无法启动打印：%1"),
                                            {std::strerror(errno)})};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        std::string program = "lp";
        std::string separator = "--";
        std::string file = path.native();
        char* argv[] = {program.data(), separator.data(), file.data(), nullptr};
        pid_t pid = -1;
        const int spawnError = ::posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        std::string output;
        if (spawnError == 0) {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    break;
                }
                if (output.size() < 64 * 1024) {
                    output.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        ::close(pipeFds[0]);
        if (spawnError != 0) {
            return {false, imaging::message(QT_TRANSLATE_NOOP("quiltora", "无法启动打印程序 lp：%1"),
                                            {std::strerror(spawnError)})};
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return {};
        }
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
            output.pop_back();
        }
        if (output.empty()) {
            output = imaging::message(QT_TRANSLATE_NOOP("quiltora", "lp 打印失败"));
        }
        return {false, output};
    }
};

} // namespace

std::unique_ptr<PrintService> platformPrintService() {
    return std::make_unique<LpPrintService>();
}

} // namespace quiltora::ui
