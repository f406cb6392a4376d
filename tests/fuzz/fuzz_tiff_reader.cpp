// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the TIFF reader: any bytes may be found in a file that
// starts like a TIFF. They go the way a picture of the merge goes: the
// container check (the chain of directories, the strip and tile tables), the
// header (size, Orientation tag), then the rows at a reduced size through
// libtiff, the conversions, resampling and turning. Reading either gives
// exactly the rows asked for or refuses the file with a reason; it never
// crashes, reads out of bounds or leaks.
#include "imaging/imaging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Larger pictures are valid but only slow the search down: the pixel limit
// itself is checked by the suites.
constexpr std::uint64_t kFuzzPixels = std::uint64_t{1} << 22;

bool startsLikeTiff(const std::uint8_t* data, std::size_t size) {
    return size >= 4 &&
           ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
            (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quiltora::imaging;
    const int fd = ::memfd_create("fuzz.tif", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    // Every input is read as a TIFF: a little-endian header is put in front
    // when it has none.
    static const std::uint8_t kHeader[4] = {'I', 'I', 42, 0};
    if ((!startsLikeTiff(data, size) && ::write(fd, kHeader, 4) != 4) ||
        ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const PictureHeader header = readHeader(path);
        if (header.format != Format::Tiff || header.width == 0 || header.height == 0 ||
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
