// SPDX-License-Identifier: GPL-3.0-or-later
// Micro-benchmarks of the engine's hot kernels: the resampling filters, the
// PNG row filter, the area reducer, colour profile conversion, scaled JPEG
// decoding and the window's tile thumbnail.
// Pictures are generated here; run build/bench/quiltora_micro.
#include "imaging/area_reducer.h"
#include "imaging/icc_transform.h"
#include "imaging/imaging.h"
#include "imaging/jpeg_codec.h"
#include "imaging/png_writer.h"
#include "imaging/resample.h"
#include "merge/merger.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

using namespace quiltora;

namespace {

// Photo-like bytes: smooth gradients with a little deterministic noise.
std::vector<std::uint8_t> photoRow(std::uint32_t width, int channels, std::uint32_t y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels + imaging::kRowPadding);
    std::uint32_t seed = 2166136261u ^ y;
    for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const int base = static_cast<int>((x * (c + 1) + y * 2) / 24 % 200);
            row[static_cast<std::size_t>(x) * channels + c] =
                static_cast<std::uint8_t>(c == 3 ? 255 : base + static_cast<int>(seed >> 28));
        }
    }
    return row;
}

// A 12 MP phone-like JPEG (4:2:0), written once into the temporary folder.
const std::filesystem::path& phoneJpeg() {
    static const std::filesystem::path path = [] {
        const auto p = std::filesystem::temp_directory_path() / "quiltora-micro-4032x3024.jpg";
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::abort();
        }
        {
            imaging::JpegEncoder encoder(fd, nullptr, 4032, 3024, 88);
            for (std::uint32_t y = 0; y < 3024; ++y) {
                const auto row = photoRow(4032, 3, y);
                encoder.writeRows(1, row.data(), row.size());
            }
            encoder.finish();
        }
        ::close(fd);
        return p;
    }();
    return path;
}

// One row through the horizontal Lanczos-3 filter: args are source and target widths.
void BM_ResampleRow(benchmark::State& state) {
    const auto from = static_cast<std::uint32_t>(state.range(0));
    const auto to = static_cast<std::uint32_t>(state.range(1));
    const imaging::FilterAxis axis = imaging::lanczos3Axis(from, to, 4);
    const auto source = photoRow(from, 3, 7);
    std::vector<std::uint8_t> target(static_cast<std::size_t>(to) * 3 + 1);
    for (auto _ : state) {
        imaging::resampleRow(axis, source.data(), target.data(), 3);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations() * to);
}
BENCHMARK(BM_ResampleRow)->Args({4032, 3999})->Args({1512, 1280})->Args({504, 110});

// One output row of the vertical filter (4000 RGB pixels) for a reduction
// from args[0] to args[1] rows: 7 taps near 1:1, 9 for W6's 1134 -> 960.
void BM_BlendRows(benchmark::State& state) {
    const imaging::FilterAxis axis = imaging::lanczos3Axis(static_cast<std::uint32_t>(state.range(0)),
                                                           static_cast<std::uint32_t>(state.range(1)));
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<const std::uint8_t*> pointers;
    for (std::uint32_t k = 0; k < axis.count; ++k) {
        rows.push_back(photoRow(4000, 3, k));
    }
    for (const auto& r : rows) {
        pointers.push_back(r.data());
    }
    std::vector<std::uint8_t> target(12000);
    for (auto _ : state) {
        imaging::blendRows(axis.weights.data(), axis.count, pointers.data(), target.data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.counters["taps"] = axis.count;
    state.SetBytesProcessed(state.iterations() * 12000);
}
BENCHMARK(BM_BlendRows)->Args({3024, 3000})->Args({1134, 960});

// The adaptive PNG row filter over one RGBA row as wide as the W1 canvas.
void BM_PngFilterRow(benchmark::State& state) {
    const std::uint32_t width = 26764;
    const auto previous = photoRow(width, 4, 1);
    const auto row = photoRow(width, 4, 2);
    std::vector<std::uint8_t> target(static_cast<std::size_t>(width) * 4 + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(imaging::filterRow(row.data(), previous.data(),
                                                    static_cast<std::size_t>(width) * 4, 4, target.data()));
    }
    state.SetBytesProcessed(state.iterations() * width * 4);
}
BENCHMARK(BM_PngFilterRow);

// A picture's rows (args: source width and height) shrunk to a view (args:
// target width and height) by area averaging, as the merge makes the tiles'
// thumbnails and the preview's parts.
void BM_AreaReduce(benchmark::State& state) {
    const auto sw = static_cast<std::uint32_t>(state.range(0)),
               sh = static_cast<std::uint32_t>(state.range(1));
    const auto row = photoRow(sw, 3, 5);
    for (auto _ : state) {
        imaging::AreaReducer reducer(sw, sh, static_cast<std::uint32_t>(state.range(2)),
                                     static_cast<std::uint32_t>(state.range(3)), 3);
        for (std::uint32_t y = 0; y < sh; y += 16) {
            reducer.addRows(std::min<std::uint32_t>(16, sh - y), row.data(), 0);
        }
        benchmark::DoNotOptimize(reducer.result());
    }
    state.SetItemsProcessed(state.iterations() * sw * sh);
}
BENCHMARK(BM_AreaReduce)
    ->Args({2250, 3000, 110, 110})
    ->Args({2250, 3000, 46, 61})
    ->Unit(benchmark::kMillisecond);

// An Adobe RGB (1998)-like matrix/TRC profile, as cameras embed.
std::vector<std::uint8_t> adobeRgbProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// One 4080-pixel row from that profile to sRGB: arg 0 through the engine
// (its fixed-point matrix path), arg 1 through lcms2's own transform.
void BM_IccRow(benchmark::State& state) {
    const auto profile = adobeRgbProfile();
    const auto row = photoRow(4080, 3, 9);
    std::vector<std::uint8_t> target(row.size());
    if (state.range(0) == 0) {
        bool rgb = false;
        const auto own = imaging::IccToSrgb::create(profile, rgb);
        if (!own || !own->matrixPath()) {
            state.SkipWithError("the profile did not take the matrix path");
            return;
        }
        for (auto _ : state) {
            own->apply(row.data(), target.data(), 4080);
            benchmark::DoNotOptimize(target.data());
        }
    } else {
        cmsHPROFILE input =
            cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM transform =
            cmsCreateTransform(input, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        for (auto _ : state) {
            cmsDoTransform(transform, row.data(), target.data(), 4080);
            benchmark::DoNotOptimize(target.data());
        }
        cmsDeleteTransform(transform);
        cmsCloseProfile(srgb);
        cmsCloseProfile(input);
    }
    state.SetItemsProcessed(state.iterations() * 4080);
}
BENCHMARK(BM_IccRow)->Arg(0)->Arg(1);

// A whole 12 MP JPEG as rows of the given size (scaled decode plus filter).
void BM_JpegRows(benchmark::State& state) {
    const auto& path = phoneJpeg();
    const imaging::PictureHeader header = imaging::readHeader(path);
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * 3 * 16);
    for (auto _ : state) {
        auto picture = imaging::openRows(path, header, w, h, imaging::Alpha::OverWhite);
        for (std::uint32_t y = 0; y < h; y += 16) {
            picture->read(std::min<std::uint32_t>(16, h - y), rows.data(), static_cast<std::size_t>(w) * 3);
        }
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_JpegRows)
    ->Args({4032, 3024})
    ->Args({4000, 3000})
    ->Args({1280, 960})
    ->Unit(benchmark::kMillisecond);

// The window's tile thumbnail of a 12 MP JPEG (goal: under 60 ms).
void BM_Thumbnail(benchmark::State& state) {
    const auto& path = phoneJpeg();
    for (auto _ : state) {
        benchmark::DoNotOptimize(merge::renderPicture(path, QSize(110, 110)));
    }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    imaging::Runtime runtime(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
