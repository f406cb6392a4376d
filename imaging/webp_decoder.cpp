// SPDX-License-Identifier: GPL-3.0-or-later
#include "webp_decoder.h"

#include "container_checks.h"
#include "imaging.h"
#include "internal.h"
#include "large_buffer.h"
#include "messages.h"
#include "platform/file.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

namespace quiltora::imaging {
namespace {

// How much of the file goes to the incremental decoder at a time.
constexpr std::size_t kPiece = 256 * 1024;

// Enough of a file in the simple format for libwebp to read its features
// (the RIFF header and the start of the VP8 or VP8L chunk).
constexpr std::size_t kFeatureBytes = 64;

// Returns fewer bytes than asked when the file ends early or cannot be read; a length of 0 gives
// an empty vector. The second resize only shrinks.
std::vector<std::uint8_t> readRange(int fd, std::uint64_t offset, std::uint64_t length) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    bytes.resize(platform::readFullyAt(fd, bytes.data(), bytes.size(), offset));
    return bytes;
}

} // namespace

struct WebpDecoder::State {
    detail::Descriptor fd;
    std::uint64_t fileSize = 0;
    WebpLayout layout;
    // An animation: the file up to the end of its first frame, the demuxer
    // over it and that frame.
    std::vector<std::uint8_t> head;
    // Points into `head`, which must not be resized or freed while the demuxer exists.
    WebPDemuxer* demux = nullptr;
    WebPIterator frame{};
    // Stays true for a still picture, which then decodes through the incremental decoder in
    // start().
    bool frameCoversCanvas = true;

    // libwebp keeps pointers into the configuration: it lives as long as
    // the decoder.
    WebPDecoderConfig config{};
    WebPIDecoder* idec = nullptr;
    std::uint64_t fed = 0; // bytes of the source given to the decoder
    bool complete = false; // the decoder has the whole picture
    LargeBuffer out;       // the decoded rows, written by libwebp
    std::size_t stride = 0;
    std::uint32_t rows = 0;      // rows of the decoded size
    std::uint32_t available = 0; // rows libwebp has finished
    std::uint32_t next = 0;      // the next row to hand out
    bool started = false;
    std::vector<std::uint8_t> piece;

    explicit State(int descriptor) : fd(descriptor) {}
    // Runs before the members are destroyed, so the decoder goes while its output buffer and
    // configuration still exist, and the demuxer while `head` does. The iterator has to be
    // released before its demuxer.
    ~State() {
        if (idec != nullptr) {
            WebPIDelete(idec);
        }
        if (demux != nullptr) {
            WebPDemuxReleaseIterator(&frame);
            WebPDemuxDelete(demux);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

// Settles size, channels and metadata and checks an animation's first frame; no pixels are decoded
// before start() or readRows().
WebpDecoder::WebpDecoder(int fd, const std::filesystem::path& path)
    : m_state(std::make_unique<State>(fd)), m_path(path) {
    State& s = *m_state;
    const int file = s.fd.get();
    const std::optional<std::uint64_t> size = platform::fileSize(file);
    if (!size) {
        detail::refuse(m_path, platform::errorText(platform::lastError()));
    }
    s.fileSize = *size;
    s.layout = readWebpLayout(
        [file](std::uint64_t offset, std::span<std::uint8_t> into) {
            return platform::readFullyAt(file, into.data(), into.size(), offset);
        },
        s.fileSize);
    if (!s.layout.refusal.empty()) {
        detail::refuse(m_path, s.layout.refusal);
    }
    // The extended format states the canvas size in its own header. In the simple format the size
    // is known only from the bitstream, so libwebp reads it from the first bytes.
    if (s.layout.extended) {
        m_width = s.layout.canvasWidth;
        m_height = s.layout.canvasHeight;
        m_channels = s.layout.alpha ? 4 : 3;
        m_animated = s.layout.animated;
    } else {
        const std::vector<std::uint8_t> start = readRange(file, 0, kFeatureBytes);
        WebPBitstreamFeatures features{};
        if (const VP8StatusCode e = WebPGetFeatures(start.data(), start.size(), &features);
            e != VP8_STATUS_OK) {
            fail(e);
        }
        m_width = static_cast<std::uint32_t>(features.width);
        m_height = static_cast<std::uint32_t>(features.height);
        m_channels = features.has_alpha ? 4 : 3;
    }
    // Multiplied in 64 bits: a canvas of 65536 x 65536 would come out as 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t{m_width} * m_height;
    if (pixels == 0) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零")));
    }
    if (pixels > kMaxPicturePixels) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "图片像素过多，超过 %1 像素的上限"),
                                       {std::to_string(kMaxPicturePixels)}));
    }
    // Within kMaxWebpMetadataBytes, as the layout has checked.
    m_icc = readRange(file, s.layout.iccp.offset, s.layout.iccp.length);
    m_exif = readRange(file, s.layout.exif.offset, s.layout.exif.length);
    if (!m_animated) {
        return;
    }
    // Only the bytes up to the end of the first frame are loaded, so later frames cost no memory.
    s.head = readRange(file, 0, s.layout.firstFrameEnd);
    const WebPData data{s.head.data(), s.head.size()};
    WebPDemuxState state{};
    // The partial variant is needed because `head` usually stops before the end of the file; an
    // unfinished file is no error to it, unlike a broken one.
    s.demux = WebPDemuxPartial(&data, &state);
    if (s.demux == nullptr || state == WEBP_DEMUX_PARSE_ERROR) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "WebP 动画结构无效")));
    }
    // Frames are numbered from 1.
    if (!WebPDemuxGetFrame(s.demux, 1, &s.frame) || !s.frame.complete) {
        // Released and cleared by hand, so that the destructor of State finds a null demuxer and
        // does not release it again.
        WebPDemuxReleaseIterator(&s.frame);
        s.frame = {};
        WebPDemuxDelete(s.demux);
        s.demux = nullptr;
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "WebP 动画的第一帧不完整")));
    }
    const auto x = static_cast<std::uint64_t>(s.frame.x_offset);
    const auto y = static_cast<std::uint64_t>(s.frame.y_offset);
    const auto w = static_cast<std::uint64_t>(s.frame.width);
    const auto h = static_cast<std::uint64_t>(s.frame.height);
    // The sums are formed in 64 bits. decodeFrameOnCanvas relies on this test, as it writes
    // straight to the frame's place on the canvas.
    if (w == 0 || h == 0 || x + w > m_width || y + h > m_height) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "WebP 动画的第一帧超出画布")));
    }
    s.frameCoversCanvas = x == 0 && y == 0 && w == m_width && h == m_height;
    // Around a smaller frame the canvas is transparent.
    if (!s.frameCoversCanvas || s.frame.has_alpha) {
        // The count is only ever raised here: a canvas with alpha keeps four channels even if its
        // first frame is opaque.
        m_channels = 4;
    }
}

WebpDecoder::~WebpDecoder() = default;

void WebpDecoder::fail(int status) const {
    // The cases have no break because detail::refuse is relied on not to return. Suspended means
    // that the decoder still waits for data, so it is reported as an incomplete file.
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "内存不足")));
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED:
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "文件不完整")));
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        detail::refuse(m_path, "libwebp: unsupported feature");
    case VP8_STATUS_INVALID_PARAM:
        detail::refuse(m_path, "libwebp: invalid parameter");
    default:
        detail::refuse(m_path, "libwebp: bitstream error");
    }
}

// Prepares the output and reports the size the rows will have, which may differ from the one asked
// for. Callers must size their row buffers by the reported width.
void WebpDecoder::start(std::uint32_t width, std::uint32_t height, std::uint32_t& decodedWidth,
                        std::uint32_t& decodedHeight) {
    State& s = *m_state;
    s.started = true;
    // A frame smaller than the canvas is decoded at once and at full size; the requested size is
    // ignored.
    if (m_animated && !s.frameCoversCanvas) {
        decodeFrameOnCanvas();
        decodedWidth = m_width;
        decodedHeight = m_height;
        return;
    }
    // Scales only downwards: neither side may be 0 or larger than the picture, and at least one
    // must be smaller. For a 4000 x 3000 picture a request of 1000 x 750 is met, while 5000 x 750
    // decodes at full size.
    const bool scaled = width > 0 && height > 0 && width <= m_width && height <= m_height &&
                        (width < m_width || height < m_height);
    const std::uint32_t w = scaled ? width : m_width;
    const std::uint32_t h = scaled ? height : m_height;
    s.stride = std::size_t{w} * static_cast<std::size_t>(m_channels);
    s.rows = h;
    // Allocated before the configuration takes its address, and not to be replaced while the
    // decoder exists.
    s.out = LargeBuffer(s.stride * h);

    WebPDecoderConfig& config = s.config;
    if (!WebPInitDecoderConfig(&config)) {
        fail(VP8_STATUS_INVALID_PARAM);
    }
    if (scaled) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(w);
        config.options.scaled_height = static_cast<int>(h);
    }
    config.output.colorspace = m_channels == 4 ? MODE_RGBA : MODE_RGB;
    // Makes libwebp write its rows straight into `out`, where readRows picks them up without
    // another copy in between.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = s.out.get();
    config.output.u.RGBA.stride = static_cast<int>(s.stride);
    config.output.u.RGBA.size = s.stride * h;
    // Starts without any input; feed() appends the data piece by piece as rows are asked for.
    s.idec = WebPIDecode(nullptr, 0, &config);
    if (s.idec == nullptr) {
        throw std::bad_alloc();
    }
    decodedWidth = w;
    decodedHeight = h;
}

void WebpDecoder::decodeFrameOnCanvas() {
    State& s = *m_state;
    s.stride = std::size_t{m_width} * 4;
    s.rows = m_height;
    s.out = LargeBuffer(s.stride * m_height); // zeros: transparent
    // A local configuration is enough here, because WebPDecode has finished with it when it
    // returns.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        fail(VP8_STATUS_INVALID_PARAM);
    }
    const auto x = static_cast<std::size_t>(s.frame.x_offset);
    const auto y = static_cast<std::size_t>(s.frame.y_offset);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    // The address of the frame's top left pixel. On a canvas 100 pixels wide the stride is 400, so
    // a frame at (10, 5) starts 5 * 400 + 10 * 4 = 2040 bytes in. Decoding with the canvas stride
    // leaves the pixels around it untouched.
    config.output.u.RGBA.rgba = s.out.get() + y * s.stride + x * 4;
    config.output.u.RGBA.stride = static_cast<int>(s.stride);
    // The last row counts only its own pixels, since a full stride could reach past the end of the
    // canvas. A frame of 20 x 30 on that canvas needs 400 * 29 + 80 = 11680 bytes.
    config.output.u.RGBA.size =
        s.stride * static_cast<std::size_t>(s.frame.height - 1) + static_cast<std::size_t>(s.frame.width) * 4;
    const VP8StatusCode e = WebPDecode(s.frame.fragment.bytes, s.frame.fragment.size, &config);
    // Leaves `out` alone, as libwebp does not own external memory.
    WebPFreeDecBuffer(&config.output);
    if (e != VP8_STATUS_OK) {
        fail(e);
    }
    // Marks each row as ready, so readRows never calls feed(), which needs the incremental decoder
    // that start() did not create on this path.
    s.available = m_height;
    s.complete = true;
}

// Gives the decoder the next piece of its source: the file, or an
// animation's first frame.
void WebpDecoder::feed() {
    State& s = *m_state;
    VP8StatusCode e = VP8_STATUS_OK;
    if (m_animated) {
        // The frame is handed over whole on the first call, so a second call means its data was
        // not enough for the picture.
        if (s.fed > 0) {
            fail(VP8_STATUS_NOT_ENOUGH_DATA);
        }
        s.fed = s.frame.fragment.size;
        e = WebPIAppend(s.idec, s.frame.fragment.bytes, s.frame.fragment.size);
    } else {
        // The source ends with the RIFF container; bytes after it in the file are not given to the
        // decoder.
        if (s.fed >= s.layout.riffEnd) {
            fail(VP8_STATUS_NOT_ENOUGH_DATA);
        }
        s.piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, s.layout.riffEnd - s.fed)));
        // Kept apart from a short read, so that a failing disk is reported with the system's
        // reason and not as an incomplete file.
        platform::ErrorCode error = 0;
        const std::size_t got =
            platform::readFullyAt(s.fd.get(), s.piece.data(), s.piece.size(), s.fed, &error);
        if (error != 0) {
            detail::refuse(m_path, platform::errorText(error));
        }
        if (got == 0) {
            fail(VP8_STATUS_NOT_ENOUGH_DATA);
        }
        s.fed += got;
        // WebPIAppend copies the bytes into the decoder's own memory, so `piece` can be reused for
        // the next call.
        e = WebPIAppend(s.idec, s.piece.data(), got);
    }
    // OK means the whole picture is decoded and suspended asks for more data; any other status
    // ends the decoding.
    if (e == VP8_STATUS_OK) {
        s.complete = true;
    } else if (e != VP8_STATUS_SUSPENDED) {
        fail(e);
    }
    // libwebp reports here how many output rows are finished so far, counted in the scaled size
    // when scaling is on.
    int lastY = 0;
    if (WebPIDecGetRGB(s.idec, &lastY, nullptr, nullptr, nullptr) != nullptr && lastY > 0) {
        s.available = std::min(s.rows, static_cast<std::uint32_t>(lastY));
    }
    // A finished decoder yields no more rows, so waiting for the missing ones would be in vain.
    if (s.complete && s.available < s.rows) {
        fail(VP8_STATUS_NOT_ENOUGH_DATA);
    }
}

// Copies the next `count` rows, continuing where the last call stopped, and decodes only as far as
// they need. Each rows[k] must have room for one row of the decoded size.
void WebpDecoder::readRows(std::uint32_t count, std::uint8_t* const* rows) {
    State& s = *m_state;
    // Without an earlier start() the picture is decoded at its full size.
    if (!s.started) {
        std::uint32_t w = 0, h = 0;
        start(m_width, m_height, w, h);
    }
    for (std::uint32_t k = 0; k < count; ++k, ++s.next) {
        if (s.next >= s.rows) {
            detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "读取超出图片末尾")));
        }
        // Several pieces may pass before a new row is finished. The loop still ends, because each
        // feed() either hands over more data or throws.
        while (s.next >= s.available) {
            feed();
        }
        std::memcpy(rows[k], s.out.get() + s.stride * s.next, s.stride);
    }
    // Rows handed out are never read again: their pages go back to the
    // system, so only the rows between the decoder and the reader stay.
    s.out.discardFront(s.stride * s.next);
}

} // namespace quiltora::imaging
