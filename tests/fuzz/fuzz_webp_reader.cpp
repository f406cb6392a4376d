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

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Larger pictures are valid but only slow the search down: the pixel limit
// itself is checked by the suites.
constexpr std::uint64_t kFuzzPixels = std::uint64_t{1} << 22;

} // namespace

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
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const PictureHeader header = readHeader(path);
        if (header.format != Format::Webp || header.width == 0 || header.height == 0 ||
            header.orientation < 1 || header.orientation > 8) {
            std::abort();
        }
        if (std::uint64_t{header.width} * header.height <= kFuzzPixels) {
            const std::uint32_t w = std::min<std::uint32_t>(header.width, 48);
            const std::uint32_t h = std::min<std::uint32_t>(header.height, 48);
            for (const Alpha alpha : {Alpha::OverWhite, Alpha::Keep}) {
                const auto rows = openRows(path, header, w, h, alpha);
                if (rows->width() != w || rows->height() != h) {
                    std::abort();
                }
                std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
                rows->read(h, pixels.data(), std::size_t{w} * 4);
            }
        }
    } catch (const ImagingError&) {
        // Refused with a reason: the expected outcome for most inputs.
    }
    ::close(fd);
    return 0;
}
