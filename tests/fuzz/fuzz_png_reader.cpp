// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the PNG reader: any bytes may be found in a file that
// starts like a PNG. They go the way a picture of the merge goes: the
// container check, the header (size, eXIf orientation), then the rows at a
// reduced size through profile conversion, resampling and turning. Reading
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
    const int fd = ::memfd_create("fuzz.png", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    // Every input is read as a PNG: the signature is put in front when missing.
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool signed_ = size >= 8 && std::equal(kSignature, kSignature + 8, data);
    if ((!signed_ && ::write(fd, kSignature, 8) != 8) ||
        ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    quiltora::fuzzing::readAsMerge(fd, {Format::Png});
    return 0;
}
