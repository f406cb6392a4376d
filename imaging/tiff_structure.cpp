// SPDX-License-Identifier: GPL-3.0-or-later
// The container check of TIFF files (see container_checks.h).
#include "container_checks.h"

#include "messages.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quiltora::imaging {
namespace {

// The byte order and the offset size of a classic TIFF or a BigTIFF.
class Layout {
public:
    Layout(bool little, bool big) : m_little(little), m_big(big) {}

    bool big() const { return m_big; }
    // Bytes of a directory's entry count, of one entry, of the next offset.
    std::uint64_t countBytes() const { return m_big ? 8 : 2; }
    // An entry holds a 2-byte tag, a 2-byte type, a count and a value field. The last two take 4
    // bytes each in a classic file (2 + 2 + 4 + 4 = 12) and 8 each in a BigTIFF (2 + 2 + 8 + 8 =
    // 20).
    std::uint64_t entryBytes() const { return m_big ? 20 : 12; }
    std::uint64_t offsetBytes() const { return m_big ? 8 : 4; }

    // Builds an unsigned number from its most significant byte down, whatever the machine's own
    // byte order. For the little-endian bytes 2A 00 the first step takes p[1] = 0 and the second
    // p[0] = 0x2A, which gives 42. `bytes` must be at most 8, or the leading bytes would be
    // shifted out of the result.
    std::uint64_t number(const std::uint8_t* p, int bytes) const {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const int at = m_little ? bytes - 1 - i : i;
            value = value << 8 | p[at];
        }
        return value;
    }

private:
    bool m_little;
    bool m_big;
};

// The size of one value of a field type; 0 for types a reader skips.
int typeBytes(std::uint16_t type) {
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
    case 16: // LONG8
    case 17: // SLONG8
    case 18: // IFD8
        return 8;
    default:
        // Walker::entry turns this 0 into "no entry", so a field with an unknown type counts as
        // absent in checkPieces.
        return 0;
    }
}

// One directory entry, its values still where the file keeps them.
struct Entry {
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t valueOffset = 0; // in the file; inline values have their entry's field
    // The size of a single value, not of the whole array. While it is 0, Walker::first and
    // Walker::values both report failure.
    int valueBytes = 0;
};

// The fields of the first directory the check needs.
struct Fields {
    // An empty optional means that the directory lacks the tag or that its type is one typeBytes
    // does not know.
    std::optional<Entry> width, height, samples, rowsPerStrip, planar, tileWidth, tileHeight;
    std::optional<Entry> stripOffsets, stripCounts, tileOffsets, tileCounts;
};

// The macro only marks the text for the translation tools; it is looked up when message() is
// called at each return.
constexpr const char* kTruncated = QT_TRANSLATE_NOOP("quiltora", "文件不完整（TIFF 数据超出文件末尾）");

// Reads entries and their values through the caller's read function, with each range held against
// the file size first. It keeps a reference to that function, so it must not outlive it.
class Walker {
public:
    Walker(const ReadAt& read, std::uint64_t size, Layout layout)
        : m_read(read), m_size(size), m_layout(layout) {}

    // True only when the whole range lies inside the file and the read function delivered all of
    // it; a short read counts as failure.
    bool readBytes(std::uint64_t offset, std::uint8_t* into, std::size_t length) const {
        // Written as a subtraction because offset + length could wrap around for an offset taken
        // from a damaged file. The first test keeps m_size - offset from going below zero. With a
        // size of 100 and an offset of 96, a length of 8 is refused because only 4 bytes are left.
        if (offset > m_size || length > m_size - offset) {
            return false;
        }
        return m_read(offset, std::span(into, length)) == length;
    }

    // The first value of an entry (SHORT, LONG or LONG8 fields).
    std::optional<std::uint64_t> first(const Entry& e) const {
        if (e.count == 0 || e.valueBytes == 0) {
            return std::nullopt;
        }
        // Eight bytes is the largest size typeBytes returns, so any single value fits.
        std::array<std::uint8_t, 8> bytes{};
        if (!readBytes(e.valueOffset, bytes.data(), static_cast<std::size_t>(e.valueBytes))) {
            return std::nullopt;
        }
        return m_layout.number(bytes.data(), e.valueBytes);
    }

    // Reads the values of an array field in pieces, handing each to `use`;
    // false when they do not all lie inside the file.
    template <typename Use> bool values(const Entry& e, Use&& use) const {
        // An entry with a count of 0 passes this test, skips the loop and returns true without
        // reading.
        if (e.valueBytes == 0) {
            return false;
        }
        // Bounds the buffer whatever count the file claims: 8192 values of at most 8 bytes are 64
        // KiB.
        constexpr std::uint64_t kPiece = 8192;
        std::vector<std::uint8_t> bytes;
        for (std::uint64_t done = 0; done < e.count;) {
            const std::uint64_t n = std::min(kPiece, e.count - done);
            bytes.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(e.valueBytes));
            // `use` has already seen the earlier pieces when a later one fails, so a caller must
            // drop what it gathered once this returns false.
            if (!readBytes(e.valueOffset + done * static_cast<std::uint64_t>(e.valueBytes), bytes.data(),
                           bytes.size())) {
                return false;
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                // The index counts from the first value of `e`, not from the start of the current
                // piece.
                use(done + i, m_layout.number(bytes.data() + i * static_cast<std::uint64_t>(e.valueBytes),
                                              e.valueBytes));
            }
            done += n;
        }
        return true;
    }

    // Parses the entry at `at`; nothing for types a reader skips.
    std::optional<Entry> entry(const std::uint8_t* raw, std::uint64_t at) const {
        // `raw` holds the entry's bytes and `at` is its position in the file. The type stands at
        // byte 2, the count at byte 4 and the value field right after the count; the tag at byte 0
        // is read by the caller.
        Entry e;
        e.type = static_cast<std::uint16_t>(m_layout.number(raw + 2, 2));
        const int bytes = typeBytes(e.type);
        if (bytes == 0) {
            return std::nullopt;
        }
        e.valueBytes = bytes;
        const int countBytes = m_layout.big() ? 8 : 4;
        e.count = m_layout.number(raw + 4, countBytes);
        const std::uint64_t inlineBytes = m_layout.offsetBytes();
        const std::uint64_t valueField = at + 4 + static_cast<std::uint64_t>(countBytes);
        // Values that fit into the value field are stored there, otherwise the field holds their
        // offset. Dividing avoids the product count * bytes, which a huge count could overflow. In
        // a classic file the field has 4 bytes: two SHORTs fit (4 / 2 = 2), three do not, and a
        // single DOUBLE never does (4 / 8 = 0).
        if (e.count <= inlineBytes / static_cast<std::uint64_t>(bytes)) {
            // Recording the field's own file position lets first() and values() read inline values
            // in the same way as distant ones.
            e.valueOffset = valueField;
        } else {
            e.valueOffset = m_layout.number(raw + 4 + countBytes, static_cast<int>(inlineBytes));
        }
        return e;
    }

    const Layout& layout() const { return m_layout; }
    std::uint64_t size() const { return m_size; }

private:
    const ReadAt& m_read;
    std::uint64_t m_size;
    Layout m_layout;
};

// Checks the strips or tiles of the first directory.
std::string checkPieces(const Walker& walker, const Fields& f) {
    if (!f.width || !f.height) {
        return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图像目录缺少图片尺寸"));
    }
    // A size that cannot be read becomes 0 and takes the same way out as a stored 0.
    const std::uint64_t width = walker.first(*f.width).value_or(0);
    const std::uint64_t height = walker.first(*f.height).value_or(0);
    if (width == 0 || height == 0) {
        return {}; // the reader refuses a picture without pixels itself
    }
    // The fields may be stored as LONG8, so a value can exceed the 32 bits allowed here.
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) {
        return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图片尺寸无效"));
    }
    const std::uint64_t samples = f.samples ? walker.first(*f.samples).value_or(1) : 1;
    // Planar configuration 2 stores each sample in a plane of its own with its own strips or
    // tiles, so their number is multiplied by the samples. In the usual interleaved case the
    // sample count plays no part.
    const bool separate = f.planar && walker.first(*f.planar).value_or(1) == 2;
    // The lower bound matters for a stored sample count of 0: it would make `expected` 0, and no
    // piece would be checked at all.
    const std::uint64_t planes = separate ? std::clamp<std::uint64_t>(samples, 1, 0xFFFF) : 1;
    // Any one of these three fields selects the tile rules; strip fields in the same directory are
    // then ignored.
    const bool tiled = f.tileWidth || f.tileHeight || f.tileOffsets;
    std::uint64_t expected = 0;
    const Entry* offsets = nullptr;
    const Entry* counts = nullptr;
    if (tiled) {
        const std::uint64_t tw = f.tileWidth ? walker.first(*f.tileWidth).value_or(0) : 0;
        const std::uint64_t th = f.tileHeight ? walker.first(*f.tileHeight).value_or(0) : 0;
        if (tw == 0 || th == 0) {
            return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图块尺寸无效"));
        }
        const std::uint64_t across = (width + tw - 1) / tw, down = (height + th - 1) / th;
        // More tiles than any table in a file could list: said as such below.
        expected = across > std::numeric_limits<std::uint32_t>::max() / down / planes
                       ? std::numeric_limits<std::uint64_t>::max()
                       : across * down * planes;
        // These pointers lead into `f`, which belongs to the caller and stays unchanged for the
        // whole check.
        offsets = f.tileOffsets ? &*f.tileOffsets : nullptr;
        counts = f.tileCounts ? &*f.tileCounts : nullptr;
    } else {
        std::uint64_t rows = f.rowsPerStrip ? walker.first(*f.rowsPerStrip).value_or(height) : height;
        // Without the field the picture is one strip; a value of 0 or one beyond the height is
        // treated the same way.
        if (rows == 0 || rows > height) {
            rows = height;
        }
        // Rounds up, as the last strip may be shorter. A height of 1000 with 300 rows a strip
        // gives 1299 / 300 = 4 strips, and 12 with three separate planes.
        expected = (height + rows - 1) / rows * planes;
        offsets = f.stripOffsets ? &*f.stripOffsets : nullptr;
        counts = f.stripCounts ? &*f.stripCounts : nullptr;
    }
    // Only the offsets are required. Without byte counts the check goes on, but can test just
    // where each piece starts.
    if (offsets == nullptr) {
        return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图像目录缺少条带或图块的位置"));
    }
    // Every strip or tile has its offset in the file: a picture claiming
    // more than its offsets describe is damaged (or a trap for the memory
    // its tables would take).
    if (offsets->count < expected || (counts != nullptr && counts->count < expected)) {
        // Names the shorter of the two tables: 12 offsets and 10 byte counts for 12 expected
        // pieces are reported as 10 of 12.
        return message(
            QT_TRANSLATE_NOOP("quiltora", "TIFF 条带或图块的数量与图片尺寸不符（%1 个，应为 %2 个）"),
            {std::to_string(counts != nullptr ? std::min(offsets->count, counts->count) : offsets->count),
             std::to_string(expected)});
    }
    std::vector<std::uint64_t> starts;
    bool fits = true;
    // Offsets and byte counts are read in step, a piece of each at a time.
    constexpr std::uint64_t kPiece = 8192;
    // Stops after the first slice with a piece outside the file. Entries beyond `expected` are
    // never looked at, even if the tables list more.
    for (std::uint64_t from = 0; from < expected && fits; from += kPiece) {
        const std::uint64_t n = std::min(kPiece, expected - from);
        Entry o = *offsets;
        // Narrows a copy of the entry to the current slice of its table. With 4-byte offsets the
        // second slice starts 8192 * 4 = 32768 bytes after the first.
        o.valueOffset += from * static_cast<std::uint64_t>(o.valueBytes);
        o.count = n;
        starts.assign(static_cast<std::size_t>(n), 0);
        // values() numbers from the start of the slice it was given, so the index fits `starts`
        // directly.
        if (!walker.values(
                o, [&](std::uint64_t i, std::uint64_t v) { starts[static_cast<std::size_t>(i)] = v; })) {
            return message(kTruncated);
        }
        if (counts == nullptr) {
            for (const std::uint64_t s : starts) {
                // Once false, `fits` stays false, so a later good piece cannot hide a bad one.
                fits = fits && s <= walker.size();
            }
            continue;
        }
        Entry c = *counts;
        c.valueOffset += from * static_cast<std::uint64_t>(c.valueBytes);
        c.count = n;
        if (!walker.values(c, [&](std::uint64_t i, std::uint64_t bytes) {
                const std::uint64_t start = starts[static_cast<std::size_t>(i)];
                // The start is tested first so that size - start cannot go below zero. In a file
                // of 1000 bytes, a piece at 900 may have 100 bytes but not 101.
                fits = fits && start <= walker.size() && bytes <= walker.size() - start;
            })) {
            return message(kTruncated);
        }
    }
    if (!fits) {
        return message(kTruncated);
    }
    return {};
}

} // namespace

// Returns an empty text when the structure holds, otherwise a message for the user. After the
// header it follows the chain of directories, testing that each lies inside the file; only the
// first one has its entries parsed, and checkPieces then compares them with the file size.
std::string checkTiffStructure(const ReadAt& read, std::uint64_t size) {
    // A BigTIFF header takes 16 bytes and a classic one 8, so a classic file may be shorter than
    // this buffer.
    std::array<std::uint8_t, 16> head{};
    const std::size_t got = read(0, std::span(head.data(), std::min<std::uint64_t>(size, head.size())));
    const bool little = got >= 8 && head[0] == 'I' && head[1] == 'I';
    const bool bigEndian = got >= 8 && head[0] == 'M' && head[1] == 'M';
    if (!little && !bigEndian) {
        return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 文件头无效"));
    }
    // The version has to be read before it is known whether the file is a BigTIFF. This works
    // because number() depends on the byte order alone.
    const Layout probe(little, false);
    const std::uint64_t version = probe.number(head.data() + 2, 2);
    const bool big = version == 43;
    if (version != 42 && !big) {
        return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 文件头无效"));
    }
    // A BigTIFF header goes on with its offset size, which must be 8, and a constant 0. The first
    // directory's offset fills bytes 8 to 15, hence the need for all 16.
    if (big && (got < 16 || probe.number(head.data() + 4, 2) != 8 || probe.number(head.data() + 6, 2) != 0)) {
        return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 文件头无效"));
    }
    const Layout layout(little, big);
    const Walker walker(read, size, layout);
    std::uint64_t offset = big ? layout.number(head.data() + 8, 8) : layout.number(head.data() + 4, 4);
    if (offset == 0) {
        return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 文件中没有图像"));
    }
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint8_t> entries;
    Fields fields;
    for (std::uint64_t index = 0; offset != 0; ++index) {
        // Tested only while another directory follows, so a file with exactly kMaxTiffDirectories
        // passes.
        if (index >= kMaxTiffDirectories) {
            return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图像目录超过 %1 个"),
                           {std::to_string(kMaxTiffDirectories)});
        }
        // insert() reports whether the offset is new. A chain that returns to an earlier directory
        // is thus named as a loop, not as a file with too many directories.
        if (!seen.insert(offset).second) {
            return message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图像目录形成循环（文件已损坏）"));
        }
        std::array<std::uint8_t, 8> countField{};
        if (!walker.readBytes(offset, countField.data(), static_cast<std::size_t>(layout.countBytes()))) {
            return message(kTruncated);
        }
        const std::uint64_t count = layout.number(countField.data(), static_cast<int>(layout.countBytes()));
        // Cannot wrap around: readBytes has just shown that the count field ends inside the file.
        const std::uint64_t first = offset + layout.countBytes();
        // The division comes first and limits `count`, so the product after it cannot overflow.
        // The second test adds room for the next directory's offset. With 30 bytes left in a
        // classic file, two entries fit (24 + 4 = 28), while three fail at 30 / 12 = 2.
        if (first > size || count > (size - first) / layout.entryBytes() ||
            count * layout.entryBytes() + layout.offsetBytes() > size - first) {
            return message(kTruncated);
        }
        if (index == 0) {
            // The test above has limited `count` to what the file can hold, so this buffer is
            // never larger than the file.
            entries.resize(static_cast<std::size_t>(count * layout.entryBytes()));
            if (!walker.readBytes(first, entries.data(), entries.size())) {
                return message(kTruncated);
            }
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::uint8_t* raw = entries.data() + k * layout.entryBytes();
                const auto tag = static_cast<std::uint16_t>(layout.number(raw, 2));
                // The entry's position in the file goes along with its bytes, because inline
                // values are later read from there.
                const std::optional<Entry> e = walker.entry(raw, first + k * layout.entryBytes());
                // When a tag is repeated the last entry wins, even if its type is unknown and so
                // empties the field.
                switch (tag) {
                case 256:
                    fields.width = e;
                    break;
                case 257:
                    fields.height = e;
                    break;
                case 273:
                    fields.stripOffsets = e;
                    break;
                case 277:
                    fields.samples = e;
                    break;
                case 278:
                    fields.rowsPerStrip = e;
                    break;
                case 279:
                    fields.stripCounts = e;
                    break;
                case 284:
                    fields.planar = e;
                    break;
                case 322:
                    fields.tileWidth = e;
                    break;
                case 323:
                    fields.tileHeight = e;
                    break;
                case 324:
                    fields.tileOffsets = e;
                    break;
                case 325:
                    fields.tileCounts = e;
                    break;
                default:
                    break;
                }
            }
        }
        std::array<std::uint8_t, 8> next{};
        if (!walker.readBytes(first + count * layout.entryBytes(), next.data(),
                              static_cast<std::size_t>(layout.offsetBytes()))) {
            return message(kTruncated);
        }
        // An offset of 0 marks the last directory and ends the loop.
        offset = layout.number(next.data(), static_cast<int>(layout.offsetBytes()));
    }
    return checkPieces(walker, fields);
}

} // namespace quiltora::imaging
