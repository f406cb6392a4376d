// SPDX-License-Identifier: GPL-3.0-or-later
#include "exif.h"

#include <array>
#include <cstring>

namespace quiltora::imaging {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kEntryBytes = 12;

// Reads integers of the block's byte order; every read is checked.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, bool bigEndian) : m_bytes(bytes), m_bigEndian(bigEndian) {}

    bool u16(std::size_t at, std::uint16_t& value) const {
        if (at > m_bytes.size() || m_bytes.size() - at < 2) {
            return false;
        }
        const std::uint8_t* p = m_bytes.data() + at;
        value = m_bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                            : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
        return true;
    }

    bool u32(std::size_t at, std::uint32_t& value) const {
        std::uint16_t a = 0, b = 0;
        if (!u16(at, a) || !u16(at + 2, b)) {
            return false;
        }
        value = m_bigEndian ? (std::uint32_t{a} << 16 | b) : (std::uint32_t{b} << 16 | a);
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    bool m_bigEndian;
};

} // namespace

int exifOrientation(std::span<const std::uint8_t> exif) {
    static constexpr std::array<std::uint8_t, 6> kIdentifier = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= kIdentifier.size() &&
        std::memcmp(exif.data(), kIdentifier.data(), kIdentifier.size()) == 0) {
        exif = exif.subspan(kIdentifier.size());
    }
    if (exif.size() < 8) {
        return 1;
    }
    bool bigEndian = false;
    if (exif[0] == 'M' && exif[1] == 'M') {
        bigEndian = true;
    } else if (exif[0] != 'I' || exif[1] != 'I') {
        return 1;
    }
    const Reader read(exif, bigEndian);
    std::uint16_t magic = 0;
    std::uint32_t ifd = 0;
    if (!read.u16(2, magic) || magic != 42 || !read.u32(4, ifd) || ifd < 8) {
        return 1;
    }
    // The first directory (IFD0) describes the main picture; its entries are
    // sorted by tag in valid files, but a writer that did not sort them is
    // read all the same.
    std::uint16_t count = 0;
    if (!read.u16(ifd, count)) {
        return 1;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t entry = std::size_t{ifd} + 2 + std::size_t{k} * kEntryBytes;
        std::uint16_t tag = 0, type = 0, value = 0;
        std::uint32_t values = 0;
        if (!read.u16(entry, tag) || !read.u16(entry + 2, type) || !read.u32(entry + 4, values)) {
            return 1;
        }
        if (tag != kOrientationTag) {
            continue;
        }
        // One SHORT (two at most) fits in the entry itself, at the start of
        // its value field; an orientation of more values is malformed.
        if (type != kShortType || values < 1 || values > 2 || !read.u16(entry + 8, value)) {
            return 1;
        }
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

} // namespace quiltora::imaging
