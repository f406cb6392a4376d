// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the HEIF and AVIF reader: any bytes may be found in a
// file that starts like a HEIF. They go the way a picture of the merge goes:
// the container check, the header through libheif (size after the file's
// transformations, the pixel limit), then the rows at a reduced size through
// the whole decode, colour conversion and resampling. Reading either gives
// exactly the rows asked for or refuses the file with a reason; it never
// crashes, reads out of bounds or leaks.
#include "imaging/heif_container.h"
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

// An 'ftyp' box of the HEVC brands, put in front of inputs that lack one.
constexpr std::uint8_t kFtyp[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                                    0, 0, 0, 0,  'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quiltora::imaging;
    const int fd = ::memfd_create("fuzz.heic", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    const bool typed =
        heifFormatOf(std::span<const std::uint8_t>(data, std::min<std::size_t>(size, 128))).has_value();
    if ((!typed && ::write(fd, kFtyp, sizeof kFtyp) != static_cast<ssize_t>(sizeof kFtyp)) ||
        ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const PictureHeader header = readHeader(path);
        if ((header.format != Format::Heif && header.format != Format::Avif) || header.width == 0 ||
            header.height == 0 || header.orientation != 1) {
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
