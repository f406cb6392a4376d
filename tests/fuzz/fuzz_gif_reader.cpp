// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the GIF reader: any bytes may be found in a file that
// starts like a GIF. They go the way a picture of the merge goes: the
// container check (blocks up to the first frame, LZW data against the
// frame's size), the header (the screen, the first frame), then the rows at
// a reduced size through giflib's decoder and resampling. Reading
// either gives exactly the rows asked for or refuses the file with a reason;
// it never crashes, reads out of bounds or leaks.
#include "imaging/imaging.h"
#include "read_as_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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
    quiltora::fuzzing::readAsMerge(fd, {Format::Gif});
    return 0;
}
