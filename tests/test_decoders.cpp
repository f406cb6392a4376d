// SPDX-License-Identifier: GPL-3.0-or-later
// The picture readers: PNG of every colour type and bit depth through the
// row path, its refusals with libspng's reason, embedded profiles and eXIf;
// the EXIF orientation parser on well-formed and malformed blocks; CMYK and
// YCCK JPEGs; BMPs; transparency kept through resampling.
#include "imaging/exif.h"
#include "imaging/imaging.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <lcms2.h>
#include <spng.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

using namespace quiltora;
using namespace quiltora::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

enum ColourType : int { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

int samplesOf(int colourType) {
    switch (colourType) {
    case Rgb:
        return 3;
    case GreyAlpha:
        return 2;
    case Rgba:
        return 4;
    default:
        return 1;
    }
}

// A PNG to write: its samples are a pattern over the whole range of the depth.
struct PngSample {
    int colourType = Rgb;
    int depth = 8;
    bool interlaced = false;
    bool transparentKey = false; // a tRNS chunk (a key colour, or palette alphas)
    std::uint32_t width = 13;
    std::uint32_t height = 7;
};

int maxSample(int depth) {
    return (1 << depth) - 1;
}

int paletteSize(int depth) {
    return std::min(16, 1 << depth);
}

// Sample `c` of pixel (x, y): every value of small depths occurs; 16-bit
// samples spread over the whole range, so that rounding shows.
int sampleAt(const PngSample& sample, std::uint32_t x, std::uint32_t y, int c) {
    const std::uint32_t step = x * 7 + y * 13 + static_cast<std::uint32_t>(c) * 29;
    if (sample.colourType == Palette) {
        return static_cast<int>(step % static_cast<std::uint32_t>(paletteSize(sample.depth)));
    }
    if (sample.depth == 16) {
        return static_cast<int>(step * 2731 % 65536);
    }
    return static_cast<int>(step % static_cast<std::uint32_t>(maxSample(sample.depth) + 1));
}

spng_plte_entry paletteEntry(int i) {
    return {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 9),
            static_cast<std::uint8_t>((i * 77) % 256), 0};
}

// Palette alphas for the first entries; later ones stay opaque.
int paletteAlpha(int i) {
    return i < 5 ? i * 50 : 255;
}

// The key colour of a tRNS chunk for grey and RGB pictures: the pattern's
// value at (1, 0), so that some pixels match it.
std::array<int, 3> keyOf(const PngSample& sample) {
    return {sampleAt(sample, 1, 0, 0), sampleAt(sample, 1, 0, 1), sampleAt(sample, 1, 0, 2)};
}

int to8(int value, int depth) {
    return depth == 16 ? (value * 255 + 32767) / 65535 : value * 255 / maxSample(depth);
}

// The RGBA the decoder must give for each pixel.
Bytes expectedRgba(const PngSample& sample) {
    Bytes out;
    const std::array<int, 3> key = keyOf(sample);
    for (std::uint32_t y = 0; y < sample.height; ++y) {
        for (std::uint32_t x = 0; x < sample.width; ++x) {
            int r = 0, g = 0, b = 0, a = 255;
            const int s0 = sampleAt(sample, x, y, 0);
            switch (sample.colourType) {
            case Palette: {
                const spng_plte_entry e = paletteEntry(s0);
                r = e.red, g = e.green, b = e.blue;
                a = sample.transparentKey ? paletteAlpha(s0) : 255;
                break;
            }
            case Grey:
            case GreyAlpha:
                r = g = b = to8(s0, sample.depth);
                if (sample.colourType == GreyAlpha) {
                    a = to8(sampleAt(sample, x, y, 1), sample.depth);
                } else if (sample.transparentKey && s0 == key[0]) {
                    a = 0;
                }
                break;
            default: {
                const int s1 = sampleAt(sample, x, y, 1), s2 = sampleAt(sample, x, y, 2);
                r = to8(s0, sample.depth), g = to8(s1, sample.depth), b = to8(s2, sample.depth);
                if (sample.colourType == Rgba) {
                    a = to8(sampleAt(sample, x, y, 3), sample.depth);
                } else if (sample.transparentKey && s0 == key[0] && s1 == key[1] && s2 == key[2]) {
                    a = 0;
                }
            }
            }
            out.insert(out.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(a)});
        }
    }
    return out;
}

// Extra chunks a fixture may carry before its pixel data.
struct PngExtras {
    Bytes icc;
    Bytes exif;
};

// Encodes the pattern with libspng's encoder, samples packed as PNG stores them.
Bytes encodePng(const PngSample& sample, const PngExtras& extras = {}) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{sample.width,
                   sample.height,
                   static_cast<std::uint8_t>(sample.depth),
                   static_cast<std::uint8_t>(sample.colourType),
                   0,
                   0,
                   static_cast<std::uint8_t>(sample.interlaced ? 1 : 0)};
    spng_set_ihdr(ctx.get(), &ihdr);
    if (sample.colourType == Palette) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(paletteSize(sample.depth));
        for (int i = 0; i < paletteSize(sample.depth); ++i) {
            plte.entries[i] = paletteEntry(i);
        }
        spng_set_plte(ctx.get(), &plte);
    }
    if (sample.transparentKey) {
        spng_trns trns{};
        const std::array<int, 3> key = keyOf(sample);
        if (sample.colourType == Palette) {
            trns.n_type3_entries = static_cast<std::uint32_t>(std::min(5, paletteSize(sample.depth)));
            for (int i = 0; i < std::min(5, paletteSize(sample.depth)); ++i) {
                trns.type3_alpha[i] = static_cast<std::uint8_t>(paletteAlpha(i));
            }
        } else if (sample.colourType == Grey) {
            trns.gray = static_cast<std::uint16_t>(key[0]);
        } else {
            trns.red = static_cast<std::uint16_t>(key[0]);
            trns.green = static_cast<std::uint16_t>(key[1]);
            trns.blue = static_cast<std::uint16_t>(key[2]);
        }
        spng_set_trns(ctx.get(), &trns);
    }
    if (!extras.icc.empty()) {
        spng_iccp iccp{};
        std::strcpy(iccp.profile_name, "test");
        iccp.profile_len = extras.icc.size();
        iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(extras.icc.data()));
        spng_set_iccp(ctx.get(), &iccp);
    }
    if (!extras.exif.empty()) {
        spng_exif exif{};
        exif.length = extras.exif.size();
        exif.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(extras.exif.data()));
        spng_set_exif(ctx.get(), &exif);
    }
    const int samples = samplesOf(sample.colourType);
    const std::size_t rowBits = std::size_t{sample.width} * samples * sample.depth;
    const std::size_t rowBytes = (rowBits + 7) / 8;
    Bytes raw(rowBytes * sample.height);
    for (std::uint32_t y = 0; y < sample.height; ++y) {
        std::uint8_t* row = raw.data() + rowBytes * y;
        std::size_t bit = 0;
        for (std::uint32_t x = 0; x < sample.width; ++x) {
            for (int c = 0; c < samples; ++c, bit += static_cast<std::size_t>(sample.depth)) {
                const auto v = static_cast<std::uint32_t>(sampleAt(sample, x, y, c));
                if (sample.depth == 16) {
                    // libspng takes 16-bit samples in the machine's byte order.
                    const auto v16 = static_cast<std::uint16_t>(v);
                    std::memcpy(row + bit / 8, &v16, 2);
                } else {
                    row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - sample.depth - bit % 8));
                }
            }
        }
    }
    if (spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
        return {};
    }
    std::size_t length = 0;
    int error = 0;
    void* png = spng_get_png_buffer(ctx.get(), &length, &error);
    if (png == nullptr) {
        return {};
    }
    Bytes out(static_cast<const std::uint8_t*>(png), static_cast<const std::uint8_t*>(png) + length);
    std::free(png);
    return out;
}

// An 8-bit RGBA picture with libspng's encoder.
Bytes encodeRgba8(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{width, height, 8, Rgba, 0, 0, 0};
    spng_set_ihdr(ctx.get(), &ihdr);
    if (spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
        return {};
    }
    std::size_t length = 0;
    int error = 0;
    void* png = spng_get_png_buffer(ctx.get(), &length, &error);
    Bytes out(static_cast<const std::uint8_t*>(png), static_cast<const std::uint8_t*>(png) + length);
    std::free(png);
    return out;
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The chunks of a PNG, to take apart and put together again.
struct Chunk {
    std::string type;
    Bytes data;
};

std::vector<Chunk> chunksOf(const Bytes& png) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                     std::uint32_t{png[at + 2]} << 8 | png[at + 3];
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

// Puts chunks together with correct checksums.
Bytes assemble(const std::vector<Chunk>& chunks) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto put32 = [&](std::uint32_t v) {
        png.insert(png.end(),
                   {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    for (const Chunk& chunk : chunks) {
        put32(static_cast<std::uint32_t>(chunk.data.size()));
        const std::size_t start = png.size();
        png.insert(png.end(), chunk.type.begin(), chunk.type.end());
        png.insert(png.end(), chunk.data.begin(), chunk.data.end());
        put32(
            static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
    }
    return png;
}

std::vector<std::uint8_t> readAll(imaging::PictureRows& rows) {
    const std::size_t row =
        static_cast<std::size_t>(rows.width()) * static_cast<std::size_t>(rows.channels());
    std::vector<std::uint8_t> out(row * rows.height());
    // In uneven bands, as the strip pipeline asks.
    std::uint32_t y = 0;
    for (std::uint32_t band = 1; y < rows.height(); band = band % 4 + 1) {
        const std::uint32_t n = std::min(band, rows.height() - y);
        rows.read(n, out.data() + row * y, row);
        y += n;
    }
    return out;
}

Bytes decodeAll(const std::filesystem::path& path, imaging::Alpha alpha, std::uint32_t width = 0,
                std::uint32_t height = 0) {
    const imaging::PictureHeader header = imaging::readHeader(path);
    const auto rows = imaging::openRows(path, header, width != 0 ? width : header.width,
                                        height != 0 ? height : header.height, alpha);
    return readAll(*rows);
}

// The refusal's message for a picture; empty when it is read.
std::string refusalOf(const std::filesystem::path& path) {
    try {
        decodeAll(path, imaging::Alpha::OverWhite);
    } catch (const imaging::PictureError& error) {
        return error.what();
    }
    return {};
}

// A TIFF block with one IFD0 of the given entries (tag, type, count, value).
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

Bytes tiffBlock(bool bigEndian, const std::vector<Entry>& entries, std::uint32_t ifdOffset = 8) {
    Bytes b;
    const auto put16 = [&](std::uint16_t v) {
        bigEndian ? b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)})
                  : b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    const auto put32 = [&](std::uint32_t v) {
        bigEndian ? (put16(std::uint16_t(v >> 16)), put16(std::uint16_t(v)))
                  : (put16(std::uint16_t(v)), put16(std::uint16_t(v >> 16)));
    };
    b.insert(b.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'}
                                : std::initializer_list<std::uint8_t>{'I', 'I'});
    put16(42);
    put32(ifdOffset);
    put16(static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // A SHORT value sits in the first two bytes of the value field.
        if (e.type == 3) {
            put16(static_cast<std::uint16_t>(e.value));
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    return b;
}

// A CMYK JPEG of one colour per quarter, written by libjpeg: CMYK or YCCK in
// the file, with or without the Adobe marker that says the values are inverted.
bool writeCmykJpeg(const std::filesystem::path& path, const std::array<std::uint8_t, 4>& cmyk, bool ycck,
                   bool adobe) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&info, 100, TRUE);
    info.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(16 * 4);
    for (int x = 0; x < 16; ++x) {
        std::memcpy(row.data() + x * 4, cmyk.data(), 4);
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, std::free);
    // Through the standard streams: a path's characters reach the system whole.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(owned.get()), std::streamsize(size));
    return bool(out.flush());
}

// An RGB profile of its own primaries (wide gamut, gamma 2.2), as an editor embeds.
Bytes wideProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class TestDecoders : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::filesystem::path at(const std::string& name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

private Q_SLOTS:
    // Every colour type and bit depth, transparency from alpha channels and
    // tRNS chunks, stored row by row and interlaced: decoded exactly.
    void pngSamples_data() {
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<bool>("transparentKey");
        struct Kind {
            int type;
            std::vector<int> depths;
            bool key;
        };
        const Kind kinds[] = {{Grey, {1, 2, 4, 8, 16}, false}, {Grey, {2, 8, 16}, true},
                              {Rgb, {8, 16}, false},           {Rgb, {8, 16}, true},
                              {Palette, {1, 2, 4, 8}, false},  {Palette, {1, 8}, true},
                              {GreyAlpha, {8, 16}, false},     {Rgba, {8, 16}, false}};
        for (const Kind& kind : kinds) {
            for (const int depth : kind.depths) {
                for (const bool interlaced : {false, true}) {
                    QTest::newRow(qPrintable(QString("type %1 depth %2%3%4")
                                                 .arg(kind.type)
                                                 .arg(depth)
                                                 .arg(kind.key ? " tRNS" : "")
                                                 .arg(interlaced ? " Adam7" : "")))
                        << kind.type << depth << interlaced << kind.key;
                }
            }
        }
    }
    void pngSamples() {
        QFETCH(int, colourType);
        QFETCH(int, depth);
        QFETCH(bool, interlaced);
        QFETCH(bool, transparentKey);
        const PngSample sample{colourType, depth, interlaced, transparentKey};
        const Bytes png = encodePng(sample);
        QVERIFY(!png.empty());
        const auto path = at("samples.png");
        writeBytes(path, png);
        const Bytes expected = expectedRgba(sample);
        const Bytes kept = decodeAll(path, imaging::Alpha::Keep);
        QCOMPARE(kept.size(), expected.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            QVERIFY2(kept[i] == expected[i],
                     qPrintable(QString("byte %1: %2, expected %3").arg(i).arg(kept[i]).arg(expected[i])));
        }
        // Composed over white: each channel c * a + 255 * (1 - a), rounded.
        const Bytes flat = decodeAll(path, imaging::Alpha::OverWhite);
        QCOMPARE(flat.size(), expected.size() / 4 * 3);
        for (std::size_t p = 0; p < flat.size() / 3; ++p) {
            const int a = expected[p * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                const int want = (expected[p * 4 + std::size_t(c)] * a + 255 * (255 - a) + 127) / 255;
                QCOMPARE(int(flat[p * 3 + std::size_t(c)]), want);
            }
        }
    }

    // Damaged PNGs are refused with libspng's reason after the file's name.
    void pngRefusals_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason"); // part of the message
        QTest::newRow("bit depth 3") << "depth" << spng_strerror(SPNG_EBIT_DEPTH);
        QTest::newRow("no palette") << "palette" << spng_strerror(SPNG_ENOPLTE);
        QTest::newRow("scrambled data") << "data"
                                        << "";
        QTest::newRow("pixel data cut short") << "short"
                                              << "";
        QTest::newRow("file cut in the pixel data") << "cut"
                                                    << "";
    }
    void pngRefusals() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        PngSample sample;
        sample.colourType = damage == "palette" ? Palette : Rgb;
        sample.width = 64;
        sample.height = 64;
        std::vector<Chunk> chunks = chunksOf(encodePng(sample));
        Bytes png;
        for (Chunk& chunk : chunks) {
            if (damage == "depth" && chunk.type == "IHDR") {
                chunk.data[8] = 3;
            }
            if (damage == "data" && chunk.type == "IDAT") {
                for (std::size_t i = 2; i < chunk.data.size(); i += 3) {
                    chunk.data[i] ^= 0x5A;
                }
            }
            if (damage == "short" && chunk.type == "IDAT") {
                chunk.data.resize(chunk.data.size() / 2);
            }
        }
        std::erase_if(chunks, [&](const Chunk& c) { return damage == "palette" && c.type == "PLTE"; });
        png = assemble(chunks);
        if (damage == "cut") {
            png.resize(png.size() - 40);
        }
        const auto path = at("damaged.png");
        writeBytes(path, png);
        const std::string message = refusalOf(path);
        QVERIFY2(message.starts_with("无法读取图片：" + imaging::displayPath(path) + "（"), message.c_str());
        // A reason in words, never the bare file name.
        QVERIFY2(message.size() > ("无法读取图片：" + imaging::displayPath(path) + "（）").size(),
                 message.c_str());
        QVERIFY2(message.find(reason.toStdString()) != std::string::npos, message.c_str());
        QVERIFY(!imaging::decodesCleanly(path));
    }

    // An embedded RGB profile is converted to sRGB as lcms2 converts it.
    void pngProfileConverted() {
        PngSample sample;
        sample.width = 16;
        sample.height = 16;
        const Bytes profile = wideProfile();
        const auto path = at("profiled.png");
        writeBytes(path, encodePng(sample, {.icc = profile, .exif = {}}));
        const Bytes decoded = decodeAll(path, imaging::Alpha::OverWhite);
        const Bytes rgba = expectedRgba(sample);
        Bytes stored(rgba.size() / 4 * 3);
        for (std::size_t p = 0; p < stored.size() / 3; ++p) {
            std::memcpy(stored.data() + p * 3, rgba.data() + p * 4, 3);
        }
        cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        Bytes expected(stored.size());
        cmsDoTransform(t, stored.data(), expected.data(), cmsUInt32Number(stored.size() / 3));
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(srgb);
        QCOMPARE(decoded.size(), expected.size());
        int worst = 0, changed = 0;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            worst = std::max(worst, std::abs(int(decoded[i]) - int(expected[i])));
            changed += decoded[i] != stored[i] ? 1 : 0;
        }
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
        QVERIFY(changed > int(decoded.size()) / 2); // the profile did something
    }

    // The eXIf chunk's orientation turns a PNG upright.
    void pngExifTurns() {
        PngSample sample;
        sample.width = 6;
        sample.height = 4;
        const auto path = at("turned.png");
        writeBytes(path, encodePng(sample, {.icc = {}, .exif = tiffBlock(false, {{0x0112, 3, 1, 6}})}));
        const imaging::PictureHeader header = imaging::readHeader(path);
        QCOMPARE(header.orientation, 6);
        QCOMPARE(header.width, 4u);
        QCOMPARE(header.height, 6u);
        const Bytes upright = decodeAll(path, imaging::Alpha::OverWhite);
        const Bytes stored = expectedRgba(sample);
        // Orientation 6: upright (x, y) is stored (y, height - 1 - x).
        for (std::uint32_t y = 0; y < 6; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x) {
                const std::size_t from = (std::size_t{3 - x} * 6 + y) * 4;
                QCOMPARE(upright[(y * 4 + x) * 3], stored[from]);
            }
        }
    }

    // The EXIF parser: the orientation where it is, 1 for every malformed block.
    void exifOrientation_data() {
        QTest::addColumn<Bytes>("block");
        QTest::addColumn<int>("orientation");
        const Bytes exifId = {'E', 'x', 'i', 'f', 0, 0};
        const auto prefixed = [&](Bytes b) {
            b.insert(b.begin(), exifId.begin(), exifId.end());
            return b;
        };
        for (const bool big : {false, true}) {
            const QString order = big ? "big-endian" : "little-endian";
            for (const int o : {1, 3, 6, 8}) {
                QTest::newRow(qPrintable(order + " " + QString::number(o)))
                    << tiffBlock(big, {{0x0100, 4, 1, 640}, {0x0112, 3, 1, std::uint32_t(o)}}) << o;
            }
            QTest::newRow(qPrintable(order + " after Exif identifier"))
                << prefixed(tiffBlock(big, {{0x0112, 3, 1, 5}})) << 5;
        }
        QTest::newRow("entries out of order")
            << tiffBlock(false, {{0x0132, 2, 20, 100}, {0x0112, 3, 1, 7}}) << 7;
        QTest::newRow("no orientation") << tiffBlock(false, {{0x0100, 4, 1, 640}}) << 1;
        QTest::newRow("value 0") << tiffBlock(false, {{0x0112, 3, 1, 0}}) << 1;
        QTest::newRow("value 9") << tiffBlock(false, {{0x0112, 3, 1, 9}}) << 1;
        QTest::newRow("type LONG") << tiffBlock(false, {{0x0112, 4, 1, 6}}) << 1;
        QTest::newRow("count 0") << tiffBlock(false, {{0x0112, 3, 0, 6}}) << 1;
        QTest::newRow("count past the entry") << tiffBlock(false, {{0x0112, 3, 40, 6}}) << 1;
        QTest::newRow("IFD past the end") << tiffBlock(false, {{0x0112, 3, 1, 6}}, 4000) << 1;
        QTest::newRow("IFD at the last byte") << tiffBlock(false, {{0x0112, 3, 1, 6}}, 29) << 1;
        QTest::newRow("IFD offset near 2^32") << tiffBlock(false, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0u) << 1;
        QTest::newRow("IFD inside the header") << tiffBlock(false, {{0x0112, 3, 1, 6}}, 2) << 1;
        Bytes cut = tiffBlock(false, {{0x0112, 3, 1, 6}});
        cut.resize(8 + 2 + 9); // the entry ends before its value
        QTest::newRow("entry cut short") << cut << 1;
        Bytes many = tiffBlock(false, {{0x0112, 3, 1, 6}});
        many[8] = 0xFF, many[9] = 0xFF; // 65535 entries claimed, one there
        QTest::newRow("entry count past the end") << many << 6;
        Bytes magic = tiffBlock(false, {{0x0112, 3, 1, 6}});
        magic[2] = 43;
        QTest::newRow("wrong magic") << magic << 1;
        QTest::newRow("unknown byte order") << Bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0} << 1;
        QTest::newRow("identifier only") << exifId << 1;
        QTest::newRow("empty") << Bytes{} << 1;
    }
    void exifOrientation() {
        QFETCH(Bytes, block);
        QFETCH(int, orientation);
        QCOMPARE(imaging::exifOrientation(block), orientation);
        // Every prefix of the block reads without running past it.
        for (std::size_t n = 0; n < block.size(); ++n) {
            const Bytes prefix(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
            const int o = imaging::exifOrientation(prefix);
            QVERIFY(o >= 1 && o <= 8);
        }
    }

    // CMYK and YCCK JPEGs without a profile: the plain ink formula, Adobe's
    // inverted values read as such.
    void cmykJpeg_data() {
        QTest::addColumn<bool>("ycck");
        QTest::addColumn<bool>("adobe");
        for (const bool ycck : {false, true}) {
            for (const bool adobe : {false, true}) {
                if (ycck && !adobe) {
                    continue; // YCCK is only told by the Adobe marker
                }
                QTest::newRow(
                    qPrintable(QString("%1%2").arg(ycck ? "YCCK" : "CMYK").arg(adobe ? " Adobe" : "")))
                    << ycck << adobe;
            }
        }
    }
    void cmykJpeg() {
        QFETCH(bool, ycck);
        QFETCH(bool, adobe);
        const std::array<std::uint8_t, 4> stored = {40, 200, 120, 60};
        const auto path = at("cmyk.jpg");
        QVERIFY(writeCmykJpeg(path, stored, ycck, adobe));
        const Bytes rgb = decodeAll(path, imaging::Alpha::OverWhite);
        QCOMPARE(rgb.size(), std::size_t{16 * 16 * 3});
        for (int c = 0; c < 3; ++c) {
            // Inverted values are what is left of white already.
            const int left = adobe ? stored[std::size_t(c)] : 255 - stored[std::size_t(c)];
            const int k = adobe ? stored[3] : 255 - stored[3];
            const int want = (left * k + 127) / 255;
            QVERIFY2(std::abs(int(rgb[std::size_t(c)]) - want) <= 3,
                     qPrintable(QString("%1: %2, expected %3").arg(c).arg(rgb[std::size_t(c)]).arg(want)));
        }
    }

    // BMPs through Qt's codec, with and without alpha, reduced by the same filter.
    void bmp_data() {
        QTest::addColumn<bool>("alpha");
        QTest::newRow("24-bit") << false;
        QTest::newRow("32-bit with alpha") << true;
    }
    void bmp() {
        QFETCH(bool, alpha);
        const int w = 10, h = 6;
        const auto colour = [&](int x, int y) {
            return std::array<int, 4>{x * 25, y * 40, 90, alpha && x < 5 ? x * 60 : 255};
        };
        // Written by hand: 24-bit rows padded to 4 bytes, or 32-bit pixels
        // with an alpha mask (BITMAPV4HEADER), bottom row first.
        const int bpp = alpha ? 32 : 24;
        const int rowBytes = (w * bpp / 8 + 3) / 4 * 4;
        const int infoBytes = alpha ? 108 : 40;
        const int offset = 14 + infoBytes;
        Bytes bmp;
        const auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) {
                bmp.push_back(std::uint8_t(v >> (8 * i)));
            }
        };
        bmp.insert(bmp.end(), {'B', 'M'});
        put(std::uint32_t(offset + rowBytes * h), 4);
        put(0, 4);
        put(std::uint32_t(offset), 4);
        put(std::uint32_t(infoBytes), 4);
        put(w, 4);
        put(h, 4);
        put(1, 2);
        put(std::uint32_t(bpp), 2);
        put(alpha ? 3 : 0, 4); // BI_BITFIELDS or BI_RGB
        put(std::uint32_t(rowBytes * h), 4);
        put(2835, 4);
        put(2835, 4);
        put(0, 4);
        put(0, 4);
        if (alpha) {
            put(0x00FF0000, 4);
            put(0x0000FF00, 4);
            put(0x000000FF, 4);
            put(0xFF000000, 4);
            put(0x73524742, 4); // "sRGB"
            bmp.resize(bmp.size() + 48);
        }
        for (int y = h - 1; y >= 0; --y) {
            const std::size_t start = bmp.size();
            for (int x = 0; x < w; ++x) {
                const auto c = colour(x, y);
                bmp.insert(bmp.end(), {std::uint8_t(c[2]), std::uint8_t(c[1]), std::uint8_t(c[0])});
                if (alpha) {
                    bmp.push_back(std::uint8_t(c[3]));
                }
            }
            bmp.resize(start + std::size_t(rowBytes));
        }
        const auto path = at("picture.bmp");
        writeBytes(path, bmp);
        const Bytes kept = decodeAll(path, imaging::Alpha::Keep);
        QCOMPARE(kept.size(), std::size_t(w * h * 4));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto c = colour(x, y);
                const std::size_t p = (std::size_t(y) * w + std::size_t(x)) * 4;
                QCOMPARE(int(kept[p + 3]), c[3]);
                if (c[3] == 255) {
                    QCOMPARE(qRgb(kept[p], kept[p + 1], kept[p + 2]), qRgb(c[0], c[1], c[2]));
                }
            }
        }
        const Bytes half = decodeAll(path, imaging::Alpha::OverWhite, 5, 3);
        QCOMPARE(half.size(), std::size_t{5 * 3 * 3});
    }

    // A run-length coded BMP may skip pixels (delta and end-of-line codes)
    // and leave them undefined: they come out as the palette's first colour,
    // the same at every decode, never as whatever memory held before.
    void bmpSkippedPixelsAreDefined() {
        const int w = 100, h = 64;
        Bytes bmp;
        const auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) {
                bmp.push_back(std::uint8_t(v >> (8 * i)));
            }
        };
        // Twenty rows at the bottom red on their left half, a delta over the
        // middle rows, twenty red rows at the top.
        const int band = 8;
        Bytes data;
        // The bottom band's rows end half way (end-of-line codes).
        for (int y = 0; y < band; ++y) {
            data.insert(data.end(), {w / 2, 1, 0, 0});
        }
        data.insert(data.end(), {0, 2, 0, std::uint8_t(h - 2 * band)});
        for (int y = 0; y < band; ++y) {
            data.insert(data.end(), {w, 1, 0, std::uint8_t(y + 1 < band ? 0 : 1)});
        }
        const int offset = 14 + 40 + 2 * 4;
        bmp.insert(bmp.end(), {'B', 'M'});
        put(std::uint32_t(offset + data.size()), 4);
        put(0, 4);
        put(std::uint32_t(offset), 4);
        put(40, 4);
        put(w, 4);
        put(h, 4);
        put(1, 2);
        put(8, 2);
        put(1, 4); // BI_RLE8
        put(std::uint32_t(data.size()), 4);
        put(2835, 4);
        put(2835, 4);
        put(2, 4);
        put(0, 4);
        put(0x000000FF, 4); // index 0: blue
        put(0x00FF0000, 4); // index 1: red
        bmp.insert(bmp.end(), data.begin(), data.end());
        const auto path = at("skips.bmp");
        writeBytes(path, bmp);
        for (int round = 0; round < 4; ++round) {
            // Memory of the picture's size, freed just before the decode,
            // full of a colour index no pixel has.
            for (int i = 0; i < 8; ++i) {
                const std::vector<std::uint8_t> junk(std::size_t(w * h), std::uint8_t(0x55 + round));
                QVERIFY(junk.back() != 0);
            }
            const Bytes rgb = decodeAll(path, imaging::Alpha::OverWhite);
            QCOMPARE(rgb.size(), std::size_t(w * h * 3));
            const auto at = [&](int x, int y) {
                const std::size_t p = (std::size_t(y) * w + std::size_t(x)) * 3;
                return qRgb(rgb[p], rgb[p + 1], rgb[p + 2]);
            };
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; x += 3) {
                    const bool skipped = (y >= band && y < h - band) || (y >= h - band && x >= w / 2);
                    QCOMPARE(at(x, y), skipped ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
                }
            }
        }
    }

    // Transparent pixels lend no colour to their neighbours when a picture
    // with alpha is resampled (kept alpha is premultiplied meanwhile), and
    // composing over white comes before resampling.
    void transparencyThroughResampling_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("kept") << true;
        QTest::newRow("over white") << false;
    }
    void transparencyThroughResampling() {
        QFETCH(bool, keep);
        // Left half opaque red, right half green with no opacity at all.
        const std::uint32_t w = 40, h = 20;
        Bytes rgba;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                rgba.insert(rgba.end(), x < w / 2 ? std::initializer_list<std::uint8_t>{220, 30, 30, 255}
                                                  : std::initializer_list<std::uint8_t>{0, 255, 0, 0});
            }
        }
        const auto path = at("half.png");
        writeBytes(path, encodeRgba8(w, h, rgba));
        const Bytes rows = decodeAll(path, keep ? imaging::Alpha::Keep : imaging::Alpha::OverWhite, 15, 7);
        const int channels = keep ? 4 : 3;
        bool faded = false;
        for (std::uint32_t y = 0; y < 7; ++y) {
            for (std::uint32_t x = 0; x < 15; ++x) {
                const std::uint8_t* p = rows.data() + (std::size_t{y} * 15 + x) * std::size_t(channels);
                if (keep && p[3] == 0) {
                    continue;
                }
                faded = faded || (keep ? p[3] < 250 : p[2] > 40);
                // Red, or red fading into white (over white) or into
                // nothing (kept): green and blue stay together, as they would
                // not with the hidden green mixed in.
                QVERIFY2(
                    std::abs(int(p[1]) - int(p[2])) <= 2,
                    qPrintable(QString("(%1, %2): %3 %4 %5").arg(x).arg(y).arg(p[0]).arg(p[1]).arg(p[2])));
            }
        }
        QVERIFY(faded); // the edge was resampled, not cut
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestDecoders)
#include "test_decoders.moc"
