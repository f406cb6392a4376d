// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the TIFF reader: any bytes may be found in a file that
// starts like a TIFF. They go the way a picture of the merge goes: the
// container check (the chain of directories, the strip and tile tables), the
// header (size, Orientation tag), then the rows at a reduced size through
// libtiff, the conversions, resampling and turning. Reading either gives
// exactly the rows asked for or refuses the file with a reason; it never
// crashes, reads out of bounds or leaks.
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
    quiltora::fuzzing::readAsMerge(fd, {Format::Tiff});
    return 0;
}
