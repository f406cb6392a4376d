// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff_reader.h"

#include "icc_transform.h"
#include "imaging.h"
#include "internal.h"
#include "large_buffer.h"
#include "messages.h"
#include "platform/file.h"
#include "tiff_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace quiltora::imaging {
namespace {

// The file as libtiff reads it: at offsets of our own, never mapped.
struct Source {
    // Every read names its offset explicitly, so the descriptor's own file position plays no part;
    // `position` is the state that libtiff's seek and read calls share.
    int fd = -1;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
};

// Reads at `position` and moves it on by what actually arrived. Near the end of the file fewer
// bytes than asked for come back, and libtiff takes the short count as a failed read.
tmsize_t readSource(thandle_t handle, void* into, tmsize_t length) {
    auto* source = static_cast<Source*>(handle);
    if (length <= 0) {
        return 0;
    }
    const std::size_t n =
        platform::readFullyAt(source->fd, into, static_cast<std::size_t>(length), source->position);
    source->position += n;
    return static_cast<tmsize_t>(n);
}

// The file is opened for reading, so a write is answered with libtiff's error value.
tmsize_t writeNothing(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<Source*>(handle);
    // Offsets relative to the position or the end come as unsigned values
    // that wrap around: adding them goes back as well as forwards.
    switch (whence) {
    case SEEK_SET:
        // An offset past the end is accepted here; a later read from there is what comes up short.
        source->position = offset;
        break;
    case SEEK_CUR:
        // With position 100, a step of -20 arrives as 2^64 - 20, and the unsigned sum wraps round
        // to 80.
        source->position += offset;
        break;
    case SEEK_END:
        source->position = source->size + offset;
        break;
    default:
        // An unknown `whence` leaves the position where it was.
        return static_cast<toff_t>(-1);
    }
    return source->position;
}

// The descriptor belongs to State::fd, so closing the TIFF handle must leave it open; closing it
// here too would close it twice.
int closeNothing(thandle_t) {
    return 0;
}

toff_t sourceSize(thandle_t handle) {
    return static_cast<Source*>(handle)->size;
}

// Zero tells libtiff that no mapping exists, so it goes through readSource.
int mapNothing(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

// How the stored samples become 8-bit RGB(A).
enum class Kind {
    Grey,    // one sample, black or white at zero
    Palette, // one index into the colour map
    Rgb,     // three samples
    Cmyk,    // four inks, converted with the profile or the ink formula
    Rgba,    // libtiff's RGBA interface does the conversion
};

// The largest band of rows held at once (a row of tiles, a strip through
// the RGBA interface): a picture within the pixel limit always fits.
constexpr std::uint64_t kMaxBandBytes = kMaxPicturePixels * 4;

// Turns premultiplied colour back into straight colour, rounded to nearest: colour 64 at alpha 128
// gives (16320 + 64) / 128 = 128. Colour larger than its alpha would pass 255 (200 at alpha 100
// gives 510), hence the clamp. Alpha 0 holds no recoverable colour and becomes black, which also
// avoids dividing by zero.
void unpremultiplyPixel(std::uint8_t* pixel) {
    const std::uint32_t a = pixel[3];
    for (int c = 0; c < 3; ++c) {
        pixel[c] =
            a == 0 ? 0
                   : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (pixel[c] * 255u + a / 2) / a));
    }
}

} // namespace

struct TiffDecoder::State {
    detail::Descriptor fd;
    // libtiff keeps a pointer to this member, and State lives on the heap so that its address
    // stays put. Members are destroyed in reverse order, so `tif` goes before the source, messages
    // and descriptor it may still use while closing.
    Source source;
    detail::TiffMessages messages;
    detail::TiffHandle tif;
    std::filesystem::path path;

    Kind kind = Kind::Rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int orientation = 1;
    // Bytes per output pixel, 3 or 4. This is separate from `samples`, which counts what is stored
    // and may include extra samples that are skipped.
    int channels = 3;
    // On the natively converted path this is 1 to 16; sample(), to8() and convert() rely on that
    // range.
    std::uint16_t bits = 8;
    std::uint16_t samples = 1;
    int alphaIndex = -1;     // the sample that holds alpha; -1 for none
    bool associated = false; // alpha premultiplied into the colour
    bool minIsWhite = false;
    std::vector<std::uint8_t> icc;
    std::vector<std::uint8_t> palette; // 3 bytes an entry
    std::unique_ptr<CmykToSrgb> cmyk;

    bool tiled = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t bandHeight = 0; // rows of a full band (tiles, RGBA strips)
    // Bytes from one band row to the next for tiles: whole tiles side by side, so it can be wider
    // than the picture. The RGBA path uses `width` packed pixels per row instead.
    std::size_t bandRowBytes = 0;
    std::uint64_t tileRowBytes = 0;
    // Holds either raw tile samples or libtiff's packed RGBA pixels, depending on `kind`.
    LargeBuffer band;
    std::uint32_t bandStart = 0;
    // Zero until the first load, which is how readRows knows that the band holds nothing yet.
    std::uint32_t bandRows = 0; // rows loaded into the band
    // One undecoded-to-RGB scanline of a strip picture; tiled pictures use `tile` and `band`
    // instead.
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> tile;
    std::vector<std::uint8_t> cmykRow;
    std::vector<std::uint8_t> rgbRow;
    TIFFRGBAImage rgba{};
    bool rgbaStarted = false;
    std::uint32_t nextRow = 0;

    explicit State(int descriptor) : fd(descriptor) {}
    ~State() {
        // TIFFRGBAImageEnd runs only after a successful Begin, and in the destructor body, before
        // `tif` is closed as a member.
        if (rgbaStarted) {
            TIFFRGBAImageEnd(&rgba);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Refuses the picture with libtiff's first error, or `reason` without one.
    [[noreturn]] void fail(const std::string& reason) const {
        detail::refuse(path, messages.error.empty() ? reason : messages.error);
    }

    // Returns stored sample number `index` of a row, counting all samples of all pixels, at its
    // original depth. The result is below 1 << bits, which the palette lookup depends on.
    std::uint32_t sample(const std::uint8_t* row, std::size_t index) const {
        if (bits == 8) {
            return row[index];
        }
        if (bits == 16) {
            std::uint16_t value = 0;
            // libtiff has already put 16-bit samples into the machine's byte order. memcpy is used
            // because the row pointer need not be aligned for a 16-bit load.
            std::memcpy(&value, row + index * 2, 2);
            return value;
        }
        // Packed samples, first bit highest; never more than 16 bits.
        std::uint64_t bit = index * bits;
        std::uint32_t value = 0;
        // Collects the value piece by piece across byte borders. With 12 bits, bytes AB CD EF and
        // index 1, reading starts at bit 12: the low half of CD gives D, then all of EF follows,
        // making DEF.
        for (int left = bits; left > 0;) {
            const std::uint8_t byte = row[bit / 8];
            const int offset = static_cast<int>(bit % 8);
            const int take = std::min(left, 8 - offset);
            value = value << take | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
            left -= take;
            bit += static_cast<std::uint64_t>(take);
        }
        return value;
    }

    // Scales 0..max to 0..255, rounded to nearest: the 4-bit value 7 gives (1785 + 7) / 15 = 119,
    // and full scale gives 255 at any depth. At 16 bits the product still fits in 32 bits.
    std::uint8_t to8(std::uint32_t value) const {
        if (bits == 8) {
            return static_cast<std::uint8_t>(value);
        }
        const std::uint32_t max = (1u << bits) - 1;
        return static_cast<std::uint8_t>((value * 255u + max / 2) / max);
    }

    // One stored row of samples to channels bytes a pixel.
    void convert(const std::uint8_t* row, std::uint8_t* out) {
        const std::size_t n = samples;
        // Rows already in the output layout are copied whole. An additional sample, even one that
        // is not alpha, would shift the pixels, so exactly three are required.
        if (kind == Kind::Rgb && bits == 8 && alphaIndex < 0 && n == 3) {
            std::memcpy(out, row, std::size_t{width} * 3);
            return;
        }
        // Inks are gathered and converted a whole row at a time, before the pixel loop, which then
        // picks the finished colours out of `rgbRow`. Samples beyond the fourth are left out here.
        if (kind == Kind::Cmyk) {
            cmykRow.resize(std::size_t{width} * 4);
            rgbRow.resize(std::size_t{width} * 3);
            for (std::uint32_t x = 0; x < width; ++x) {
                for (std::size_t c = 0; c < 4; ++c) {
                    cmykRow[std::size_t{x} * 4 + c] = to8(sample(row, x * n + c));
                }
            }
            cmyk->apply(cmykRow.data(), rgbRow.data(), width);
        }
        const std::uint32_t max = (1u << bits) - 1;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = out + std::size_t{x} * static_cast<std::size_t>(channels);
            // Stepping by all stored samples skips extra ones that are not used as alpha.
            const std::size_t at = x * n;
            switch (kind) {
            case Kind::Grey: {
                std::uint32_t v = sample(row, at);
                // Inversion happens at the stored depth, before scaling: a 4-bit 3 becomes 15 - 3
                // = 12, then 204.
                const std::uint8_t g = to8(minIsWhite ? max - v : v);
                pixel[0] = pixel[1] = pixel[2] = g;
                break;
            }
            case Kind::Palette: {
                // The index needs no range check: it is below 1 << bits, and the palette has that
                // many entries.
                const std::uint8_t* entry = palette.data() + std::size_t{sample(row, at)} * 3;
                std::memcpy(pixel, entry, 3);
                break;
            }
            case Kind::Rgb:
                for (std::size_t c = 0; c < 3; ++c) {
                    pixel[c] = to8(sample(row, at + c));
                }
                break;
            case Kind::Cmyk:
                std::memcpy(pixel, rgbRow.data() + std::size_t{x} * 3, 3);
                break;
            // readRows sends this kind to rgbaRow, so no such row arrives here.
            case Kind::Rgba:
                break;
            }
            if (channels == 4) {
                // Alpha is written after the colour because unpremultiplyPixel needs both in
                // place, already reduced to 8 bits.
                pixel[3] = to8(sample(row, at + static_cast<std::size_t>(alphaIndex)));
                if (associated) {
                    unpremultiplyPixel(pixel);
                }
            }
        }
    }

    // Decodes the row of tiles starting at `top` and lays the tiles side by side, so that
    // convert() sees ordinary long rows. `top` must be the first row of a row of tiles; readRows
    // ensures this by going through the rows in order.
    void loadTiles(std::uint32_t top) {
        // The last row of tiles can reach below the picture: at height 100 with tiles 64 high, the
        // second band has 36 rows.
        const std::uint32_t rows = std::min(bandHeight, height - top);
        for (std::uint32_t x = 0, column = 0; x < width; x += tileWidth, ++column) {
            const std::uint32_t index = TIFFComputeTile(tif.get(), x, top, 0, 0);
            if (TIFFReadEncodedTile(tif.get(), index, tile.data(), static_cast<tmsize_t>(tile.size())) < 0) {
                fail(message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图块无法解码")));
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                // The last column is copied with its padding. At width 100 with tiles 64 wide, a
                // band row holds 128 pixels, and convert() reads the first 100.
                std::memcpy(band.get() + bandRowBytes * r + column * tileRowBytes,
                            tile.data() + tileRowBytes * r, static_cast<std::size_t>(tileRowBytes));
            }
        }
        bandStart = top;
        bandRows = rows;
    }

    // Has libtiff decode and convert the rows from `top` on into the band, as one 32-bit value per
    // pixel with no gap between rows. Bands start at multiples of bandHeight, so each strip or row
    // of tiles is decoded once.
    void loadRgba(std::uint32_t top) {
        const std::uint32_t rows = std::min(bandHeight, height - top);
        rgba.row_offset = static_cast<int>(top);
        rgba.col_offset = 0;
        if (TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(band.get()), width, rows) == 0) {
            fail(message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图像数据无法解码")));
        }
        bandStart = top;
        bandRows = rows;
    }

    // Unpacks one row of the loaded band; `y` must lie within it. Without an alpha channel the
    // packed alpha is dropped.
    void rgbaRow(std::uint32_t y, std::uint8_t* out) const {
        const auto* packed =
            reinterpret_cast<const std::uint32_t*>(band.get()) + std::size_t{width} * (y - bandStart);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t v = packed[x];
            std::uint8_t* pixel = out + std::size_t{x} * static_cast<std::size_t>(channels);
            pixel[0] = static_cast<std::uint8_t>(TIFFGetR(v));
            pixel[1] = static_cast<std::uint8_t>(TIFFGetG(v));
            pixel[2] = static_cast<std::uint8_t>(TIFFGetB(v));
            if (channels == 4) {
                // The interface premultiplies every alpha.
                pixel[3] = static_cast<std::uint8_t>(TIFFGetA(v));
                unpremultiplyPixel(pixel);
            }
        }
    }
};

// Opens the file, reads its tags and chooses between conversion here and libtiff's RGBA interface,
// then sizes the buffers for that path. Any step may throw; m_state is complete by then, so its
// destructor still releases what was opened.
TiffDecoder::TiffDecoder(int fd, const std::filesystem::path& path) : m_state(std::make_unique<State>(fd)) {
    State& s = *m_state;
    s.path = path;
    s.source.fd = s.fd.get();
    const std::optional<std::uint64_t> size = platform::fileSize(s.source.fd);
    if (!size) {
        detail::refuse(path, platform::errorText(platform::lastError()));
    }
    s.source.size = *size;
    {
        const detail::TiffOptions options(s.messages);
        const std::string name = displayPath(path.filename());
        // The "m" in the mode turns memory mapping off. The name is there for libtiff's messages;
        // the data comes through the callbacks.
        s.tif.reset(TIFFClientOpenExt(name.c_str(), "rm", &s.source, readSource, writeNothing, seekSource,
                                      closeNothing, sourceSize, mapNothing, unmapNothing, options.get()));
    }
    if (!s.tif) {
        s.fail(message(QT_TRANSLATE_NOOP("quiltora", "不是可读的 TIFF 文件")));
    }
    TIFF* tif = s.tif.get();
    // A missing size tag leaves the zero from State, which the pixel check below refuses.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
    // Multiplied in 64 bits, since 70000 x 70000 already exceeds 32.
    const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
    if (pixels == 0) {
        detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零")));
    }
    if (pixels > kMaxPicturePixels) {
        detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "图片像素过多，超过 %1 像素的上限"),
                                     {std::to_string(kMaxPicturePixels)}));
    }
    // TIFFGetField leaves its target alone when a tag is absent. An absent photometric tag
    // therefore stays 0xFFFF, matches no branch below and sends the picture to the RGBA interface.
    std::uint16_t photometric = 0xFFFF, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    std::uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, inkset = INKSET_CMYK;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    s.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    if (TIFFIsCODECConfigured(compression) == 0) {
        detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "不支持的 TIFF 压缩方式 %1"),
                                     {std::to_string(compression)}));
    }
    std::uint32_t iccLength = 0;
    void* iccData = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) != 0 && iccData != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(iccData);
        // Copied because the tag's memory belongs to libtiff.
        s.icc.assign(bytes, bytes + iccLength);
    }
    // JPEG-compressed YCbCr comes out of libjpeg as RGB, at any subsampling.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        // Must precede the scanline and tile size queries below, because this mode changes the
        // size of the decoded rows.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    int colours = 0;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        s.kind = Kind::Grey;
        s.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        colours = 1;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        s.kind = Kind::Palette;
        colours = 1;
    } else if (photometric == PHOTOMETRIC_RGB) {
        s.kind = Kind::Rgb;
        colours = 3;
    } else if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && s.samples >= 4) {
        s.kind = Kind::Cmyk;
        colours = 4;
    }
    const bool unsignedSamples = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
    // With a single sample per pixel, separate planes and interleaved storage are the same thing.
    const bool contiguous = planar == PLANARCONFIG_CONTIG || s.samples == 1;
    s.tiled = TIFFIsTiled(tif) != 0;
    std::uint32_t tileHeight = 0;
    if (s.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &s.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        if (s.tileWidth == 0 || tileHeight == 0) {
            detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图块尺寸无效")));
        }
    }
    // Tiles that do not end on a byte boundary cannot be laid side by side.
    const bool tilesJoin = !s.tiled || (std::uint64_t{s.tileWidth} * s.samples * s.bits) % 8 == 0;
    // Whatever fails one of these conditions goes to the RGBA interface, which may still refuse
    // it. `colours` of 0 marks a colour type with no conversion here, and palettes are limited to
    // 8 bits, so the table has at most 256 entries.
    const bool native = colours > 0 && s.samples >= colours && unsignedSamples && contiguous && s.bits >= 1 &&
                        s.bits <= 16 && compression != COMPRESSION_OJPEG && tilesJoin &&
                        !(s.kind == Kind::Palette && s.bits > 8);
    if (!native) {
        s.kind = Kind::Rgba;
        char reason[1024] = {};
        if (TIFFRGBAImageOK(tif, reason) == 0) {
            detail::refuse(path, reason);
        }
        // The 0 asks libtiff not to stop at the first strip or tile it fails to read.
        if (TIFFRGBAImageBegin(&s.rgba, tif, 0, reason) == 0) {
            s.fail(reason);
        }
        s.rgbaStarted = true;
        // The Orientation tag is applied once, by the pipeline: the rows
        // come as they are stored.
        s.rgba.req_orientation = s.rgba.orientation;
        s.channels = s.rgba.alpha != 0 ? 4 : 3;
        // The interface hands out RGB, so a profile written for another colour space, such as
        // grey, CMYK or Lab, no longer describes the pixels.
        if (photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_YCBCR) {
            s.icc.clear();
        }
        std::uint32_t rows = 0;
        if (s.tiled) {
            rows = tileHeight;
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        }
        // Without the tag, rows per strip defaults to a huge number, meaning one strip for the
        // whole picture; the clamp turns that into the picture's height.
        s.bandHeight = std::clamp<std::uint32_t>(rows, 1, s.height);
        const std::uint64_t bandBytes = std::uint64_t{s.width} * s.bandHeight * 4;
        if (bandBytes > kMaxBandBytes) {
            detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "TIFF 条带或图块过大")));
        }
        s.band = LargeBuffer(static_cast<std::size_t>(bandBytes));
        return;
    }
    // Only the first extra sample can become alpha, directly after the colours: index 1 for grey,
    // 3 for RGB, 4 for CMYK. Extra samples of another type are ignored and the output keeps 3
    // channels.
    if (s.samples > colours && extraCount >= 1 && extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        s.alphaIndex = colours;
        s.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        s.channels = 4;
    }
    if (s.kind == Kind::Palette) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0 || red == nullptr) {
            detail::refuse(path, message(QT_TRANSLATE_NOOP("quiltora", "TIFF 调色板图片缺少颜色表")));
        }
        const std::size_t entries = std::size_t{1} << s.bits;
        // Some old writers stored 8-bit values in the 16-bit colour map.
        bool eightBit = true;
        for (std::size_t i = 0; i < entries; ++i) {
            // One entry of 256 or more in any of the three tables marks the whole map as 16-bit.
            eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        }
        const auto level = [eightBit](std::uint16_t v) {
            // Rounded to nearest: 32768 gives (8355840 + 32767) / 65535 = 128.
            return static_cast<std::uint8_t>(eightBit ? v : (std::uint32_t{v} * 255u + 32767u) / 65535u);
        };
        s.palette.resize(entries * 3);
        for (std::size_t i = 0; i < entries; ++i) {
            s.palette[i * 3] = level(red[i]);
            s.palette[i * 3 + 1] = level(green[i]);
            s.palette[i * 3 + 2] = level(blue[i]);
        }
    }
    if (s.kind == Kind::Cmyk) {
        // The profile is used up here and cleared afterwards, so iccProfile() is empty and the
        // caller does not convert a second time.
        s.cmyk = CmykToSrgb::create(s.icc, false);
        s.icc.clear();
    }
    if (!s.tiled) {
        // The size covers all stored samples, extra ones included. Strips need no band, as
        // readRows decodes them a scanline at a time.
        const std::uint64_t row = TIFFScanlineSize64(tif);
        if (row == 0 || row > kMaxBandBytes) {
            s.fail(message(QT_TRANSLATE_NOOP("quiltora", "TIFF 行大小无效")));
        }
        s.raw.resize(static_cast<std::size_t>(row));
        return;
    }
    s.tileRowBytes = TIFFTileRowSize64(tif);
    const std::uint64_t tileBytes = TIFFTileSize64(tif);
    // Rounded up, so that a partly used last column counts: width 100 with tiles 64 wide gives 2.
    const std::uint64_t across = (std::uint64_t{s.width} + s.tileWidth - 1) / s.tileWidth;
    s.bandHeight = std::min(tileHeight, s.height);
    const std::uint64_t rowBytes = across * s.tileRowBytes;
    if (s.tileRowBytes == 0 || tileBytes == 0 || tileBytes > kMaxTiffAllocation || tileHeight == 0 ||
        rowBytes * s.bandHeight > kMaxBandBytes) {
        s.fail(message(QT_TRANSLATE_NOOP("quiltora", "TIFF 条带或图块过大")));
    }
    s.bandRowBytes = static_cast<std::size_t>(rowBytes);
    s.tile.resize(static_cast<std::size_t>(tileBytes));
    s.band = LargeBuffer(s.bandRowBytes * s.bandHeight);
}

// Defined here because unique_ptr can destroy State only where its definition is visible.
TiffDecoder::~TiffDecoder() = default;

std::uint32_t TiffDecoder::width() const {
    return m_state->width;
}

std::uint32_t TiffDecoder::height() const {
    return m_state->height;
}

int TiffDecoder::orientation() const {
    return m_state->orientation;
}

int TiffDecoder::channels() const {
    return m_state->channels;
}

const std::vector<std::uint8_t>& TiffDecoder::iccProfile() const {
    return m_state->icc;
}

// Continues from where the last call ended. `nextRow` moves on after a row is finished, so a row
// that throws is not counted.
void TiffDecoder::readRows(std::uint32_t count, std::uint8_t* const* rows) {
    State& s = *m_state;
    for (std::uint32_t k = 0; k < count; ++k, ++s.nextRow) {
        const std::uint32_t y = s.nextRow;
        // Checked for each row, so the rows before the end are already written when a request for
        // too many is refused.
        if (y >= s.height) {
            detail::refuse(s.path, message(QT_TRANSLATE_NOOP("quiltora", "读取超出图片末尾")));
        }
        const bool inBand = s.bandRows > 0 && y >= s.bandStart && y < s.bandStart + s.bandRows;
        if (s.kind == Kind::Rgba) {
            if (!inBand) {
                s.loadRgba(y);
            }
            s.rgbaRow(y, rows[k]);
        } else if (s.tiled) {
            if (!inBand) {
                s.loadTiles(y);
            }
            s.convert(s.band.get() + s.bandRowBytes * (y - s.bandStart), rows[k]);
        } else {
            // Rows are asked for in rising order, which compressed strips need: going back would
            // mean decoding the strip again from its start.
            if (TIFFReadScanline(s.tif.get(), s.raw.data(), y, 0) < 0) {
                s.fail(message(QT_TRANSLATE_NOOP("quiltora", "TIFF 图像数据无法解码")));
            }
            s.convert(s.raw.data(), rows[k]);
        }
    }
}

} // namespace quiltora::imaging
