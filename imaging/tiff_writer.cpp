// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff_writer.h"

#include "imaging.h"
#include "messages.h"
#include "platform/error.h"
#include "platform/file.h"
#include "tiff_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace quiltora::imaging {
namespace {

// Where libtiff's bytes go: a file written at offsets, or a byte vector.
struct Sink {
    // Used only while `memory` is null.
    int fd = -1;
    std::vector<std::uint8_t>* memory = nullptr;
    // One position serves reading and writing alike, as libtiff expects of a file.
    std::uint64_t position = 0;
    // The furthest end written so far. It bounds reads and is the base for SEEK_END.
    std::uint64_t size = 0;
    platform::ErrorCode error = 0; // the system's reason for the first failed write
    bool outOfMemory = false;
    bool closed = false; // after a failure: nothing more is written
};

// Reports either the full length or -1, never a partial write. The reason for a failure stays in
// the sink, where TiffWriter::fail looks for it.
tmsize_t writeSink(thandle_t handle, void* data, tmsize_t length) {
    auto* sink = static_cast<Sink*>(handle);
    if (sink->closed || length < 0) {
        return -1;
    }
    const auto bytes = static_cast<std::size_t>(length);
    const auto* from = static_cast<const std::uint8_t*>(data);
    if (sink->memory != nullptr) {
        const std::uint64_t end = sink->position + bytes;
        // The exception is turned into a flag and -1 because it must not unwind through libtiff's
        // C code.
        try {
            // The vector only grows: when libtiff goes back to fill in an offset in bytes already
            // written, the data after them stays.
            if (sink->memory->size() < end) {
                sink->memory->resize(static_cast<std::size_t>(end));
            }
        } catch (const std::bad_alloc&) {
            sink->outOfMemory = true;
            return -1;
        }
        std::memcpy(sink->memory->data() + sink->position, from, bytes);
    } else {
        std::size_t left = bytes;
        std::uint64_t at = sink->position;
        while (left > 0) {
            // May take fewer bytes than asked, so the loop goes on from where the last write
            // ended.
            const std::int64_t n = platform::writeAt(sink->fd, from, left, at);
            if (n <= 0) {
                if (sink->error == 0) {
                    // A write that takes no bytes sets no system error, so it is recorded as a
                    // lack of space.
                    sink->error = n < 0 ? platform::lastError() : platform::noSpaceError();
                }
                return -1;
            }
            from += n;
            at += static_cast<std::uint64_t>(n);
            left -= static_cast<std::size_t>(n);
        }
    }
    sink->position += bytes;
    sink->size = std::max(sink->size, sink->position);
    return length;
}

tmsize_t readSink(thandle_t handle, void* into, tmsize_t length) {
    auto* sink = static_cast<Sink*>(handle);
    // At or past the end this reports 0 bytes, the usual sign for the end of a file.
    if (length <= 0 || sink->position >= sink->size) {
        return 0;
    }
    const auto bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(length), sink->size - sink->position));
    std::size_t n = bytes;
    if (sink->memory != nullptr) {
        std::memcpy(into, sink->memory->data() + sink->position, bytes);
    } else {
        n = platform::readFullyAt(sink->fd, into, bytes, sink->position);
    }
    sink->position += n;
    return static_cast<tmsize_t>(n);
}

// Moves the position without checking it against the size. toff_t is unsigned, so a negative
// offset arrives as a huge number and the wrapping addition still moves backwards.
toff_t seekSink(thandle_t handle, toff_t offset, int whence) {
    auto* sink = static_cast<Sink*>(handle);
    switch (whence) {
    case SEEK_SET:
        sink->position = offset;
        break;
    case SEEK_CUR:
        sink->position += offset;
        break;
    case SEEK_END:
        sink->position = sink->size + offset;
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    return sink->position;
}

// The descriptor and the vector belong to the caller, so closing the TIFF handle leaves both
// alone.
int closeSink(thandle_t) {
    return 0;
}

toff_t sinkSize(thandle_t handle) {
    return static_cast<Sink*>(handle)->size;
}

// Returning 0 tells libtiff that the file cannot be mapped, which makes it use readSink.
int mapNothing(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

// The Deflate level (libdeflate's, through libtiff). Two 4000 x 3000
// pictures of fine detail: level 6 took 16.5 s for 42.5 MB, level 4 8.9 s
// for 42.9 MB, level 1 3.4 s for 45.7 MB (on a busy machine).
constexpr int kLevel = 4;

} // namespace

struct TiffWriter::State {
    Sink sink;
    detail::TiffMessages messages;
    // Declared after the sink and the messages, so it is destroyed before them: TIFFClose still
    // calls back into both.
    detail::TiffHandle tif;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t rowBytes = 0;
    std::uint32_t rowsPerStrip = 0;
    std::vector<std::uint8_t> strip;
    // Rows waiting in `strip`; back to 0 after each strip written.
    std::uint32_t rowsInStrip = 0;
    // Rows taken in over the writer's whole life, never more than `height`.
    std::uint32_t rowsIn = 0;
    std::uint32_t nextStrip = 0;
    bool finished = false;
};

bool TiffWriter::needsBigTiff(std::uint64_t width, std::uint64_t height, int channels) {
    // Deflate grows incompressible data by well under 1%; the directory and
    // the strip tables add a few bytes a strip.
    const std::uint64_t raw = width * height * static_cast<std::uint64_t>(channels);
    // For 40000 x 30000 RGB the raw size is 3,600,000,000 bytes; the margins of 56,250,000,
    // 480,000 and 1,048,576 bring it to 3,657,778,576, below 4,294,967,295, so classic offsets do.
    // With alpha the raw size alone is 4,800,000,000 and the file becomes a BigTIFF.
    const std::uint64_t bound = raw + raw / 64 + height * 16 + (std::uint64_t{1} << 20);
    return bound > std::numeric_limits<std::uint32_t>::max();
}

TiffWriter::TiffWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height,
                       int channels, Offsets offsets)
    : m_state(std::make_unique<State>()) {
    // Comes before anything else is touched: if it throws, the caller's vector keeps its contents.
    checkEncodable(OutputFormat::Tiff, width, height);
    State& s = *m_state;
    s.sink.fd = fd;
    s.sink.memory = memory;
    if (memory != nullptr) {
        memory->clear();
    }
    s.width = width;
    s.height = height;
    s.rowBytes = std::size_t{width} * static_cast<std::size_t>(channels);
    // A 4000-pixel RGB row has 12000 bytes, so 262144 / 12000 = 21 rows make a strip. A row longer
    // than kStripBytes gives 0, which is raised to 1, and a small picture is one strip. Width,
    // channels and height must not be 0 here.
    s.rowsPerStrip = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(kStripBytes / s.rowBytes, 1, std::uint64_t{height}));
    const bool big =
        offsets == Offsets::Big || (offsets == Offsets::Auto && needsBigTiff(width, height, channels));
    {
        // The options are needed only for the open call. The handler registered through them keeps
        // a pointer to s.messages, which is why the messages live in State beside the handle.
        const detail::TiffOptions options(s.messages);
        s.tif.reset(TIFFClientOpenExt("", big ? "w8" : "w", &s.sink, readSink, writeSink, seekSink, closeSink,
                                      sinkSize, mapNothing, unmapNothing, options.get()));
    }
    if (!s.tif) {
        fail(QT_TRANSLATE_NOOP("quiltora", "无法写入 TIFF 图片：%1"));
    }
    TIFF* tif = s.tif.get();
    const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    // The chain stops at the first tag refused. Compression has to be set before the predictor and
    // the Deflate level, because libtiff knows those two only once the codec is chosen.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) != 0 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) != 0 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) != 0 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) != 0 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) != 0 &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0 &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) != 0 &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) != 0 &&
              TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) != 0 &&
              TIFFSetField(tif, TIFFTAG_ZIPQUALITY, kLevel) != 0 &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip) != 0 &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0) != 0 &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0) != 0 &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) != 0;
    // RGB accounts for three samples; the fourth has to be declared as extra, here as alpha not
    // multiplied into the colours.
    if (ok && channels == 4) {
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha) != 0;
    }
    if (!ok) {
        fail(QT_TRANSLATE_NOOP("quiltora", "无法写入 TIFF 图片：%1"));
    }
    try {
        s.strip.resize(s.rowBytes * s.rowsPerStrip);
    } catch (const std::bad_alloc&) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "内存不足，无法生成 TIFF 图片")));
    }
}

TiffWriter::~TiffWriter() {
    // libtiff writes the directory when a handle for writing is closed; a
    // writer that did not finish writes nothing more.
    m_state->sink.closed = true;
}

// Picks the most specific reason: the system's error, then a lack of memory, then libtiff's own
// message, which may merely follow from the first two.
void TiffWriter::fail(const char* text) const {
    const State& s = *m_state;
    std::string reason;
    if (s.sink.error != 0) {
        reason = platform::errorText(s.sink.error);
    } else if (s.sink.outOfMemory) {
        reason = message(QT_TRANSLATE_NOOP("quiltora", "内存不足"));
    } else if (!s.messages.error.empty()) {
        reason = s.messages.error;
    } else {
        reason = message(QT_TRANSLATE_NOOP("quiltora", "libtiff 报告失败"));
    }
    // Has to happen before the throw. When the constructor fails, ~TiffWriter does not run, yet
    // State is destroyed and TIFFClose would try to write the directory.
    m_state->sink.closed = true;
    throw ImagingError(message(text, {reason}));
}

// Hands the gathered rows to libtiff as one strip and empties the buffer for the next. The last
// strip may have fewer rows, so its size comes from rowsInStrip.
void TiffWriter::writeStrip() {
    State& s = *m_state;
    const std::size_t bytes = s.rowBytes * s.rowsInStrip;
    if (TIFFWriteEncodedStrip(s.tif.get(), s.nextStrip, s.strip.data(), static_cast<tmsize_t>(bytes)) < 0) {
        fail(QT_TRANSLATE_NOOP("quiltora", "无法写入 TIFF 图片：%1"));
    }
    ++s.nextStrip;
    s.rowsInStrip = 0;
}

void TiffWriter::writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride) {
    State& s = *m_state;
    // The subtraction cannot go below zero, since rowsIn never passes the height. The whole call
    // is refused before a row is copied.
    if (count > s.height - s.rowsIn) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 TIFF 图片：行数超过图片高度")));
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        // Copies the pixels only, so any padding between rowBytes and `stride` is dropped. There
        // is room for the row because a full strip is written out at once.
        std::memcpy(s.strip.data() + s.rowBytes * s.rowsInStrip, rows + stride * k, s.rowBytes);
        ++s.rowsInStrip;
        ++s.rowsIn;
        if (s.rowsInStrip == s.rowsPerStrip) {
            writeStrip();
        }
    }
}

void TiffWriter::finish() {
    State& s = *m_state;
    // Thrown before anything is changed, so the missing rows can still be written and finish()
    // called again.
    if (s.rowsIn != s.height) {
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 TIFF 图片：缺少 %1 行像素"),
                                   {std::to_string(s.height - s.rowsIn)}));
    }
    // With 21 rows a strip, a height of 1000 fills 47 strips (987 rows) and leaves 13 rows for
    // this one.
    if (s.rowsInStrip > 0) {
        writeStrip();
    }
    // Written explicitly because TIFFClose returns no result, so a failure there would go
    // unnoticed.
    if (TIFFWriteDirectory(s.tif.get()) == 0 || TIFFFlush(s.tif.get()) == 0) {
        fail(QT_TRANSLATE_NOOP("quiltora", "无法写入 TIFF 图片：%1"));
    }
    s.finished = true;
    s.tif.reset();
}

} // namespace quiltora::imaging
