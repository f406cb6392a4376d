// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the WEBP reader: any bytes may be found in a file that
// starts like a WebP. They go the way a picture of the merge goes: the
// container check (RIFF chunks), the header (size, alpha, the EXIF chunk's
// orientation, an animation's first frame), then the rows at a reduced size
// through libwebp's scaled incremental decode, profile conversion,
// resampling and turning. Reading
// either gives exactly the rows asked for or refuses the file with a reason;
// it never crashes, reads out of bounds or leaks.
#include "imaging/imaging.h"
#include "read_as_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quiltora::imaging;
    const int fd = ::memfd_create("fuzz.webp", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    // Every input is read as a WebP: a RIFF header whose size fits the input
    // is put in front when missing, so that the search reaches the chunks.
    const bool signed_ =
        size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
    if (!signed_) {
        const std::uint32_t riffSize = static_cast<std::uint32_t>(size + 4);
        const std::uint8_t header[12] = {'R',
                                         'I',
                                         'F',
                                         'F',
                                         std::uint8_t(riffSize),
                                         std::uint8_t(riffSize >> 8),
                                         std::uint8_t(riffSize >> 16),
                                         std::uint8_t(riffSize >> 24),
                                         'W',
                                         'E',
                                         'B',
                                         'P'};
        if (::write(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
            std::abort();
        }
    }
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    quiltora::fuzzing::readAsMerge(fd, {Format::Webp});
    return 0;
}
