// SPDX-License-Identifier: GPL-3.0-or-later
#include "container_checks.h"

#include "messages.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace quiltora::imaging {
namespace {

// Reads a file front to back through a window, for walks that look at every
// byte (entropy-coded data) or skip long stretches (segments).
class Cursor {
public:
    Cursor(const ReadAt& read, std::uint64_t size) : m_read(read), m_size(size), m_buffer(64 * 1024) {}

    // The file offset of the byte that get() would return next.
    std::uint64_t position() const { return m_start + m_index; }

    // The next byte, or -1 at the end.
    int get() {
        // The window is refilled only once it is used up; after the end, further calls find
        // nothing to refill and return -1 again.
        if (m_index == m_length && !refill()) {
            return -1;
        }
        return m_buffer[m_index++];
    }

    // Moves past bytes until the next `value`, which is consumed. False at the end.
    bool skipPast(std::uint8_t value) {
        while (true) {
            if (m_index == m_length && !refill()) {
                return false;
            }
            const auto* from = m_buffer.data() + m_index;
            // memchr searches the rest of the window in one go, which matters for long
            // entropy-coded stretches that hold few markers.
            const void* hit = std::memchr(from, value, m_length - m_index);
            if (hit != nullptr) {
                // One past the hit, so the next get() returns the byte after `value`.
                m_index += static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - from) + 1;
                return true;
            }
            // Nothing in this window: it is marked as used up, and the next round refills or
            // reports the end.
            m_index = m_length;
        }
    }

    void skip(std::uint64_t count) {
        // Clamped to the file's size, so a skip never fails. A caller that must notice a cut
        // compares position() afterwards or sees -1 from the next get().
        const std::uint64_t target = std::min(m_size, position() + count);
        if (target <= m_start + m_length) {
            m_index = static_cast<std::size_t>(target - m_start);
        } else {
            // A target beyond the window costs no read: the window is emptied and moved there, and
            // the next get() fills it. From position 10 in a window of 65536 bytes, skip(100000)
            // just sets m_start to 100010.
            m_start = target;
            m_index = m_length = 0;
        }
    }

private:
    bool refill() {
        // Requires a used-up window (m_index == m_length), otherwise unread bytes would be lost.
        // After a long skip m_length is 0, so m_start stays at the target.
        m_start += m_length;
        m_index = m_length = 0;
        if (m_start >= m_size) {
            return false;
        }
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), m_size - m_start));
        m_length = m_read(m_start, std::span(m_buffer.data(), want));
        // A short read is fine and simply makes a smaller window; a read of nothing counts as the
        // end of the data.
        return m_length > 0;
    }

    // Held by reference, so the reader must outlive the cursor.
    const ReadAt& m_read;
    std::uint64_t m_size;
    std::vector<std::uint8_t> m_buffer;
    // The buffer's first m_length bytes mirror the file from m_start on, and m_index never exceeds
    // m_length.
    std::uint64_t m_start = 0;
    std::size_t m_index = 0;
    std::size_t m_length = 0;
};

std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// An inflate stream that ends itself.
class Inflater {
public:
    Inflater() { m_ok = inflateInit(&m_stream) == Z_OK; }
    // inflateEnd runs only for a stream that inflateInit accepted.
    ~Inflater() {
        if (m_ok) {
            inflateEnd(&m_stream);
        }
    }
    // Not copyable: two copies would both end the same zlib state.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return m_ok; }
    z_stream& stream() { return m_stream; }

private:
    // Zeroed, so zlib uses its default allocators and starts without input.
    z_stream m_stream{};
    bool m_ok = false;
};

// How many bytes the zlib stream at `offset` inflates to; stops counting once
// past `limit`. A corrupt stream counts what it produced before the fault (the
// decoder reports the fault itself).
std::uint64_t inflatedSize(const ReadAt& read, std::uint64_t offset, std::uint64_t length,
                           std::uint64_t limit) {
    Inflater inflater;
    if (!inflater.ok()) {
        // Without a working inflater nothing is counted; the caller then goes by the stored chunk
        // length alone.
        return 0;
    }
    z_stream& zs = inflater.stream();
    // Both buffers are reused for every round, so memory stays at 128 KiB whatever the stream
    // inflates to.
    std::vector<std::uint8_t> in(64 * 1024), out(64 * 1024);
    std::uint64_t consumed = 0, produced = 0;
    while (consumed < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), length - consumed));
        const std::size_t got = read(offset + consumed, std::span(in.data(), want));
        if (got == 0) {
            break;
        }
        consumed += got;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(got);
        // A completely filled output buffer may mean that more is pending from the same input, so
        // inflate runs again before new input is read.
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            produced += out.size() - zs.avail_out;
            // Z_BUF_ERROR only says that no progress was possible, as when the last round filled
            // the buffer exactly, so it does not end the count. Checking the limit after each
            // round keeps the result at most one 64 KiB buffer beyond it.
            if (produced > limit || rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
                return produced;
            }
        } while (zs.avail_out == 0);
    }
    return produced;
}

// Where the compressed text of a zTXt, iTXt or iCCP chunk starts inside its
// data, or nothing when the chunk holds no compressed part.
std::optional<std::size_t> compressedStart(const std::array<char, 4>& type,
                                           std::span<const std::uint8_t> head) {
    const auto keywordEnd = std::find(head.begin(), head.end(), std::uint8_t{0});
    if (keywordEnd == head.end()) {
        return std::nullopt;
    }
    // All three chunk types begin with a keyword and a zero byte; `at` is the first byte after
    // that zero.
    auto at = static_cast<std::size_t>(keywordEnd - head.begin()) + 1;
    if (std::memcmp(type.data(), "zTXt", 4) == 0 || std::memcmp(type.data(), "iCCP", 4) == 0) {
        // For a zTXt chunk with the keyword "Comment" the zero is at 7, the method byte at 8, and
        // the compressed text starts at 9.
        return at + 1 <= head.size() ? std::optional(at + 1) : std::nullopt; // the method byte
    }
    // iTXt: flag, method, language\0, translated keyword\0, then the text.
    if (at + 2 > head.size() || head[at] == 0) {
        // A flag of 0 means the text is stored uncompressed, so its stored length already counts
        // in full.
        return std::nullopt;
    }
    at += 2;
    // Either field may be empty and is then just its zero. For "Title", a zero, flag, method,
    // "en", a zero and another zero, `at` goes 6, 8, 11, 12, and the text starts at 12.
    for (int field = 0; field < 2; ++field) {
        const auto end =
            std::find(head.begin() + static_cast<std::ptrdiff_t>(at), head.end(), std::uint8_t{0});
        if (end == head.end()) {
            return std::nullopt;
        }
        at = static_cast<std::size_t>(end - head.begin()) + 1;
    }
    return at;
}

std::string checkRle(const ReadAt& read, std::uint64_t size, std::uint64_t offset, std::uint64_t width,
                     std::uint64_t height, bool fourBit) {
    // Follows the codes of the run-length stream as a decoder would, keeping only the pen position
    // (x, y), and refuses as soon as a pixel or a move would leave the picture. No pixels are
    // stored.
    Cursor c(read, size);
    c.skip(offset);
    std::uint64_t x = 0, y = 0;
    const std::string overrun =
        message(QT_TRANSLATE_NOOP("quiltora", "BMP 行程编码超出图片范围（文件已损坏）"));
    while (true) {
        // Codes come in pairs. Two separate statements fix the order in which the bytes are read.
        const int count = c.get();
        const int value = c.get();
        if (count < 0 || value < 0) {
            return message(QT_TRANSLATE_NOOP("quiltora", "BMP 行程编码不完整（文件被截断）"));
        }
        if (count > 0) {
            // A run has to fit in what is left of its row; it does not wrap to the next. At width
            // 10 and x = 8, a run of 2 passes and one of 3 is an overrun.
            if (y >= height || x + static_cast<std::uint64_t>(count) > width) {
                return overrun;
            }
            x += static_cast<std::uint64_t>(count);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            // y may reach height, since an end-of-line after the last row is allowed before the
            // end-of-picture code; any pixels drawn there are caught by the y >= height tests.
            if (++y > height) {
                return overrun;
            }
        } else if (value == 1) { // end of picture
            return {};
        } else if (value == 2) { // move
            const int dx = c.get();
            const int dy = c.get();
            if (dx < 0 || dy < 0) {
                return message(QT_TRANSLATE_NOOP("quiltora", "BMP 行程编码不完整（文件被截断）"));
            }
            x += static_cast<std::uint64_t>(dx);
            y += static_cast<std::uint64_t>(dy);
            // A move may land exactly on the right or upper edge; only pixels drawn from there are
            // refused.
            if (x > width || y > height) {
                return overrun;
            }
        } else { // `value` literal pixels, padded to an even byte count
            if (y >= height || x + static_cast<std::uint64_t>(value) > width) {
                return overrun;
            }
            x += static_cast<std::uint64_t>(value);
            // Five literal pixels take 3 bytes at 4 bits each, padded to 4; at 8 bits they take 5,
            // padded to 6. When the skip is cut short by the end of the file, the next pair reads
            // -1 and the data is reported as truncated.
            const int bytes = fourBit ? (value + 1) / 2 : value;
            c.skip(static_cast<std::uint64_t>(bytes + (bytes & 1)));
        }
    }
}

} // namespace

ReadAt readerOf(std::span<const std::uint8_t> bytes) {
    // The lambda copies the span, not the bytes, so these must outlive the returned reader.
    return [bytes](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        // Offsets at or past the end read nothing; this also keeps the subtraction below from
        // wrapping.
        if (offset >= bytes.size()) {
            return 0;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes.size() - offset));
        std::memcpy(into.data(), bytes.data() + offset, n);
        return n;
    };
}

namespace {

// How a walk over a JPEG's markers ended.
enum class MarkerWalk {
    NotJpeg,    // no SOI at the start
    EndOfImage, // EOI reached
    Truncated,  // the data ended before EOI
    Stopped     // the visitor asked to stop
};

// Walks a JPEG's markers from its SOI on, over entropy-coded data, fill
// bytes and stray bytes alike. For every marker that has a segment it calls
// visit(marker, length, cursor) with the cursor at the segment's data;
// visit returns false to stop the walk, true to go on after the segment
// (however much of it visit has read). Markers without a segment (a stuffed
// zero, TEM, restarts, a stray SOI) are passed over.
template <typename Visit> MarkerWalk walkJpegMarkers(const ReadAt& read, std::uint64_t size, Visit&& visit) {
    Cursor c(read, size);
    // The left operand of || is evaluated first, so the two signature bytes are read in file
    // order.
    if (c.get() != 0xFF || c.get() != 0xD8) {
        return MarkerWalk::NotJpeg;
    }
    while (true) {
        // Entropy-coded data and stray bytes up to the next marker.
        if (!c.skipPast(0xFF)) {
            return MarkerWalk::Truncated;
        }
        int marker = c.get();
        // Any number of 0xFF fill bytes may precede the marker code.
        while (marker == 0xFF) {
            marker = c.get();
        }
        if (marker < 0) {
            return MarkerWalk::Truncated;
        }
        if (marker == 0xD9) {
            return MarkerWalk::EndOfImage;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            // In entropy-coded data FF 00 stands for a literal FF, and restart markers carry no
            // length; reading one for them would take picture data for a segment.
            continue;
        }
        const int hi = c.get();
        const int lo = c.get();
        if (hi < 0 || lo < 0) {
            return MarkerWalk::Truncated;
        }
        const int length = hi << 8 | lo;
        // Taken before visit, which may move the cursor, so that the segment's end does not depend
        // on how much was read.
        const std::uint64_t dataStart = c.position();
        if (!visit(marker, length, c)) {
            return MarkerWalk::Stopped;
        }
        // The length includes its own two bytes: 17 means 15 bytes of data. Lengths of 0 and 1
        // count as an empty segment.
        const std::uint64_t segmentEnd = dataStart + static_cast<std::uint64_t>(std::max(length - 2, 0));
        // The cursor only moves forward: if visit has read past the segment's end, the walk goes
        // on from where it stopped.
        if (segmentEnd > c.position()) {
            c.skip(segmentEnd - c.position());
        }
    }
}

} // namespace

int countJpegScans(const ReadAt& read, std::uint64_t size, int stopAfter) {
    // The walk stops at the first scan beyond `stopAfter`, so the result is at most stopAfter + 1,
    // which is enough for the caller to tell that the limit was passed.
    int scans = 0;
    walkJpegMarkers(read, size,
                    [&](int marker, int, Cursor&) { return marker != 0xDA || ++scans <= stopAfter; });
    return scans;
}

bool jpegReachesEnd(const ReadAt& read, std::uint64_t size) {
    // The visitor never stops the walk, so anything but EndOfImage means no SOI or data that ran
    // out. A last segment longer than the file is clamped by skip() and ends as Truncated.
    return walkJpegMarkers(read, size, [](int, int, Cursor&) { return true; }) == MarkerWalk::EndOfImage;
}

JpegFrame readJpegFrame(const ReadAt& read, std::uint64_t size) {
    // Stays at its defaults unless a whole frame header is read; it is assigned only after the
    // last component.
    JpegFrame result;
    walkJpegMarkers(read, size, [&](int marker, int, Cursor& c) {
        if (marker == 0xDA) {
            return false; // no frame before the first scan
        }
        // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) {
            return true;
        }
        // Sample precision, height and width (two bytes each, high byte first) and the number of
        // components.
        std::array<int, 6> head{};
        for (int& b : head) {
            b = c.get();
        }
        const int count = head[5];
        // Once the cursor is at the end it keeps returning -1, so testing the last two bytes
        // covers the earlier ones.
        if (head[4] < 0 || count <= 0) {
            return false;
        }
        const std::uint64_t height = static_cast<std::uint64_t>(head[1] << 8 | head[2]);
        const std::uint64_t width = static_cast<std::uint64_t>(head[3] << 8 | head[4]);
        std::vector<std::pair<int, int>> sampling;
        int hmax = 1, vmax = 1;
        for (int i = 0; i < count; ++i) {
            c.get(); // component id
            const int factors = c.get();
            c.get(); // quantisation table
            if (factors < 0) {
                return false;
            }
            // The high four bits are the horizontal factor, the low four the vertical. A zero is
            // raised to 1, which keeps every component's block count from dropping out.
            const int h = std::max(1, factors >> 4), v = std::max(1, factors & 15);
            sampling.emplace_back(h, v);
            hmax = std::max(hmax, h);
            vmax = std::max(vmax, v);
        }
        // The progressive frame types are C2, C6, CA and CE, the ones whose low two bits are 10.
        result = JpegFrame{.found = true, .progressive = (marker & 0x03) == 0x02};
        for (const auto& [h, v] : sampling) {
            // Each component is scaled by its factor over the largest one and rounded up to whole
            // 8 x 8 blocks. For 100 x 50 with factors 2x2, 1x1, 1x1 that is 13 x 7 blocks and
            // twice 7 x 4, in all 147 blocks or 18816 bytes, at 64 coefficients of 2 bytes per
            // block.
            const std::uint64_t blocksW = (width * static_cast<std::uint64_t>(h) + 8 * hmax - 1) / (8 * hmax);
            const std::uint64_t blocksH =
                (height * static_cast<std::uint64_t>(v) + 8 * vmax - 1) / (8 * vmax);
            result.coefficientBytes += blocksW * blocksH * 128;
        }
        // The first frame header settles the result, so the rest of the file is not walked.
        return false;
    });
    return result;
}

std::string checkJpegStructure(const ReadAt& read, std::uint64_t size) {
    // This walk comes first and stops one scan past the limit, so a file with too many scans is
    // refused without being read to its end.
    const int scans = countJpegScans(read, size, kMaxJpegScans);
    if (scans > kMaxJpegScans) {
        return message(QT_TRANSLATE_NOOP("quiltora", "JPEG 含有超过 %1 个扫描段，解码代价过高"),
                       {std::to_string(kMaxJpegScans)});
    }
    const JpegFrame frame = readJpegFrame(read, size);
    // Only pictures spread over several scans need the coefficients of the whole picture held at
    // once; in a single sequential scan each block is complete when it has been read. The bound is
    // tested by division, so that no product with the file size can overflow.
    if ((scans > 1 || frame.progressive) &&
        frame.coefficientBytes / kMaxJpegCoefficientBytesPerFileByte > size) {
        return message(QT_TRANSLATE_NOOP("quiltora", "JPEG 声明的尺寸远超其数据所能表示的范围"));
    }
    return {};
}

std::string checkPngStructure(const ReadAt& read, std::uint64_t size) {
    // The signature itself is not compared here. From here on `pos` is always the start of a
    // chunk's length field.
    std::uint64_t pos = 8; // after the signature
    std::uint64_t ancillary = 0;
    const std::string tooMuch =
        message(QT_TRANSLATE_NOOP("quiltora", "PNG 附加信息超过 %1 MiB，不像是普通图片"),
                {std::to_string(kMaxPngAncillaryBytes >> 20)});
    while (true) {
        std::array<std::uint8_t, 8> head{};
        // Only IEND ends the walk successfully, so running out of chunk headers means it is
        // missing.
        if (read(pos, head) != head.size()) {
            return message(QT_TRANSLATE_NOOP("quiltora", "PNG 文件不完整（缺少结束块）"));
        }
        const std::uint32_t length = be32(head.data());
        std::array<char, 4> type{};
        std::memcpy(type.data(), head.data() + 4, 4);
        // The 12 bytes are length, type and CRC. `pos` is 64 bits wide, so the sum cannot wrap for
        // any 32-bit length.
        if (length > 0x7FFFFFFFu || pos + 12 + length > size) {
            return message(QT_TRANSLATE_NOOP("quiltora", "PNG 数据块超出文件末尾（文件已损坏或不完整）"));
        }
        if (std::memcmp(type.data(), "IEND", 4) == 0) {
            return {};
        }
        // A lower-case first letter marks a chunk as ancillary: 't' is 0x74 and has bit 0x20 set,
        // the 'I' of IDAT is 0x49 and has not.
        const bool isAncillary = (type[0] & 0x20) != 0;
        if (isAncillary) {
            ancillary += length;
            const bool compressed = std::memcmp(type.data(), "zTXt", 4) == 0 ||
                                    std::memcmp(type.data(), "iTXt", 4) == 0 ||
                                    std::memcmp(type.data(), "iCCP", 4) == 0;
            // The total may already be over the limit from the stored length alone; testing that
            // first keeps the subtraction below from wrapping.
            if (compressed && ancillary <= kMaxPngAncillaryBytes) {
                std::array<std::uint8_t, 256> data{};
                const std::size_t got =
                    read(pos + 8, std::span(data.data(), std::min<std::size_t>(length, 256)));
                if (const auto start = compressedStart(type, std::span(data.data(), got));
                    start && *start < length) {
                    // Compressed text counts twice, as stored and as inflated. With 1000 bytes of
                    // the limit left, counting stops once the output exceeds 1001, and any result
                    // over 1000 leads to the refusal below.
                    ancillary += inflatedSize(read, pos + 8 + *start, length - *start,
                                              kMaxPngAncillaryBytes - ancillary + 1);
                }
            }
            if (ancillary > kMaxPngAncillaryBytes) {
                return tooMuch;
            }
        }
        pos += 12 + std::uint64_t{length};
    }
}

std::string checkBmpStructure(const ReadAt& read, std::uint64_t size) {
    std::array<std::uint8_t, 34> head{};
    // 14 bytes of file header and the 12 of the smallest info header are the minimum; bytes of
    // `head` beyond a short read stay zero.
    if (read(0, head) < 26) {
        return message(QT_TRANSLATE_NOOP("quiltora", "BMP 文件头不完整"));
    }
    const std::uint64_t offset = le32(head.data() + 10);
    const std::uint32_t infoSize = le32(head.data() + 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    if (infoSize == 12) { // OS/2 1.x: unsigned 16-bit sizes, never compressed
        width = le16(head.data() + 18);
        height = le16(head.data() + 20);
        bits = le16(head.data() + 24);
    } else if (infoSize >= 40 && infoSize <= 124) {
        // Read as signed 32-bit values, then widened: 9C FF FF FF is -100, a picture of 100 rows
        // stored top-down.
        width = static_cast<std::int32_t>(le32(head.data() + 18));
        height = static_cast<std::int32_t>(le32(head.data() + 22));
        bits = le16(head.data() + 28);
        compression = le32(head.data() + 30);
    } else {
        return {}; // OS/2 2.x and unknown headers: the decoder's own checks decide
    }
    if (width <= 0 || height == 0) {
        // Sizes that make no sense are not judged here; returning also guarantees that w and h are
        // at least 1 below.
        return {};
    }
    const bool topDown = height < 0;
    const auto w = static_cast<std::uint64_t>(width);
    // Negated in 64 bits, where even the lowest 32-bit value has a positive counterpart.
    const auto h = static_cast<std::uint64_t>(topDown ? -height : height);
    // This must come before the checks below, which all subtract `offset` from `size`.
    if (offset >= size) {
        return message(QT_TRANSLATE_NOOP("quiltora", "BMP 像素数据不完整（文件被截断）"));
    }
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (uncompressed && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, which makes 4 words or 16
        // bytes. With w and bits at least 1 the result is never 0, so the division below is
        // defined.
        const std::uint64_t row = (w * bits + 31) / 32 * 4;
        // Dividing the available bytes avoids the product h * row, which could overflow for a
        // large declared size.
        if (h > (size - offset) / row) {
            return message(QT_TRANSLATE_NOOP("quiltora", "BMP 像素数据不完整（文件被截断）"));
        }
        return {};
    }
    const bool rle8 = compression == 1 && bits == 8;
    const bool rle4 = compression == 2 && bits == 4;
    if (!rle8 && !rle4) {
        return {};
    }
    if (topDown) {
        return message(QT_TRANSLATE_NOOP("quiltora", "行程编码的 BMP 不能自上而下存储（文件已损坏）"));
    }
    // A cheap test before the walk over the codes. Both sides are below 2^32, so the product fits
    // in 64 bits.
    if (w * h / kMaxBmpRlePixelsPerByte > size - offset) {
        return message(QT_TRANSLATE_NOOP("quiltora", "BMP 声明的尺寸远超其数据所能表示的范围"));
    }
    return checkRle(read, size, offset, w, h, rle4);
}

} // namespace quiltora::imaging

namespace quiltora::imaging {
namespace {

std::uint32_t le24(const std::uint8_t* p) {
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

bool isFourCc(const std::uint8_t* p, const char* code) {
    // Exactly four bytes are compared, so a shorter code must bring its trailing space, as in "VP8
    // ".
    return std::memcmp(p, code, 4) == 0;
}

} // namespace

WebpLayout readWebpLayout(const ReadAt& read, std::uint64_t size) {
    WebpLayout layout;
    // Returns a copy of the layout as filled so far, with the reason set; callers must look at
    // `refusal` before they use the other fields.
    const auto refuse = [&layout](std::string reason) {
        layout.refusal = std::move(reason);
        return layout;
    };
    std::array<std::uint8_t, 12> riff{};
    if (read(0, riff) != riff.size() || !isFourCc(riff.data(), "RIFF") ||
        !isFourCc(riff.data() + 8, "WEBP")) {
        return refuse(message(QT_TRANSLATE_NOOP("quiltora", "WebP 文件头不完整")));
    }
    // The RIFF size leaves out the first 8 bytes. Data after riffEnd is not looked at.
    layout.riffEnd = 8 + std::uint64_t{le32(riff.data() + 4)};
    if (layout.riffEnd > size) {
        return refuse(message(QT_TRANSLATE_NOOP("quiltora", "WebP 文件不完整（RIFF 数据超出文件末尾）")));
    }
    bool image = false;
    std::uint64_t metadata = 0;
    std::uint64_t pos = 12;
    // `first` holds for the first chunk only. A remainder shorter than a chunk header ends the
    // loop without an error.
    for (bool first = true; pos + 8 <= layout.riffEnd; first = false) {
        // Room for the 8-byte chunk header and the 10 bytes of a VP8X payload; other chunks need
        // only the first 8.
        std::array<std::uint8_t, 18> head{};
        const std::size_t got = read(pos, head);
        if (got < 8) {
            return refuse(message(QT_TRANSLATE_NOOP("quiltora", "WebP 文件不完整")));
        }
        const std::uint64_t length = le32(head.data() + 4);
        // Computed in 64 bits, so a length near 2^32 cannot wrap and slip under riffEnd.
        const std::uint64_t end = pos + 8 + length;
        if (end > layout.riffEnd) {
            return refuse(
                message(QT_TRANSLATE_NOOP("quiltora", "WebP 数据块超出文件末尾（文件已损坏或不完整）")));
        }
        const std::uint8_t* code = head.data();
        if (first) {
            if (!isFourCc(code, "VP8 ") && !isFourCc(code, "VP8L") && !isFourCc(code, "VP8X")) {
                return refuse(message(QT_TRANSLATE_NOOP("quiltora", "WebP 的第一个数据块不是图像头")));
            }
            if (isFourCc(code, "VP8X")) {
                if (length < 10 || got < 18) {
                    return refuse(message(QT_TRANSLATE_NOOP("quiltora", "WebP 扩展头无效")));
                }
                layout.extended = true;
                layout.animated = (head[8] & 0x02) != 0;
                layout.alpha = (head[8] & 0x10) != 0;
                // The canvas sides are stored minus one in 24 bits: 1F 03 00 is 799, a side of
                // 800.
                layout.canvasWidth = le24(head.data() + 12) + 1;
                layout.canvasHeight = le24(head.data() + 15) + 1;
            }
        }
        if (isFourCc(code, "VP8 ") || isFourCc(code, "VP8L")) {
            image = true;
        } else if (isFourCc(code, "ANMF") && layout.firstFrameEnd == 0) {
            // Only the first animation frame sets this. `end` is never 0 here, so 0 can stand for
            // "no frame yet".
            layout.firstFrameEnd = end;
        } else if (isFourCc(code, "ICCP") || isFourCc(code, "EXIF") || isFourCc(code, "XMP ")) {
            // Repeated chunks add up too, so splitting the metadata into many small chunks does
            // not get past the limit.
            metadata += length;
            if (metadata > kMaxWebpMetadataBytes) {
                return refuse(
                    message(QT_TRANSLATE_NOOP("quiltora", "WebP 附加信息超过 %1 MiB，不像是普通图片"),
                            {std::to_string(kMaxWebpMetadataBytes >> 20)}));
            }
            ByteRange& range = isFourCc(code, "ICCP") ? layout.iccp : layout.exif;
            // For XMP, `range` names the EXIF entry, and this test keeps it from being written. Of
            // several ICCP or EXIF chunks the first one with data wins, as an empty one leaves the
            // length at 0.
            if (!isFourCc(code, "XMP ") && range.length == 0) {
                range = {pos + 8, length};
            }
        }
        // Chunks are padded to an even length: one with 5 bytes of data takes 8 + 5 + 1 = 14
        // bytes.
        pos = end + (length & 1);
    }
    // The image chunks of an animation lie inside its ANMF chunks, which the loop steps over
    // whole, so an animation is judged by its first frame and a still picture by its own image
    // chunk.
    if (layout.animated ? layout.firstFrameEnd == 0 : !image) {
        return refuse(message(QT_TRANSLATE_NOOP("quiltora", "WebP 中没有图像数据")));
    }
    return layout;
}

std::string checkWebpStructure(const ReadAt& read, std::uint64_t size) {
    return readWebpLayout(read, size).refusal;
}

GifLayout readGifLayout(const ReadAt& read, std::uint64_t size) {
    GifLayout layout;
    const auto refuse = [&layout](std::string reason) {
        layout.refusal = std::move(reason);
        return layout;
    };
    const std::string cut = message(QT_TRANSLATE_NOOP("quiltora", "GIF 文件不完整"));
    std::array<std::uint8_t, 13> head{};
    // The 6-byte signature, which is not compared here, and the 7-byte screen descriptor.
    if (read(0, head) != head.size()) {
        return refuse(cut);
    }
    layout.screenWidth = le16(head.data() + 6);
    layout.screenHeight = le16(head.data() + 8);
    std::uint64_t pos = head.size();
    if ((head[10] & 0x80) != 0) {
        // The global colour table has 2^(n + 1) entries of 3 bytes, n being the low three bits: n
        // = 7 gives 3 << 8 = 768 bytes.
        pos += 3u << ((head[10] & 7) + 1);
    }
    Cursor cursor(read, size);
    cursor.skip(pos);
    // Sub-blocks up to their terminator; their payload bytes, or nothing when
    // the file ends first.
    const auto subBlocks = [&cursor]() -> std::optional<std::uint64_t> {
        std::uint64_t bytes = 0;
        while (true) {
            const int length = cursor.get();
            if (length < 0) {
                return std::nullopt;
            }
            if (length == 0) {
                return bytes;
            }
            const std::uint64_t before = cursor.position();
            cursor.skip(static_cast<std::uint64_t>(length));
            // skip() stops at the end of the file, so a cut sub-block shows only as a position
            // short of the expected one.
            if (cursor.position() != before + static_cast<std::uint64_t>(length)) {
                return std::nullopt;
            }
            bytes += static_cast<std::uint64_t>(length);
        }
    };
    while (true) {
        const int block = cursor.get();
        if (block < 0) {
            return refuse(cut);
        }
        if (block == 0x3B) {
            // The trailer came before any image; the first image returns from the loop, so this
            // cannot be a normal end.
            return refuse(message(QT_TRANSLATE_NOOP("quiltora", "GIF 中没有图像")));
        }
        if (block == 0x21) {
            // The extension's label byte is read first, then its sub-blocks; an empty optional
            // means that the file ended within them.
            if (cursor.get() < 0 || !subBlocks()) {
                return refuse(cut);
            }
            continue;
        }
        if (block != 0x2C) {
            return refuse(message(QT_TRANSLATE_NOOP("quiltora", "GIF 数据块无效")));
        }
        // The image descriptor: left, top, width and height in two bytes each, then the flags.
        std::array<std::uint8_t, 9> frame{};
        for (std::uint8_t& byte : frame) {
            const int value = cursor.get();
            if (value < 0) {
                return refuse(cut);
            }
            byte = static_cast<std::uint8_t>(value);
        }
        layout.frameLeft = le16(frame.data());
        layout.frameTop = le16(frame.data() + 2);
        layout.frameWidth = le16(frame.data() + 4);
        layout.frameHeight = le16(frame.data() + 6);
        if ((frame[8] & 0x80) != 0) {
            // The local colour table is sized like the global one. If it runs past the end of the
            // file, the next get() returns -1 and the file is refused as incomplete.
            cursor.skip(3u << ((frame[8] & 7) + 1));
        }
        if (cursor.get() < 0) { // the LZW minimum code size
            return refuse(cut);
        }
        const std::optional<std::uint64_t> data = subBlocks();
        if (!data) {
            return refuse(cut);
        }
        // Payload only, without the sub-blocks' length bytes.
        layout.frameDataBytes = *data;
        const std::uint64_t pixels = std::uint64_t{layout.frameWidth} * layout.frameHeight;
        // The division rounds down, so a frame just over the ratio still passes. With no data at
        // all, only a frame of fewer pixels than the constant does.
        if (pixels / kMaxGifPixelsPerDataByte > layout.frameDataBytes) {
            return refuse(message(QT_TRANSLATE_NOOP("quiltora", "GIF 声明的尺寸远超其数据所能表示的范围")));
        }
        // Only the first frame is measured; whatever follows it in the file is not read.
        return layout;
    }
}

std::string checkGifStructure(const ReadAt& read, std::uint64_t size) {
    return readGifLayout(read, size).refusal;
}

} // namespace quiltora::imaging
