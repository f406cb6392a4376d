// SPDX-License-Identifier: GPL-3.0-or-later
#include "webp_writer.h"

#include "imaging.h"
#include "messages.h"
#include "platform/file.h"

#include <webp/encode.h>

#include <cstring>
#include <new>
#include <string>

namespace quiltora::imaging {
namespace {

// Gathers rows of pixels into one libwebp ARGB picture and encodes it as lossy WebP when the last
// row is in. The constructor checks the size and allocates the picture, writeRows packs pixels and
// advances State::next from the top row down, and finish refuses to encode until next has reached
// the height. libwebp then hands back the encoded bytes in pieces through a callback, which
// appends them to the caller's vector or writes them to the descriptor. Errors leave as
// ImagingError through failed, except a failed allocation, which throws std::bad_alloc.
[[noreturn]] void failed(const std::string& reason) {
    throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 WebP 图片：%1"), {reason}));
}

std::string encoderReason(WebPEncodingError error) {
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return message(QT_TRANSLATE_NOOP("quiltora", "内存不足"));
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "libwebp: bad dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "libwebp: partition overflow";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "libwebp: file too big";
    default:
        return "libwebp: error " + std::to_string(static_cast<int>(error));
    }
}

} // namespace

struct WebpWriter::State {
    int fd = -1;
    std::vector<std::uint8_t>* memory = nullptr;
    WebPPicture picture{};
    // Set once WebPPictureAlloc has succeeded; the destructor runs even when the constructor
    // throws, and frees the picture only then.
    bool allocated = false;
    int quality = 80;
    std::uint32_t next = 0;
    platform::ErrorCode writeError = 0;

    ~State() {
        if (allocated) {
            WebPPictureFree(&picture);
        }
    }
};

WebpWriter::WebpWriter(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height,
                       int quality)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.fd = fd;
    s.memory = memory;
    s.quality = quality;
    if (width == 0 || height == 0 || width > kMaxWebpSide || height > kMaxWebpSide) {
        failed("libwebp: bad dimension");
    }
    if (!WebPPictureInit(&s.picture)) {
        failed("libwebp: version mismatch");
    }
    s.picture.use_argb = 1;
    s.picture.width = static_cast<int>(width);
    s.picture.height = static_cast<int>(height);
    if (!WebPPictureAlloc(&s.picture)) {
        throw std::bad_alloc();
    }
    s.allocated = true;
}

WebpWriter::~WebpWriter() = default;

void WebpWriter::writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride, int channels) {
    State& s = *m_state;
    const auto width = static_cast<std::uint32_t>(s.picture.width);
    // next never passes the height, so the subtraction cannot wrap. With a height of 10 and next
    // at 8, a count of 3 is refused before any row is copied.
    if (count > static_cast<std::uint32_t>(s.picture.height) - s.next) {
        failed(message(QT_TRANSLATE_NOOP("quiltora", "行数超出图片高度")));
    }
    for (std::uint32_t k = 0; k < count; ++k, ++s.next) {
        const std::uint8_t* in = rows + stride * k;
        // argb_stride counts pixels, not bytes, which suits the 32-bit pointer.
        std::uint32_t* out =
            s.picture.argb + std::size_t{s.next} * static_cast<std::size_t>(s.picture.argb_stride);
        for (std::uint32_t x = 0; x < width; ++x, in += channels) {
            // Alpha goes in the top byte: the RGBA bytes 10 20 30 40 (hex) become 0x40102030.
            const std::uint32_t alpha = channels == 4 ? in[3] : 255u;
            out[x] = alpha << 24 | std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        }
    }
}

void WebpWriter::finish() {
    State& s = *m_state;
    if (s.next != static_cast<std::uint32_t>(s.picture.height)) {
        failed(message(QT_TRANSLATE_NOOP("quiltora", "图片行数不足")));
    }
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(s.quality))) {
        failed("libwebp: version mismatch");
    }
    if (!WebPValidateConfig(&config)) {
        failed("libwebp: invalid configuration");
    }
    s.picture.writer = [](const std::uint8_t* data, std::size_t size, const WebPPicture* picture) -> int {
        auto* state = static_cast<State*>(picture->custom_ptr);
        if (state->memory != nullptr) {
            state->memory->insert(state->memory->end(), data, data + size);
            return 1;
        }
        if (!platform::writeAll(state->fd, data, size)) {
            // Saved here because returning 0 only tells libwebp that writing failed; finish
            // prefers this system error to libwebp's code.
            state->writeError = platform::lastError();
            return 0;
        }
        return 1;
    };
    s.picture.custom_ptr = &s;
    if (!WebPEncode(&config, &s.picture)) {
        if (s.writeError != 0) {
            failed(platform::errorText(s.writeError));
        }
        failed(encoderReason(s.picture.error_code));
    }
}

} // namespace quiltora::imaging
