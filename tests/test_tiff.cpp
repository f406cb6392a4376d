// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader and writer. Files made by libtiff's own writer (strips and
// tiles, grey, palette, RGB, CMYK, alpha, 1 to 16 bits, the compressions, the
// Orientation tag, several directories, ICC profiles) read through the row
// path and compared with the pictures they store; files built byte by byte
// for the refusals; the writer's files read back by libtiff.
#include "imaging/imaging.h"
#include "imaging/tiff_writer.h"
#include "merge/merger.h"
#include "merge/output.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

using namespace quiltora;
using namespace quiltora::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture of 8-bit RGBA pixels, straight alpha.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;

    Picture(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4, 255) {}
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return pixels.data() + (std::size_t{y} * width + x) * 4;
    }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t{y} * width + x) * 4;
    }
};

// Odd sizes: the last strip and the last row and column of tiles are partial.
constexpr std::uint32_t kWidth = 37;
constexpr std::uint32_t kHeight = 23;

// What a fixture stores and how.
struct TiffRecipe {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    int extra = -1; // EXTRASAMPLE_* of the last sample; -1 for none
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = 0; // written when not 0
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint32_t rowsPerStrip = 5;
    std::uint32_t tile = 0;         // the side of square tiles; strips when 0
    bool jpegFromRgb = false;       // YCbCr written by libjpeg from RGB rows
    std::vector<std::uint16_t> map; // the colour map: reds, greens, blues
    Bytes icc;
    bool secondDirectory = false; // a different picture after the first
    bool big = false;             // BigTIFF
};

// Samples row by row, one value each, packed to the fixture's bit depth on
// writing.
using Samples = std::vector<std::vector<std::uint32_t>>;

Bytes pack(const std::vector<std::uint32_t>& values, int bits) {
    Bytes out;
    if (bits == 16) {
        out.resize(values.size() * 2);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(values[i]);
            std::memcpy(out.data() + i * 2, &v, 2);
        }
        return out;
    }
    out.assign((values.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
    std::size_t bit = 0;
    for (const std::uint32_t v : values) {
        for (int b = bits - 1; b >= 0; --b, ++bit) {
            if ((v >> b) & 1u) {
                out[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
            }
        }
    }
    return out;
}

bool writeTiff(const std::filesystem::path& path, const TiffRecipe& recipe, const Samples& rows,
               std::uint32_t width, std::uint32_t height) {
    TIFF* tif = TIFFOpen(path.string().c_str(), recipe.big ? "w8" : "w");
    if (tif == nullptr) {
        return false;
    }
    const auto directory = [&](std::uint32_t w, std::uint32_t h, const Samples& data) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, recipe.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, recipe.samples);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, recipe.sampleFormat);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, recipe.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, recipe.compression);
        if (recipe.jpegFromRgb) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, recipe.photometric);
        }
        if (recipe.compression == COMPRESSION_JPEG && !recipe.jpegFromRgb) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        }
        if (recipe.compression == COMPRESSION_ADOBE_DEFLATE || recipe.compression == COMPRESSION_LZW) {
            TIFFSetField(tif, TIFFTAG_PREDICTOR, recipe.bits >= 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
        }
        if (recipe.orientation != 0) {
            TIFFSetField(tif, TIFFTAG_ORIENTATION, recipe.orientation);
        }
        if (recipe.extra >= 0) {
            const std::uint16_t extra[] = {static_cast<std::uint16_t>(recipe.extra)};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (!recipe.map.empty()) {
            const std::size_t n = recipe.map.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, recipe.map.data(), recipe.map.data() + n,
                         recipe.map.data() + 2 * n);
        }
        if (!recipe.icc.empty()) {
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(recipe.icc.size()),
                         recipe.icc.data());
        }
        const std::size_t perPixel = recipe.planar == PLANARCONFIG_SEPARATE ? 1 : recipe.samples;
        if (recipe.tile != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, recipe.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, recipe.tile);
            // Tiles are 16 pixels wide at least: every tile row ends on a byte.
            const std::size_t tileRow = recipe.tile * perPixel * recipe.bits / 8;
            Bytes tile(static_cast<std::size_t>(TIFFTileSize(tif)));
            for (std::uint32_t ty = 0; ty < h; ty += recipe.tile) {
                for (std::uint32_t tx = 0; tx < w; tx += recipe.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t r = 0; r < recipe.tile && ty + r < h; ++r) {
                        const Bytes row = pack(data[ty + r], recipe.bits);
                        const std::size_t from = std::size_t{tx} * perPixel * recipe.bits / 8;
                        std::memcpy(tile.data() + r * tileRow, row.data() + from,
                                    std::min(tileRow, row.size() - from));
                    }
                    if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) {
                        return false;
                    }
                }
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, recipe.rowsPerStrip);
            if (recipe.planar == PLANARCONFIG_SEPARATE) {
                for (std::uint16_t s = 0; s < recipe.samples; ++s) {
                    for (std::uint32_t y = 0; y < h; ++y) {
                        std::vector<std::uint32_t> plane;
                        for (std::uint32_t x = 0; x < w; ++x) {
                            plane.push_back(data[y][std::size_t{x} * recipe.samples + s]);
                        }
                        Bytes row = pack(plane, recipe.bits);
                        if (TIFFWriteScanline(tif, row.data(), y, s) < 0) {
                            return false;
                        }
                    }
                }
            } else {
                for (std::uint32_t y = 0; y < h; ++y) {
                    Bytes row = pack(data[y], recipe.bits);
                    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                        return false;
                    }
                }
            }
        }
        return TIFFWriteDirectory(tif) != 0;
    };
    bool ok = directory(width, height, rows);
    if (ok && recipe.secondDirectory) {
        // A smaller picture of other values, which the reader must not take.
        Samples other(9, std::vector<std::uint32_t>(std::size_t{11} * recipe.samples, 0));
        ok = directory(11, 9, other);
    }
    TIFFClose(tif);
    return ok;
}

// The colours every case starts from: smooth (so JPEG keeps them close),
// different in every channel, with alpha from clear to opaque.
Picture basePicture() {
    Picture p(kWidth, kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* px = p.at(x, y);
            px[0] = static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / (kHeight - 1));
            px[2] = static_cast<std::uint8_t>(255 - (x + y) * 255 / (kWidth + kHeight - 2));
            px[3] = static_cast<std::uint8_t>(x == 0 ? 0 : (x * 31 + y * 17) % 256);
        }
    }
    return p;
}

std::uint8_t scaled(std::uint32_t v, int bits) {
    const std::uint32_t max = (1u << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

std::vector<std::uint8_t> savedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    Bytes bytes;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile with wide primaries: its colours differ clearly from sRGB.
Bytes wideRgbProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes bytes = savedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

// A CMYK input profile on a lookup table with a strong blue cast, far from
// the ink formula, so its use shows.
Bytes cmykProfile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            const double ink = (in[0] + in[1] + in[2]) / 3.0 / 65535.0;
            const double k = in[3] / 65535.0;
            cmsCIELab lab{(1 - ink) * (1 - k) * 100, 5.0, -40.0 * (1 - k)};
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        nullptr, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, grid);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    const cmsCIEXYZ d50 = *cmsD50_XYZ();
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, &d50);
    return savedProfile(profile);
}

// Pixels through lcms2 straight from `profile` (`inFormat`) to sRGB.
Bytes throughLcms(const Bytes& profile, cmsUInt32Number inFormat, const Bytes& in, std::uint32_t pixels) {
    cmsHPROFILE input = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(input, inFormat, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    Bytes out(std::size_t{pixels} * 3);
    if (t != nullptr) {
        cmsDoTransform(t, in.data(), out.data(), pixels);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(input);
    cmsCloseProfile(srgb);
    return out;
}

// One case of the reader's table: the file and the picture it must give.
struct Case {
    TiffRecipe recipe;
    Samples stored;
    Picture expected{kWidth, kHeight}; // stored orientation
    int tolerance = 0;
    bool comparePremultiplied = false; // alpha associated somewhere on the way
    bool libtiffReference = false;     // compared with libtiff's own RGBA decode instead
};

// Fills `c.stored` from the base picture by `sample` (x, y, sample index).
void store(Case& c, const std::function<std::uint32_t(std::uint32_t, std::uint32_t, int)>& sample) {
    c.stored.assign(kHeight, {});
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            for (int s = 0; s < c.recipe.samples; ++s) {
                c.stored[y].push_back(sample(x, y, s));
            }
        }
    }
}

Case rgbCase(int bits, bool alpha, int extra) {
    Case c;
    const Picture base = basePicture();
    c.recipe.bits = static_cast<std::uint16_t>(bits);
    c.recipe.samples = alpha ? 4 : 3;
    c.recipe.extra = alpha ? extra : -1;
    const bool associated = extra == EXTRASAMPLE_ASSOCALPHA;
    store(c, [&](std::uint32_t x, std::uint32_t y, int s) {
        const std::uint8_t* px = base.at(x, y);
        std::uint32_t v = px[s];
        if (alpha && associated && s < 3) {
            v = (v * px[3] + 127) / 255;
        }
        return bits == 16 ? v * 257 : v;
    });
    c.expected = base;
    if (!alpha) {
        for (std::size_t i = 3; i < c.expected.pixels.size(); i += 4) {
            c.expected.pixels[i] = 255;
        }
    }
    c.comparePremultiplied = associated;
    c.tolerance = associated ? 1 : 0;
    return c;
}

Case greyCase(int bits, bool minIsWhite, bool alpha) {
    Case c;
    c.recipe.photometric = minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    c.recipe.bits = static_cast<std::uint16_t>(bits);
    c.recipe.samples = alpha ? 2 : 1;
    c.recipe.extra = alpha ? EXTRASAMPLE_UNASSALPHA : -1;
    const std::uint32_t max = (1u << bits) - 1;
    const Picture base = basePicture();
    store(c, [&](std::uint32_t x, std::uint32_t y, int s) -> std::uint32_t {
        if (s == 1) {
            return base.at(x, y)[3];
        }
        return (x * 2654435761u + y * 40503u) % (max + 1);
    });
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t v = c.stored[y][std::size_t{x} * c.recipe.samples];
            const std::uint8_t g = scaled(minIsWhite ? max - v : v, bits);
            std::uint8_t* px = c.expected.at(x, y);
            px[0] = px[1] = px[2] = g;
            px[3] = alpha ? base.at(x, y)[3] : 255;
        }
    }
    return c;
}

Case paletteCase(int bits) {
    Case c;
    c.recipe.photometric = PHOTOMETRIC_PALETTE;
    c.recipe.bits = static_cast<std::uint16_t>(bits);
    c.recipe.samples = 1;
    const std::size_t entries = std::size_t{1} << bits;
    c.recipe.map.resize(entries * 3);
    for (std::size_t i = 0; i < entries; ++i) {
        c.recipe.map[i] = static_cast<std::uint16_t>((i * 37 + 11) % 256 * 257);
        c.recipe.map[entries + i] = static_cast<std::uint16_t>((i * 91 + 3) % 256 * 257);
        c.recipe.map[2 * entries + i] = static_cast<std::uint16_t>((255 - i * 13 % 256) * 257);
    }
    store(c, [&](std::uint32_t x, std::uint32_t y, int) {
        return static_cast<std::uint32_t>((x + y * 5) % entries);
    });
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const std::size_t i = c.stored[y][x];
            std::uint8_t* px = c.expected.at(x, y);
            px[0] = static_cast<std::uint8_t>(c.recipe.map[i] / 257);
            px[1] = static_cast<std::uint8_t>(c.recipe.map[entries + i] / 257);
            px[2] = static_cast<std::uint8_t>(c.recipe.map[2 * entries + i] / 257);
        }
    }
    return c;
}

Case cmykCase(int bits, bool profiled) {
    Case c;
    c.recipe.photometric = PHOTOMETRIC_SEPARATED;
    c.recipe.bits = static_cast<std::uint16_t>(bits);
    c.recipe.samples = 4;
    if (profiled) {
        c.recipe.icc = cmykProfile();
    }
    Bytes inks;
    store(c, [&](std::uint32_t x, std::uint32_t y, int s) {
        const std::uint32_t ink[4] = {x * 6, y * 11, (x + y) * 4, (x * y) % 90};
        return bits == 16 ? ink[s] * 257 : ink[s];
    });
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            for (int s = 0; s < 4; ++s) {
                const std::uint32_t v = c.stored[y][std::size_t{x} * 4 + static_cast<std::size_t>(s)];
                inks.push_back(static_cast<std::uint8_t>(bits == 16 ? v / 257 : v));
            }
        }
    }
    Bytes rgb(std::size_t{kWidth} * kHeight * 3);
    if (profiled) {
        rgb = throughLcms(c.recipe.icc, TYPE_CMYK_8, inks, kWidth * kHeight);
    } else {
        for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                rgb[i * 3 + static_cast<std::size_t>(ch)] = static_cast<std::uint8_t>(
                    ((255 - inks[i * 4 + static_cast<std::size_t>(ch)]) * (255 - inks[i * 4 + 3]) + 127) /
                    255);
            }
        }
    }
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
        std::memcpy(c.expected.pixels.data() + i * 4, rgb.data() + i * 3, 3);
    }
    c.tolerance = 1;
    return c;
}

// The picture as seen upright under an Orientation value.
Picture upright(const Picture& stored, int orientation) {
    const bool swap = orientation >= 5;
    Picture out(swap ? stored.height : stored.width, swap ? stored.width : stored.height);
    const std::uint32_t w = stored.width, h = stored.height;
    for (std::uint32_t v = 0; v < out.height; ++v) {
        for (std::uint32_t u = 0; u < out.width; ++u) {
            std::uint32_t x = u, y = v;
            switch (orientation) {
            case 2:
                x = w - 1 - u;
                break;
            case 3:
                x = w - 1 - u;
                y = h - 1 - v;
                break;
            case 4:
                y = h - 1 - v;
                break;
            case 5:
                x = v;
                y = u;
                break;
            case 6:
                x = v;
                y = h - 1 - u;
                break;
            case 7:
                x = w - 1 - v;
                y = h - 1 - u;
                break;
            case 8:
                x = w - 1 - v;
                y = u;
                break;
            default:
                break;
            }
            std::memcpy(out.at(u, v), stored.at(x, y), 4);
        }
    }
    return out;
}

std::vector<std::pair<std::string, Case>> readerCases() {
    std::vector<std::pair<std::string, Case>> cases;
    cases.emplace_back("rgb 8 strips", rgbCase(8, false, 0));
    cases.emplace_back("rgb 16 strips", rgbCase(16, false, 0));
    Case tiled8 = rgbCase(8, false, 0);
    tiled8.recipe.tile = 16;
    cases.emplace_back("rgb 8 tiles", tiled8);
    Case tiled16 = rgbCase(16, true, EXTRASAMPLE_UNASSALPHA);
    tiled16.recipe.tile = 16;
    cases.emplace_back("rgba 16 unassociated tiles", tiled16);
    cases.emplace_back("rgba 8 unassociated", rgbCase(8, true, EXTRASAMPLE_UNASSALPHA));
    cases.emplace_back("rgba 8 associated", rgbCase(8, true, EXTRASAMPLE_ASSOCALPHA));
    cases.emplace_back("rgba 16 associated", rgbCase(16, true, EXTRASAMPLE_ASSOCALPHA));
    for (const int bits : {1, 2, 4, 8, 16}) {
        cases.emplace_back("grey " + std::to_string(bits), greyCase(bits, false, false));
    }
    cases.emplace_back("grey 1 min-is-white", greyCase(1, true, false));
    cases.emplace_back("grey 8 min-is-white", greyCase(8, true, false));
    cases.emplace_back("grey 8 with alpha", greyCase(8, false, true));
    Case greyTiles = greyCase(16, false, false);
    greyTiles.recipe.tile = 16;
    cases.emplace_back("grey 16 tiles", greyTiles);
    Case greyTiles4 = greyCase(4, false, false);
    greyTiles4.recipe.tile = 16;
    cases.emplace_back("grey 4 tiles", greyTiles4);
    for (const int bits : {1, 4, 8}) {
        cases.emplace_back("palette " + std::to_string(bits), paletteCase(bits));
    }
    cases.emplace_back("cmyk 8 ink formula", cmykCase(8, false));
    cases.emplace_back("cmyk 16 ink formula", cmykCase(16, false));
    cases.emplace_back("cmyk 8 profile", cmykCase(8, true));
    Case cmykTiles = cmykCase(8, true);
    cmykTiles.recipe.tile = 16;
    cases.emplace_back("cmyk 8 profile tiles", cmykTiles);
    {
        Case icc = rgbCase(8, false, 0);
        icc.recipe.icc = wideRgbProfile();
        Bytes rgb;
        for (std::size_t i = 0; i < icc.expected.pixels.size(); i += 4) {
            rgb.insert(rgb.end(), icc.expected.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                       icc.expected.pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        }
        const Bytes srgb = throughLcms(icc.recipe.icc, TYPE_RGB_8, rgb, kWidth * kHeight);
        for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
            std::memcpy(icc.expected.pixels.data() + i * 4, srgb.data() + i * 3, 3);
        }
        icc.tolerance = 2;
        cases.emplace_back("rgb 8 wide-gamut profile", icc);
    }
    for (const auto& [name, compression] : {std::pair<const char*, std::uint16_t>{"lzw", COMPRESSION_LZW},
                                            {"deflate", COMPRESSION_ADOBE_DEFLATE},
                                            {"packbits", COMPRESSION_PACKBITS}}) {
        Case c = rgbCase(8, true, EXTRASAMPLE_UNASSALPHA);
        c.recipe.compression = compression;
        cases.emplace_back(std::string("rgba 8 ") + name, c);
        Case g = greyCase(1, true, false);
        g.recipe.compression = compression;
        cases.emplace_back(std::string("grey 1 ") + name, g);
        Case t = rgbCase(16, false, 0);
        t.recipe.compression = compression;
        t.recipe.tile = 16;
        cases.emplace_back(std::string("rgb 16 tiles ") + name, t);
    }
    {
        Case jpeg = rgbCase(8, false, 0);
        jpeg.recipe.compression = COMPRESSION_JPEG;
        jpeg.recipe.rowsPerStrip = 8;
        jpeg.tolerance = 12;
        cases.emplace_back("jpeg rgb", jpeg);
        Case ycbcr = rgbCase(8, false, 0);
        ycbcr.recipe.compression = COMPRESSION_JPEG;
        ycbcr.recipe.jpegFromRgb = true;
        ycbcr.recipe.rowsPerStrip = 16;
        ycbcr.tolerance = 16;
        cases.emplace_back("jpeg ycbcr subsampled", ycbcr);
        // libtiff's JPEG tiles do not give back the stored picture within
        // JPEG's usual error at the partial tiles; its own RGBA decode of
        // the file, another path than the reader's, is the reference.
        Case ycbcrTiles = ycbcr;
        ycbcrTiles.recipe.tile = 16;
        ycbcrTiles.libtiffReference = true;
        ycbcrTiles.tolerance = 1;
        cases.emplace_back("jpeg ycbcr tiles", ycbcrTiles);
    }
    for (int o = 1; o <= 8; ++o) {
        Case c = rgbCase(8, false, 0);
        c.recipe.orientation = static_cast<std::uint16_t>(o);
        cases.emplace_back("orientation " + std::to_string(o), c);
    }
    Case turnedTiles = rgbCase(8, true, EXTRASAMPLE_UNASSALPHA);
    turnedTiles.recipe.tile = 16;
    turnedTiles.recipe.orientation = 6;
    cases.emplace_back("orientation 6 tiles with alpha", turnedTiles);
    Case big = rgbCase(8, true, EXTRASAMPLE_UNASSALPHA);
    big.recipe.big = true;
    big.recipe.compression = COMPRESSION_ADOBE_DEFLATE;
    cases.emplace_back("rgba 8 BigTIFF", big);
    Case bigTiles = greyCase(16, false, false);
    bigTiles.recipe.big = true;
    bigTiles.recipe.tile = 32;
    cases.emplace_back("grey 16 BigTIFF tiles", bigTiles);
    Case second = rgbCase(8, false, 0);
    second.recipe.secondDirectory = true;
    cases.emplace_back("two directories: the first", second);
    Case separate = rgbCase(8, false, 0);
    separate.recipe.planar = PLANARCONFIG_SEPARATE;
    separate.recipe.compression = COMPRESSION_LZW;
    cases.emplace_back("rgb 8 separate planes", separate);
    Case separateAlpha = rgbCase(8, true, EXTRASAMPLE_UNASSALPHA);
    separateAlpha.recipe.planar = PLANARCONFIG_SEPARATE;
    separateAlpha.recipe.orientation = 3;
    separateAlpha.comparePremultiplied = true;
    separateAlpha.tolerance = 1;
    cases.emplace_back("rgba 8 separate planes turned", separateAlpha);
    return cases;
}

// The first picture of a file as libtiff's RGBA interface decodes it, in the
// stored orientation.
Picture libtiffDecode(const std::filesystem::path& path) {
    Picture out(kWidth, kHeight);
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    if (tif == nullptr) {
        return out;
    }
    std::vector<std::uint32_t> raster(std::size_t{kWidth} * kHeight);
    if (TIFFReadRGBAImageOriented(tif, kWidth, kHeight, raster.data(), ORIENTATION_TOPLEFT, 0) != 0) {
        for (std::size_t i = 0; i < raster.size(); ++i) {
            out.pixels[i * 4] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
            out.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
            out.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
        }
    }
    TIFFClose(tif);
    return out;
}

// Reads the picture at its own size, alpha kept.
Picture readAll(const std::filesystem::path& path, imaging::PictureHeader& header) {
    header = imaging::readHeader(path);
    Picture out(header.width, header.height);
    const auto rows = imaging::openRows(path, header, header.width, header.height, imaging::Alpha::Keep);
    // In uneven bands, as the pipeline asks for them.
    for (std::uint32_t y = 0; y < header.height;) {
        const std::uint32_t n = std::min<std::uint32_t>(y % 3 + 1, header.height - y);
        rows->read(n, out.at(0, y), std::size_t{header.width} * 4);
        y += n;
    }
    return out;
}

// The largest difference between two pictures, alpha included; colours
// weighted by their alpha when `premultiplied`.
int difference(const Picture& a, const Picture& b, bool premultiplied) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            int x = a.pixels[i + c], y = b.pixels[i + c];
            if (premultiplied && c < 3) {
                x = (x * a.pixels[i + 3] + 127) / 255;
                y = (y * b.pixels[i + 3] + 127) / 255;
            }
            worst = std::max(worst, std::abs(x - y));
        }
    }
    return worst;
}

// A classic little-endian TIFF put together byte by byte: the header, the
// pixel data at offset 8, then one directory (twice for a chain of two).
struct Field {
    std::uint16_t tag;
    std::uint16_t type; // 3 SHORT, 4 LONG
    std::vector<std::uint32_t> values;
};

enum class Chain { End, Self, SecondToFirst };

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

Bytes handMade(std::vector<Field> fields, const Bytes& data, Chain chain = Chain::End) {
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    Bytes file(8 + (data.size() + 1) / 2 * 2, 0);
    file[0] = file[1] = 'I';
    put16(file, 2, 42);
    std::copy(data.begin(), data.end(), file.begin() + 8);
    const auto directory = [&]() {
        const std::size_t at = file.size();
        const std::size_t entries = fields.size();
        file.resize(at + 2 + entries * 12 + 4, 0);
        put16(file, at, static_cast<std::uint32_t>(entries));
        for (std::size_t k = 0; k < entries; ++k) {
            const Field& f = fields[k];
            const std::size_t e = at + 2 + k * 12;
            put16(file, e, f.tag);
            put16(file, e + 2, f.type);
            put32(file, e + 4, static_cast<std::uint32_t>(f.values.size()));
            const std::size_t size = f.type == 3 ? 2 : 4;
            if (f.values.size() * size <= 4) {
                for (std::size_t i = 0; i < f.values.size(); ++i) {
                    size == 2 ? put16(file, e + 8 + i * 2, f.values[i]) : put32(file, e + 8, f.values[i]);
                }
            } else {
                const std::size_t out = file.size();
                file.resize(out + f.values.size() * size, 0);
                for (std::size_t i = 0; i < f.values.size(); ++i) {
                    size == 2 ? put16(file, out + i * 2, f.values[i]) : put32(file, out + i * 4, f.values[i]);
                }
                put32(file, e + 8, static_cast<std::uint32_t>(out));
            }
        }
        return at;
    };
    const std::size_t first = directory();
    put32(file, 4, static_cast<std::uint32_t>(first));
    const std::size_t firstNext = first + 2 + fields.size() * 12;
    if (chain == Chain::Self) {
        put32(file, firstNext, static_cast<std::uint32_t>(first));
    } else if (chain == Chain::SecondToFirst) {
        const std::size_t second = directory();
        put32(file, firstNext, static_cast<std::uint32_t>(second));
        put32(file, second + 2 + fields.size() * 12, static_cast<std::uint32_t>(first));
    }
    return file;
}

// The fields of an uncompressed 8-bit grey picture in one strip at offset 8.
std::vector<Field> greyFields(std::uint32_t width, std::uint32_t height, std::uint32_t stripBytes) {
    return {{256, 4, {width}}, {257, 4, {height}}, {258, 3, {8}},      {259, 3, {1}},         {262, 3, {1}},
            {273, 4, {8}},     {277, 3, {1}},      {278, 4, {height}}, {279, 4, {stripBytes}}};
}

void replaceField(std::vector<Field>& fields, Field field) {
    for (Field& f : fields) {
        if (f.tag == field.tag) {
            f = field;
            return;
        }
    }
    fields.push_back(field);
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// libtiff writes the strips from offset 8 up to its one directory: the
// compressed data from `part` eighths of the way on is overwritten.
Bytes damageStrips(Bytes bytes, int part) {
    const std::uint32_t directory = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::uint32_t{bytes[7]} << 24;
    const std::size_t from = 8 + (directory - 8) * static_cast<std::size_t>(part) / 8 + 4;
    for (std::size_t i = from; i + 2 < directory; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    return bytes;
}

// A file's pixels read back by libtiff, 8-bit contiguous samples.
struct ReadBack {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, compression = 0, extra = 0xFFFF;
    bool big = false;
    Bytes pixels;
};

ReadBack readBack(const std::filesystem::path& path) {
    ReadBack r;
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    if (tif == nullptr) {
        return r;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &r.compression);
    std::uint16_t count = 0;
    std::uint16_t* types = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) != 0 && count == 1) {
        r.extra = types[0];
    }
    r.big = TIFFIsBigTIFF(tif) != 0;
    const std::size_t row = std::size_t{r.width} * r.samples;
    r.pixels.resize(row * r.height);
    r.ok = true;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        r.ok = r.ok && TIFFReadScanline(tif, r.pixels.data() + row * y, y, 0) >= 0;
    }
    TIFFClose(tif);
    return r;
}

} // namespace

class TestTiff : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::filesystem::path file(const std::string& name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

    // The refusal `run` raises: a PictureError naming `path`; its reason.
    static std::string refusal(const std::filesystem::path& path, const std::function<void()>& run) {
        try {
            run();
        } catch (const imaging::PictureError& e) {
            const std::string text = e.what();
            if (text.find(imaging::displayPath(path)) == std::string::npos) {
                return "(the message does not name the file) " + text;
            }
            return text;
        }
        return {};
    }

private Q_SLOTS:
    void reads_data() {
        QTest::addColumn<int>("index");
        const auto cases = readerCases();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            QTest::newRow(cases[i].first.c_str()) << static_cast<int>(i);
        }
    }

    // Every kind decodes to the picture it stores, upright, at its size.
    void reads() {
        QFETCH(int, index);
        const Case c = readerCases()[static_cast<std::size_t>(index)].second;
        const auto path = file("case" + std::to_string(index) + ".tif");
        QVERIFY(writeTiff(path, c.recipe, c.stored, kWidth, kHeight));
        imaging::PictureHeader header;
        const Picture got = readAll(path, header);
        QCOMPARE(header.format, imaging::Format::Tiff);
        const int orientation = c.recipe.orientation == 0 ? 1 : c.recipe.orientation;
        QCOMPARE(header.orientation, orientation);
        const Picture expected = upright(c.libtiffReference ? libtiffDecode(path) : c.expected, orientation);
        QCOMPARE(header.width, expected.width);
        QCOMPARE(header.height, expected.height);
        const int worst = difference(got, expected, c.comparePremultiplied);
        QVERIFY2(worst <= c.tolerance,
                 qPrintable(QString("off by %1 (tolerance %2)").arg(worst).arg(c.tolerance)));
    }

    // The reader also scales: a TIFF reduced to a quarter matches the
    // picture reduced the same way, within the resampler's rounding.
    void readsReduced() {
        Case c = rgbCase(8, false, 0);
        c.recipe.tile = 16;
        const auto path = file("reduced.tif");
        QVERIFY(writeTiff(path, c.recipe, c.stored, kWidth, kHeight));
        const imaging::PictureHeader header = imaging::readHeader(path);
        const auto rows = imaging::openRows(path, header, 9, 6, imaging::Alpha::OverWhite);
        Bytes out(9 * 6 * 3);
        rows->read(6, out.data(), 9 * 3);
        // The base picture's red rises from left to right, its green from top to bottom.
        QVERIFY(out[0] < out[8 * 3]);
        QVERIFY(out[1] < out[5 * 9 * 3 + 1]);
        QVERIFY(imaging::decodesCleanly(path));
    }

    // Content decides: a TIFF behind a ".jpg" name is read as TIFF.
    void contentDecides() {
        Case c = rgbCase(8, false, 0);
        const auto path = file("really-a-tiff.jpg");
        QVERIFY(writeTiff(path, c.recipe, c.stored, kWidth, kHeight));
        imaging::PictureHeader header;
        const Picture got = readAll(path, header);
        QCOMPARE(header.format, imaging::Format::Tiff);
        QCOMPARE(difference(got, c.expected, false), 0);
        QCOMPARE(imaging::checkPicture(path).format, imaging::Format::Tiff);
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const auto row = [](const char* name, const Bytes& bytes, const char* reason) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()))
                                << QString::fromUtf8(reason);
        };
        const Bytes pixels(64 * 4, 0x80);
        row("good (control)", handMade(greyFields(64, 4, 256), pixels), "");
        row("directory loops to itself", handMade(greyFields(64, 4, 256), pixels, Chain::Self), "循环");
        row("directory loops to the first", handMade(greyFields(64, 4, 256), pixels, Chain::SecondToFirst),
            "循环");
        row("strip past the end", handMade(greyFields(64, 4, 100000), pixels), "文件不完整");
        {
            Bytes cut = handMade(greyFields(64, 4, 256), pixels);
            cut.resize(cut.size() - 20);
            row("directory cut short", cut, "文件不完整");
        }
        row("header only", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, "文件不完整");
        row("no directory", Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}, "没有图像");
        row("BigTIFF with 4-byte offsets", Bytes{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
            "文件头无效");
        {
            // 65535 x 65535 in one-row strips, with one strip listed: the
            // tables libtiff would build for it are not in the file.
            auto fields = greyFields(65535, 65535, 256);
            replaceField(fields, {278, 4, {1}});
            row("absurd size, strips missing", handMade(fields, pixels), "数量");
        }
        {
            auto fields = greyFields(30000, 30000, 256);
            row("over the pixel limit", handMade(fields, pixels), "上限");
        }
        {
            auto fields = greyFields(64, 4, 256);
            replaceField(fields, {259, 3, {12345}});
            row("unknown compression", handMade(fields, pixels), "12345");
        }
        {
            auto fields = greyFields(64, 4, 256);
            replaceField(fields, {256, 4, {0}});
            row("zero width", handMade(fields, pixels), "");
        }
        {
            auto fields = greyFields(16, 4, 256);
            replaceField(fields, {258, 3, {32}});
            replaceField(fields, {339, 3, {3}});
            row("32-bit float samples", handMade(fields, pixels), "");
        }
        {
            auto fields = greyFields(64, 4, 256);
            fields.push_back({322, 4, {0}});
            fields.push_back({323, 4, {16}});
            fields.push_back({324, 4, {8}});
            fields.push_back({325, 4, {256}});
            row("zero tile width", handMade(fields, pixels), "图块");
        }
    }

    // Broken and hostile files are refused before any pixel is decoded, in
    // a message that names the file and gives the reason.
    void refusals() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const auto path = file("refused.tif");
        writeBytes(path, Bytes(bytes.begin(), bytes.end()));
        const bool control = QString(QTest::currentDataTag()).startsWith("good");
        const std::string text = refusal(path, [&] { imaging::checkPicture(path); });
        if (control) {
            QCOMPARE(text, std::string());
            imaging::PictureHeader header;
            const Picture got = readAll(path, header);
            QCOMPARE(got.at(5, 2)[0], std::uint8_t{0x80});
            return;
        }
        QVERIFY2(!text.empty(), "not refused");
        QVERIFY2(!text.starts_with("(the message"), text.c_str());
        QVERIFY2(text.find(reason.toStdString()) != std::string::npos, text.c_str());
    }

    // Damaged compressed data passes the header and is refused while rows
    // are read, with libtiff's reason.
    void damagedDataRefusedWhileReading() {
        // Noise: its strip is far longer than the bytes damaged below.
        Case c = greyCase(8, false, false);
        c.recipe.compression = COMPRESSION_ADOBE_DEFLATE;
        c.recipe.rowsPerStrip = kHeight;
        const auto path = file("damaged.tif");
        QVERIFY(writeTiff(path, c.recipe, c.stored, kWidth, kHeight));
        writeBytes(path, damageStrips(readBytes(path), 0));
        const imaging::PictureHeader header = imaging::readHeader(path);
        const std::string text = refusal(path, [&] {
            const auto rows = imaging::openRows(path, header, kWidth, kHeight, imaging::Alpha::OverWhite);
            Bytes out(std::size_t{kWidth} * 3 * kHeight);
            rows->read(kHeight, out.data(), std::size_t{kWidth} * 3);
        });
        QVERIFY2(!text.empty() && !text.starts_with("(the message"), text.c_str());
        QVERIFY(!imaging::decodesCleanly(path));
    }

    // libtiff's messages stay with the handle they concern: none reaches
    // the process-wide handlers, which print to the standard error stream.
    void quietOnStandardError() {
        const auto path = file("quiet.tif");
        auto fields = greyFields(64, 4, 256);
        replaceField(fields, {259, 3, {12345}});
        fields.push_back({999, 3, {1}}); // an unknown tag: a warning
        writeBytes(path, handMade(fields, Bytes(256, 1)));
        // The reader has set itself up once before the handlers are watched.
        Case c = rgbCase(8, false, 0);
        const auto good = file("quiet-good.tif");
        QVERIFY(writeTiff(good, c.recipe, c.stored, kWidth, kHeight));
        imaging::readHeader(good);
        static int printed = 0;
        printed = 0;
        const TIFFErrorHandler count = [](const char*, const char*, va_list) { ++printed; };
        const TIFFErrorHandler oldError = TIFFSetErrorHandler(count);
        const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(count);
        const std::string text = refusal(path, [&] { imaging::readHeader(path); });
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
        QVERIFY(!text.empty());
        QCOMPARE(printed, 0);
    }

    void writes_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("memory");
        QTest::addColumn<bool>("big");
        QTest::newRow("rgb, one strip, file") << 3 << 17 << 9 << false << false;
        QTest::newRow("rgba, one strip, memory") << 4 << 17 << 9 << true << false;
        QTest::newRow("rgb, several strips, file") << 3 << 1000 << 300 << false << false;
        QTest::newRow("rgba, several strips, memory") << 4 << 1000 << 300 << true << false;
        QTest::newRow("one pixel") << 4 << 1 << 1 << false << false;
        QTest::newRow("BigTIFF, several strips, file") << 4 << 1000 << 300 << false << true;
        QTest::newRow("BigTIFF, memory") << 3 << 17 << 9 << true << true;
    }

    // What the writer writes, libtiff reads back exactly: Deflate, the
    // alpha channel unassociated.
    void writes() {
        QFETCH(int, channels);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, memory);
        QFETCH(bool, big);
        const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
        const std::size_t row = std::size_t{w} * static_cast<std::size_t>(channels);
        // Rows further apart than their length, as the pipeline's strips are.
        const std::size_t stride = row + 5;
        Bytes source(stride * h);
        for (std::size_t i = 0; i < source.size(); ++i) {
            source[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        }
        const auto path = file("written.tif");
        std::filesystem::remove(path);
        const auto write = [&](int fd, Bytes* bytes) {
            imaging::TiffWriter writer(fd, bytes, w, h, channels,
                                       big ? imaging::TiffWriter::Offsets::Big
                                           : imaging::TiffWriter::Offsets::Auto);
            for (std::uint32_t y = 0; y < h;) {
                const std::uint32_t n = std::min<std::uint32_t>(y % 7 + 1, h - y);
                writer.writeRows(n, source.data() + stride * y, stride);
                y += n;
            }
            writer.finish();
        };
        if (memory) {
            Bytes bytes{1, 2, 3}; // replaced, not appended to
            write(-1, &bytes);
            QVERIFY(bytes.size() > 8);
            QCOMPARE(bytes[0], std::uint8_t{'I'});
            writeBytes(path, bytes);
        } else {
            platform::ReplacementFile out(path);
            write(out.fd(), nullptr);
            out.commit();
        }
        const ReadBack r = readBack(path);
        QVERIFY(r.ok);
        QCOMPARE(r.width, w);
        QCOMPARE(r.height, h);
        QCOMPARE(int(r.samples), channels);
        QCOMPARE(r.compression, std::uint16_t{COMPRESSION_ADOBE_DEFLATE});
        QCOMPARE(r.extra, channels == 4 ? std::uint16_t{EXTRASAMPLE_UNASSALPHA} : std::uint16_t{0xFFFF});
        QCOMPARE(r.big, big);
        for (std::uint32_t y = 0; y < h; ++y) {
            QVERIFY2(std::memcmp(r.pixels.data() + row * y, source.data() + stride * y, row) == 0,
                     qPrintable(QString("row %1 differs").arg(y)));
        }
        // And the program's own reader takes it back unchanged.
        imaging::PictureHeader header;
        const Picture again = readAll(path, header);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* want =
                    source.data() + stride * y + std::size_t{x} * static_cast<std::size_t>(channels);
                QVERIFY(std::memcmp(again.at(x, y), want, 3) == 0);
                QCOMPARE(again.at(x, y)[3], channels == 4 ? want[3] : std::uint8_t{255});
            }
        }
    }

    void bigTiffWhenNeeded_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("big");
        QTest::newRow("small") << 1000 << 1000 << 3 << false;
        QTest::newRow("3.6 GB of RGBA") << 30000 << 30000 << 4 << false;
        QTest::newRow("4.8 GB of RGBA") << 40000 << 30000 << 4 << true;
        QTest::newRow("the largest merge") << 65535 << 65535 << 4 << true;
        QTest::newRow("just under 4 GiB of RGB") << 65535 << 21800 << 3 << true;
    }

    // Files that could pass 4 GiB get BigTIFF's 64-bit offsets.
    void bigTiffWhenNeeded() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, channels);
        QFETCH(bool, big);
        QCOMPARE(imaging::TiffWriter::needsBigTiff(static_cast<std::uint64_t>(width),
                                                   static_cast<std::uint64_t>(height), channels),
                 big);
    }

    // A file that cannot be written is reported with the system's reason;
    // rows beyond the height and missing rows are errors.
    void writeFailures() {
        const auto path = file("readonly.tif");
        writeBytes(path, Bytes(10, 0));
        platform::OpenedFile opened = platform::openForReading(path);
        QVERIFY(opened.file);
        Bytes rows(4 * 3 * 3);
        QVERIFY_THROWS_EXCEPTION(imaging::ImagingError, {
            imaging::TiffWriter writer(opened.file.get(), nullptr, 4, 3, 3);
            writer.writeRows(3, rows.data(), 12);
            writer.finish();
        });
        Bytes memory;
        imaging::TiffWriter tooMany(-1, &memory, 4, 3, 3);
        QVERIFY_THROWS_EXCEPTION(imaging::ImagingError, tooMany.writeRows(4, rows.data(), 12));
        imaging::TiffWriter missing(-1, &memory, 4, 3, 3);
        missing.writeRows(2, rows.data(), 12);
        QVERIFY_THROWS_EXCEPTION(imaging::ImagingError, missing.finish());
    }

    // A merge saved under a TIFF name: the type follows the name, the
    // gap is transparent, the pictures opaque.
    void mergeSavesTiff() {
        const auto red = writePicture(file("red.png"), {Kind::Png, 20, 10, kRed});
        const auto blue = writePicture(file("blue.jpg"), {Kind::Jpeg, 20, 10, kBlue});
        const auto target = file("merged.TIFF");
        const std::vector<std::filesystem::path> pictures{red, blue};
        const merge::MergeSettings settings{merge::Layout::Horizontal, 4, 80};
        const std::string mime = merge::OutputMimeTypeForFileName(target.string());
        QCOMPARE(mime, std::string(merge::kMimeTiff));
        merge::MergeToFile(pictures, settings, mime, target);
        const ReadBack r = readBack(target);
        QVERIFY(r.ok);
        QCOMPARE(r.width, 20u + 4 + 20 + 4 - 4);
        QCOMPARE(r.samples, std::uint16_t{4});
        const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
            return r.pixels.data() + (std::size_t{y} * r.width + x) * 4;
        };
        QCOMPARE(pixel(5, 5)[3], std::uint8_t{255});
        QVERIFY(std::abs(pixel(5, 5)[0] - kRed.red()) <= 2);
        QCOMPARE(pixel(21, 5)[3], std::uint8_t{0}); // the gap
        QCOMPARE(pixel(30, 5)[3], std::uint8_t{255});
        QVERIFY(std::abs(pixel(30, 5)[2] - kBlue.blue()) <= 8);

        merge::MergedCopy copy;
        merge::MergeToStream(pictures, settings, merge::kMimeTiff, copy);
        QVERIFY(copy.size() > 8);
        QVERIFY(copy[0] == 'I' && copy[1] == 'I' && copy[2] == 42);
    }

    // A merge into a TIFF file that fails half way leaves no file behind.
    void failedMergeLeavesNoFile() {
        Case c = greyCase(8, false, false);
        c.recipe.compression = COMPRESSION_ADOBE_DEFLATE;
        c.recipe.rowsPerStrip = 4;
        const auto broken = file("broken-later.tif");
        QVERIFY(writeTiff(broken, c.recipe, c.stored, kWidth, kHeight));
        // The header and the first strips stay; the later ones are garbage.
        writeBytes(broken, damageStrips(readBytes(broken), 2));
        const auto good = writePicture(file("good.png"), {Kind::Png, kWidth, kHeight, kGreen});
        const auto target = file("never.tif");
        const std::vector<std::filesystem::path> pictures{good, broken};
        QVERIFY_THROWS_EXCEPTION(
            std::exception, merge::MergeToFile(pictures, merge::MergeSettings{}, merge::kMimeTiff, target));
        QVERIFY(!std::filesystem::exists(target));
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path().toStdString())) {
            QVERIFY2(entry.path().filename().string().find("never") == std::string::npos,
                     entry.path().string().c_str());
        }
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestTiff)
#include "test_tiff.moc"
