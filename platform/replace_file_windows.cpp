// SPDX-License-Identifier: GPL-3.0-or-later
#include "file.h"
#include "replace_file.h"
#include "windows_text.h"

#include <fcntl.h>
#include <io.h>

#include <random>
#include <vector>

namespace quiltora::platform {
namespace {

[[noreturn]] void fail(DWORD code) {
    throw FileFailure(FileFailure::Kind::System, static_cast<ErrorCode>(code));
}

// "An operation is not supported on a directory", newer than mingw's headers.
constexpr DWORD kFolderNotSupported = 336;

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

} // namespace

// The new file gets a hidden name "~<target>.XXXXXX.tmp" in the target's
// folder, is flushed to the disk, takes the attributes the target had and
// then takes its place: through ReplaceFileW over an existing file, which
// keeps the target's security, creation time and other streams, else
// through MoveFileExW.
struct ReplacementFile::State {
    std::filesystem::path target;
    std::filesystem::path temp;
    int fd = -1;
    bool replacing = false;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL; // what the target had
    bool committed = false;
};

ReplacementFile::ReplacementFile(const std::filesystem::path& target) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.target = target;
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // A missing folder is reported when the new file cannot be created.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            fail(error);
        }
    } else {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            fail(kFolderNotSupported);
        }
        // Read-only is the user's "do not change this file".
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            fail(ERROR_ACCESS_DENIED);
        }
        // The target must be a file this user may write, and not a device.
        HANDLE probe = ::CreateFileW(target.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            fail(::GetLastError());
        }
        const DWORD type = ::GetFileType(probe);
        ::CloseHandle(probe);
        if (type != FILE_TYPE_DISK) {
            throw FileFailure(FileFailure::Kind::NotRegularFile, 0);
        }
        s.replacing = true;
        s.attributes = attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (s.attributes == 0) {
            s.attributes = FILE_ATTRIBUTE_NORMAL;
        }
    }
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
    static constexpr wchar_t kChars[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = L"~" + target.filename().native() + L".";
        for (int i = 0; i < 6; ++i) {
            name += kChars[random() % (sizeof kChars / sizeof kChars[0] - 1)];
        }
        name += L".tmp";
        const std::filesystem::path temp = dir / name;
        HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            fail(error);
        }
        s.temp = temp;
        s.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (s.fd < 0) {
            ::CloseHandle(handle);
            ::DeleteFileW(temp.c_str());
            fail(ERROR_TOO_MANY_OPEN_FILES);
        }
        return;
    }
    fail(ERROR_FILE_EXISTS);
}

ReplacementFile::~ReplacementFile() {
    State& s = *m_state;
    if (s.fd >= 0) {
        ::_close(s.fd);
    }
    if (!s.temp.empty() && !s.committed) {
        ::DeleteFileW(s.temp.c_str());
    }
}

int ReplacementFile::fd() const {
    return m_state->fd;
}

void ReplacementFile::commit() {
    State& s = *m_state;
    if (!::FlushFileBuffers(handleOf(s.fd))) {
        fail(::GetLastError());
    }
    const int fd = s.fd;
    s.fd = -1;
    if (::_close(fd) != 0) {
        fail(ERROR_WRITE_FAULT);
    }
    // Hidden and temporary no more: the attributes the target had.
    if (!::SetFileAttributesW(s.temp.c_str(), s.attributes)) {
        fail(::GetLastError());
    }
    if (s.replacing) {
        if (!::ReplaceFileW(s.target.c_str(), s.temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr)) {
            const DWORD error = ::GetLastError();
            // Gone meanwhile: nothing left to keep.
            if (error != ERROR_FILE_NOT_FOUND) {
                fail(error);
            }
            if (!::MoveFileExW(s.temp.c_str(), s.target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                fail(::GetLastError());
            }
        }
    } else if (!::MoveFileExW(s.temp.c_str(), s.target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(::GetLastError());
    }
    s.committed = true;
}

void ReplacementFile::throwIfUnwritable() const {
    const int fd = m_state->fd;
    const std::optional<std::uint64_t> size = fileSize(fd);
    if (!size) {
        fail(::GetLastError());
    }
    const std::vector<char> probe(64 * 1024);
    const std::int64_t written = writeAt(fd, probe.data(), probe.size(), *size);
    const DWORD error = written < 0                                        ? ::GetLastError()
                        : static_cast<std::size_t>(written) < probe.size() ? ERROR_DISK_FULL
                                                                           : 0;
    if (!resizeFile(fd, *size) && error == 0) {
        fail(::GetLastError());
    }
    if (error != 0) {
        fail(error);
    }
}

} // namespace quiltora::platform
