// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_pictures.h"

#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <stdexcept>

namespace quiltora::testing {
namespace {

// Makes WebP and GIF files in memory and decodes WebP back into a QImage. A WebP picture is first
// encoded as a still bitstream, which is returned as it is or put into a mux with metadata or
// other frames and then assembled. GIF data is written strictly in file order, each piece appended
// to a string through a callback. Buffers allocated by libwebp are copied before they are freed,
// and the mux is released by its deleter even when an exception is thrown.
struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Converting to RGBA8888 fixes the byte order that libwebp reads, whatever format the image had.
// The quality matters only for lossy encoding. Lossless encoding with these default settings may
// still change the colour of fully transparent pixels.
std::string still(const QImage& image, bool lossless, int quality) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::uint8_t* out = nullptr;
    const std::size_t size =
        lossless ? WebPEncodeLosslessRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                          static_cast<int>(rgba.bytesPerLine()), &out)
                 : WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                  static_cast<int>(rgba.bytesPerLine()), static_cast<float>(quality), &out);
    if (size == 0) {
        throw std::runtime_error("libwebp refused the picture");
    }
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

std::string assemble(WebPMux* mux) {
    WebPData data{};
    if (WebPMuxAssemble(mux, &data) != WEBP_MUX_OK) {
        throw std::runtime_error("libwebpmux could not assemble the file");
    }
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    return bytes;
}

// giflib's output callback. UserData is the string that encodeGif passes to EGifOpen, so it must
// live until the file is closed. Returning the full length reports success; giflib takes another
// count as a write error.
int writeToString(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
}

// GIF colour tables have a power of two as their size, so the palette is padded with black: 5
// colours go through 2 and 4 to a table of 8. The caller frees the returned map.
ColorMapObject* colourMap(const std::vector<QRgb>& palette) {
    int size = 2;
    while (size < static_cast<int>(palette.size())) {
        size *= 2;
    }
    std::vector<GifColorType> colours(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colours[i] = {static_cast<GifByteType>(qRed(palette[i])),
                      static_cast<GifByteType>(qGreen(palette[i])),
                      static_cast<GifByteType>(qBlue(palette[i]))};
    }
    return GifMakeMapObject(size, colours.data());
}

} // namespace

std::string encodeWebp(const QImage& image, const WebpOptions& options) {
    const std::string bitstream = still(image, options.lossless, options.quality);
    // Without metadata the encoder's output is already a complete WebP file and needs no mux.
    if (options.iccProfile.empty() && options.exif.empty()) {
        return bitstream;
    }
    const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bitstream.data()), bitstream.size()};
    // The last argument makes the mux keep its own copy of the data.
    if (WebPMuxSetImage(mux.get(), &data, 1) != WEBP_MUX_OK) {
        throw std::runtime_error("libwebpmux refused the image");
    }
    if (!options.iccProfile.empty()) {
        const WebPData icc{options.iccProfile.data(), options.iccProfile.size()};
        WebPMuxSetChunk(mux.get(), "ICCP", &icc, 1);
    }
    if (!options.exif.empty()) {
        const WebPData exif{options.exif.data(), options.exif.size()};
        WebPMuxSetChunk(mux.get(), "EXIF", &exif, 1);
    }
    return assemble(mux.get());
}

std::string encodeAnimatedWebp(int width, int height, const std::vector<WebpFrame>& frames) {
    const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    for (const WebpFrame& frame : frames) {
        const std::string bitstream = still(frame.image, true, 100);
        // The bitstream lives for one round only, while the mux is assembled after the loop, so
        // the frame has to be pushed with copying on.
        WebPMuxFrameInfo info{};
        info.bitstream = {reinterpret_cast<const std::uint8_t*>(bitstream.data()), bitstream.size()};
        info.x_offset = frame.x;
        info.y_offset = frame.y;
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        // Without blending, a frame replaces the canvas under it, its transparent pixels included;
        // without disposal, it stays there for the next frame.
        info.blend_method = WEBP_MUX_NO_BLEND;
        if (WebPMuxPushFrame(mux.get(), &info, 1) != WEBP_MUX_OK) {
            throw std::runtime_error("libwebpmux refused a frame");
        }
    }
    // An opaque white background, and a loop count of 0, which means endless repetition.
    const WebPMuxAnimParams params{0xFFFFFFFFu, 0};
    WebPMuxSetAnimationParams(mux.get(), &params);
    if (WebPMuxSetCanvasSize(mux.get(), width, height) != WEBP_MUX_OK) {
        throw std::runtime_error("libwebpmux refused the canvas");
    }
    return assemble(mux.get());
}

// The orientation takes the low byte of a little-endian value, so 6 is stored as 6 followed by
// zeros; anything above 255 would be cut.
std::vector<std::uint8_t> exifWithOrientation(int orientation) {
    return {'I',  'I',  42, 0, 8, 0, 0, 0, // TIFF header, IFD at 8
            1,    0,                       // one entry
            0x12, 0x01, 3,  0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation),
            0,    0,    0,  0, 0, 0, 0}; // no next IFD
}

std::string encodeGif(int screenWidth, int screenHeight, const std::vector<QRgb>& globalPalette,
                      const std::vector<GifFrame>& frames) {
    std::string bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, writeToString, &error);
    if (gif == nullptr) {
        throw std::runtime_error(GifErrorString(error));
    }
    // Closing frees the handle, so the reason is copied out before it. After a throw from here the
    // handle must not be used again.
    const auto check = [&](int result) {
        if (result == GIF_ERROR) {
            const std::string reason = GifErrorString(gif->Error);
            EGifCloseFile(gif, &error);
            throw std::runtime_error(reason);
        }
    };
    // This has to come before the screen descriptor, since that call writes the file's signature.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = colourMap(globalPalette);
    check(EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global));
    GifFreeMapObject(global);
    for (const GifFrame& frame : frames) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        // In hundredths of a second, so 100 ms, the same as the frames of the animated WebP.
        control.DelayTime = 10;
        control.TransparentColor = frame.transparent < 0 ? NO_TRANSPARENT_COLOR : frame.transparent;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        // The control block applies to the image that follows it, so it is written before the
        // image descriptor.
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
        ColorMapObject* local = frame.palette.empty() ? nullptr : colourMap(frame.palette);
        // A null map makes the frame use the global table. The result is checked only after the
        // local map is freed, because check may throw.
        const int put =
            EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local);
        if (local != nullptr) {
            GifFreeMapObject(local);
        }
        check(put);
        // Interlaced frames are written in the four passes' order.
        std::vector<int> order;
        if (frame.interlaced) {
            // The descriptor only marks the frame as interlaced; the rows must be supplied in that
            // order. For a height of 10 they are 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < frame.height; y += step) {
                    order.push_back(y);
                }
            }
        } else {
            for (int y = 0; y < frame.height; ++y) {
                order.push_back(y);
            }
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
        for (const int y : order) {
            // giflib takes a writable row and may mask its pixels in place, so it gets a copy. The
            // indices must hold width * height values, as row y starts at y * width.
            std::copy_n(frame.indices.begin() + std::ptrdiff_t{y} * frame.width, frame.width, line.begin());
            check(EGifPutLine(gif, line.data(), frame.width));
        }
    }
    // Closing writes the trailer, so the string is complete only after this. It also frees the
    // handle, which is why the error comes from the separate variable and not through check.
    if (EGifCloseFile(gif, &error) == GIF_ERROR) {
        throw std::runtime_error(GifErrorString(error));
    }
    return bytes;
}

QImage decodeWebp(const std::string& bytes) {
    int width = 0, height = 0;
    std::uint8_t* rgba =
        WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height);
    if (rgba == nullptr) {
        return {};
    }
    // The first QImage only borrows libwebp's buffer. The conversion to another format makes an
    // image with its own pixels, so the buffer can be freed afterwards.
    QImage image = QImage(rgba, width, height, width * 4, QImage::Format_RGBA8888)
                       .convertToFormat(QImage::Format_ARGB32);
    WebPFree(rgba);
    return image;
}

} // namespace quiltora::testing
