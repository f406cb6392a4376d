// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

// A PNG encoder for 8-bit RGBA rows that arrive top to bottom. Each row gets
// the row filter that suits it best (the smallest sum of filtered bytes, as
// libpng and Pillow choose), and the filtered stream is compressed in
// independent pieces that other threads can deflate at the same time: each
// piece starts from the last 32 KiB of the one before as its dictionary and
// ends on a byte boundary, so the pieces join into one zlib stream with
// hardly any loss of compression. Pieces whose filtered bytes are mostly
// near zero (smooth content) are run-length coded, the others searched for
// repeated strings.
namespace quiltora::imaging {

// The row filters of PNG.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Filters `row` (with `previous`, the row above, zeros for the first row)
// into target[0] = filter type, target[1..] = filtered bytes, choosing the
// filter with the smallest sum of absolute filtered values. `bytes` is the
// row length, `bpp` the bytes per pixel.
PngFilter filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, int bpp,
                    std::uint8_t* target);

// Applies one given filter; target receives only the filtered bytes.
void applyFilter(PngFilter filter, const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                 int bpp, std::uint8_t* target);

class PngWriter {
public:
    // Where tasks may run; without one, compression happens in the caller.
    using Submit = std::function<void(std::function<void()>)>;

    // Writes to file descriptor `fd` (not closed) or appends to `memory`.
    // zlib `level` 1-9. Throws ImagingError on write failures.
    PngWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height, int level,
              Submit submit);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // The next `count` rows, 4 bytes per pixel.
    void writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride);
    // Compresses what is left and writes the end of the file.
    void finish();

    // The size of the filtered pieces that are compressed independently.
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

private:
    struct Piece;
    void flushPiece(bool last);
    void writeDone(bool all);
    void emit(const std::uint8_t* data, std::size_t length);
    void emitChunk(const char* type, const std::uint8_t* data, std::size_t length);

    int m_fd;
    std::vector<std::uint8_t>* m_memory;
    std::uint32_t m_width;
    std::uint32_t m_height;
    int m_level;
    Submit m_submit;
    std::size_t m_rowBytes;
    std::uint32_t m_rowsIn = 0;
    std::vector<std::uint8_t> m_previous;
    std::size_t pieceCapacity() const { return kPieceBytes + m_rowBytes + 1; }

    std::unique_ptr<std::uint8_t[]> m_filtered; // the piece being filled
    std::size_t m_filteredSize = 0;
    std::size_t m_smallBytes = 0; // filtered bytes of the piece within one of zero
    std::vector<std::uint8_t> m_dictionary;
    std::deque<std::shared_ptr<Piece>> m_pending;
    std::uint32_t m_adler = 1;
    bool m_headerWritten = false;
};

} // namespace quiltora::imaging
