// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_decoder.h"

#include "container_checks.h"
#include "imaging.h"
#include "internal.h"
#include "large_buffer.h"
#include "messages.h"
#include "platform/file.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace quiltora::imaging {
namespace {

// The file as libspng sees it: read through a buffer of our own (libspng
// asks for exact byte counts, often a few bytes at a time), with the
// ancillary chunks the program has no use for left out. libspng then never
// parses text, histograms and the like, and an empty ancillary chunk, which
// it refuses outright, is dropped as libpng drops it. Critical chunks always
// pass, so unknown ones are still refused.
class Stream {
public:
    explicit Stream(int fd) : m_fd(fd) {}

    platform::ErrorCode readError() const { return m_readError; }

    // Fills `length` bytes of the filtered stream; libspng's status code.
    int read(std::uint8_t* out, std::size_t length) {
        while (length > 0) {
            if (m_pending == 0) {
                if (const int e = nextChunk(); e != 0) {
                    return e;
                }
            }
            const std::size_t take = std::min(length, m_pending);
            std::size_t from = 0;
            // The header of a kept chunk was read ahead to decide on it.
            while (from < take && m_headerAt < m_header.size()) {
                out[from++] = m_header[m_headerAt++];
            }
            if (from < take) {
                if (const int e = raw(out + from, take - from); e != 0) {
                    return e;
                }
            }
            m_pending -= take;
            out += take;
            length -= take;
        }
        return 0;
    }

private:
    static bool wanted(const std::array<std::uint8_t, 8>& header, std::uint32_t length) {
        const bool critical = (header[4] & 0x20) == 0;
        if (critical) {
            return true;
        }
        const std::string type(header.begin() + 4, header.end());
        return length > 0 && (type == "tRNS" || type == "iCCP" || type == "eXIf");
    }

    // Finds the next chunk to pass on; the signature passes first.
    int nextChunk() {
        if (!m_signatureDone) {
            m_signatureDone = true;
            m_header = {};
            m_headerAt = m_header.size();
            m_pending = 8;
            return 0;
        }
        for (;;) {
            if (const int e = raw(m_header.data(), m_header.size()); e != 0) {
                return e;
            }
            const std::uint32_t length = std::uint32_t{m_header[0]} << 24 | std::uint32_t{m_header[1]} << 16 |
                                         std::uint32_t{m_header[2]} << 8 | m_header[3];
            if (wanted(m_header, length) || length > 0x7FFFFFFFu) {
                m_headerAt = 0;
                m_pending = m_header.size() + std::size_t{length} + 4;
                return 0;
            }
            if (const int e = skip(std::uint64_t{length} + 4); e != 0) {
                return e;
            }
        }
    }

    int fill() {
        const std::int64_t n = platform::readAt(m_fd, m_buffer.data(), m_buffer.size(), m_offset);
        if (n < 0) {
            m_readError = platform::lastError();
            return SPNG_IO_ERROR;
        }
        if (n == 0) {
            return SPNG_IO_EOF;
        }
        m_begin = 0;
        m_end = static_cast<std::size_t>(n);
        m_offset += static_cast<std::uint64_t>(n);
        return 0;
    }

    int raw(std::uint8_t* out, std::size_t length) {
        while (length > 0) {
            if (m_begin == m_end) {
                if (const int e = fill(); e != 0) {
                    return e;
                }
            }
            const std::size_t take = std::min(length, m_end - m_begin);
            std::memcpy(out, m_buffer.data() + m_begin, take);
            m_begin += take;
            out += take;
            length -= take;
        }
        return 0;
    }

    int skip(std::uint64_t length) {
        while (length > 0) {
            if (m_begin == m_end) {
                if (const int e = fill(); e != 0) {
                    return e;
                }
            }
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_end - m_begin));
            m_begin += take;
            length -= take;
        }
        return 0;
    }

    int m_fd;
    std::uint64_t m_offset = 0; // where the next read starts
    std::array<std::uint8_t, 64 * 1024> m_buffer{};
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    platform::ErrorCode m_readError = 0;
    bool m_signatureDone = false;
    std::array<std::uint8_t, 8> m_header{};
    std::size_t m_headerAt = 8; // bytes of m_header already passed on
    std::size_t m_pending = 0;  // bytes of the current chunk still to pass on
};

int readStream(spng_ctx*, void* user, void* dest, std::size_t length) {
    return static_cast<Stream*>(user)->read(static_cast<std::uint8_t*>(dest), length);
}

// 16-bit samples to 8 bits, rounded to the nearest level.
void roundTo8(const std::uint16_t* source, std::uint8_t* target, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
        target[i] = static_cast<std::uint8_t>((std::uint32_t{source[i]} * 255u + 32767u) / 65535u);
    }
}

// RGBA rows of 8 bits without their alpha.
void dropAlpha(const std::uint8_t* source, std::uint8_t* target, std::uint32_t pixels) {
    for (std::uint32_t x = 0; x < pixels; ++x, source += 4, target += 3) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
    }
}

} // namespace

struct PngDecoder::State {
    detail::Descriptor fd;
    Stream stream;
    spng_ctx* ctx = nullptr;
    spng_ihdr ihdr{};
    int format = SPNG_FMT_RGB8;
    bool started = false;
    std::uint32_t nextRow = 0;
    std::vector<std::uint8_t> wide;   // one decoded row before it is narrowed
    std::vector<std::uint8_t> narrow; // a 16-bit row in 8 bits, alpha still in
    LargeBuffer whole;                // an interlaced picture, decoded at start
    std::size_t wholeRow = 0;

    explicit State(int descriptor) : fd(descriptor), stream(fd.get()) {}
    ~State() {
        if (ctx != nullptr) {
            spng_ctx_free(ctx);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

PngDecoder::PngDecoder(int fd, const std::filesystem::path& path)
    : m_state(std::make_unique<State>(fd)), m_path(path) {
    State& s = *m_state;
    // The Adler-32 checksum comes after the last row; rows already handed
    // on cannot be taken back, and a damaged stream fails its chunk checksum.
    s.ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
    if (s.ctx == nullptr) {
        throw std::bad_alloc();
    }
    // The container check has bounded the ancillary chunks already; these
    // limits hold libspng to the same budget on its own.
    spng_set_chunk_limits(s.ctx, kMaxPngAncillaryBytes, kMaxPngAncillaryBytes);
    if (const int e = spng_set_png_stream(s.ctx, readStream, &s.stream); e != 0) {
        fail(e);
    }
    if (const int e = spng_get_ihdr(s.ctx, &s.ihdr); e != 0) {
        fail(e);
    }
    const std::uint64_t pixels = std::uint64_t{s.ihdr.width} * s.ihdr.height;
    if (pixels == 0) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零")));
    }
    if (pixels > kMaxPicturePixels) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "图片像素过多，超过 %1 像素的上限"),
                                       {std::to_string(kMaxPicturePixels)}));
    }
    spng_iccp iccp{};
    if (const int e = spng_get_iccp(s.ctx, &iccp); e == 0) {
        m_icc.assign(reinterpret_cast<const std::uint8_t*>(iccp.profile),
                     reinterpret_cast<const std::uint8_t*>(iccp.profile) + iccp.profile_len);
    } else if (e != SPNG_ECHUNKAVAIL) {
        fail(e);
    }
    spng_exif exif{};
    if (spng_get_exif(s.ctx, &exif) == 0) {
        m_exif.assign(reinterpret_cast<const std::uint8_t*>(exif.data),
                      reinterpret_cast<const std::uint8_t*>(exif.data) + exif.length);
    }
    spng_trns trns{};
    const bool alphaChannel = (s.ihdr.color_type & 4) != 0;
    m_channels = alphaChannel || spng_get_trns(s.ctx, &trns) == 0 ? 4 : 3;
    if (s.ihdr.bit_depth == 16) {
        s.format = SPNG_FMT_RGBA16;
    } else {
        s.format = m_channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    }
}

PngDecoder::~PngDecoder() = default;

std::uint32_t PngDecoder::width() const {
    return m_state->ihdr.width;
}

std::uint32_t PngDecoder::height() const {
    return m_state->ihdr.height;
}

bool PngDecoder::interlaced() const {
    return m_state->ihdr.interlace_method != SPNG_INTERLACE_NONE;
}

void PngDecoder::start() {
    State& s = *m_state;
    s.started = true;
    std::size_t bytes = 0;
    int e = spng_decoded_image_size(s.ctx, s.format, &bytes);
    if (e == 0 && interlaced()) {
        // Adam7 spreads every row over seven passes: the picture is decoded
        // whole, within the pixel limit its header was checked against.
        s.whole = LargeBuffer(bytes);
        s.wholeRow = bytes / s.ihdr.height;
        e = spng_decode_image(s.ctx, s.whole.get(), bytes, s.format, SPNG_DECODE_TRNS);
        if (e == 0) {
            e = spng_decode_chunks(s.ctx);
        }
    } else if (e == 0) {
        e = spng_decode_image(s.ctx, nullptr, 0, s.format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    }
    if (e != 0) {
        fail(e);
    }
}

void PngDecoder::fail(int error) const {
    if (error == SPNG_IO_ERROR && m_state->stream.readError() != 0) {
        detail::refuse(m_path, platform::errorText(m_state->stream.readError()));
    }
    if (error == SPNG_IO_EOF) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "文件不完整")));
    }
    detail::refuse(m_path, spng_strerror(error));
}

void PngDecoder::readRows(std::uint32_t count, std::uint8_t* const* rows) {
    State& s = *m_state;
    if (!s.started) {
        start();
    }
    const std::uint32_t w = s.ihdr.width;
    const std::size_t decodedRow = static_cast<std::size_t>(w) * (s.format == SPNG_FMT_RGBA16  ? 8
                                                                  : s.format == SPNG_FMT_RGBA8 ? 4
                                                                                               : 3);
    const bool narrowed = s.format == SPNG_FMT_RGBA16 || (s.format == SPNG_FMT_RGBA8 && m_channels == 3);
    for (std::uint32_t k = 0; k < count; ++k, ++s.nextRow) {
        if (s.nextRow >= s.ihdr.height) {
            detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "读取超出图片末尾")));
        }
        const std::uint8_t* row = nullptr;
        if (s.whole) {
            row = s.whole.get() + s.wholeRow * s.nextRow;
        } else {
            std::uint8_t* into = rows[k];
            if (narrowed) {
                s.wide.resize(decodedRow);
                into = s.wide.data();
            }
            int e = spng_decode_row(s.ctx, into, decodedRow);
            if (e == SPNG_EOI) {
                // The pixel data's checksums follow its last row.
                e = spng_decode_chunks(s.ctx);
            }
            if (e != 0) {
                fail(e);
            }
            if (!narrowed) {
                continue;
            }
            row = into;
        }
        if (s.format == SPNG_FMT_RGBA16) {
            s.narrow.resize(static_cast<std::size_t>(w) * 4);
            std::array<std::uint16_t, 256> samples{};
            // Narrowed in pieces so that the 16-bit samples are read aligned.
            for (std::size_t at = 0; at < static_cast<std::size_t>(w) * 4; at += samples.size()) {
                const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(w) * 4 - at);
                std::memcpy(samples.data(), row + at * 2, n * 2);
                roundTo8(samples.data(), s.narrow.data() + at, n);
            }
            if (m_channels == 4) {
                std::memcpy(rows[k], s.narrow.data(), static_cast<std::size_t>(w) * 4);
            } else {
                dropAlpha(s.narrow.data(), rows[k], w);
            }
        } else if (m_channels == 4) {
            std::memcpy(rows[k], row, static_cast<std::size_t>(w) * 4);
        } else if (s.format == SPNG_FMT_RGBA8) {
            dropAlpha(row, rows[k], w);
        } else {
            std::memcpy(rows[k], row, static_cast<std::size_t>(w) * 3);
        }
    }
}

} // namespace quiltora::imaging
