// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "error.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace quiltora::platform {

// Why a file could not be created or replaced.
class FileFailure : public std::exception {
public:
    enum class Kind {
        System,        // the system refused: code() says why
        NotRegularFile // the target is a device, FIFO or socket
    };
    FileFailure(Kind kind, ErrorCode code);
    Kind kind() const noexcept { return m_kind; }
    ErrorCode code() const noexcept { return m_code; }
    // The system's text for a System failure; empty otherwise.
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    Kind m_kind;
    ErrorCode m_code;
    std::string m_text;
};

// A new file that replaces `target` when committed and is removed
// otherwise, so that the target is written whole or not at all.
//
// The replacement keeps what the user had: a symbolic link stays a link
// (the file it leads to is replaced), an existing file's permissions (the
// permission bits, owner and group where the process may give them; on
// Windows its attributes and security). A target this process could not
// write in place is refused (a read-only file on Windows too), as is a
// folder; a new file gets the permissions new files get.
class ReplacementFile {
public:
    // Throws FileFailure.
    explicit ReplacementFile(const std::filesystem::path& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The new file, open for writing in binary mode at its start.
    int fd() const;

    // Puts the new file on disk under the target's name; throws FileFailure.
    void commit();

    // After a failed write that gave no cause: throws FileFailure with the
    // system's reason when the file cannot take more bytes (a full disk, a
    // quota, a failing device); returns when it still can.
    void throwIfUnwritable() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quiltora::platform
