// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the HEIF and AVIF reader: any bytes may be found in a
// file that starts like a HEIF. They go the way a picture of the merge goes:
// the container check, the header through libheif (size after the file's
// transformations, the pixel limit), then the rows at a reduced size through
// the whole decode, colour conversion and resampling, and once more as a
// tile, which may decode the embedded thumbnail instead. Reading either gives
// exactly the rows asked for or refuses the file with a reason; it never
// crashes, reads out of bounds or leaks.
#include "imaging/heif_container.h"
#include "imaging/imaging.h"
#include "read_as_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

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
    quiltora::fuzzing::readAsMerge(fd, {Format::Heif, Format::Avif}, true, true);
    return 0;
}
