// SPDX-License-Identifier: GPL-3.0-or-later
// The image libraries of scripts/build-win-imagelibs.sh, cross-built and
// statically linked, decoding under Wine the pictures make-image-fixtures.sh
// made with the formats' own Linux encoders: every one is the same 64 x 48
// picture, red on the left half and blue on the right. Each library is called
// the way a reader would call it, to 8-bit RGB(A) rows.
#include <gif_lib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef QUILTORA_IMAGE_FIXTURES
#error "QUILTORA_IMAGE_FIXTURES names the folder of make-image-fixtures.sh"
#endif

namespace {

// Four decoders, one for each library (HEIF and AVIF share one), turn a named fixture into the
// same Picture form, so a single check serves them all. A decoder records a failure with EXPECT
// and, where it can't go on, returns an empty Picture. The checker's size assertion then stops the
// test before a pixel is read. The tests pair each fixture with a tolerance, and the last one
// feeds the libraries bytes they must refuse.
struct Rgba {
    int r, g, b, a;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // 4 bytes a pixel, rows top down

    // Finds the pixel by its row-major index, four bytes each: (16, 24) in a 64-wide picture
    // starts at byte (24 * 64 + 16) * 4 = 6208. vector::at throws if that start lies outside the
    // buffer.
    Rgba at(int x, int y) const {
        const std::uint8_t* p = &rgba.at((static_cast<std::size_t>(y) * width + x) * 4);
        return {p[0], p[1], p[2], p[3]};
    }
};

std::string fixture(const char* name) {
    return std::string(QUILTORA_IMAGE_FIXTURES) + "/" + name;
}

// Binary mode matters on Windows, where text mode would turn CR LF into LF and stop at a 0x1A
// byte, damaging image data.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes int rather than bytes so the bounds can pass 0 and 255 without wrapping: 255 with a
// tolerance of 24 accepts 231 to 279.
bool near(int got, int expected, int tolerance) {
    return got >= expected - tolerance && got <= expected + tolerance;
}

// Red on the left, blue on the right, each checked in the middle of its
// half, within the lossy codecs' error.
void expectRedThenBlue(const Picture& picture, int tolerance, int alpha = 255) {
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 48);
    // The ASSERTs leave this function at the first mismatch, so the pixel reads below only run on
    // a full buffer of 64 * 48 * 4 = 12288 bytes.
    ASSERT_EQ(picture.rgba.size(), std::size_t{64 * 48 * 4});
    const Rgba left = picture.at(16, 24);
    const Rgba right = picture.at(48, 24);
    EXPECT_TRUE(near(left.r, 255, tolerance) && near(left.g, 0, tolerance) && near(left.b, 0, tolerance))
        << "left " << left.r << "," << left.g << "," << left.b;
    EXPECT_TRUE(near(right.r, 0, tolerance) && near(right.g, 0, tolerance) && near(right.b, 255, tolerance))
        << "right " << right.r << "," << right.g << "," << right.b;
    // Alpha has its own fixed margin of 2, whatever the colour tolerance: an expected 128 accepts
    // 126 to 130.
    EXPECT_TRUE(near(left.a, alpha, 2) && near(right.a, alpha, 2)) << left.a << " " << right.a;
}

Picture decodeWebP(const char* name) {
    const std::vector<std::uint8_t> data = readAll(fixture(name));
    Picture picture;
    // Through the demuxer, as an animated WebP's first frame is reached.
    const WebPData whole{data.data(), data.size()};
    // The demuxer refers to the bytes in data without copying them, so data is declared first and
    // destroyed last.
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&whole), &WebPDemuxDelete);
    EXPECT_TRUE(demux) << name;
    if (!demux) {
        return picture;
    }
    WebPIterator frame;
    // Frame numbers start at 1; 0 would ask for the last frame.
    EXPECT_TRUE(WebPDemuxGetFrame(demux.get(), 1, &frame));
    // The iterator lives on the stack, so the deleter only releases what it holds. Declared after
    // demux, it is released before the demuxer is deleted.
    const std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(
        &frame, &WebPDemuxReleaseIterator);
    picture.width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    picture.height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    // The row stride is the canvas width in bytes, 64 * 4 = 256 for these pictures, so the rows
    // land without padding, as Picture::at expects. Null means decoding failed.
    const std::uint8_t* out = WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size,
                                                 picture.rgba.data(), picture.rgba.size(), picture.width * 4);
    EXPECT_NE(out, nullptr) << name;
    return picture;
}

Picture decodeHeif(const char* name) {
    Picture picture;
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    heif_error error = heif_context_read_from_file(context.get(), fixture(name).c_str(), nullptr);
    EXPECT_EQ(error.code, heif_error_Ok) << name << ": " << error.message;
    if (error.code != heif_error_Ok) {
        return picture;
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    EXPECT_EQ(error.code, heif_error_Ok) << error.message;
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, &heif_image_handle_release);
    heif_image* rawImage = nullptr;
    // Asking for interleaved RGBA makes libheif convert from the coded colour format and put all
    // four channels in one plane, which is why the size and plane calls below name
    // heif_channel_interleaved.
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                              nullptr);
    EXPECT_EQ(error.code, heif_error_Ok) << name << ": " << error.message;
    if (error.code != heif_error_Ok) {
        return picture;
    }
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    picture.width = heif_image_get_width(image.get(), heif_channel_interleaved);
    picture.height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The stride can exceed width * 4 because libheif may pad its rows. Each row is found by the
    // stride, but only its width * 4 bytes of pixels are copied.
    for (int y = 0; y < picture.height; ++y) {
        picture.rgba.insert(picture.rgba.end(), plane + static_cast<std::ptrdiff_t>(y) * stride,
                            plane + static_cast<std::ptrdiff_t>(y) * stride + picture.width * 4);
    }
    return picture;
}

Picture decodeTiff(const char* name) {
    Picture picture;
    const std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(fixture(name).c_str(), "r"), &TIFFClose);
    EXPECT_TRUE(tiff) << name;
    if (!tiff) {
        return picture;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // The orientation is given because libtiff's plain RGBA read puts the bottom row first, while
    // Picture keeps rows top down.
    EXPECT_EQ(TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0), 1)
        << name;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    // libtiff packs a pixel into 32 bits with red in the lowest byte and alpha in the highest:
    // opaque red is 0xFF0000FF. The macros take it apart by shifts, giving 255, 0, 0, 255.
    for (const std::uint32_t pixel : raster) {
        picture.rgba.insert(picture.rgba.end(),
                            {std::uint8_t(TIFFGetR(pixel)), std::uint8_t(TIFFGetG(pixel)),
                             std::uint8_t(TIFFGetB(pixel)), std::uint8_t(TIFFGetA(pixel))});
    }
    return picture;
}

Picture decodeGif(const char* name) {
    Picture picture;
    int error = 0;
    // DGifCloseFile takes a second argument for an error code, so it needs this wrapper to serve
    // as a one-argument deleter.
    const auto close = [](GifFileType* gif) { DGifCloseFile(gif, nullptr); };
    const std::unique_ptr<GifFileType, decltype(close)> gif(DGifOpenFileName(fixture(name).c_str(), &error),
                                                            close);
    EXPECT_TRUE(gif) << name << ": " << GifErrorString(error);
    if (!gif) {
        return picture;
    }
    // Reads all the frames into SavedImages at once. From here on errors are kept in gif->Error;
    // the local error variable only serves the open call.
    EXPECT_EQ(DGifSlurp(gif.get()), GIF_OK) << GifErrorString(gif->Error);
    EXPECT_GE(gif->ImageCount, 1);
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the file's global one.
    const ColorMapObject* colours = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    EXPECT_NE(colours, nullptr);
    picture.width = gif->SWidth;
    picture.height = gif->SHeight;
    // The canvas starts fully transparent, so pixels the first frame doesn't cover keep alpha 0.
    picture.rgba.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, 0);
    for (int y = 0; y < frame.ImageDesc.Height; ++y) {
        for (int x = 0; x < frame.ImageDesc.Width; ++x) {
            // The raster holds one palette index a pixel, packed by the frame's width and not the
            // canvas width.
            const GifColorType c =
                colours->Colors[frame.RasterBits[static_cast<std::size_t>(y) * frame.ImageDesc.Width + x]];
            // Moves the frame pixel to its place on the canvas. With Left 3 and Top 2 on a 64-wide
            // canvas, frame pixel (0, 0) would go to byte (2 * 64 + 3) * 4 = 524.
            std::uint8_t* p =
                &picture.rgba[(static_cast<std::size_t>(y + frame.ImageDesc.Top) * picture.width + x +
                               frame.ImageDesc.Left) *
                              4];
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = 255;
        }
    }
    return picture;
}

TEST(ImageLibraries, WebPLossy) {
    expectRedThenBlue(decodeWebP("a.webp"), 24);
}

TEST(ImageLibraries, WebPLosslessWithAlpha) {
    // Lossless, so the colours must match exactly. WebPDecodeRGBAInto returns colour not
    // multiplied by alpha, so half-transparent red still reads 255 and not 128.
    expectRedThenBlue(decodeWebP("alpha.webp"), 0, 128);
}

// HEVC through libde265.
TEST(ImageLibraries, Heic) {
    // The build is expected to decode only: a decoder must be present and an encoder absent. The
    // AVIF test asks the same for AV1.
    EXPECT_TRUE(heif_have_decoder_for_format(heif_compression_HEVC));
    EXPECT_FALSE(heif_have_encoder_for_format(heif_compression_HEVC));
    expectRedThenBlue(decodeHeif("a.heic"), 40);
}

// AV1 through dav1d.
TEST(ImageLibraries, Avif) {
    EXPECT_TRUE(heif_have_decoder_for_format(heif_compression_AV1));
    EXPECT_FALSE(heif_have_encoder_for_format(heif_compression_AV1));
    expectRedThenBlue(decodeHeif("a.avif"), 40);
}

class Tiff : public testing::TestWithParam<const char*> {};

TEST_P(Tiff, Decodes) {
    // Comparing with a std::string compares the text and not the pointers. Only the
    // JPEG-compressed file is lossy and gets a tolerance; the others must match exactly.
    expectRedThenBlue(decodeTiff(GetParam()), GetParam() == std::string("jpeg.tif") ? 24 : 0);
}

// Deflate (zlib/libdeflate), LZW (built in), JPEG (libjpeg-turbo).
INSTANTIATE_TEST_SUITE_P(ImageLibraries, Tiff, testing::Values("deflate.tif", "lzw.tif", "jpeg.tif"));

TEST(ImageLibraries, Gif) {
    expectRedThenBlue(decodeGif("a.gif"), 0);
}

// A file that is none of these is refused by each library with an error,
// not decoded into anything.
TEST(ImageLibraries, GarbageIsRefused) {
    const std::string path = std::string(QUILTORA_IMAGE_FIXTURES) + "/garbage.bin";
    {
        // A RIFF/WebP start, then nothing a decoder can use.
        const char garbage[] = "RIFF\x10\0\0\0WEBPVP8 garbage that is not a picture at all";
        std::ofstream out(path, std::ios::binary);
        // The length comes from sizeof because the text has NUL bytes inside, where strlen would
        // stop early; the 1 taken off is the closing NUL. The enclosing block closes the stream,
        // so the whole file is on disk before it is read back.
        out.write(garbage, sizeof garbage - 1);
    }
    const std::vector<std::uint8_t> data = readAll(path);
    int width = 0, height = 0;
    EXPECT_EQ(WebPGetInfo(data.data(), data.size(), &width, &height), 0);
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    EXPECT_NE(heif_context_read_from_file(context.get(), path.c_str(), nullptr).code, heif_error_Ok);
    // Keeps libtiff from printing the expected error. The handler is global to the process and is
    // not put back here.
    TIFFSetErrorHandler(nullptr);
    const std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "r"), &TIFFClose);
    EXPECT_FALSE(tiff);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    EXPECT_EQ(gif, nullptr);
    EXPECT_EQ(error, D_GIF_ERR_NOT_GIF_FILE);
    if (gif) {
        DGifCloseFile(gif, nullptr);
    }
    std::remove(path.c_str());
}

} // namespace
