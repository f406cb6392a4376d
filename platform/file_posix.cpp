// SPDX-License-Identifier: GPL-3.0-or-later
#include "file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quiltora::platform {

// Backs the file layer with POSIX calls on plain descriptors. Reads and writes at an offset leave
// the file position alone, while writeAll and rewindFile work on that position. Reads and writes
// interrupted by a signal are repeated, so callers don't see EINTR from them.
void closeFile(int fd) {
    ::close(fd);
}

OpenedFile openForReading(const std::filesystem::path& path) {
    OpenedFile result;
    // Non-blocking while the type is unknown: opening a FIFO would otherwise
    // wait for a writer.
    File fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        result.error = errno;
        return result;
    }
    struct stat st {};
    // Asks the open descriptor and not the path, so the answer holds for the very file that will
    // be read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.notRegular = true;
        return result;
    }
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result.error = errno;
        return result;
    }
    result.file = std::move(fd);
    return result;
}

std::int64_t readAt(int fd, void* into, std::size_t length, std::uint64_t offset) {
    ssize_t n = 0;
    do {
        n = ::pread(fd, into, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t writeAt(int fd, const void* from, std::size_t length, std::uint64_t offset) {
    ssize_t n = 0;
    do {
        n = ::pwrite(fd, from, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

bool writeAll(int fd, const void* from, std::size_t length) {
    const auto* p = static_cast<const char*>(from);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A count of 0 sets no errno, so a code is stored here for lastError() to find.
                errno = ENOSPC;
            }
            return false;
        }
        // The system may take only part: when 4 of 10 bytes are written, the next round starts 4
        // further on with 6 left.
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> fileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool resizeFile(int fd, std::uint64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool rewindFile(int fd) {
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

} // namespace quiltora::platform
