// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Converting 8-bit RGB pixels from a picture's embedded ICC profile to sRGB.
namespace quiltora::imaging {

// The conversion of one profile. Profiles made of three tone curves and a
// matrix (what cameras and editors embed: Adobe RGB, Display P3, ...) take a
// fixed-point path of our own, several times faster than lcms2's; it is
// checked against lcms2 on a grid of colours when first made for a profile
// (and kept for the next picture with the same profile) and left for lcms2
// when it strays. Every other RGB profile goes through lcms2.
class IccToSrgb {
public:
    // The largest difference, in levels, the own path may show against
    // lcms2 on any colour of the check.
    static constexpr int kTolerance = 1;

    // Empty when the profile cannot be used; `rgb` tells whether it is an
    // RGB profile at all.
    static std::unique_ptr<IccToSrgb> create(const std::vector<std::uint8_t>& profile, bool& rgb);
    ~IccToSrgb();
    IccToSrgb(const IccToSrgb&) = delete;
    IccToSrgb& operator=(const IccToSrgb&) = delete;

    // Converts `pixels` RGB pixels from `source` into `target`.
    void apply(const std::uint8_t* source, std::uint8_t* target, std::uint32_t pixels) const;

    // Whether the conversion takes the own matrix path (for tests and benchmarks).
    bool matrixPath() const { return m_matrix != nullptr; }

    // The three tone curves and the matrix in fixed point.
    struct Matrix;

private:
    IccToSrgb(void* transform, std::shared_ptr<const Matrix> matrix);

    void* m_transform; // lcms2's cmsHTRANSFORM; none on the matrix path
    std::shared_ptr<const Matrix> m_matrix;
};

// Converting 8-bit CMYK pixels (4 bytes each) to sRGB: through the picture's
// embedded CMYK profile with lcms2, or, with none or one lcms2 cannot use,
// by the plain ink formula R = (1 - C)(1 - K) and so on.
class CmykToSrgb {
public:
    // `inverted`: the values are stored inverted, 255 for no ink.
    static std::unique_ptr<CmykToSrgb> create(const std::vector<std::uint8_t>& profile, bool inverted);
    ~CmykToSrgb();
    CmykToSrgb(const CmykToSrgb&) = delete;
    CmykToSrgb& operator=(const CmykToSrgb&) = delete;

    // Converts `pixels` CMYK pixels from `source` into RGB pixels at `target`.
    void apply(const std::uint8_t* source, std::uint8_t* target, std::uint32_t pixels) const;

    // Whether the embedded profile is used (for tests).
    bool profiled() const { return m_transform != nullptr; }

private:
    CmykToSrgb(void* transform, bool inverted) : m_transform(transform), m_inverted(inverted) {}

    void* m_transform; // lcms2's cmsHTRANSFORM; none for the plain formula
    bool m_inverted;
};

} // namespace quiltora::imaging
