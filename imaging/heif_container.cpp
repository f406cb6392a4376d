// SPDX-License-Identifier: GPL-3.0-or-later
#include "heif_container.h"

#include "messages.h"

#include <array>
#include <string_view>

namespace quiltora::imaging {
namespace {

// Recognises HEIF and AVIF files by their `ftyp` brands and checks that their boxes nest within
// bounds. heifFormatOf works only on bytes already in memory, while checkHeifStructure fetches
// each header through the `read` callback by way of readBox. The walk looks at headers alone, so
// box contents are skipped except for the children of `meta`. A problem comes back as the text of
// its reason and an empty string means success. The numbers are big-endian, assembled byte by byte
// whatever the machine's own order.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

std::string_view fourcc(const std::uint8_t* p) {
    return {reinterpret_cast<const char*>(p), 4};
}

struct Box {
    std::string_view type;    // points into `header`
    std::uint64_t start = 0;  // offset of the box
    std::uint64_t size = 0;   // whole box, header included
    std::uint64_t header = 0; // bytes of its header
    // `type` views bytes 4 to 7 of this array, so it changes when another header is read into the
    // same Box, and a copied Box would still view the original's bytes.
    std::array<std::uint8_t, 16> bytes{};
};

// Reads the box header at `offset` inside [offset, end). An empty reason means
// success.
std::string readBox(const ReadAt& read, std::uint64_t offset, std::uint64_t end, std::uint64_t fileSize,
                    Box& box) {
    box.start = offset;
    // Callers keep `offset` at or below `end`, otherwise this unsigned difference would wrap.
    if (end - offset < 8) {
        return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（第 %1 字节处的盒子头不完整）"),
                       {std::to_string(offset)});
    }
    // Asks for 16 bytes to cover the long header in one read. Fewer are fine for a short header:
    // an 8-byte box at the very end of the file yields only 8.
    const std::size_t got = read(offset, std::span<std::uint8_t>(box.bytes.data(), 16));
    if (got < 8) {
        return message(QT_TRANSLATE_NOOP("quiltora", "文件不完整（HEIF 数据在第 %1 字节处中断）"),
                       {std::to_string(offset)});
    }
    box.type = fourcc(box.bytes.data() + 4);
    const std::uint32_t size32 = be32(box.bytes.data());
    box.header = 8;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size32 == 1) {
        if (got < 16 || end - offset < 16) {
            return message(QT_TRANSLATE_NOOP("quiltora", "文件不完整（HEIF 数据在第 %1 字节处中断）"),
                           {std::to_string(offset)});
        }
        box.size = be64(box.bytes.data() + 8);
        box.header = 16;
    } else if (size32 == 0) {
        box.size = end - offset; // to the end of its container
    } else {
        box.size = size32;
    }
    // An accepted box is therefore at least 8 bytes long, so the loops that step by `size` always
    // move forward.
    if (box.size < box.header) {
        return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（第 %1 字节处的盒子大小无效）"),
                       {std::to_string(offset)});
    }
    // Compared with the room left, not as offset + size against `end`, because a 64-bit size could
    // overflow that sum.
    if (box.size > end - offset) {
        // Chooses only the wording, as the box is refused either way. A box of 150 bytes at offset
        // 100, in a container ending at 200 of a 1000-byte file, gets the second message.
        if (offset + box.size > fileSize) {
            return message(QT_TRANSLATE_NOOP("quiltora", "文件不完整（HEIF 盒子“%1”超出文件末尾）"),
                           {std::string(box.type)});
        }
        return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（盒子“%1”超出其所在的盒子）"),
                       {std::string(box.type)});
    }
    // Bytes above 0x7F fail whether char is signed (negative, so below 0x20) or unsigned (above
    // 0x7E).
    for (const char c : box.type) {
        if (c < 0x20 || c > 0x7E) {
            return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（第 %1 字节处的盒子类型无效）"),
                           {std::to_string(offset)});
        }
    }
    return {};
}

bool isHevcBrand(std::string_view b) {
    return b == "heic" || b == "heix" || b == "hevc" || b == "hevx" || b == "heim" || b == "heis" ||
           b == "hevm" || b == "hevs";
}

bool isAvifBrand(std::string_view b) {
    return b == "avif" || b == "avis";
}

bool isGenericBrand(std::string_view b) {
    return b == "mif1" || b == "msf1" || b == "miaf" || b == "mif2";
}

} // namespace

std::optional<Format> heifFormatOf(std::span<const std::uint8_t> head) {
    if (head.size() < 16 || fourcc(head.data() + 4) != "ftyp") {
        return std::nullopt;
    }
    const std::uint32_t size = be32(head.data());
    // This also turns away the special sizes 0 and 1 that readBox accepts.
    if (size < 16 || size % 4 != 0) {
        return std::nullopt;
    }
    // The major brand, then the compatible ones as far as they were read.
    const std::size_t end = std::min<std::size_t>(size, head.size());
    bool hevc = false, avif = false, generic = false;
    // Steps from the major brand at 8 over the minor version at 12 to the first compatible brand
    // at 16, then by 4. A size of 24 visits 8, 16 and 20.
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        const std::string_view brand = fourcc(head.data() + at);
        hevc = hevc || isHevcBrand(brand);
        avif = avif || isAvifBrand(brand);
        generic = generic || isGenericBrand(brand);
    }
    const std::string_view major = fourcc(head.data() + 8);
    // A compatible AVIF brand decides unless the major brand is an HEVC one: `mif1` listing `avif`
    // gives Avif, `heic` listing `avif` gives Heif.
    if (isAvifBrand(major) || (avif && !isHevcBrand(major))) {
        return Format::Avif;
    }
    if (hevc || generic) {
        return Format::Heif;
    }
    return std::nullopt;
}

std::string checkHeifStructure(const ReadAt& read, std::uint64_t size) {
    Box box;
    int count = 0;
    int metas = 0;
    bool itemLocations = false;
    // readBox has checked that the box ends within `size`, so the offset lands at most on the end.
    // An empty file skips the loop and is refused for its lack of `meta`.
    for (std::uint64_t offset = 0; offset < size; offset += box.size) {
        if (++count > kMaxHeifTopLevelBoxes) {
            return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（顶层盒子超过 %1 个）"),
                           {std::to_string(kMaxHeifTopLevelBoxes)});
        }
        if (std::string reason = readBox(read, offset, size, size, box); !reason.empty()) {
            return reason;
        }
        if (count == 1 && (box.type != "ftyp" || box.size < 16)) {
            return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（文件不以“ftyp”盒子开头）"));
        }
        if (box.type != "meta") {
            continue;
        }
        if (++metas > 1) {
            return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（有多个“meta”盒子）"));
        }
        // 'meta' is a full box: four bytes of version and flags, then its boxes.
        const std::uint64_t end = box.start + box.size;
        // For a `meta` at offset 24 with an 8-byte header, the children start at 36.
        std::uint64_t at = box.start + box.header + 4;
        if (at > end) {
            return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（“meta”盒子过短）"));
        }
        Box child;
        for (int children = 0; at < end; at += child.size) {
            if (++children > kMaxHeifTopLevelBoxes) {
                return message(
                    QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（“meta”盒子中的盒子超过 %1 个）"),
                    {std::to_string(kMaxHeifTopLevelBoxes)});
            }
            // Bounded by the end of `meta`, so a child of size 0 reaches to there and not to the
            // end of the file.
            if (std::string reason = readBox(read, at, end, size, child); !reason.empty()) {
                return reason;
            }
            itemLocations = itemLocations || child.type == "iloc";
        }
    }
    if (metas == 0) {
        return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（没有“meta”盒子）"));
    }
    if (!itemLocations) {
        return message(QT_TRANSLATE_NOOP("quiltora", "HEIF 文件结构损坏（没有“iloc”盒子）"));
    }
    return {};
}

} // namespace quiltora::imaging
