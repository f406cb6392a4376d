// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A BMP encoder for 8-bit RGB rows that arrive top to bottom. The file is
// the most widely read kind of BMP: a 14-byte file header, a 40-byte
// BITMAPINFOHEADER, 24-bit BGR pixels without a colour table, each row
// padded with zeros to a multiple of 4 bytes, rows stored bottom-up
// (positive height) at 96 dpi. Since the last row comes first in the file,
// every batch of rows goes straight to its own place: the writer knows the
// file's size from the start and writes each batch at its offset, from the
// end of the file towards its start. Nothing larger than one batch of rows
// is ever held.
namespace quiltora::imaging {

class BmpWriter {
public:
    // Writes to file descriptor `fd` (not closed; it must be a regular file,
    // since rows are written at their offsets) or into `memory`, which is
    // resized to the file's size. Throws ImagingError when the size cannot be
    // held by the format (see checkEncodable) or memory cannot be had.
    BmpWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height);
    BmpWriter(const BmpWriter&) = delete;
    BmpWriter& operator=(const BmpWriter&) = delete;

    // The next `count` rows, 3 bytes per pixel, `stride` bytes apart.
    // Throws ImagingError on write failures and on more rows than the
    // picture has.
    void writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride);
    // Writes the headers once every row is in; throws ImagingError when rows
    // are missing or the headers cannot be written.
    void finish();

    // Bytes of the two headers, where the pixels start.
    static constexpr std::size_t kHeaderBytes = 54;
    // A row's bytes in the file: 3 per pixel, padded to a multiple of 4.
    static constexpr std::uint64_t rowBytes(std::uint64_t width) { return (width * 3 + 3) / 4 * 4; }
    // The file's size for a picture of this size.
    static constexpr std::uint64_t fileBytes(std::uint64_t width, std::uint64_t height) {
        return kHeaderBytes + rowBytes(width) * height;
    }

private:
    void place(std::uint64_t offset, const std::uint8_t* data, std::size_t length);

    int m_fd;
    std::vector<std::uint8_t>* m_memory;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::size_t m_rowBytes;
    std::uint32_t m_rowsIn = 0;
    std::vector<std::uint8_t> m_batch; // rows of one batch in file order (file only)
};

} // namespace quiltora::imaging
