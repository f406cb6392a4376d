// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the GIF reader: any bytes may be found in a file that
// starts like a GIF. They go the way a picture of the merge goes: the
// container check (blocks up to the first frame, LZW data against the
// frame's size), the header (the screen, the first frame), then the rows at
// a reduced size through giflib's decoder and resampling. Reading
// either gives exactly the rows asked for or refuses the file with a reason;
// it never crashes, reads out of bounds or leaks.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quiltora::imaging;
    const int fd = ::memfd_create("fuzz.gif", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    // Every input is read as a GIF: the signature is put in front when missing.
    static const std::uint8_t kSignature[6] = {'G', 'I', 'F', '8', '9', 'a'};
    const bool signed_ = size >= 6 && (std::equal(kSignature, kSignature + 6, data) ||
                                       std::equal(kSignature, kSignature + 4, data));
    if ((!signed_ && ::write(fd, kSignature, 6) != 6) ||
        ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const PictureHeader header = readHeader(path);
        if (header.format != Format::Gif || header.width == 0 || header.height == 0 ||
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
