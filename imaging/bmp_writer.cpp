// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmp_writer.h"

#include "imaging.h"
#include "messages.h"
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace quiltora::imaging {
namespace {

// 96 dpi in pixels per metre: what files saved from the window have always
// declared (the toolkit's default resolution for new pictures).
constexpr std::uint32_t kPixelsPerMetre = 3780;

// Writing by shifts gives the same bytes on a host of either byte order.
void putLittle16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLittle32(std::uint8_t* p, std::uint32_t v) {
    // Lowest byte first: 3780 (0x0EC4) becomes C4 0E 00 00.
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// One row of RGB pixels as the file stores it: BGR, then zeros up to the
// row's padded length.
void toFileRow(const std::uint8_t* rgb, std::uint32_t width, std::size_t rowBytes, std::uint8_t* target) {
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    for (std::size_t i = 0; i < bytes; i += 3) {
        target[i] = rgb[i + 2];
        target[i + 1] = rgb[i + 1];
        target[i + 2] = rgb[i];
    }
    // A width of 5 gives 15 pixel bytes and a rowBytes of 16, so one zero follows; at a width of 4
    // the row is 12 bytes and nothing is cleared.
    std::memset(target + bytes, 0, rowBytes - bytes);
}

[[noreturn]] void writeFailed(platform::ErrorCode error) {
    throw ImagingError(
        message(QT_TRANSLATE_NOOP("quiltora", "无法写入 BMP 图片：%1"), {platform::errorText(error)}));
}

} // namespace

BmpWriter::BmpWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height)
    : m_fd(fd), m_memory(memory), m_width(width), m_height(height),
      m_rowBytes(static_cast<std::size_t>(rowBytes(width))) {
    // Checked before the resize, so a size the format cannot hold is refused without allocating
    // for it.
    checkEncodable(OutputFormat::Bmp, width, height);
    if (m_memory != nullptr) {
        try {
            // Memory gets its full size at once because the first rows to arrive belong at its
            // end.
            m_memory->resize(static_cast<std::size_t>(fileBytes(width, height)));
        } catch (const std::bad_alloc&) {
            throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "内存不足，无法生成 BMP 图片")));
        }
    }
}

void BmpWriter::place(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    // writeAt may take fewer bytes than asked, so the loop goes on with the rest at the advanced
    // offset until nothing is left.
    while (length > 0) {
        const std::int64_t n = platform::writeAt(m_fd, data, length, offset);
        if (n < 0) {
            writeFailed(platform::lastError());
        }
        // No progress without an error would repeat forever, so it is reported as a full disk.
        if (n == 0) {
            writeFailed(platform::noSpaceError());
        }
        data += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
}

void BmpWriter::writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride) {
    // Compared by subtraction because m_rowsIn + count could wrap in 32 bits; m_rowsIn never
    // exceeds m_height, so the difference cannot.
    if (count > m_height - m_rowsIn) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 BMP 图片：行数超过图片高度")));
    }
    if (count == 0) {
        return;
    }
    // Canvas rows [m_rowsIn, m_rowsIn + count) are file rows
    // [height - m_rowsIn - count, height - m_rowsIn): one stretch of the
    // file, in reverse order.
    const std::uint64_t firstFileRow = m_height - m_rowsIn - count;
    // With height 10, 4 rows in and a count of 3, the batch fills file rows 3 to 5: its first row
    // (k = 0) goes to file row 5, its last to file row 3.
    const std::uint64_t offset = kHeaderBytes + firstFileRow * m_rowBytes;
    if (m_memory != nullptr) {
        std::uint8_t* base = m_memory->data() + offset;
        for (std::uint32_t k = 0; k < count; ++k) {
            toFileRow(rows + stride * k, m_width, m_rowBytes, base + m_rowBytes * (count - 1 - k));
        }
    } else {
        // The whole batch is turned into file order first, so it goes out as one contiguous write;
        // the vector keeps its capacity for the next batch.
        m_batch.resize(m_rowBytes * count);
        for (std::uint32_t k = 0; k < count; ++k) {
            toFileRow(rows + stride * k, m_width, m_rowBytes, m_batch.data() + m_rowBytes * (count - 1 - k));
        }
        place(offset, m_batch.data(), m_batch.size());
    }
    // Counted only after the batch is stored: a failed write throws before this, and finish() will
    // then report the rows as missing.
    m_rowsIn += count;
}

void BmpWriter::finish() {
    if (m_rowsIn != m_height) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 BMP 图片：缺少 %1 行像素"),
                                   {std::to_string(m_height - m_rowsIn)}));
    }
    // A 5 x 2 picture has rows of 16 bytes, so 32 bytes of pixels and a file of 86. The 32-bit
    // casts below rely on the size check in the constructor.
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(m_rowBytes) * m_height;
    std::uint8_t header[kHeaderBytes] = {};
    // BITMAPFILEHEADER
    header[0] = 'B';
    header[1] = 'M';
    putLittle32(header + 2, static_cast<std::uint32_t>(kHeaderBytes + imageBytes));
    putLittle32(header + 10, static_cast<std::uint32_t>(kHeaderBytes)); // reserved words stay zero
    // BITMAPINFOHEADER: bottom-up, one plane, 24 bits, no compression, no
    // colour table.
    putLittle32(header + 14, 40);
    putLittle32(header + 18, m_width);
    // A positive height is what marks the rows as bottom-up, matching the order writeRows gives
    // them.
    putLittle32(header + 22, m_height);
    putLittle16(header + 26, 1);
    putLittle16(header + 28, 24);
    putLittle32(header + 30, 0);
    putLittle32(header + 34, static_cast<std::uint32_t>(imageBytes));
    putLittle32(header + 38, kPixelsPerMetre);
    putLittle32(header + 42, kPixelsPerMetre);
    if (m_memory != nullptr) {
        std::copy(std::begin(header), std::end(header), m_memory->begin());
    } else {
        // The header goes in last. Row writes start at byte 54 or later, so an output abandoned
        // midway gets no BMP signature from this writer.
        place(0, header, sizeof header);
    }
}

} // namespace quiltora::imaging
