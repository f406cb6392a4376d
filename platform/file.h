// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

// Files as small integers (descriptors; the C runtime's on Windows, over the
// system's handles), opened in binary mode with 64-bit offsets.
namespace quiltora::platform {

void closeFile(int fd);

// Owns an open file.
class File {
public:
    File() = default;
    explicit File(int fd) : m_fd(fd) {}
    ~File() {
        if (m_fd >= 0) {
            closeFile(m_fd);
        }
    }
    File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    File& operator=(File&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the file up to a new owner.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

struct OpenedFile {
    File file;
    // Set when the system refused to open it.
    ErrorCode error = 0;
    // Set when it is a folder, a device, a FIFO or a socket: nothing of it
    // has been read.
    bool notRegular = false;
};

// Opens an existing file for reading without ever blocking: anything but a
// regular file is refused before a byte is read from it.
OpenedFile openForReading(const std::filesystem::path& path);

// Read or write up to `length` bytes at `offset`, leaving no file position
// anyone relies on: safe from any thread. The count done, or -1 with
// lastError() set. A short read means the file ends there.
std::int64_t readAt(int fd, void* into, std::size_t length, std::uint64_t offset);
std::int64_t writeAt(int fd, const void* from, std::size_t length, std::uint64_t offset);

// Reads as much of `into` as the file holds from `offset` on, retrying
// interrupted and partial reads. The count read; short at the end of the
// file or on an error (then `error` is set, when given).
std::size_t readFullyAt(int fd, void* into, std::size_t length, std::uint64_t offset,
                        ErrorCode* error = nullptr);

// Writes all of `from` at the file's position; false with lastError() set
// when the system took less.
bool writeAll(int fd, const void* from, std::size_t length);

// The file's size in bytes; nothing, with lastError() set, on failure.
std::optional<std::uint64_t> fileSize(int fd);

// Cuts (or extends) the file to `size` bytes; false with lastError() set.
bool resizeFile(int fd, std::uint64_t size);

// Puts the file position back at the start, for readers that read on from
// it (Qt's BMP codec); false with lastError() set.
bool rewindFile(int fd);

} // namespace quiltora::platform
