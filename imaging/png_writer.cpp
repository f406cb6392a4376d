// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_writer.h"

#include "imaging.h"
#include "messages.h"
#include "platform/file.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <string>

namespace quiltora::imaging {
namespace {

// Turns RGBA rows into the chunks of a PNG. writeRows() sends the signature and IHDR on its first
// call, filters each row into m_filtered and hands a full buffer to flushPiece(), which moves it
// into a Piece. A compression task touches only its own Piece, so tasks share no state with each
// other or with the writer. writeDone() runs in the calling thread and takes pieces from the front
// of m_pending, which keeps both the IDAT chunks and the running checksum in picture order.
// finish() has to follow the last row, since it sends the final deflate block, the checksum and
// IEND.
constexpr std::size_t kWindow = 32 * 1024;
// Pieces compressed or waiting; bounds the memory the stream holds.
constexpr std::size_t kMaxPending = 6;

void putBig32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// With the estimate p = a + b - c, the distance from p to a reduces to |b - c|, to b it is |a -
// c|, and to c it is |a + b - 2c|. Ties go to a, then b; decoders use the same order, so changing
// it would corrupt pictures. For a = 10, b = 20, c = 15 the distances are 5, 5 and 0, and c is
// returned.
std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// Each filter over a whole row, and the sum of each result's bytes read as
// signed values (the usual measure of how well a row will compress).
struct FilterSums {
    std::array<std::uint64_t, 5> sum{};
};

void addSums(const std::uint8_t* row, const std::uint8_t* sub, const std::uint8_t* up,
             const std::uint8_t* avg, const std::uint8_t* pae, std::size_t from, std::size_t to,
             FilterSums& sums) {
    const std::uint8_t* rows[5] = {row, sub, up, avg, pae};
    for (int f = 0; f < 5; ++f) {
        for (std::size_t i = from; i < to; ++i) {
            // Filtered bytes are differences modulo 256, so 255 stands for -1 and costs 1, while
            // 128 costs the full 128.
            const int v = static_cast<std::int8_t>(rows[f][i]);
            sums.sum[static_cast<std::size_t>(f)] += static_cast<std::uint32_t>(v < 0 ? -v : v);
        }
    }
}

void filterAllScalar(const std::uint8_t* row, const std::uint8_t* up, std::size_t from, std::size_t bytes,
                     std::size_t n, std::uint8_t* sub, std::uint8_t* upOut, std::uint8_t* avg,
                     std::uint8_t* pae) {
    for (std::size_t i = from; i < bytes; ++i) {
        // The n bytes of the first pixel have no left neighbour, and PNG counts pixels outside the
        // picture as zero.
        const int a = i >= n ? row[i - n] : 0;
        const int b = up[i];
        const int c = i >= n ? up[i - n] : 0;
        sub[i] = static_cast<std::uint8_t>(row[i] - a);
        upOut[i] = static_cast<std::uint8_t>(row[i] - b);
        avg[i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
        pae[i] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
    }
}

// 16 bytes per step; Paeth works on 16-bit lanes.
__attribute__((target("avx2"))) void filterAllAvx2(const std::uint8_t* row, const std::uint8_t* up,
                                                   std::size_t bytes, std::size_t n, std::uint8_t* sub,
                                                   std::uint8_t* upOut, std::uint8_t* avg, std::uint8_t* pae,
                                                   FilterSums& sums) {
    // The vector loop loads from row + i - n, so it can only begin at i = n; the first pixel is
    // done here.
    filterAllScalar(row, up, 0, std::min(n, bytes), n, sub, upOut, avg, pae);
    addSums(row, sub, upOut, avg, pae, 0, std::min(n, bytes), sums);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    __m128i total[5] = {zero, zero, zero, zero, zero};
    std::size_t i = n;
    for (; i + 16 <= bytes; i += 16) {
        // All four inputs are unfiltered bytes, so no step depends on the result of an earlier one
        // and 16 bytes can be filtered together.
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - n));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i - n));
        const __m128i fSub = _mm_sub_epi8(x, a);
        const __m128i fUp = _mm_sub_epi8(x, b);
        // floor((a + b) / 2): the rounded-up average less the odd bit.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        const __m128i fAvg = _mm_sub_epi8(x, mean);
        // Paeth needs wider lanes because b - c and a - c run from -255 to 255 and their sum
        // reaches 510 in size.
        const __m256i a16 = _mm256_cvtepu8_epi16(a);
        const __m256i b16 = _mm256_cvtepu8_epi16(b);
        const __m256i c16 = _mm256_cvtepu8_epi16(c);
        const __m256i bc = _mm256_sub_epi16(b16, c16);
        const __m256i ac = _mm256_sub_epi16(a16, c16);
        const __m256i pa = _mm256_abs_epi16(bc);
        const __m256i pb = _mm256_abs_epi16(ac);
        const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
        // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
        const __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
        const __m256i useC = _mm256_cmpgt_epi16(pb, pc);
        const __m256i bOrC = _mm256_blendv_epi8(b16, c16, useC);
        const __m256i pred16 = _mm256_blendv_epi8(a16, bOrC, notA);
        // The predictors are already 0 to 255, so the saturating pack changes no value; packing
        // the low lane before the high one keeps the bytes in order.
        const __m128i pred =
            _mm_packus_epi16(_mm256_castsi256_si128(pred16), _mm256_extracti128_si256(pred16, 1));
        const __m128i fPae = _mm_sub_epi8(x, pred);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), fSub);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(upOut + i), fUp);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(avg + i), fAvg);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pae + i), fPae);
        // The absolute value of -128 stays 0x80, which the unsigned sum reads as 128, so these
        // totals match those of addSums(). Each sum leaves two 64-bit halves, added together after
        // the loop.
        total[0] = _mm_add_epi64(total[0], _mm_sad_epu8(_mm_abs_epi8(x), zero));
        total[1] = _mm_add_epi64(total[1], _mm_sad_epu8(_mm_abs_epi8(fSub), zero));
        total[2] = _mm_add_epi64(total[2], _mm_sad_epu8(_mm_abs_epi8(fUp), zero));
        total[3] = _mm_add_epi64(total[3], _mm_sad_epu8(_mm_abs_epi8(fAvg), zero));
        total[4] = _mm_add_epi64(total[4], _mm_sad_epu8(_mm_abs_epi8(fPae), zero));
    }
    for (std::size_t f = 0; f < 5; ++f) {
        sums.sum[f] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(total[f])) +
                       static_cast<std::uint64_t>(_mm_extract_epi64(total[f], 1));
    }
    // Up to 15 bytes remain after the last full step, and their sums are added to the vector
    // totals.
    filterAllScalar(row, up, i, bytes, n, sub, upOut, avg, pae);
    addSums(row, sub, upOut, avg, pae, i, bytes, sums);
}

bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Filtered bytes within one of zero. Smooth pictures (drawings, skies,
// gradients, transparent areas) leave mostly these; run-length coding then
// beats the string search, and is faster. Measured on the benchmark's
// pictures: pieces with more than 65% such bytes came out 8-13% smaller
// with Z_RLE, noisy photographs (about 53%) 8% larger.
// The same loop compiled twice, for AVX2 and for any x86-64, picked at run
// time (by hand: not every executable format can pick a clone at load time).
__attribute__((always_inline)) inline std::size_t countSmallLoop(const std::uint8_t* data,
                                                                 std::size_t bytes) {
    std::size_t small = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Adding one wraps 255 to 0, so 255, 0 and 1 become 0, 1 and 2 and pass a single
        // comparison; 254 becomes 255 and 2 becomes 3, and both fail.
        small += static_cast<std::uint8_t>(data[i] + 1) <= 2 ? 1 : 0;
    }
    return small;
}

__attribute__((target("avx2"))) std::size_t countSmallAvx2(const std::uint8_t* data, std::size_t bytes) {
    return countSmallLoop(data, bytes);
}

std::size_t countSmall(const std::uint8_t* data, std::size_t bytes) {
    return haveAvx2() ? countSmallAvx2(data, bytes) : countSmallLoop(data, bytes);
}

constexpr double kRunLengthShare = 0.65;

[[noreturn]] void writeFailed(platform::ErrorCode error) {
    throw ImagingError(
        message(QT_TRANSLATE_NOOP("quiltora", "无法写入 PNG 图片：%1"), {platform::errorText(error)}));
}

} // namespace

// Predicts from the unfiltered neighbours, so target must not overlap row: a left neighbour
// already overwritten would spoil the next prediction. `previous` is read for each filter, None
// included, and needs `bytes` readable bytes.
void applyFilter(PngFilter filter, const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                 int bpp, std::uint8_t* target) {
    const auto n = static_cast<std::size_t>(bpp);
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= n ? row[i - n] : 0;
        const int b = previous[i];
        const int c = i >= n ? previous[i - n] : 0;
        int pred = 0;
        switch (filter) {
        case PngFilter::None:
            break;
        case PngFilter::Sub:
            pred = a;
            break;
        case PngFilter::Up:
            pred = b;
            break;
        case PngFilter::Average:
            pred = (a + b) >> 1;
            break;
        case PngFilter::Paeth:
            pred = paeth(a, b, c);
            break;
        }
        target[i] = static_cast<std::uint8_t>(row[i] - pred);
    }
}

PngFilter filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, int bpp,
                    std::uint8_t* target) {
    // One buffer per thread, reused from row to row, holds the four filtered versions one after
    // another. None needs no copy, as the row itself is its result.
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(bytes * 4);
    std::uint8_t* sub = scratch.data();
    std::uint8_t* up = sub + bytes;
    std::uint8_t* avg = up + bytes;
    std::uint8_t* pae = avg + bytes;
    const auto n = static_cast<std::size_t>(bpp);
    FilterSums sums;
    if (haveAvx2()) {
        filterAllAvx2(row, previous, bytes, n, sub, up, avg, pae, sums);
    } else {
        filterAllScalar(row, previous, 0, bytes, n, sub, up, avg, pae);
        addSums(row, sub, up, avg, pae, 0, bytes, sums);
    }
    // The position in this array is also the PngFilter value and the type byte in the file, so the
    // order has to match the enum.
    const std::array<const std::uint8_t*, 5> candidates{row, sub, up, avg, pae};
    std::size_t best = 0;
    for (std::size_t f = 1; f < candidates.size(); ++f) {
        // On a tie the lower filter number stays; an all-zero row under an all-zero row gives five
        // sums of 0 and keeps None.
        if (sums.sum[f] < sums.sum[best]) {
            best = f;
        }
    }
    target[0] = static_cast<std::uint8_t>(best);
    std::memcpy(target + 1, candidates[best], bytes);
    return static_cast<PngFilter>(best);
}

// One stretch of the filtered stream with everything its task needs. It owns its buffers, and its
// results may be read only once `done` is ready.
struct PngWriter::Piece {
    std::unique_ptr<std::uint8_t[]> input;
    std::size_t inputSize = 0;
    std::vector<std::uint8_t> dictionary;
    std::unique_ptr<std::uint8_t[]> output;
    std::size_t outputSize = 0;
    std::uint32_t adler = 1;
    bool last = false;
    bool first = false;
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    std::future<void> done;

    void compress() {
        // The checksum covers the filtered bytes before compression and starts afresh at 1 for
        // each piece; writeDone() joins the partial values.
        adler = libdeflate_adler32(1, input.get(), inputSize);
        z_stream z{};
        // Negative window bits ask zlib for raw deflate, without a header or checksum per piece;
        // those would break the stream once the pieces are joined.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
            throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 PNG 图片：压缩器初始化失败")));
        }
        // Frees the compressor's memory on the throwing paths as well.
        std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, &deflateEnd);
        if (!dictionary.empty()) {
            deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
        }
        const std::size_t head = first ? 2 : 0;
        // Room for the stream's end: the flush marker and the checksum.
        const std::size_t capacity = head + deflateBound(&z, static_cast<uLong>(inputSize)) + 16;
        output = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (first) {
            // zlib header: deflate with a 32 KiB window; the level hint as zlib writes it.
            output[0] = 0x78;
            // The two header bytes, read as one big-endian number, must be divisible by 31: 0x789C
            // is 30876 = 31 * 996.
            output[1] = level <= 1 ? 0x01 : (level <= 5 ? 0x5E : (level == 6 ? 0x9C : 0xDA));
        }
        z.next_in = input.get();
        z.avail_in = static_cast<uInt>(inputSize);
        z.next_out = output.get() + head;
        // Four bytes are held back from deflate so that writeDone() can append the checksum to the
        // last piece without a new allocation.
        z.avail_out = static_cast<uInt>(capacity - head - 4);
        // A sync flush ends on a byte boundary without marking a final block, so another piece can
        // follow. Only Z_FINISH writes the final block, and it reports Z_STREAM_END when all of it
        // fitted.
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        if ((last && rc != Z_STREAM_END) || (!last && rc != Z_OK) || z.avail_in != 0) {
            throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 PNG 图片：压缩失败")));
        }
        // This includes the two header bytes of a first piece: with a capacity of 1000 and 94
        // bytes left over, the size is 902, of which 900 are deflate data.
        outputSize = capacity - 4 - z.avail_out;
        // A finished piece may wait for earlier ones, so it gives up its input now and keeps only
        // the output.
        input.reset();
        dictionary = {};
    }
};

// The level is brought into 1 to 9, and m_previous starts as zeros to serve as the row above the
// first one.
PngWriter::PngWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height,
                     int level, Submit submit)
    : m_fd(fd), m_memory(memory), m_width(width), m_height(height), m_level(std::clamp(level, 1, 9)),
      m_submit(std::move(submit)), m_rowBytes(static_cast<std::size_t>(width) * 4),
      m_previous(m_rowBytes, 0) {
    m_filtered = std::make_unique_for_overwrite<std::uint8_t[]>(pieceCapacity());
}

PngWriter::~PngWriter() {
    // Pieces still being compressed own their data; wait so that no task
    // outlives the stream it belongs to.
    for (auto& piece : m_pending) {
        if (piece->done.valid()) {
            piece->done.wait();
        }
    }
}

void PngWriter::emit(const std::uint8_t* data, std::size_t length) {
    // The memory target wins if both are given; the descriptor is then not used.
    if (m_memory != nullptr) {
        m_memory->insert(m_memory->end(), data, data + length);
        return;
    }
    if (!platform::writeAll(m_fd, data, length)) {
        writeFailed(platform::lastError());
    }
}

// The length field counts the data alone, while the CRC covers the type and the data but not the
// length.
void PngWriter::emitChunk(const char* type, const std::uint8_t* data, std::size_t length) {
    std::uint8_t head[8];
    putBig32(head, static_cast<std::uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (length > 0) {
        // A null buffer would restart the checksum.
        crc = libdeflate_crc32(crc, data, length);
    }
    std::uint8_t tail[4];
    putBig32(tail, crc);
    emit(head, sizeof head);
    emit(data, length);
    emit(tail, sizeof tail);
}

void PngWriter::writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride) {
    if (!m_headerWritten) {
        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        emit(kSignature, sizeof kSignature);
        std::uint8_t ihdr[13];
        putBig32(ihdr, m_width);
        putBig32(ihdr + 4, m_height);
        ihdr[8] = 8;  // bits per channel
        ihdr[9] = 6;  // RGBA
        ihdr[10] = 0; // deflate
        ihdr[11] = 0; // adaptive filters
        ihdr[12] = 0; // not interlaced
        emitChunk("IHDR", ihdr, sizeof ihdr);
        m_headerWritten = true;
    }
    for (std::uint32_t k = 0; k < count; ++k, ++m_rowsIn) {
        const std::uint8_t* row = rows + stride * k;
        filterRow(row, m_previous.data(), m_rowBytes, 4, m_filtered.get() + m_filteredSize);
        m_smallBytes += countSmall(m_filtered.get() + m_filteredSize + 1, m_rowBytes);
        m_filteredSize += 1 + m_rowBytes;
        // The next row's filters look at unfiltered pixels. This copy has to come after
        // filterRow(), which would otherwise compare the row with itself.
        std::memcpy(m_previous.data(), row, m_rowBytes);
        // A row starts with fewer than kPieceBytes in the buffer, which is why room for one extra
        // row is enough. At 1000 pixels a row takes 4001 bytes and a piece closes after 263 rows,
        // at 1052263 bytes. The picture's last row does not flush, so finish() still has data for
        // the closing piece; callers must send no more than m_height rows.
        if (m_filteredSize >= kPieceBytes && m_rowsIn + 1 < m_height) {
            flushPiece(false);
        }
    }
}

void PngWriter::flushPiece(bool last) {
    auto piece = std::make_shared<Piece>();
    // An empty queue alone doesn't mean the first piece, since earlier ones may already be
    // written. The dictionary stays empty only until a piece with data has passed through here.
    piece->first = m_pending.empty() && m_dictionary.empty();
    piece->last = last;
    piece->level = m_level;
    piece->strategy = m_filteredSize > 0 && static_cast<double>(m_smallBytes) >=
                                                kRunLengthShare * static_cast<double>(m_filteredSize)
                          ? Z_RLE
                          : Z_DEFAULT_STRATEGY;
    m_smallBytes = 0;
    // The piece needs the tail of its predecessor, so it takes the dictionary before this piece's
    // own tail replaces it. That tail must in turn be copied before m_filtered is moved away.
    piece->dictionary = m_dictionary;
    const std::size_t keep = std::min(kWindow, m_filteredSize);
    m_dictionary.assign(m_filtered.get() + m_filteredSize - keep, m_filtered.get() + m_filteredSize);
    piece->input = std::move(m_filtered);
    piece->inputSize = m_filteredSize;
    m_filtered = std::make_unique_for_overwrite<std::uint8_t[]>(pieceCapacity());
    m_filteredSize = 0;
    // The packaged task stores an exception from compress() in the future, so it surfaces in
    // writeDone() whether the task ran elsewhere or here. It is held by shared_ptr because
    // std::function requires a copyable callable.
    auto task = std::make_shared<std::packaged_task<void()>>([piece] { piece->compress(); });
    piece->done = task->get_future();
    m_pending.push_back(piece);
    if (m_submit) {
        m_submit([task] { (*task)(); });
    } else {
        (*task)();
    }
    writeDone(last);
}

// Writes finished pieces in order: all of them at the end, otherwise as
// many as are done, waiting only while too many are outstanding.
void PngWriter::writeDone(bool all) {
    while (!m_pending.empty()) {
        auto& piece = m_pending.front();
        const bool ready = piece->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        // Up to five unfinished pieces may stay queued; the sixth makes the caller wait for the
        // front one, which slows row input to the pace of compression.
        if (!ready && !all && m_pending.size() < kMaxPending) {
            return;
        }
        // Waits if needed and rethrows what compress() threw, before any of the piece's output is
        // used.
        piece->done.get();
        // Combining needs the length of the second part and works only in stream order, hence here
        // and not in the tasks.
        m_adler = static_cast<std::uint32_t>(
            adler32_combine(m_adler, piece->adler, static_cast<z_off_t>(piece->inputSize)));
        if (piece->last) {
            std::uint8_t trailer[4];
            putBig32(trailer, m_adler);
            std::memcpy(piece->output.get() + piece->outputSize, trailer, sizeof trailer);
            piece->outputSize += sizeof trailer;
        }
        emitChunk("IDAT", piece->output.get(), piece->outputSize);
        m_pending.pop_front();
    }
}

// With no rows written, the empty writeRows() call still sends the signature and IHDR.
// flushPiece(true) returns only after all pieces are written, so IEND comes last.
void PngWriter::finish() {
    if (!m_headerWritten) {
        writeRows(0, nullptr, 0);
    }
    flushPiece(true);
    emitChunk("IEND", nullptr, 0);
}

} // namespace quiltora::imaging
