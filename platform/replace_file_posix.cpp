// SPDX-License-Identifier: GPL-3.0-or-later
#include "file.h"
#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quiltora::platform {
namespace {

[[noreturn]] void fail(ErrorCode code) {
    throw FileFailure(FileFailure::Kind::System, code);
}

// The process's file mode creation mask, read once while the program starts
// and has no other thread: reading it means setting it, which would race
// with workers creating files.
const mode_t kCreationMask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// The file a write to `path` would land in: symbolic links followed to their
// final target, which need not exist yet. Fails with the system's reason
// when the chain is broken (a loop, an unreadable link).
std::filesystem::path finalTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // The kernel's own bound on links followed in one lookup.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(current, ec);
        if (ec) {
            fail(ec.value());
        }
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    fail(ELOOP);
}

} // namespace

// The new file is created without a name where the file system allows
// (O_TMPFILE), so that a process killed while writing leaves nothing behind;
// it gets a hidden name ".<target>.XXXXXX" only to be renamed over the target.
struct ReplacementFile::State {
    std::filesystem::path target; // the file replaced: links followed
    std::filesystem::path dir;
    std::string temp;
    int fd = -1;
    bool named = false;
    bool committed = false;

    std::string tempName() const {
        // Built by appending: GCC 12 warns falsely (-Wrestrict) about
        // "." + std::string&& in optimised builds.
        std::string name(1, '.');
        name += target.filename().native();
        name += ".XXXXXX";
        return (dir / name).native();
    }

    // Links the unnamed file into the folder under a fresh hidden name.
    void giveName() {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = tempName();
            // mkstemp's pattern filled in by hand: linkat cannot create over a name.
            static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
            std::random_device random;
            for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
                name[i] = kChars[random() % (sizeof kChars - 1)];
            }
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp = std::move(name);
                named = true;
                return;
            }
            if (errno != EEXIST) {
                fail(errno);
            }
        }
        fail(EEXIST);
    }
};

ReplacementFile::ReplacementFile(const std::filesystem::path& target) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.target = finalTarget(target);
    s.dir = s.target.parent_path().empty() ? "." : s.target.parent_path();
    struct stat st {};
    const bool exists = ::stat(s.target.c_str(), &st) == 0;
    // A folder is refused before any work is done; a device, FIFO or socket
    // (say, a link to /dev/null) is never replaced by a regular file.
    if (exists && S_ISDIR(st.st_mode)) {
        fail(EISDIR);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        throw FileFailure(FileFailure::Kind::NotRegularFile, 0);
    }
    const bool replacing = exists && S_ISREG(st.st_mode);
    if (replacing && ::faccessat(AT_FDCWD, s.target.c_str(), W_OK, AT_EACCESS) != 0) {
        fail(errno);
    }
    const mode_t mode = replacing ? (st.st_mode & 07777) : (0666 & ~kCreationMask);
    s.fd = ::open(s.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (s.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(errno);
    }
    if (s.fd < 0) {
        s.temp = s.tempName();
        s.fd = ::mkstemp(s.temp.data());
        if (s.fd < 0) {
            fail(errno);
        }
        s.named = true;
    }
    if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Owner and group together where allowed; else the group alone (a
        // member may give a file to its group); else the process's own.
        if (::fchown(s.fd, st.st_uid, st.st_gid) != 0) {
            [[maybe_unused]] const int ignored = ::fchown(s.fd, static_cast<uid_t>(-1), st.st_gid);
        }
    }
    // After the change of owner, which clears the set-user-ID bits.
    ::fchmod(s.fd, mode);
}

ReplacementFile::~ReplacementFile() {
    State& s = *m_state;
    if (s.fd >= 0) {
        ::close(s.fd);
    }
    if (s.named && !s.committed) {
        ::unlink(s.temp.c_str());
    }
}

int ReplacementFile::fd() const {
    return m_state->fd;
}

void ReplacementFile::commit() {
    State& s = *m_state;
    if (::fsync(s.fd) != 0) {
        fail(errno);
    }
    if (!s.named) {
        s.giveName();
    }
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
    if (std::rename(s.temp.c_str(), s.target.c_str()) != 0) {
        fail(errno);
    }
    s.committed = true;
    // The new name on disk too, so that a crash right after the save finds
    // the new file under it. The file itself is already there under one name
    // or the other, so a folder that cannot be synced loses nothing.
    const int dir = ::open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void ReplacementFile::throwIfUnwritable() const {
    const int fd = m_state->fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fail(errno);
    }
    const std::vector<char> probe(64 * 1024);
    const std::int64_t written =
        writeAt(fd, probe.data(), probe.size(), static_cast<std::uint64_t>(st.st_size));
    const int error = written < 0 ? errno : static_cast<std::size_t>(written) < probe.size() ? ENOSPC : 0;
    if (::ftruncate(fd, st.st_size) != 0 && error == 0) {
        fail(errno);
    }
    if (error != 0) {
        fail(error);
    }
}

} // namespace quiltora::platform
