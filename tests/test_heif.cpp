// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF and AVIF reader: pictures made here with libheif's own encoders
// (x265 for HEVC, aom for AV1) read back through the row path: depths, alpha,
// grids, the file's transformations (applied once, an EXIF orientation
// beside them never), embedded profiles and nclx colour descriptions; and the
// files it refuses, each with its reason and the file's name.
#include "imaging/heif_container.h"
#include "imaging/imaging.h"
#include "imaging/resample.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <lcms2.h>
#include <libheif/heif.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quiltora;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

// The four quadrants of every picture made here, in stored order: top left,
// top right, bottom left, bottom right.
constexpr std::array<Rgb, 4> kQuadrants = {{{220, 30, 30}, {30, 180, 60}, {30, 40, 210}, {250, 250, 250}}};

// Which colour description encodeHeif writes into the file. The stored numbers stay the same
// whichever is chosen, so a reader that ignored the description would return the quadrants
// unchanged. The test table carries the value as an int and casts it back.
enum class Colour { None, IccP3, NclxP3, NclxBt709, NclxBt2020 };

// A picture to encode with libheif.
struct HeifRecipe {
    // The defaults make HeifRecipe{} a complete recipe, a plain opaque 8-bit HEVC picture, so a
    // test sets just the fields it is about.
    heif_compression_format codec = heif_compression_HEVC;
    // The sides differ, so a quarter turn shows in the size as well as in the pixels. At 64 x 48 a
    // quadrant is 32 x 24, and points at a quarter and three quarters of a side fall in its
    // middle, away from edges that lossy coding blurs.
    int width = 64;
    int height = 48;
    // Above 8, encodeHeif switches to two-byte samples; the tests use 8, 10 and 12.
    int bits = 8;
    bool alpha = false; // the right half transparent
    // Written as a transformation of the file while the pixels stay in stored order. libheif
    // numbers these values as EXIF does, which lets the tests cast 2 to 8 straight to it and pass
    // the same number to uprightQuadrants.
    heif_orientation orientation = heif_orientation_normal;
    // libheif's default: a size the codec cannot hold exactly is cropped by
    // a grid around the picture; off, by a clean aperture ('clap').
    bool gridCrop = true;
    Colour colour = Colour::None;
    // Independent of `orientation`: a recipe can set either, both or neither, which is how the
    // tests tell an applied transformation from an EXIF value that must be ignored.
    int exifOrientation = 0; // an EXIF block with this orientation; 0 for none
    // An embedded thumbnail fitting a square of this side (0 for none), in
    // kThumbnailColour all over so that it cannot pass for the picture,
    // made from a picture of thumbnailWidth x thumbnailHeight (the recipe's
    // size when 0).
    int thumbnailBox = 0;
    // Setting these to another shape than the picture's gives a thumbnail of the wrong
    // proportions: 320 x 320 beside a 640 x 480 picture makes a square one.
    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
};

// The thumbnail test samples the top left quadrant, which is {220, 30, 30} in the picture. Red
// differs by 180 there, far beyond the tolerance of 12, so the sample shows which of the two was
// used.
constexpr Rgb kThumbnailColour = {40, 200, 40};

// Turns libheif's returned error into an exception, so a failed step ends the encoding or decoding
// at once and the message names the step through `what`.
void check(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok) {
        throw std::runtime_error(std::string(what) + ": " + error.message);
    }
}

// A deleter that holds the C release function in its type, so the unique_ptr needs no function
// pointer at run time. T must match the function's own parameter: heif_image_release takes a const
// pointer, hence the const in Image.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<heif_context, Freer<heif_context, heif_context_free>>;
using Image = std::unique_ptr<heif_image, Freer<const heif_image, heif_image_release>>;

// An ICC profile of `primaries` (D65 white) with the sRGB curve, as the
// reader builds them from an nclx description.
cmsHPROFILE makeProfile(const cmsCIExyYTRIPLE& primaries) {
    // Chromaticity x and y with a luminance of 1, the form lcms2 takes for the white and, in the
    // callers below, for red, green and blue.
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    // Parameters g, a, b, c, d of lcms2's curve type 4: (a*x + b)^g from d upwards and c*x below
    // it. For x = 0.5 that is (0.555 / 1.055)^2.4, about 0.214.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    // Red, green and blue share one curve object, so it is freed once below and not once per
    // entry. The profile keeps its own copy, which makes freeing it before the return possible.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

// Display P3's primaries and BT.2020's.
cmsHPROFILE makeP3Profile() {
    return makeProfile({{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}});
}
// Like makeP3Profile, this returns an open profile that the caller must close.
cmsHPROFILE makeBt2020Profile() {
    return makeProfile({{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}});
}

Bytes profileBytes(cmsHPROFILE profile) {
    // lcms2 is asked twice: with a null buffer it only stores the size needed, and the second call
    // fills a buffer of that size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// The sRGB colour of `rgb` given in `profile`'s space, through lcms2.
Rgb toSrgb(cmsHPROFILE profile, const Rgb& rgb) {
    // The sRGB profile and the transform belong to this call and are freed before it returns;
    // `profile` stays open, since the callers use it for several colours.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Eight bits in and out, so colours outside sRGB are clipped. Display P3's {30, 180, 60} needs
    // a negative red in sRGB, which comes out as 0.
    cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    const std::array<std::uint8_t, 3> in = {static_cast<std::uint8_t>(rgb[0]),
                                            static_cast<std::uint8_t>(rgb[1]),
                                            static_cast<std::uint8_t>(rgb[2])};
    std::array<std::uint8_t, 3> out{};
    cmsDoTransform(transform, in.data(), out.data(), 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    return {out[0], out[1], out[2]};
}

// A little-endian TIFF block with one field, the orientation.
Bytes exifWithOrientation(int orientation) {
    // The first eight bytes are the byte order mark, 42 and the offset 8 of the directory. The
    // directory has a count of 1, then tag 0x0112 as one 16-bit value, then a zero offset for no
    // further directory: 8 + 2 + 12 + 4 = 26 bytes. The value is written as a single byte, enough
    // for orientations 1 to 8.
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,
            1,
            0,
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,
            static_cast<std::uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

// Encodes the recipe's four-quadrant picture and returns the file's bytes.
Bytes encodeHeif(const HeifRecipe& recipe) {
    // The order of the steps below matters: colour descriptions are set before encoding, the
    // thumbnail and the EXIF block need the handle that encoding returns, and the file is written
    // last, when everything is in the context.
    Context context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), recipe.codec, &rawEncoder), "encoder");
    std::unique_ptr<heif_encoder, Freer<heif_encoder, heif_encoder_release>> encoder(rawEncoder);
    // The coding is lossy even at this quality, so the tests compare colours within a tolerance
    // and not for equality.
    check(heif_encoder_set_lossy_quality(encoder.get(), 92), "quality");

    // libheif's interleaved layout for more than 8 bits holds a sample in two bytes. This flag
    // therefore decides the chroma format, the byte offsets and the way a value is stored, and the
    // three must agree.
    const bool deep = recipe.bits > 8;
    const heif_chroma chroma =
        deep ? (recipe.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (recipe.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    check(heif_image_create(recipe.width, recipe.height, heif_colorspace_RGB, chroma, &rawImage), "image");
    Image image(rawImage);
    check(
        heif_image_add_plane(image.get(), heif_channel_interleaved, recipe.width, recipe.height, recipe.bits),
        "plane");
    // The distance between rows is libheif's choice and may be more than the pixels need, so
    // offsets are computed from it and not from the width.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int channels = recipe.alpha ? 4 : 3;
    // The largest sample value: 255 at 8 bits, 1023 at 10 and 4095 at 12.
    const int max = (1 << recipe.bits) - 1;
    for (int y = 0; y < recipe.height; ++y) {
        for (int x = 0; x < recipe.width; ++x) {
            // The index into kQuadrants: 2 for the lower half plus 1 for the right half. Odd sides
            // give the extra column or row to the second half: of 63 columns, 0 to 30 are left and
            // 31 to 62 right.
            const int quadrant = (y < recipe.height / 2 ? 0 : 2) + (x < recipe.width / 2 ? 0 : 1);
            for (int c = 0; c < channels; ++c) {
                // The fourth channel is alpha: opaque on the left half and fully transparent on
                // the right, whatever the row.
                const int eight =
                    c < 3 ? kQuadrants[static_cast<std::size_t>(quadrant)][static_cast<std::size_t>(c)]
                          : (x < recipe.width / 2 ? 255 : 0);
                // Scales an 8-bit value to the recipe's depth, rounded to the nearest. At 10 bits
                // 220 becomes (220 * 1023 + 127) / 255 = 883; at 8 bits it stays 220.
                const int value = (eight * max + 127) / 255;
                // A byte offset: full rows first, then samples within the row, counted double when
                // a sample takes two bytes.
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                                       static_cast<std::size_t>(x * channels + c) * (deep ? 2 : 1);
                if (deep) {
                    // Low byte first, as the _LE chroma formats require: 883 is 0x0373, stored as
                    // 0x73 and then 0x03.
                    plane[at] = static_cast<std::uint8_t>(value & 0xFF);
                    plane[at + 1] = static_cast<std::uint8_t>(value >> 8);
                } else {
                    plane[at] = static_cast<std::uint8_t>(value);
                }
            }
        }
    }
    // Labels the pixels as Display P3 without converting them. The reader has to convert them, and
    // convertsColourToSrgb works out the expected result from the same profile.
    if (recipe.colour == Colour::IccP3) {
        cmsHPROFILE p3 = makeP3Profile();
        const Bytes icc = profileBytes(p3);
        cmsCloseProfile(p3);
        check(heif_image_set_raw_color_profile(image.get(), "prof", icc.data(), icc.size()), "icc");
    }
    // Starts from libheif's defaults; the fields set below are where the recipe departs from them.
    std::unique_ptr<heif_encoding_options, Freer<heif_encoding_options, heif_encoding_options_free>> options(
        heif_encoding_options_alloc());
    // Stored as a mirror or rotation beside the coded picture, so the encoded pixels keep the
    // order of kQuadrants.
    options->image_orientation = recipe.orientation;
    // Despite its name, this flag is what chooses between a grid and a clean aperture for sizes
    // such as 63 x 47.
    options->macOS_compatibility_workaround = recipe.gridCrop ? 1 : 0;
    // Declared outside the block that fills it because the options hold a bare pointer to it: it
    // has to live until the picture is encoded.
    std::unique_ptr<heif_color_profile_nclx, Freer<heif_color_profile_nclx, heif_nclx_color_profile_free>>
        nclx;
    if (recipe.colour != Colour::None && recipe.colour != Colour::IccP3) {
        nclx.reset(heif_nclx_color_profile_alloc());
        // The code numbers for colour primaries used in nclx: 12 for Display P3, 9 for BT.2020 and
        // 1 for BT.709.
        const std::uint16_t primaries = recipe.colour == Colour::NclxP3       ? 12
                                        : recipe.colour == Colour::NclxBt2020 ? 9
                                                                              : 1;
        check(heif_nclx_color_profile_set_color_primaries(nclx.get(), primaries), "primaries");
        // 13 is the sRGB curve, the same one makeProfile builds, so the nclx rows and the lcms2
        // profiles they are compared with differ in nothing but their source.
        check(heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), 13), "transfer");
        // The matrix concerns only how RGB is turned into Y'CbCr for coding; it is the same for
        // the three nclx recipes and says nothing about their primaries.
        check(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 6), "matrix");
        // Samples use the whole range, 0 to 255 at 8 bits, and not the narrower video range.
        nclx->full_range_flag = 1;
        // The picture's description goes into the file only when the encoder
        // is given it both ways; libheif leaves it out by default, for old
        // macOS viewers.
        check(heif_image_set_nclx_color_profile(image.get(), nclx.get()), "nclx");
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
        options->output_nclx_profile = nclx.get();
    }
    // A bare pointer, released by hand further down, after the thumbnail and the EXIF block have
    // been attached through it.
    heif_image_handle* handle = nullptr;
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &handle),
          "encode");
    if (recipe.thumbnailBox > 0) {
        // A thumbnail side of 0 means the recipe's own side, so by default the thumbnail has the
        // picture's proportions.
        const int w = recipe.thumbnailWidth > 0 ? recipe.thumbnailWidth : recipe.width;
        const int h = recipe.thumbnailHeight > 0 ? recipe.thumbnailHeight : recipe.height;
        heif_image* rawFlat = nullptr;
        // The flat picture is made at full size and libheif shrinks it to fit the box: 640 x 480
        // with a box of 160 gives 160 x 120.
        check(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawFlat),
              "thumbnail");
        Image flat(rawFlat);
        check(heif_image_add_plane(flat.get(), heif_channel_interleaved, w, h, 8), "thumbnail plane");
        int flatStride = 0;
        std::uint8_t* pixels = heif_image_get_plane(flat.get(), heif_channel_interleaved, &flatStride);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    pixels[static_cast<std::ptrdiff_t>(y) * flatStride + x * 3 + c] =
                        static_cast<std::uint8_t>(kThumbnailColour[static_cast<std::size_t>(c)]);
                }
            }
        }
        heif_image_handle* thumbnail = nullptr;
        // Attaches the reduced picture to `handle` as its thumbnail. The null options mean
        // libheif's defaults, so the recipe's orientation and colour description are not passed on
        // to it.
        check(heif_context_encode_thumbnail(context.get(), flat.get(), handle, encoder.get(), nullptr,
                                            recipe.thumbnailBox, &thumbnail),
              "encode thumbnail");
        heif_image_handle_release(thumbnail);
    }
    // Adds metadata only: neither the coded pixels nor the file's own transformations change with
    // it.
    if (recipe.exifOrientation != 0) {
        const Bytes exif = exifWithOrientation(recipe.exifOrientation);
        check(
            heif_context_add_exif_metadata(context.get(), handle, exif.data(), static_cast<int>(exif.size())),
            "exif");
    }
    heif_image_handle_release(handle);

    Bytes bytes;
    // libheif takes a plain C callback, so the lambda captures nothing and finds its destination
    // through `userdata`, the last argument of heif_context_write. It appends, so the result would
    // be right even if the file came in several pieces.
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* userdata) {
                           auto* out = static_cast<Bytes*>(userdata);
                           const auto* p = static_cast<const std::uint8_t*>(data);
                           out->insert(out->end(), p, p + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                       }};
    check(heif_context_write(context.get(), &writer, &bytes), "write");
    return bytes;
}

// Replaces a file already there, so the rows of a table can share one name. The stream is closed
// on return, with its data written out, and the path is handed back for use in the same
// expression.
std::filesystem::path writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A plain search of the bytes, with no parsing of boxes. The text ends at its first zero byte,
// which is enough for the four-letter box types it is given.
bool contains(const Bytes& bytes, const char* text) {
    const std::size_t n = std::strlen(text);
    return std::search(bytes.begin(), bytes.end(), text, text + n) != bytes.end();
}

// The position of the first match, or bytes.size() when there is none. For a box type this is the
// type field; the box's 32-bit size stands in the four bytes before it.
std::size_t find(const Bytes& bytes, const char* text) {
    const std::size_t n = std::strlen(text);
    return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), text, text + n) - bytes.begin());
}

// Box sizes and picture extents are stored high byte first in these files: 0x7FFFFFF0 becomes 7F
// FF FF F0. Four bytes must exist from `at` on, as nothing is checked or grown here.
void putBe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 24);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// Which stored quadrant each upright quadrant shows under an EXIF-numbered
// orientation (top left, top right, bottom left, bottom right).
std::array<int, 4> uprightQuadrants(int orientation) {
    // r and c are the row and column in the upright picture, sr and sc those in the stored one.
    // For orientation 6, a quarter turn clockwise, the top left shows stored row 1, column 0,
    // which is quadrant 2; the whole result is {2, 0, 3, 1}.
    std::array<int, 4> out{};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            int sr = r, sc = c;
            switch (orientation) {
            case 2:
                sc = 1 - c;
                break;
            case 3:
                sr = 1 - r;
                sc = 1 - c;
                break;
            case 4:
                sr = 1 - r;
                break;
            // From 5 to 8 the stored row is taken from the upright column and the other way round;
            // these are also the orientations that swap width and height.
            case 5:
                sr = c;
                sc = r;
                break;
            case 6:
                sr = 1 - c;
                sc = r;
                break;
            case 7:
                sr = 1 - c;
                sc = 1 - r;
                break;
            case 8:
                sr = c;
                sc = 1 - r;
                break;
            // Orientation 1 and values outside 2 to 8 leave the quadrants where they are.
            default:
                break;
            }
            out[static_cast<std::size_t>(r * 2 + c)] = sr * 2 + sc;
        }
    }
    return out;
}

// The picture as libheif converts it to 8-bit RGBA itself, for comparison.
Bytes decodeWithLibheif(const Bytes& file, int& width, int& height) {
    Context context(heif_context_alloc());
    // The context reads straight from `file`, which has to stay unchanged while the context
    // exists; the context is local, so that ends with this function.
    check(heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr),
          "read");
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &handle), "handle");
    std::unique_ptr<heif_decoding_options, Freer<heif_decoding_options, heif_decoding_options_free>> options(
        heif_decoding_options_alloc());
    // Brings 10-bit and 12-bit pictures down to 8 bits, so the result compares byte for byte with
    // the rows of readAll.
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    // The error is kept and checked only after the handle has been released, because check()
    // throws and would skip the release.
    const heif_error error =
        heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    heif_image_handle_release(handle);
    check(error, "decode");
    Image image(raw);
    // The size is taken from the decoded image, after libheif has applied the file's
    // transformations: 64 x 48 with a quarter turn gives 48 x 64 here.
    width = heif_image_get_width(image.get(), heif_channel_interleaved);
    height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    Bytes pixels;
    for (int y = 0; y < height; ++y) {
        // Copies only the pixels of a row and drops the padding up to the stride, so the result is
        // packed like readAll's and both can be indexed alike.
        pixels.insert(pixels.end(), plane + static_cast<std::ptrdiff_t>(y) * stride,
                      plane + static_cast<std::ptrdiff_t>(y) * stride + width * 4);
    }
    return pixels;
}

// The whole picture through the row path at its own size, 4 bytes a pixel.
Bytes readAll(const std::filesystem::path& path, const imaging::PictureHeader& header,
              imaging::Alpha alpha = imaging::Alpha::Keep) {
    // Keeping alpha gives RGBA; otherwise it is composed away and three bytes a pixel remain. The
    // buffer and the stride passed to read() both depend on this.
    const int channels = alpha == imaging::Alpha::Keep ? 4 : 3;
    auto rows = imaging::openRows(path, header, header.width, header.height, alpha);
    // The widening to size_t comes first, so the product is not computed in the header's 32 bits.
    Bytes pixels(std::size_t{header.width} * header.height * static_cast<std::size_t>(channels));
    rows->read(header.height, pixels.data(), std::size_t{header.width} * static_cast<std::size_t>(channels));
    return pixels;
}

// Compares red, green and blue only, so it serves both 3-byte and 4-byte pixels; alpha is checked
// separately where it matters. The tolerance applies to each channel by itself, not to their sum.
bool near(const std::uint8_t* pixel, const Rgb& expected, int tolerance) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(pixel[c] - expected[static_cast<std::size_t>(c)]) > tolerance) {
            return false;
        }
    }
    return true;
}

QString describe(const std::uint8_t* pixel, const Rgb& expected) {
    return QStringLiteral("got %1,%2,%3 expected %4,%5,%6")
        .arg(pixel[0])
        .arg(pixel[1])
        .arg(pixel[2])
        .arg(expected[0])
        .arg(expected[1])
        .arg(expected[2]);
}

} // namespace

// Lets a recipe be stored in a test table column and fetched back. The macro has to stand at
// global scope, outside the unnamed namespace that holds the type.
Q_DECLARE_METATYPE(HeifRecipe)

class TestHeif : public QObject {
    Q_OBJECT

private:
    // The files the tests write go here, and the directory is removed together with the test
    // object.
    QTemporaryDir m_dir;

    std::filesystem::path pathOf(const char* name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

private Q_SLOTS:
    // A failure in initTestCase makes QtTest skip the tests that follow, so they never try to
    // write into a directory that does not exist.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // `r` is copied into a row when it is added, so it can be changed for the next one. What is
    // set stays set until `r` is assigned afresh, which matters when rows are moved or inserted.
    void readsEachKind_data() {
        QTest::addColumn<HeifRecipe>("recipe");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("shownAs");    // the orientation the quadrants must show
        QTest::addColumn<QByteArray>("box"); // a box the file must hold for the row to test it
        const int heif = static_cast<int>(imaging::Format::Heif);
        const int avif = static_cast<int>(imaging::Format::Avif);
        HeifRecipe r;
        QTest::newRow("HEIC 8-bit") << r << heif << 64 << 48 << 1 << QByteArray("hvcC");
        r.bits = 10;
        QTest::newRow("HEIC 10-bit") << r << heif << 64 << 48 << 1 << QByteArray("hvcC");
        r.bits = 12;
        QTest::newRow("HEIC 12-bit") << r << heif << 64 << 48 << 1 << QByteArray("hvcC");
        r = HeifRecipe{};
        r.alpha = true;
        QTest::newRow("HEIC with alpha") << r << heif << 64 << 48 << 1 << QByteArray("auxC");
        r = HeifRecipe{};
        // An odd size needs padding in the coded picture. The expected 63 x 47 holds only if the
        // reader cuts that padding off again, whichever of the two ways the file describes it.
        r.width = 63;
        r.height = 47;
        QTest::newRow("odd size, grid around it") << r << heif << 63 << 47 << 1 << QByteArray("grid");
        r.gridCrop = false;
        QTest::newRow("odd size, clean aperture") << r << heif << 63 << 47 << 1 << QByteArray("clap");
        for (const int o : {2, 3, 4, 5, 6, 7, 8}) {
            r = HeifRecipe{};
            r.orientation = static_cast<heif_orientation>(o);
            // 5 to 8 lay the picture on its side, so 64 x 48 must be reported as 48 x 64. Of the
            // seven, 2 and 4 are looked up as a mirror and the others by their rotation.
            const bool swaps = o >= 5;
            QTest::newRow(qPrintable(QStringLiteral("transformation %1").arg(o)))
                << r << heif << (swaps ? 48 : 64) << (swaps ? 64 : 48) << o
                << QByteArray(o == 2 || o == 4 ? "imir" : "irot");
        }
        // Both say a quarter turn clockwise. Applying both would give a half turn, with the size
        // back at 64 x 48, so the size and the quadrants would each show the mistake.
        r = HeifRecipe{};
        r.orientation = heif_orientation_rotate_90_cw;
        r.exifOrientation = 6;
        QTest::newRow("irot and EXIF orientation: turned once")
            << r << heif << 48 << 64 << 6 << QByteArray("Exif");
        // The EXIF block asks for a turn that the file itself does not contain; the picture must
        // come out as stored, 64 x 48.
        r = HeifRecipe{};
        r.exifOrientation = 8;
        QTest::newRow("EXIF orientation alone is not applied")
            << r << heif << 64 << 48 << 1 << QByteArray("Exif");
        r = HeifRecipe{};
        // The codec stays AV1 for the remaining rows, since `r` is not assigned afresh after this.
        r.codec = heif_compression_AV1;
        QTest::newRow("AVIF") << r << avif << 64 << 48 << 1 << QByteArray("av1C");
        r.alpha = true;
        QTest::newRow("AVIF with alpha") << r << avif << 64 << 48 << 1 << QByteArray("auxC");
        // (Debian's libheif 1.15 with aom 3.6 cannot encode AV1 deeper than
        // 8 bits: aom stops on an assertion of its own.)
        r.alpha = false;
        // This value is number 8 in EXIF's numbering, hence the 8 expected below.
        r.orientation = heif_orientation_rotate_270_cw;
        QTest::newRow("AVIF turned") << r << avif << 48 << 64 << 8 << QByteArray("irot");
    }

    void readsEachKind() {
        QFETCH(HeifRecipe, recipe);
        QFETCH(int, format);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, shownAs);
        QFETCH(QByteArray, box);
        const Bytes bytes = encodeHeif(recipe);
        // Which boxes appear is up to libheif's encoder. Without this check, a row whose box was
        // not written would pass without testing its subject.
        QVERIFY2(contains(bytes, box.constData()), "the fixture lacks the box it is meant to test");
        // A name that says otherwise: the content decides.
        const auto path = writeFile(pathOf("picture.jpg"), bytes);
        const imaging::PictureHeader header = imaging::checkPicture(path);
        QCOMPARE(static_cast<int>(header.format), format);
        QCOMPARE(header.width, static_cast<std::uint32_t>(width));
        QCOMPARE(header.height, static_cast<std::uint32_t>(height));
        // The transformations are already in the reported size and the rows, so the header must
        // leave nothing for a caller to turn.
        QCOMPARE(header.orientation, 1);

        const Bytes pixels = readAll(path, header);
        const std::array<int, 4> shown = uprightQuadrants(shownAs);
        for (int q = 0; q < 4; ++q) {
            // The middle of each shown quadrant, worked out from the upright size: 64 columns give
            // x = 16 and 48, 63 give 15 and 47.
            const std::uint32_t x = (q % 2 == 0 ? header.width / 4 : header.width * 3 / 4);
            const std::uint32_t y = (q < 2 ? header.height / 4 : header.height * 3 / 4);
            const std::uint8_t* pixel = pixels.data() + (std::size_t{y} * header.width + x) * 4;
            // From the place on screen to the quadrant stored there. The transparency below goes
            // by the stored index too, so it must turn with the picture: odd indices are the
            // stored right half.
            const int stored = shown[static_cast<std::size_t>(q)];
            const Rgb& expected = kQuadrants[static_cast<std::size_t>(stored)];
            QVERIFY2(near(pixel, expected, 10),
                     qPrintable(QStringLiteral("quadrant %1: ").arg(q) + describe(pixel, expected)));
            // Transparent where the stored picture's right half was.
            const int alpha = recipe.alpha && stored % 2 == 1 ? 0 : 255;
            // Opaque recipes are checked as well: their alpha must read as 255.
            QVERIFY2(std::abs(pixel[3] - alpha) <= 2, qPrintable(QStringLiteral("alpha %1").arg(pixel[3])));
        }

        // Every pixel as libheif's own conversion gives it (the reader keeps
        // Y'CbCr pictures as coded and converts their rows itself).
        int referenceWidth = 0, referenceHeight = 0;
        const Bytes reference = decodeWithLibheif(bytes, referenceWidth, referenceHeight);
        // The sizes are compared before the pixels: once they agree, both buffers have width *
        // height * 4 bytes and one index serves for both.
        QCOMPARE(referenceWidth, width);
        QCOMPARE(referenceHeight, height);
        int worst = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            worst = std::max(worst, std::abs(pixels[i] - reference[i]));
        }
        // The tolerance is small because both sides decode the same coded data. Loss from encoding
        // is in both and cancels out, leaving only the rounding of two conversions.
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("off by %1 against libheif").arg(worst)));
    }

    // libheif's own example pictures (a HEIC grid of tiles, an AVIF, pictures
    // with alpha and thumbnails), when the conformance pictures are there:
    // every pixel as libheif's own conversion gives it.
    void readsLibheifExamples_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"example.heic", "example.avif", "colors-no-alpha.heic", "colors-with-alpha.heic",
              "colors-no-alpha-thumbnail.heic", "colors-with-alpha-thumbnail.heic"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    void readsLibheifExamples() {
        QFETCH(QString, name);
        const std::filesystem::path path =
            std::filesystem::path(QUILTORA_CORPUS_DIR) / "heif-libheif" / name.toStdString();
        // Missing pictures are reported as a skipped test, not as a failure, so the suite also
        // runs without them.
        if (!std::filesystem::exists(path)) {
            QSKIP("libheif's examples are not there");
        }
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function instead of reading the file.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const imaging::PictureHeader header = imaging::checkPicture(path);
        int width = 0, height = 0;
        const Bytes reference = decodeWithLibheif(bytes, width, height);
        QCOMPARE(header.width, static_cast<std::uint32_t>(width));
        QCOMPARE(header.height, static_cast<std::uint32_t>(height));
        const Bytes pixels = readAll(path, header);
        int worst = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            worst = std::max(worst, std::abs(pixels[i] - reference[i]));
        }
        // Alpha counts towards the largest difference here too, as both buffers hold RGBA.
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("off by %1 against libheif").arg(worst)));
    }

    void alphaComposedOverWhite() {
        HeifRecipe r;
        r.alpha = true;
        const auto path = writeFile(pathOf("alpha.heic"), encodeHeif(r));
        const imaging::PictureHeader header = imaging::readHeader(path);
        const Bytes pixels = readAll(path, header, imaging::Alpha::OverWhite);
        // The point (48, 12) lies in the transparent half, where the stored colour is green. White
        // there shows that alpha was applied and not just dropped; the point (16, 12) shows that
        // opaque pixels keep their colour.
        const std::uint8_t* right = pixels.data() + (std::size_t{12} * header.width + 48) * 3;
        QVERIFY2(near(right, {255, 255, 255}, 3), qPrintable(describe(right, {255, 255, 255})));
        const std::uint8_t* left = pixels.data() + (std::size_t{12} * header.width + 16) * 3;
        QVERIFY2(near(left, kQuadrants[0], 10), qPrintable(describe(left, kQuadrants[0])));
    }

    void convertsColourToSrgb_data() {
        QTest::addColumn<int>("colour");
        QTest::addColumn<QByteArray>("box");
        QTest::addColumn<int>("space"); // 0 sRGB, 1 P3, 2 BT.2020
        QTest::newRow("ICC profile, Display P3")
            << static_cast<int>(Colour::IccP3) << QByteArray("prof") << 1;
        QTest::newRow("nclx Display P3") << static_cast<int>(Colour::NclxP3) << QByteArray("nclx") << 1;
        QTest::newRow("nclx BT.2020") << static_cast<int>(Colour::NclxBt2020) << QByteArray("nclx") << 2;
        // BT.709 has sRGB's primaries and the recipe uses sRGB's curve, so the stored colours must
        // come through unconverted.
        QTest::newRow("nclx BT.709 is sRGB")
            << static_cast<int>(Colour::NclxBt709) << QByteArray("nclx") << 0;
    }

    void convertsColourToSrgb() {
        QFETCH(int, colour);
        QFETCH(QByteArray, box);
        QFETCH(int, space);
        HeifRecipe r;
        r.colour = static_cast<Colour>(colour);
        const Bytes bytes = encodeHeif(r);
        QVERIFY(contains(bytes, box.constData()));
        const auto path = writeFile(pathOf("colour.heic"), bytes);
        const imaging::PictureHeader header = imaging::readHeader(path);
        const Bytes pixels = readAll(path, header);
        // Null stands for sRGB: the stored colours are then the expected ones and no transform is
        // made.
        cmsHPROFILE profile = space == 1 ? makeP3Profile() : space == 2 ? makeBt2020Profile() : nullptr;
        for (int q = 0; q < 4; ++q) {
            // Fixed middles of the four quadrants, valid because this recipe keeps the default 64
            // x 48.
            const std::uint32_t x = (q % 2 == 0 ? 16 : 48);
            const std::uint32_t y = (q < 2 ? 12 : 36);
            const std::uint8_t* pixel = pixels.data() + (std::size_t{y} * header.width + x) * 4;
            const Rgb& stored = kQuadrants[static_cast<std::size_t>(q)];
            // The expectation comes from lcms2 applied to one colour directly, with a profile
            // built here, independently of what the reader made of the file's description.
            const Rgb expected = profile != nullptr ? toSrgb(profile, stored) : stored;
            QVERIFY2(near(pixel, expected, 12), qPrintable(describe(pixel, expected)));
        }
        if (profile != nullptr) {
            // The conversion must matter for the test to mean anything.
            const Rgb green = toSrgb(profile, kQuadrants[1]);
            // With Display P3 the green's red channel goes from 30 to 0, a change of 30, well
            // outside the tolerance of 12 used above. A reader that skipped the conversion would
            // therefore fail.
            QVERIFY(std::abs(green[0] - kQuadrants[1][0]) > 20 ||
                    std::abs(green[1] - kQuadrants[1][1]) > 20 || std::abs(green[2] - kQuadrants[1][2]) > 20);
            cmsCloseProfile(profile);
        }
    }

    // `reason` is a part of the message that must appear; an empty one accepts any wording, but
    // still a PictureError that names the file.
    void refusesBrokenFiles_data() {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cut in half") << QByteArray("half") << QStringLiteral("文件不完整");
        QTest::newRow("cut inside ftyp") << QByteArray("20") << QString();
        QTest::newRow("box size below its header") << QByteArray("tinybox") << QStringLiteral("盒子大小无效");
        QTest::newRow("meta past the end") << QByteArray("hugemeta") << QStringLiteral("超出文件末尾");
        QTest::newRow("no meta box") << QByteArray("nometa") << QStringLiteral("没有“meta”盒子");
        // libheif's side limit is the side of a square of our pixel limit: it
        // refuses before our own check can (which covers the other formats).
        QTest::newRow("over the pixel limit") << QByteArray("ispe") << QStringLiteral("Security limit");
        // 2 M pixels, but a side longer than libheif is allowed to decode.
        QTest::newRow("side over libheif's limit") << QByteArray("wide") << QStringLiteral("Security limit");
        QTest::newRow("MP4 video, not a picture") << QByteArray("mp4") << QStringLiteral("不是");
        QTest::newRow("item data zeroed") << QByteArray("zeroed") << QString();
        QTest::newRow("empty file") << QByteArray("empty") << QStringLiteral("不是");
    }

    void refusesBrokenFiles() {
        QFETCH(QByteArray, damage);
        QFETCH(QString, reason);
        // Each row starts from the same well-formed file and changes one thing, so the refusal can
        // be put down to that change.
        Bytes bytes = encodeHeif(HeifRecipe{});
        if (damage == "half") {
            bytes.resize(bytes.size() / 2);
        } else if (damage == "20") {
            bytes.resize(20);
        } else if (damage == "tinybox") {
            // Steps back from the type to the box's size field. A box needs at least 8 bytes for
            // its size and type, so 5 cannot be valid.
            putBe32(bytes, find(bytes, "meta") - 4, 5);
        } else if (damage == "hugemeta") {
            // Close to 2 GiB, far past the end of this small file, yet still positive when read as
            // a signed 32-bit number.
            putBe32(bytes, find(bytes, "meta") - 4, 0x7FFFFFF0);
        } else if (damage == "nometa") {
            // Changes the type alone and leaves the size right, so the boxes after it can still be
            // found and the one thing wrong is that no "meta" is there.
            bytes[find(bytes, "meta")] = 'x';
        } else if (damage == "ispe" || damage == "wide") {
            // Every spatial extent the file has, past the type and the full box's flags.
            for (std::size_t at = find(bytes, "ispe"); at + 16 <= bytes.size();
                 at =
                     static_cast<std::size_t>(std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                                                          bytes.end(), "ispe", "ispe" + 4) -
                                              bytes.begin())) {
                // From the start of the type there are 4 bytes of type and 4 of version and flags,
                // so the width stands at 8 and the height at 12. The result is 20000 x 20000 for
                // "ispe" and 20000 x 100 for "wide".
                putBe32(bytes, at + 8, 20000);
                putBe32(bytes, at + 12, damage == "wide" ? 100 : 20000);
            }
        } else if (damage == "mp4") {
            // The main brand follows the size and type of the leading ftyp box, at offset 8. The
            // version at offset 12 is left alone.
            std::memcpy(bytes.data() + 8, "mp42", 4);
            // Replaces the compatible brands too, or a HEIF brand among them could still identify
            // the file. bytes[3] is the lowest byte of the box's size and equals the size while
            // that is below 256; a size of 24 gives brands at 16 and 20.
            for (std::size_t at = 16; at + 4 <= bytes[3]; at += 4) {
                std::memcpy(bytes.data() + at, "isom", 4);
            }
        } else if (damage == "zeroed") {
            // Keeps everything up to and including the box's type and clears the rest. The
            // description of the picture before it remains readable, so the damage lies in the
            // coded data.
            const std::size_t mdat = find(bytes, "mdat");
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat) + 4, bytes.end(), 0);
        } else if (damage == "empty") {
            bytes.clear();
        }
        const auto path = writeFile(pathOf("broken picture.heic"), bytes);
        // Reading the rows belongs inside the try as well, since a file may have a good header and
        // fail only when its pixels are decoded. Another exception type is not caught here and
        // fails the test.
        try {
            const imaging::PictureHeader header = imaging::checkPicture(path);
            readAll(path, header);
            QFAIL(qPrintable(
                QStringLiteral("the broken file was read, as %1 x %2").arg(header.width).arg(header.height)));
        } catch (const imaging::PictureError& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.contains(QStringLiteral("broken picture.heic")), qPrintable(text));
            QVERIFY2(reason.isEmpty() || text.contains(reason), qPrintable(text));
        }
    }

    void sniffsBrands_data() {
        QTest::addColumn<QByteArray>("ftyp");
        QTest::addColumn<int>("format"); // -1 for none
        const int heif = static_cast<int>(imaging::Format::Heif);
        const int avif = static_cast<int>(imaging::Format::Avif);
        // The lengths are given because the text contains zero bytes, where a plain C string would
        // end. 16 is the main brand, the version and two compatible brands of four bytes each; 12
        // has one compatible brand and 20 has three.
        QTest::newRow("heic") << QByteArray("heic\0\0\0\0mif1heic", 16) << heif;
        QTest::newRow("heix") << QByteArray("heix\0\0\0\0mif1heix", 16) << heif;
        QTest::newRow("hevc sequence") << QByteArray("hevc\0\0\0\0msf1hevc", 16) << heif;
        // "mif1" names no codec, so here the compatible brand has to decide; the row with "avif"
        // beside it must come out the other way.
        QTest::newRow("mif1 with heic compatible") << QByteArray("mif1\0\0\0\0heic", 12) << heif;
        QTest::newRow("avif") << QByteArray("avif\0\0\0\0mif1miaf", 16) << avif;
        QTest::newRow("avis") << QByteArray("avis\0\0\0\0msf1avif", 16) << avif;
        QTest::newRow("mif1 with avif compatible") << QByteArray("mif1\0\0\0\0avifmiaf", 16) << avif;
        QTest::newRow("mp4 video") << QByteArray("isom\0\0\0\0isomiso2mp41", 20) << -1;
        QTest::newRow("quicktime") << QByteArray("qt  \0\0\0\0qt  ", 12) << -1;
    }

    void sniffsBrands() {
        QFETCH(QByteArray, ftyp);
        QFETCH(int, format);
        Bytes head(8);
        // Builds a whole ftyp box around the brands: the size counts its own 8-byte header, so 16
        // bytes of brands give 24.
        putBe32(head, 0, static_cast<std::uint32_t>(8 + ftyp.size()));
        std::memcpy(head.data() + 4, "ftyp", 4);
        head.insert(head.end(), ftyp.begin(), ftyp.end());
        const std::optional<imaging::Format> found = imaging::heifFormatOf(head);
        // The optional is flattened to the table's convention, where -1 means that no HEIF or AVIF
        // format was recognised.
        QCOMPARE(found ? static_cast<int>(*found) : -1, format);
    }

    // libheif and its HEVC and AV1 libraries are loaded by the program only
    // when a picture is a HEIF: a merge of PNGs never maps them.
    void libheifLoadedOnlyForHeif() {
#ifndef QUILTORA_HEIF_LOADED
        QSKIP("libheif is linked into this build");
#else
        const std::filesystem::path root = m_dir.path().toStdString();
        const auto a = testing::writePicture(root / "a.png", {testing::Kind::Png, 32, 24, testing::kRed});
        const auto b = testing::writePicture(root / "b.png", {testing::Kind::Png, 32, 24, testing::kBlue});
        // The HEIC carries a .jpg name, so the library has to be loaded because of the content and
        // not the extension.
        const auto phone = writeFile(root / "phone.jpg", encodeHeif(HeifRecipe{}));
        testing::ProcessOptions options = testing::batchOptions(root / "config");
        // The dynamic loader names every library it maps on standard error.
        options.environment["LD_DEBUG"] = "files";
        // Both runs differ only in the second picture, so a libheif that shows up in one and not
        // in the other comes from that picture.
        const auto run = [&](const std::filesystem::path& second) {
            return testing::runProcess(QUILTORA_EXE,
                                       {"-o", (root / "out.jpg").string(), "--", a.string(), second.string()},
                                       options);
        };
        const testing::ProcessResult pngs = run(b);
        QCOMPARE(pngs.exitCode, 0);
        QVERIFY2(pngs.err.find("file=libheif") == std::string::npos, "libheif was loaded for two PNGs");
        QVERIFY(pngs.err.find("file=libQt6Core") != std::string::npos); // the loader did report
        const testing::ProcessResult withHeif = run(phone);
        QCOMPARE(withHeif.exitCode, 0);
        QVERIFY2(withHeif.err.find("file=libheif.so.1") != std::string::npos,
                 "libheif was not loaded for a HEIC");
#endif
    }

    // Reduced to a small size through the same row path, as the merge asks.
    void resamplesToTheSizeAskedFor() {
        HeifRecipe r;
        r.width = 640;
        r.height = 480;
        r.orientation = heif_orientation_rotate_90_cw;
        const auto path = writeFile(pathOf("large.heic"), encodeHeif(r));
        const imaging::PictureHeader header = imaging::readHeader(path);
        // The header gives the upright size: 640 x 480 stored, turned a quarter clockwise, is 480
        // x 640. The size asked for below is a tenth of that and must be given in the same upright
        // terms.
        QCOMPARE(header.width, 480u);
        QCOMPARE(header.height, 640u);
        auto rows = imaging::openRows(path, header, 48, 64, imaging::Alpha::OverWhite);
        Bytes pixels(48 * 64 * 3);
        rows->read(64, pixels.data(), 48 * 3);
        const std::array<int, 4> shown = uprightQuadrants(6);
        // Column 12, row 16 is the middle of the top left quarter of 48 x 64. Under orientation 6
        // it shows stored quadrant 2, the blue one, so the test covers turning and reducing
        // together.
        const std::uint8_t* topLeft = pixels.data() + (std::size_t{16} * 48 + 12) * 3;
        QVERIFY2(near(topLeft, kQuadrants[static_cast<std::size_t>(shown[0])], 10),
                 qPrintable(describe(topLeft, kQuadrants[static_cast<std::size_t>(shown[0])])));
    }

    // A tile may show the file's embedded thumbnail instead of the decoded
    // picture, only when the thumbnail is at least the tile's size and shows
    // the picture's proportions; a merge never does.
    void tileTakesTheEmbeddedThumbnail_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("box");
        QTest::addColumn<int>("thumbnailWidth");
        QTest::addColumn<int>("thumbnailHeight");
        QTest::addColumn<int>("rendition");
        QTest::addColumn<bool>("thumbnailShown");
        const int tile = static_cast<int>(imaging::Rendition::TileThumbnail);
        const int picture = static_cast<int>(imaging::Rendition::Picture);
        QTest::newRow("large enough") << 640 << 480 << 160 << 0 << 0 << tile << true;
        // 320 x 213.5 coded as an even height.
        QTest::newRow("rounded to an even height") << 1280 << 854 << 320 << 0 << 0 << tile << true;
        // The tile is 110 x 110. A box of 160 gives 160 x 120, large enough on both sides, while
        // 80 gives 80 x 60 and is too small. The 1280 x 854 row needs some tolerance in
        // proportions, as its rounded thumbnail does not have exactly the picture's ratio.
        QTest::newRow("smaller than the tile") << 640 << 480 << 80 << 0 << 0 << tile << false;
        // A 320 x 320 source in a box of 160 gives 160 x 160: large enough, but square beside a
        // 4:3 picture, so it must be refused for its shape alone.
        QTest::newRow("other proportions") << 640 << 480 << 160 << 320 << 320 << tile << false;
        QTest::newRow("no thumbnail") << 640 << 480 << 0 << 0 << 0 << tile << false;
        // The same file as the first row; only the rendition asked for differs.
        QTest::newRow("a merge's rows") << 640 << 480 << 160 << 0 << 0 << picture << false;
    }
    void tileTakesTheEmbeddedThumbnail() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, box);
        QFETCH(int, thumbnailWidth);
        QFETCH(int, thumbnailHeight);
        QFETCH(int, rendition);
        QFETCH(bool, thumbnailShown);
        HeifRecipe r;
        r.width = width;
        r.height = height;
        r.thumbnailBox = box;
        r.thumbnailWidth = thumbnailWidth;
        r.thumbnailHeight = thumbnailHeight;
        const auto path = writeFile(pathOf("thumbnail.heic"), encodeHeif(r));
        const imaging::PictureHeader header = imaging::readHeader(path);
        // The header must describe the main picture even when a thumbnail is embedded.
        QCOMPARE(header.width, static_cast<std::uint32_t>(width));
        QCOMPARE(header.height, static_cast<std::uint32_t>(height));
        constexpr std::uint32_t side = 110;
        auto rows = imaging::openRows(path, header, side, side, imaging::Alpha::OverWhite,
                                      static_cast<imaging::Rendition>(rendition));
        Bytes pixels(std::size_t{side} * side * 3);
        rows->read(side, pixels.data(), side * 3);
        // Column and row 20 of 110 lie well inside the top left quadrant, which reaches to 55, so
        // the result is either the thumbnail's green or the picture's red.
        const std::uint8_t* topLeft = pixels.data() + (std::size_t{20} * side + 20) * 3;
        const Rgb& expected = thumbnailShown ? kThumbnailColour : kQuadrants[0];
        QVERIFY2(near(topLeft, expected, 12), qPrintable(describe(topLeft, expected)));
    }

    // A HEIF is decoded whole and kept at the size asked for, not at its
    // own: the rows it gives are exactly those of its full-size rows
    // streamed through the resampler, and its alpha stays where it was.
    void reducedRowsAreTheResampledPicture_data() {
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("opaque, halved") << false << 80 << 60;
        // The width stays at 160 while the height goes from 120 to 97, so the two directions have
        // to be handled independently.
        QTest::newRow("opaque, one side only") << false << 160 << 97;
        QTest::newRow("alpha kept, reduced") << true << 50 << 37;
    }
    void reducedRowsAreTheResampledPicture() {
        QFETCH(bool, alpha);
        QFETCH(int, width);
        QFETCH(int, height);
        HeifRecipe r;
        r.width = 160;
        r.height = 120;
        r.alpha = alpha;
        const auto path = writeFile(pathOf(alpha ? "reduce-alpha.heic" : "reduce.heic"), encodeHeif(r));
        const imaging::PictureHeader header = imaging::readHeader(path);
        const imaging::Alpha mode = alpha ? imaging::Alpha::Keep : imaging::Alpha::OverWhite;
        const int channels = alpha ? 4 : 3;
        const std::size_t stride = static_cast<std::size_t>(width * channels);
        Bytes reduced(stride * static_cast<std::size_t>(height));
        auto rows = imaging::openRows(path, header, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height), mode);
        // In two reads, as a merge asks for strips.
        const auto first = static_cast<std::uint32_t>(height / 3);
        // The second read goes on where the first stopped, so it writes `first` rows further down.
        // For a height of 60 that is 20 rows and then 40; for 97 it is 32 and 65.
        rows->read(first, reduced.data(), stride);
        rows->read(static_cast<std::uint32_t>(height) - first, reduced.data() + stride * first, stride);
        if (alpha) {
            // The left half opaque, the right half transparent.
            const std::uint8_t* left = reduced.data() + stride * static_cast<std::size_t>(height / 4) + 4;
            // Third pixel from the right edge, at byte width * 4 - 12 of the row; `left` is the
            // second pixel from the other edge. Both are far from the middle, where reducing mixes
            // opaque and transparent pixels.
            const std::uint8_t* right = reduced.data() + stride * static_cast<std::size_t>(height / 4) +
                                        static_cast<std::size_t>(width - 3) * 4;
            QVERIFY2(left[3] > 245 && right[3] < 10,
                     qPrintable(QStringLiteral("alpha %1 and %2").arg(left[3]).arg(right[3])));
            QVERIFY2(near(left, kQuadrants[0], 12), qPrintable(describe(left, kQuadrants[0])));
            // The comparison below works on three channels composed over white, so rows with alpha
            // end here.
            return;
        }
        const Bytes full = readAll(path, header, imaging::Alpha::OverWhite);
        std::uint32_t next = 0;
        // The resampler asks for source rows through the callback when it needs them. `next` lives
        // outside the callback and counts the rows handed over, so they arrive in order and
        // without repeats, however many are asked for at a time.
        imaging::StreamResampler resampler(
            header.width, header.height, static_cast<std::uint32_t>(width),
            static_cast<std::uint32_t>(height), 3, [&](std::uint32_t count, std::uint8_t* const* out) {
                for (std::uint32_t k = 0; k < count; ++k, ++next) {
                    std::memcpy(out[k], full.data() + std::size_t{next} * header.width * 3,
                                std::size_t{header.width} * 3);
                }
            });
        Bytes expected(reduced.size());
        // Each call gives the next output row from the top, so the rows have to be taken in order.
        for (int y = 0; y < height; ++y) {
            resampler.nextRow(expected.data() + stride * static_cast<std::size_t>(y));
        }
        // Exact equality is possible because both sides start from the same decoded file: coding
        // loss is in both, and any difference would come from the reduction or from splitting the
        // read.
        QVERIFY(reduced == expected);
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestHeif)
#include "test_heif.moc"
