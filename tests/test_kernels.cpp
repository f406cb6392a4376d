// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's own pixel kernels: the Lanczos-3 resampler and the area
// reducer against plain double-precision references, the matrix path of
// colour profiles against lcms2, the choice of JPEG DCT scale, the row path
// against libvips (orientations, in test_kernels_vips), the scan limit, and
// PNG output decoding back to exactly the rows that went in (read by
// libvips, in test_kernels_vips).
#include "imaging/area_reducer.h"
#include "imaging/icc_transform.h"
#include "imaging/jpeg_codec.h"
#include "imaging/png_writer.h"
#include "imaging/resample.h"
#include "support/fixtures.h"
#include "support/rows.h"
#include "support/test_main.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>

#include <jpeglib.h>
#include <lcms2.h>

using namespace quiltora;
using namespace quiltora::testing;

namespace {

double lanczos3(double x) {
    // The formula below would divide zero by zero here; 1 is its limit.
    if (x == 0) {
        return 1;
    }
    if (std::abs(x) >= 3) {
        return 0;
    }
    // This is sinc(x) * sinc(x / 3) with both fractions merged. It turns negative between 1 and 2,
    // which is why later sums can leave the range 0 to 255.
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One axis of the reference filter: weights of every source position.
std::vector<std::vector<double>> referenceWeights(std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<double>> weights(to, std::vector<double>(from, 0.0));
    const double scale = double(from) / to;
    // When reducing, the kernel is widened by the factor so that it takes in all the source pixels
    // a target pixel stands for: 96 to 32 gives 3, a reach of 9 pixels either side. When enlarging
    // it keeps its own width.
    const double stretch = std::max(scale, 1.0);
    for (std::uint32_t i = 0; i < to; ++i) {
        // Pixel centres lie at half positions. For 96 to 32, target 0 is centred at 0.5 * 3 = 1.5,
        // exactly the centre of source pixel 1, which then gets the largest weight.
        const double centre = (i + 0.5) * scale;
        double total = 0;
        for (std::uint32_t x = 0; x < from; ++x) {
            // An unchanged axis gets exact ones and zeros. The sines of whole multiples of pi are
            // not exactly zero in doubles, so the formula would leave tiny traces of the
            // neighbours.
            weights[i][x] = from == to ? (x == i ? 1.0 : 0.0) : lanczos3((x + 0.5 - centre) / stretch);
            total += weights[i][x];
        }
        // Near an edge part of the kernel falls outside the source. Dividing by what is left makes
        // the weights add up to 1; without it the borders would come out with the wrong
        // brightness.
        for (double& w : weights[i]) {
            w /= total;
        }
    }
    return weights;
}

// Separable resampling in doubles; like the engine (and Pillow, and
// libvips for 8-bit pictures) it keeps the horizontal pass in 8 bits.
std::vector<std::uint8_t> referenceResample(const std::vector<std::uint8_t>& source, std::uint32_t sw,
                                            std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                            int channels) {
    const auto wx = referenceWeights(sw, tw);
    const auto wy = referenceWeights(sh, th);
    // The result of the horizontal pass: already at the target width, still at the source height.
    std::vector<double> across(static_cast<std::size_t>(tw) * sh * channels);
    for (std::uint32_t y = 0; y < sh; ++y) {
        for (std::uint32_t i = 0; i < tw; ++i) {
            for (int c = 0; c < channels; ++c) {
                double sum = 0;
                for (std::uint32_t x = 0; x < sw; ++x) {
                    sum += wx[i][x] * source[(static_cast<std::size_t>(y) * sw + x) * channels + c];
                }
                // Rounding and clamping between the passes is part of what is compared. Keeping
                // fractions here would give a more exact result, but one that differs from an
                // engine that stores bytes at this point.
                across[(static_cast<std::size_t>(y) * tw + i) * channels + c] =
                    std::clamp(static_cast<double>(std::lround(sum)), 0.0, 255.0);
            }
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * channels);
    for (std::uint32_t j = 0; j < th; ++j) {
        // Channels no longer matter in the vertical pass: each of the tw * channels bytes in a row
        // is a column of its own.
        for (std::size_t k = 0; k < static_cast<std::size_t>(tw) * channels; ++k) {
            double sum = 0;
            for (std::uint32_t y = 0; y < sh; ++y) {
                sum += wy[j][y] * across[static_cast<std::size_t>(y) * tw * channels + k];
            }
            out[static_cast<std::size_t>(j) * tw * channels + k] =
                static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
    return out;
}

std::vector<std::uint8_t> streamResample(const std::vector<std::uint8_t>& source, std::uint32_t sw,
                                         std::uint32_t sh, std::uint32_t tw, std::uint32_t th, int channels) {
    // The resampler asks for source rows through the callback when it needs them, so the rows are
    // handed out strictly in order, and `pulled` carries the position from one call to the next.
    const std::size_t sourceRow = static_cast<std::size_t>(sw) * channels;
    std::uint32_t pulled = 0;
    imaging::StreamResampler resampler(
        sw, sh, tw, th, channels, [&](std::uint32_t count, std::uint8_t* const* rows) {
            for (std::uint32_t k = 0; k < count; ++k, ++pulled) {
                // A request beyond the last row is recorded as a failure and leaves the lambda
                // before the copy, so the source is not read past its end. It does not leave
                // streamResample itself.
                QVERIFY(pulled < sh);
                std::memcpy(rows[k], source.data() + sourceRow * pulled, sourceRow);
            }
        });
    const std::size_t targetRow = static_cast<std::size_t>(tw) * channels;
    std::vector<std::uint8_t> out(targetRow * th);
    for (std::uint32_t y = 0; y < th; ++y) {
        resampler.nextRow(out.data() + targetRow * y);
    }
    return out;
}

// Area averaging in doubles: each target pixel is the mean over the source
// rectangle it covers, source pixels weighted by the part of them inside.
// Four channels are composed over white first.
std::vector<std::uint8_t> referenceReduce(const std::vector<std::uint8_t>& source, std::uint32_t sw,
                                          std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                          int channels) {
    // The length shared by two intervals, or zero if they lie apart. Reducing 3 columns to 2,
    // target 0 covers 0 to 1.5 and so takes 1 of column 0, 0.5 of column 1 and nothing of column
    // 2.
    const auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    const auto value = [&](std::uint32_t x, std::uint32_t y, int c) {
        const std::size_t at = (static_cast<std::size_t>(y) * sw + x) * channels;
        if (channels == 3) {
            return double(source[at + c]);
        }
        // A value of 100 with alpha 51 has a = 0.2 and becomes 20 + 204 = 224; a clear pixel
        // becomes 255 whatever colour it stores.
        const double a = source[at + 3] / 255.0;
        return source[at + c] * a + 255 * (1 - a);
    };
    const double fx = double(sw) / tw, fy = double(sh) / th;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 3);
    for (std::uint32_t j = 0; j < th; ++j) {
        for (std::uint32_t i = 0; i < tw; ++i) {
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::uint32_t y = 0; y < sh; ++y) {
                    const double wy = overlap(y, y + 1, j * fy, (j + 1) * fy);
                    // The test of wy skips whole source rows outside the target's rectangle; they
                    // would add zero anyway, so it only saves time.
                    for (std::uint32_t x = 0; x < sw && wy > 0; ++x) {
                        sum += wy * overlap(x, x + 1, i * fx, (i + 1) * fx) * value(x, y, c);
                    }
                }
                // The weights of one target pixel add up to the area of its rectangle, fx * fy, so
                // this division makes the sum a mean.
                out[(static_cast<std::size_t>(j) * tw + i) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(sum / (fx * fy)), 0L, 255L));
            }
        }
    }
    return out;
}

// The reducer fed in uneven bands from rows with padding between them.
std::vector<std::uint8_t> streamReduce(const std::vector<std::uint8_t>& source, std::uint32_t sw,
                                       std::uint32_t sh, std::uint32_t tw, std::uint32_t th, int channels) {
    // Five extra bytes a row make the stride differ from the row length. They are filled with
    // 0xEE, so a reducer that ignored the stride would mix them into the picture.
    const std::size_t row = static_cast<std::size_t>(sw) * channels, stride = row + 5;
    std::vector<std::uint8_t> padded(stride * sh, 0xEE);
    for (std::uint32_t y = 0; y < sh; ++y) {
        std::memcpy(padded.data() + stride * y, source.data() + row * y, row);
    }
    imaging::AreaReducer reducer(sw, sh, tw, th, channels);
    std::uint32_t y = 0;
    // The band heights run 3, 4, 1, 2 and then again from 3, so bands end in the middle of target
    // rows as well as between them. The last band is cut to the rows that remain.
    for (std::uint32_t band = 3; y < sh; band = band % 4 + 1) {
        const std::uint32_t n = std::min(band, sh - y);
        // Before the last source row there must be no result and no claim of being complete. An
        // empty vector tells the caller that this or a later condition was broken.
        if (reducer.complete() || !reducer.result().isNull()) {
            return {};
        }
        reducer.addRows(n, padded.data() + stride * y, stride);
        y += n;
    }
    const QImage image = reducer.result();
    // The result is three channels for four-channel input too, because alpha has been composed
    // away by then.
    if (!reducer.complete() || image.format() != QImage::Format_RGB888 ||
        image.size() != QSize(int(tw), int(th))) {
        return {};
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 3);
    for (std::uint32_t j = 0; j < th; ++j) {
        // Copied row by row because QImage pads its lines to four bytes: 13 pixels take 39 bytes
        // but a line occupies 40.
        std::memcpy(out.data() + std::size_t{tw} * 3 * j, image.constScanLine(int(j)), std::size_t{tw} * 3);
    }
    return out;
}

// An RGB display profile saved to bytes, as a picture embeds it.
std::vector<std::uint8_t> savedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    // The first call, with no buffer, just reports the size; the second writes the bytes. If the
    // profile is null or this call fails, the result stays empty, and profilesMatchLcms tests for
    // that before using it.
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    // The function takes over the handle and closes it, so callers must not use or close it
    // afterwards.
    cmsCloseProfile(profile);
    return bytes;
}

// A matrix/TRC profile from white point and primaries (xy) and one curve.
std::vector<std::uint8_t> matrixProfile(std::array<double, 8> xy, cmsToneCurve* curve) {
    // The eight numbers are x and y of white, red, green and blue in that order, each with a
    // luminance of 1.
    const cmsCIExyY white{xy[0], xy[1], 1};
    const cmsCIExyYTRIPLE primaries{{xy[2], xy[3], 1}, {xy[4], xy[5], 1}, {xy[6], xy[7], 1}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    auto bytes = savedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    // The curve belongs to this function once passed in, which lets callers build it inside the
    // argument list. It is freed after the profile using it has been saved.
    cmsFreeToneCurve(curve);
    return bytes;
}

// An RGB input profile built on a colour lookup table (RGB -> Lab through
// a grid), which only lcms2 evaluates.
std::vector<std::uint8_t> lookupTableProfile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    // Nine points along each of three inputs with three outputs, 729 nodes in all. The null table
    // leaves them to be filled by the sampling call that follows.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            // A warm cast: lightness from the mean, a and b leaning red and yellow.
            const double mean = (in[0] + in[1] + in[2]) / 3.0 / 65535.0;
            // A neutral input has equal channels, so a is 10 and b is 15 at any lightness. Greys
            // are thus shifted as well, and the profile cannot pass for the identity.
            cmsCIELab lab{mean * 100, 10 + (in[0] - in[2]) / 65535.0 * 40,
                          15 + (in[1] - in[2]) / 65535.0 * 30};
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        nullptr, 0);
    // Stored as "A curves, grid, B curves", identity curves around the grid.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // From here the pipeline owns the grid, as it owns the curve stages; freeing the pipeline
    // after the tag is written releases them together.
    cmsPipelineInsertStage(pipeline, cmsAT_END, grid);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    const cmsCIEXYZ d50 = *cmsD50_XYZ();
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, &d50);
    return savedProfile(profile);
}

// A JPEG with an explicit scan script: every AC coefficient of every
// component in a scan of its own (1 + 63 * components scans).
bool writeManyScanJpeg(const std::filesystem::path& path, int width, int height, int components) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the compressor is created, since creating it may
    // already report an error. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that and the component count have to be
    // set first.
    jpeg_set_defaults(&info);
    std::vector<jpeg_scan_info> scans;
    // Ss and Se stay 0 from the initialisation, which makes this the DC scan. Progressive JPEG
    // lets DC scans share components, while each AC scan must have one component, hence the
    // separate loops.
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        dc.component_index[c] = c;
    }
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) {
        for (int k = 1; k < 64; ++k) {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = k;
            ac.Se = k;
            scans.push_back(ac);
        }
    }
    // libjpeg keeps this pointer and not a copy of the script. It is taken after the last
    // push_back, which could have moved the storage, and the vector has to live until compression
    // is finished.
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    const auto pixels =
        pattern(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), components, 3);
    // libjpeg advances next_scanline as it accepts rows, so it serves both as the loop counter and
    // as the offset into the pixels.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(info.next_scanline) *
                                                                static_cast<std::size_t>(width * components));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The memory destination may replace the buffer as it grows, so pointer and size are final
    // only after jpeg_finish_compress. The buffer comes from malloc and has to go back through
    // free.
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, std::free);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(owned.get()), std::streamsize(size));
    // A failed open or write leaves the stream in a failed state, which the flush carries into the
    // result.
    return bool(out.flush());
}

} // namespace

// The tests compare a fast kernel with a slow, plain calculation of the same thing, and the
// allowed difference is part of what they state: none where values must pass through unchanged,
// one or two levels where the kernel rounds. Wider tolerances would hide real errors in the
// weights.
class TestKernels : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::filesystem::path at(const char* name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

private Q_SLOTS:
    // The fixed-point filter stays within 2 levels of the exact one (one
    // rounding after each pass); unchanged axes pass through exactly.
    void resamplerMatchesReference_data() {
        QTest::addColumn<int>("sw");
        QTest::addColumn<int>("sh");
        QTest::addColumn<int>("tw");
        QTest::addColumn<int>("th");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("tolerance");
        // The single row with tolerance 0: both axes keep their size, so the source bytes have to
        // come back untouched.
        QTest::newRow("unchanged") << 37 << 23 << 37 << 23 << 3 << 0;
        QTest::newRow("slight reduction") << 101 << 77 << 100 << 76 << 3 << 2;
        QTest::newRow("reduction by three") << 96 << 60 << 32 << 20 << 3 << 2;
        QTest::newRow("width only") << 90 << 20 << 61 << 20 << 3 << 2;
        QTest::newRow("width only, slight") << 101 << 20 << 100 << 20 << 3 << 2;
        QTest::newRow("height only, slight") << 20 << 77 << 20 << 76 << 3 << 2;
        QTest::newRow("height only") << 20 << 90 << 20 << 47 << 3 << 2;
        QTest::newRow("four channels") << 64 << 48 << 41 << 31 << 4 << 2;
        QTest::newRow("to a single pixel") << 9 << 7 << 1 << 1 << 3 << 2;
        // The source is smaller than the kernel's full width, so weights are cut off on both sides
        // at once.
        QTest::newRow("narrower than the kernel") << 4 << 3 << 3 << 2 << 3 << 2;
    }
    void resamplerMatchesReference() {
        QFETCH(int, sw);
        QFETCH(int, sh);
        QFETCH(int, tw);
        QFETCH(int, th);
        QFETCH(int, channels);
        QFETCH(int, tolerance);
        const auto source = pattern(sw, sh, channels, 11);
        const auto expected = referenceResample(source, sw, sh, tw, th, channels);
        const auto actual = streamResample(source, sw, sh, tw, th, channels);
        const int difference = maxDifference(actual, expected);
        QVERIFY2(difference <= tolerance, qPrintable(QString("off by %1").arg(difference)));
    }

    // Integer area sums round once, so the reducer is within a level of the
    // exact means, for whole and split source pixels alike.
    void reducerMatchesReference_data() {
        QTest::addColumn<int>("sw");
        QTest::addColumn<int>("sh");
        QTest::addColumn<int>("tw");
        QTest::addColumn<int>("th");
        QTest::addColumn<int>("channels");
        QTest::newRow("unchanged") << 23 << 17 << 23 << 17 << 3;
        QTest::newRow("halved") << 40 << 30 << 20 << 15 << 3;
        QTest::newRow("three into two") << 63 << 45 << 42 << 30 << 3;
        QTest::newRow("uneven factors") << 101 << 77 << 13 << 29 << 3;
        QTest::newRow("slight") << 50 << 40 << 49 << 39 << 3;
        QTest::newRow("width only") << 90 << 20 << 7 << 20 << 3;
        QTest::newRow("height only") << 20 << 90 << 20 << 11 << 3;
        QTest::newRow("to a single pixel") << 37 << 29 << 1 << 1 << 3;
        QTest::newRow("one row source") << 80 << 1 << 9 << 1 << 3;
        QTest::newRow("over white") << 64 << 48 << 21 << 17 << 4;
    }
    void reducerMatchesReference() {
        QFETCH(int, sw);
        QFETCH(int, sh);
        QFETCH(int, tw);
        QFETCH(int, th);
        QFETCH(int, channels);
        auto source = pattern(sw, sh, channels, 5);
        if (channels == 4) { // every alpha from clear to opaque
            for (std::size_t i = 3; i < std::size_t(sw) * sh * 4; i += 4) {
                source[i] = static_cast<std::uint8_t>(i * 7 % 256);
            }
        }
        const auto expected = referenceReduce(source, sw, sh, tw, th, channels);
        const auto actual = streamReduce(source, sw, sh, tw, th, channels);
        const int difference = maxDifference(actual, expected);
        QVERIFY2(difference <= 1, qPrintable(QString("off by %1").arg(difference)));
    }

    // Split pixels count by their share: three columns of 0, 90 and 180 into
    // two give (2 x 0 + 90) / 3 and (90 + 2 x 180) / 3.
    void reducerSplitsPixels() {
        const std::uint8_t row[] = {0, 0, 0, 90, 90, 90, 180, 180, 180};
        imaging::AreaReducer reducer(3, 1, 2, 1, 3);
        reducer.addRows(1, row, sizeof row);
        const QImage image = reducer.result();
        QCOMPARE(image.size(), QSize(2, 1));
        QCOMPARE(int(image.constScanLine(0)[0]), 30);
        QCOMPARE(int(image.constScanLine(0)[3]), 150);
    }

    // Enlarging, empty sizes and sums that would overflow are not its work.
    void reducerFits_data() {
        QTest::addColumn<uint>("sw");
        QTest::addColumn<uint>("sh");
        QTest::addColumn<uint>("tw");
        QTest::addColumn<uint>("th");
        QTest::addColumn<bool>("fits");
        QTest::newRow("reduction") << 4000u << 3000u << 110u << 110u << true;
        QTest::newRow("same size") << 110u << 110u << 110u << 110u << true;
        QTest::newRow("wider target") << 100u << 300u << 110u << 110u << false;
        QTest::newRow("taller target") << 300u << 100u << 110u << 110u << false;
        QTest::newRow("empty target") << 300u << 300u << 0u << 110u << false;
        // Comparing sizes alone would accept this row, since 0 is not larger than 0; emptiness has
        // to be tested separately.
        QTest::newRow("empty source") << 0u << 0u << 0u << 0u << false;
        // 255 * 16843009 is 4294967295, the largest 32-bit unsigned value. One more row of white
        // pixels, as in the next case, takes the sum beyond it.
        QTest::newRow("tallest that fits") << 1u << 16843009u << 1u << 1u << true;
        QTest::newRow("column sums overflow") << 1u << 16843010u << 1u << 1u << false;
    }
    void reducerFits() {
        QFETCH(uint, sw);
        QFETCH(uint, sh);
        QFETCH(uint, tw);
        QFETCH(uint, th);
        QFETCH(bool, fits);
        QCOMPARE(imaging::AreaReducer::fits(sw, sh, tw, th), fits);
    }

    // Matrix/TRC profiles take the own path and stay within its tolerance of
    // lcms2 on the whole colour cube (every fifth level and both ends);
    // a lookup-table profile is left to lcms2 and matches it exactly.
    void profilesMatchLcms_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<bool>("matrixPath");
        const auto bytes = [](const std::vector<std::uint8_t>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
        };
        const std::array<double, 8> adobe{0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
        const std::array<double, 8> p3{0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
        const std::array<double, 8> prophoto{0.3457, 0.3585, 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
        // The parameters of lcms2's curve type 4 are the exponent, scale and offset of the power
        // part, the slope of the linear part near black, and the input level where the two meet.
        const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        // An S-shaped curve, x * x * (3 - 2x), rising from 0 to 65535. No single exponent
        // describes it, so the table itself has to be read correctly.
        std::vector<cmsUInt16Number> sCurve(1024);
        for (std::size_t i = 0; i < sCurve.size(); ++i) {
            const double x = double(i) / (sCurve.size() - 1);
            sCurve[i] = cmsUInt16Number(std::lround(65535 * x * x * (3 - 2 * x)));
        }
        QTest::newRow("Adobe RGB, gamma 2.2")
            << bytes(matrixProfile(adobe, cmsBuildGamma(nullptr, 563.0 / 256))) << true;
        QTest::newRow("Display P3, sRGB curve")
            << bytes(matrixProfile(p3, cmsBuildParametricToneCurve(nullptr, 4, srgbCurve))) << true;
        QTest::newRow("ProPhoto, gamma 1.8")
            << bytes(matrixProfile(prophoto, cmsBuildGamma(nullptr, 1.8))) << true;
        QTest::newRow("linear light") << bytes(matrixProfile(adobe, cmsBuildGamma(nullptr, 1.0))) << true;
        QTest::newRow("tabulated curve")
            << bytes(matrixProfile(p3, cmsBuildTabulatedToneCurve16(nullptr, 1024, sCurve.data()))) << true;
        QTest::newRow("lookup table") << bytes(lookupTableProfile()) << false;
    }
    void profilesMatchLcms() {
        QFETCH(QByteArray, profile);
        QFETCH(bool, matrixPath);
        QVERIFY(!profile.isEmpty());
        const std::vector<std::uint8_t> data(profile.begin(), profile.end());
        bool rgb = false;
        const auto own = imaging::IccToSrgb::create(data, rgb);
        QVERIFY(rgb);
        // The pointer is tested before it is used below; a failed QVERIFY leaves the slot.
        QVERIFY(own != nullptr);
        QCOMPARE(own->matrixPath(), matrixPath);
        std::vector<std::uint8_t> cube;
        // 52 levels a channel, so 52 * 52 * 52 = 140608 colours.
        for (int r = 0; r <= 255; r += 5) {
            for (int g = 0; g <= 255; g += 5) {
                for (int b = 0; b <= 255; b += 5) {
                    cube.insert(cube.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
                }
            }
        }
        const auto pixels = std::uint32_t(cube.size() / 3);
        std::vector<std::uint8_t> actual(cube.size()), expected(cube.size());
        own->apply(cube.data(), actual.data(), pixels);
        cmsHPROFILE input = cmsOpenProfileFromMem(data.data(), cmsUInt32Number(data.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // The lookup-table row allows no difference, so pixel format, intent and flags matter
        // here: a change to one of them on this side alone can make that row fail.
        cmsHTRANSFORM reference =
            cmsCreateTransform(input, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        QVERIFY(reference != nullptr);
        cmsDoTransform(reference, cube.data(), expected.data(), pixels);
        cmsDeleteTransform(reference);
        cmsCloseProfile(srgb);
        cmsCloseProfile(input);
        const int difference = maxDifference(actual, expected);
        QVERIFY2(difference <= (matrixPath ? imaging::IccToSrgb::kTolerance : 0),
                 qPrintable(QString("off by %1").arg(difference)));
        // The conversion is not the identity.
        QVERIFY(actual != cube);
    }

    // Weights add up exactly, so flat areas keep their value.
    void flatStaysFlat() {
        // 200 to 67 and 150 to 51 are not whole factors, so the weights vary from one target pixel
        // to the next, and a set that adds up to slightly more or less than one would show as a
        // level other than 173.
        std::vector<std::uint8_t> flat(200 * 150 * 3 + imaging::kRowPadding, 173);
        const auto out = streamResample(flat, 200, 150, 67, 51, 3);
        QVERIFY(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 173; }));
    }

    void dctScaleChoice_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("tw");
        QTest::addColumn<int>("th");
        QTest::addColumn<int>("scale");
        QTest::newRow("nearly full size") << 4032 << 3024 << 3999 << 3000 << 8;
        // 6/8 would do; the full decode is faster.
        QTest::newRow("portrait to 3000 high") << 3024 << 4032 << 2250 << 3000 << 8;
        // 4/8 gives a width of 2000, too small, and 5/8 gives 2500, which would do. From 5/8
        // upwards the full decode is chosen instead.
        QTest::newRow("five eighths") << 4000 << 3000 << 2400 << 1800 << 8;
        QTest::newRow("just over half") << 4000 << 3000 << 2001 << 1500 << 8;
        // 3/8 of 4032 is 1512, enough for 1280, while 2/8 gives just 1008.
        QTest::newRow("three times smaller") << 4032 << 3024 << 1280 << 960 << 3;
        QTest::newRow("thumbnail") << 4032 << 3024 << 110 << 110 << 1;
        QTest::newRow("exactly half") << 1000 << 800 << 500 << 400 << 4;
        // Scaled sides round up: half of 1001 is 501 and half of 9 is 5, both just enough.
        // Rounding down would wrongly call for a larger scale.
        QTest::newRow("rounded up side counts") << 1001 << 9 << 501 << 5 << 4;
        QTest::newRow("same size") << 640 << 480 << 640 << 480 << 8;
        // 3 x 3/8 rounds up to 2, 3 x 6/8 to 3: the full decode gives the same size.
        QTest::newRow("tiny picture at its own size") << 3 << 3 << 3 << 3 << 8;
        QTest::newRow("tiny picture reduced") << 7 << 7 << 4 << 4 << 4;
    }
    void dctScaleChoice() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, tw);
        QFETCH(int, th);
        QFETCH(int, scale);
        QCOMPARE(imaging::jpegScaleFor(w, h, tw, th), scale);
        // It covers the target. It is the smallest scale that does, or a
        // larger one of the same size (decoding more faithfully), or the
        // full size in place of 5/8 to 7/8.
        const auto covers = [&](int m) {
            return imaging::jpegScaledSide(w, m) >= std::uint32_t(tw) &&
                   imaging::jpegScaledSide(h, m) >= std::uint32_t(th);
        };
        QVERIFY(covers(scale));
        // Scales are eighths, so the search runs from 1 to 8 and stops at 8 even without a test.
        int smallest = 1;
        while (smallest < 8 && !covers(smallest)) {
            ++smallest;
        }
        if (smallest >= 5) {
            QCOMPARE(scale, 8);
        } else {
            // A larger scale is allowed when rounding gives the same size: a side of 3 becomes 1
            // at 1/8 and at 2/8 alike, and 2 only at 3/8.
            QVERIFY(scale >= smallest);
            QCOMPARE(imaging::jpegScaledSide(w, scale), imaging::jpegScaledSide(w, smallest));
            QCOMPARE(imaging::jpegScaledSide(h, scale), imaging::jpegScaledSide(h, smallest));
        }
        // The other half of that rule: the next scale up has to change at least one side, or it
        // should have been chosen.
        if (scale < 8) {
            QVERIFY(imaging::jpegScaledSide(w, scale + 1) != imaging::jpegScaledSide(w, scale) ||
                    imaging::jpegScaledSide(h, scale + 1) != imaging::jpegScaledSide(h, scale));
        }
    }

    // Kept alpha: the direct path adds an opaque band.
    void keptAlphaIsOpaque() {
        const auto path = writePicture(at("opaque.jpg"), {Kind::Jpeg, 30, 20, QColor(30, 40, 210)});
        const imaging::PictureHeader header = imaging::readHeader(path);
        auto rows = imaging::openRows(path, header, 15, 10, imaging::Alpha::Keep);
        QCOMPARE(rows->channels(), 4);
        const auto pixels = readAll(*rows);
        for (std::size_t i = 3; i < pixels.size(); i += 4) {
            QCOMPARE(int(pixels[i]), 255);
        }
    }

    // Progressive files are held to 100 scans; one under the limit decodes.
    void progressiveScanLimit_data() {
        QTest::addColumn<int>("components");
        QTest::addColumn<bool>("accepted");
        // One DC scan plus 63 AC scans a component: 64 for grey and 1 + 189 = 190 for colour, on
        // either side of the limit of 100.
        QTest::newRow("grey, 64 scans") << 1 << true;
        QTest::newRow("colour, 190 scans") << 3 << false;
    }
    void progressiveScanLimit() {
        QFETCH(int, components);
        QFETCH(bool, accepted);
        const auto path = at(components == 1 ? "scans64.jpg" : "scans190.jpg");
        QVERIFY(writeManyScanJpeg(path, 40, 24, components));
        QString error;
        // Refused from the header or, failing that, by the decoder.
        try {
            const imaging::PictureHeader header = imaging::readHeader(path);
            // The rows are read to the end because a decoder may meet the excess scans only while
            // producing them; opening the file alone would not prove that it decodes.
            auto rows = imaging::openRows(path, header, 40, 24, imaging::Alpha::OverWhite);
            readAll(*rows);
        } catch (const imaging::ImagingError& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error.isEmpty(), accepted);
        if (!accepted) {
            // The message has to name the file and state the limit, so that a user can tell which
            // picture was refused and why.
            QVERIFY2(error.contains(QString::fromStdString(path.string())), qPrintable(error));
            QVERIFY2(error.contains("100"), qPrintable(error));
        }
    }

    // Every filter is reversible: unfiltering gives the row back.
    void pngFiltersReverse() {
        // Two rows of 50 pixels with four channels, 200 bytes each: the first serves as the row
        // above, the second is the one filtered.
        const auto rows = pattern(50, 2, 4, 9);
        const std::uint8_t* previous = rows.data();
        const std::uint8_t* row = rows.data() + 200;
        for (auto f : {imaging::PngFilter::None, imaging::PngFilter::Sub, imaging::PngFilter::Up,
                       imaging::PngFilter::Average, imaging::PngFilter::Paeth}) {
            std::vector<std::uint8_t> filtered(200), back(200);
            imaging::applyFilter(f, row, previous, 200, 4, filtered.data());
            for (std::size_t i = 0; i < 200; ++i) {
                // a is the byte one pixel to the left, b the one above, c the one above left; left
                // of the first pixel they count as 0. a comes from the bytes already restored, as
                // in a real decoder, so one wrong byte spreads to those after it.
                const int a = i >= 4 ? back[i - 4] : 0, b = previous[i], c = i >= 4 ? previous[i - 4] : 0;
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Paeth takes the neighbour closest to a + b - c, with ties going to a, then b.
                // For a = 50, b = 60, c = 50 the estimate is 60, so b is used.
                const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                // The order is that of PNG's filter types 0 to 4, so the enum's values have to
                // match them. The average is formed in int, where a + b can reach 510 without
                // wrapping.
                const int pred[] = {0, a, b, (a + b) / 2, paeth};
                // Filtered bytes are differences modulo 256, and the narrowing cast undoes the
                // wrap.
                back[i] = static_cast<std::uint8_t>(filtered[i] + pred[int(f)]);
            }
            QVERIFY(std::memcmp(back.data(), row, 200) == 0);
        }
        // The chosen filter's bytes are what applyFilter makes of it.
        std::vector<std::uint8_t> chosen(201), direct(200);
        // filterRow writes the filter's type byte first and the filtered row after it, hence 201
        // bytes for a row of 200. Which filter it picks is left open; the type byte, the return
        // value and the data just have to agree.
        const imaging::PngFilter f = imaging::filterRow(row, previous, 200, 4, chosen.data());
        imaging::applyFilter(f, row, previous, 200, 4, direct.data());
        QCOMPARE(int(chosen[0]), int(f));
        QVERIFY(std::memcmp(chosen.data() + 1, direct.data(), 200) == 0);
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in this .cpp;
// without it the class's meta-object code would be undefined at link time.
QUILTORA_TEST_GUILESS_MAIN(TestKernels)
#include "test_kernels.moc"
