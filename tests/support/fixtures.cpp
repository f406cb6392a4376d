// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtures.h"

#include <QFile>
#include <QImageWriter>

#include <jpeglib.h>
#include <lcms2.h>
#include <spng.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace quiltora::testing {
namespace {

// Pixels in memory, RGB or RGBA, rows top to bottom.
struct Pixels {
    int width = 0;
    int height = 0;
    // Also the number of bytes from one pixel to the next: 3 for RGB, 4 for RGBA.
    int channels = 3;
    // Rows follow each other without padding, so pixel (x, y) starts at byte (y * width + x) *
    // channels. The encoders below count on this.
    std::vector<std::uint8_t> data;
};

// Fills the rectangle [x0, x1) x [y0, y1) with one colour.
void fill(Pixels& pixels, int x0, int y0, int x1, int y1, QColor colour) {
    // Alpha comes last, so copying only `channels` values leaves it out for RGB.
    const std::uint8_t values[] = {std::uint8_t(colour.red()), std::uint8_t(colour.green()),
                                   std::uint8_t(colour.blue()), std::uint8_t(colour.alpha())};
    // Nothing is clipped: the rectangle must lie inside the picture. An empty range paints
    // nothing.
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = pixels.data.data() + std::size_t(y) * pixels.width * pixels.channels;
        for (int x = x0; x < x1; ++x) {
            std::copy_n(values, pixels.channels, row + std::size_t(x) * pixels.channels);
        }
    }
}

Pixels blank(int width, int height, bool alpha) {
    // Checked before the casts below, where a negative size would turn into a huge one.
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("a fixture needs a size of at least 1 x 1");
    }
    Pixels p{width, height, alpha ? 4 : 3, {}};
    // The new bytes are zero: black, and fully transparent where there is an alpha channel.
    p.data.resize(std::size_t(width) * height * p.channels);
    return p;
}

// The EXIF block (TIFF header, one IFD) that holds only an orientation,
// little-endian, as cameras write it.
std::string exifOrientation(int orientation) {
    const char tiff[] = {'I',
                         'I',
                         42,
                         0,
                         8,
                         0,
                         0,
                         0, // header, IFD at 8
                         1,
                         0, // one entry
                         0x12,
                         0x01,
                         3,
                         0,
                         1,
                         0,
                         0,
                         0, // 0x0112, SHORT, count 1
                         char(orientation),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0,
                         0}; // value; no next IFD
    // The length is given because the block holds zero bytes, which would end a C string. It is 26
    // bytes: header 8, entry count 2, entry 12, next-IFD offset 4.
    return std::string(tiff, sizeof tiff);
}

// lcms2's own sRGB profile, as an embedded profile's bytes.
std::vector<std::uint8_t> srgbProfile() {
    const std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(cmsCreate_sRGBProfile(), cmsCloseProfile);
    cmsUInt32Number size = 0;
    // Called without a buffer, lcms2 only reports the size needed; the second call fills a buffer
    // of that size.
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size)) {
        throw std::runtime_error("cannot make an sRGB profile");
    }
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) {
        throw std::runtime_error("cannot save the sRGB profile");
    }
    return bytes;
}

void writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Flushing here brings out a failure that would go unnoticed if the destructor wrote the last
    // bytes.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// `pub` must stay the first member: libjpeg knows only the jpeg_error_mgr, and jpegErrorExit casts
// that pointer back to reach `jump`.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. The jump
// goes back to the setjmp of the running compressJpeg or decodeJpegRows, whose `jump` must
// therefore be set before a libjpeg call can fail.
[[noreturn]] void jpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Only trivially destructible objects live across the setjmp.
bool compressJpeg(const std::uint8_t* rgb, int width, int height, const JpegOptions& options,
                  unsigned char** out, unsigned long* size) {
    jpeg_compress_struct info{};
    JpegError err{};
    // The error manager is attached before jpeg_create_compress, since creating can itself report
    // an error.
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    // Returns 0 when first reached and 1 after a jump from jpegErrorExit, so an error in the
    // libjpeg calls below ends up here.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // encodeJpeg passes a null buffer and size 0, which makes libjpeg allocate the output and
    // leave it to the caller to free.
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so they come after it, and before quality,
    // sampling and progression, which they would otherwise overwrite.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.halfChroma) {
        // The factors are relative: 2 x 2 for luma against the default 1 x 1 for chroma halves the
        // chroma both ways.
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
    } else {
        // Equal factors for all components keep the chroma at full size.
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    // Markers have to be written after jpeg_start_compress and before the first row. Orientation 1
    // is what a reader assumes without a tag, so no EXIF is written for it.
    if (options.orientation != 1) {
        // "Exif" and two zero bytes introduce the TIFF block in an APP1 segment; a literal with
        // the zeros inside would be cut short.
        const std::string exif = "Exif" + std::string(2, '\0') + exifOrientation(options.orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          unsigned(exif.size()));
    }
    if (options.profile != nullptr) {
        jpeg_write_icc_profile(&info, options.profile->data(), unsigned(options.profile->size()));
    }
    const std::size_t stride = std::size_t(width) * 3;
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Decodes a JPEG of one or three components to RGB with libjpeg (Qt's own
// JPEG plugin is not built everywhere). False when it cannot, or when the
// file holds CMYK, which Qt's reader is left to. Only trivially
// destructible objects live across the setjmp; the rows go into `image`,
// sized before the decode starts.
bool decodeJpegRows(const std::vector<std::uint8_t>& bytes, jpeg_decompress_struct& info, JpegError& err,
                    QImage& image) {
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.num_components != 1 && info.num_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The output colour space can only be chosen between reading the header and starting the
    // decode. Grey files come out as RGB too.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The output size is settled once jpeg_start_decompress has run. QImage comes back null when
    // it cannot allocate that size.
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    if (image.isNull()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        // scanLine is asked for each row because QImage pads rows to 4 bytes: 5 RGB pixels take 15
        // bytes but the next row starts at 16.
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Holds `info` and `err` one frame above the setjmp. Locals of the function that calls setjmp may
// have undefined values after the jump if they were changed since; objects reached by reference
// keep theirs, so the clean-up can use `info`.
bool decodeJpeg(const std::vector<std::uint8_t>& bytes, QImage& image) {
    jpeg_decompress_struct info{};
    JpegError err{};
    return decodeJpegRows(bytes, info, err, image);
}

void saveJpeg(const Pixels& pixels, const std::filesystem::path& path, int orientation, bool profile) {
    if (pixels.channels != 3) {
        throw std::invalid_argument("a JPEG fixture has no alpha");
    }
    // The options carry only a pointer to the profile, so this vector has to live until encodeJpeg
    // returns.
    const std::vector<std::uint8_t> icc = profile ? srgbProfile() : std::vector<std::uint8_t>{};
    // Quality 95, chroma kept whole.
    const std::string bytes = encodeJpeg(pixels.data.data(), pixels.width, pixels.height,
                                         {.orientation = orientation, .profile = profile ? &icc : nullptr});
    writeFile(path, bytes.data(), bytes.size());
}

// Encodes with libspng: 8-bit RGB or RGBA, an sRGB profile in iCCP when
// asked.
void savePng(const Pixels& pixels, const std::filesystem::path& path, bool profile) {
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                                  spng_ctx_free);
    if (!ctx) {
        throw std::runtime_error("cannot start libspng");
    }
    // Must be set before encoding: the PNG is then collected in memory and fetched below with
    // spng_get_png_buffer.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = std::uint32_t(pixels.width);
    ihdr.height = std::uint32_t(pixels.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = pixels.channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    // Each later step runs only while `error` is 0, so the message below tells of the first step
    // that failed.
    int error = spng_set_ihdr(ctx.get(), &ihdr);
    // Declared outside the block so that the bytes `iccp` points to still exist when the picture
    // is encoded.
    std::vector<std::uint8_t> icc;
    if (error == 0 && profile) {
        icc = srgbProfile();
        spng_iccp iccp{};
        std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "sRGB");
        iccp.profile_len = icc.size();
        iccp.profile = reinterpret_cast<char*>(icc.data());
        error = spng_set_iccp(ctx.get(), &iccp);
    }
    if (error == 0) {
        // SPNG_FMT_PNG means the pixels are already in the layout the header declares, so their
        // size must match it exactly. Finalizing writes the end of the file as well.
        error = spng_encode_image(ctx.get(), pixels.data.data(), pixels.data.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    }
    if (error != 0) {
        throw std::runtime_error("libspng cannot encode " + path.string() + ": " + spng_strerror(error));
    }
    std::size_t size = 0;
    // libspng hands this buffer over to the caller, who releases it with free; the context does
    // not.
    const std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &size, &error),
                                                             std::free);
    if (!buffer) {
        throw std::runtime_error("libspng gives no PNG for " + path.string() + ": " + spng_strerror(error));
    }
    writeFile(path, buffer.get(), size);
}

// Through Qt's BMP writer: 24-bit, or 32-bit with alpha.
void saveBmp(const Pixels& pixels, const std::filesystem::path& path) {
    const bool alpha = pixels.channels == 4;
    // The image only borrows the pixels, which must outlive it. The row length is passed because
    // QImage would otherwise assume padding to 4 bytes: a row of 3 RGB pixels is 9 bytes here, not
    // 12.
    const QImage view(pixels.data.data(), pixels.width, pixels.height, pixels.width * pixels.channels,
                      alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QImageWriter writer(toQString(path), "bmp");
    if (!writer.write(alpha ? view.convertToFormat(QImage::Format_ARGB32) : view)) {
        throw std::runtime_error("cannot write " + path.string() + ": " + writer.errorString().toStdString());
    }
}

void save(const Pixels& pixels, const std::filesystem::path& path, Kind kind, int orientation, bool profile) {
    // Refused rather than ignored, so that a test cannot believe it has a turned PNG or BMP.
    if (kind != Kind::Jpeg && orientation != 1) {
        throw std::invalid_argument("only JPEG fixtures carry an orientation");
    }
    switch (kind) {
    case Kind::Jpeg:
        saveJpeg(pixels, path, orientation, profile);
        return;
    case Kind::Png:
        savePng(pixels, path, profile);
        return;
    case Kind::Bmp:
        if (profile) {
            throw std::invalid_argument("BMP fixtures carry no profile");
        }
        saveBmp(pixels, path);
        return;
    }
}

} // namespace

QString toQString(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    // Path bytes are decoded the way Qt encodes file names, so that Qt opens the same file.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

std::filesystem::path writePicture(const std::filesystem::path& path, const PictureRecipe& sample) {
    // Only a translucent colour gets an alpha channel: alpha 128 makes an RGBA PNG, 255 an RGB
    // one. For a JPEG the alpha is dropped, as saveJpeg refuses four channels.
    const bool alpha = sample.colour.alpha() < 255 && sample.kind != Kind::Jpeg;
    Pixels pixels = blank(sample.width, sample.height, alpha);
    fill(pixels, 0, 0, sample.width, sample.height, sample.colour);
    save(pixels, path, sample.kind, sample.orientation, sample.embedProfile);
    return path;
}

std::filesystem::path writeTwoTone(const std::filesystem::path& path, Kind kind, int width, int height,
                                   QColor first, QColor second, bool vertical, int orientation) {
    Pixels pixels = blank(width, height, false);
    // `vertical` puts `first` above `second`, otherwise it is on the left. With an odd size
    // `second` gets the extra line: a height of 5 splits into 2 and 3. The colours are laid out as
    // stored; `orientation` only adds the tag.
    if (vertical) {
        fill(pixels, 0, 0, width, height / 2, first);
        fill(pixels, 0, height / 2, width, height, second);
    } else {
        fill(pixels, 0, 0, width / 2, height, first);
        fill(pixels, width / 2, 0, width, height, second);
    }
    save(pixels, path, kind, orientation, false);
    return path;
}

QImage readPicture(const std::filesystem::path& path) {
    const std::string bytes = fileBytes(path);
    return readPicture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

QImage readPicture(const std::vector<std::uint8_t>& bytes) {
    // FF D8 opens a JPEG. libjpeg does not apply an EXIF orientation, so the rows come back as
    // they are stored.
    if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        QImage image;
        if (decodeJpeg(bytes, image)) {
            return image.convertToFormat(QImage::Format_ARGB32);
        }
    }
    // Other formats, and JPEGs that decodeJpeg turned down, go to Qt. When Qt cannot read them
    // either, the result is a null image, not an exception.
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Each channel, alpha included, is compared by itself and the limit is inclusive: with tolerance 2
// an expected 90 accepts 88 to 92.
bool closeTo(QRgb actual, QColor expected, int tolerance) {
    return std::abs(qRed(actual) - expected.red()) <= tolerance &&
           std::abs(qGreen(actual) - expected.green()) <= tolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= tolerance &&
           std::abs(qAlpha(actual) - expected.alpha()) <= tolerance;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string encodeJpeg(const std::uint8_t* rgb, int width, int height, const JpegOptions& options) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool encoded = compressJpeg(rgb, width, height, options, &buffer, &size);
    // Made after the call because compressJpeg sets `buffer`. libjpeg allocates it with malloc,
    // hence std::free; the returned string is a copy.
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, std::free);
    if (!encoded) {
        throw std::runtime_error("libjpeg cannot encode a " + std::to_string(width) + " x " +
                                 std::to_string(height) + " picture");
    }
    return std::string(reinterpret_cast<const char*>(owned.get()), size);
}

} // namespace quiltora::testing
