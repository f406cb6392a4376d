// SPDX-License-Identifier: GPL-3.0-or-later
#include "file.h"
#include "windows_text.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>

namespace quiltora::platform {
namespace {

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The most one call reads or writes: the system counts in 32 bits.
DWORD chunk(std::size_t length) {
    return static_cast<DWORD>(std::min<std::size_t>(length, std::size_t{1} << 30));
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

} // namespace

void closeFile(int fd) {
    ::_close(fd);
}

OpenedFile openForReading(const std::filesystem::path& path) {
    OpenedFile result;
    // A folder cannot be opened as a file; say what it is rather than
    // "access denied".
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.notRegular = true;
        return result;
    }
    // Others may read, write, rename or delete it meanwhile, as on POSIX.
    HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = lastError();
        return result;
    }
    // Devices (CON, NUL, COM1) and pipes are not pictures.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        result.notRegular = true;
        return result;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        result.error = ERROR_TOO_MANY_OPEN_FILES;
        ::CloseHandle(handle);
        return result;
    }
    result.file = File(fd);
    return result;
}

// On a handle opened for synchronous use, a read at an offset also moves the
// file position; the readers of this program keep their own offsets, and the
// one that reads on from the position (Qt's BMP codec) rewinds first.
std::int64_t readAt(int fd, void* into, std::size_t length, std::uint64_t offset) {
    OVERLAPPED where = at(offset);
    DWORD done = 0;
    if (!::ReadFile(handleOf(fd), into, chunk(length), &done, &where)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        return -1;
    }
    return done;
}

std::int64_t writeAt(int fd, const void* from, std::size_t length, std::uint64_t offset) {
    OVERLAPPED where = at(offset);
    DWORD done = 0;
    if (!::WriteFile(handleOf(fd), from, chunk(length), &done, &where)) {
        return -1;
    }
    return done;
}

bool writeAll(int fd, const void* from, std::size_t length) {
    const auto* p = static_cast<const char*>(from);
    while (length > 0) {
        DWORD done = 0;
        if (!::WriteFile(handleOf(fd), p, chunk(length), &done, nullptr)) {
            return false;
        }
        if (done == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        p += done;
        length -= done;
    }
    return true;
}

std::optional<std::uint64_t> fileSize(int fd) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(fd), &size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool resizeFile(int fd, std::uint64_t size) {
    const HANDLE handle = handleOf(fd);
    LARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        return false;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool done = ::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    ::SetLastError(error);
    return done;
}

bool rewindFile(int fd) {
    return ::_lseeki64(fd, 0, SEEK_SET) == 0;
}

} // namespace quiltora::platform
