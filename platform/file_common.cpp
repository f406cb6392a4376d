// SPDX-License-Identifier: GPL-3.0-or-later
#include "file.h"

namespace quiltora::platform {

// Repeats readAt until `length` bytes are in, the file ends (0) or a read fails (negative), moving
// target and offset on together by the bytes done so far.
std::size_t readFullyAt(int fd, void* into, std::size_t length, std::uint64_t offset, ErrorCode* error) {
    auto* p = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < length) {
        const std::int64_t n = readAt(fd, p + done, length - done, offset + done);
        if (n < 0 && error != nullptr) {
            *error = lastError();
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace quiltora::platform
