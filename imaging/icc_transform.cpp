// SPDX-License-Identifier: GPL-3.0-or-later
#include "icc_transform.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

namespace quiltora::imaging {

// Linear light in kLinearBits, the matrix in kMatrixBits, and the sRGB
// encoding looked up from kEncodedBits of linear light: each step stays
// well under half a level of the 8-bit result.
struct IccToSrgb::Matrix {
    // A full-scale channel is 1 << 14 = 16384 and a coefficient of 1.0 is 1 << 13 = 8192, so a
    // product carries 27 fractional bits.
    static constexpr int kLinearBits = 14;
    static constexpr int kMatrixBits = 13;
    static constexpr int kEncodedBits = 14;
    // Row by row: m[3 * i + j] is the share of input channel j in output channel i.
    std::array<std::int32_t, 9> m{};
    // Indexed by channel, then by the 8-bit source value; the entries run from 0 to 16384.
    std::array<std::array<std::uint16_t, 256>, 3> linear{};
    // The one extra entry is for full intensity: clamped linear light can be exactly 16384, which
    // is an index too.
    std::array<std::uint8_t, (1 << kEncodedBits) + 1> encode{};
};

namespace {

using Matrix = IccToSrgb::Matrix;
using Mat3 = std::array<std::array<double, 3>, 3>;

// Owns an lcms2 object.
template <typename T, void (*Free)(T)> struct Owned {
    // May be null when lcms2 could not make the object, so users test p before passing it on.
    T p;
    explicit Owned(T p) : p(p) {}
    ~Owned() {
        if (p != nullptr) {
            Free(p);
        }
    }
    // A copy would free the same object a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};
// cmsCloseProfile returns a value, so it does not fit Owned's void (*)(T) parameter by itself.
void closeProfile(cmsHPROFILE p) {
    cmsCloseProfile(p);
}
using Profile = Owned<cmsHPROFILE, closeProfile>;
using Curve = Owned<cmsToneCurve*, cmsFreeToneCurve>;

// The colorants of a matrix/TRC profile as columns, in the PCS (D50).
bool colorants(cmsHPROFILE profile, Mat3& m) {
    // The order of the tags fixes the order of the columns, which has to match the R, G, B order
    // of the pixels.
    const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        // The tag stays the profile's property, so its numbers are copied out and nothing is freed
        // here.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (xyz == nullptr) {
            return false;
        }
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

// The curve belongs to the profile: it is valid only while the profile is open and must not be put
// into a Curve, which would free it. Null when the tag is absent or unreadable.
const cmsToneCurve* toneCurve(cmsHPROFILE profile, int channel) {
    const cmsTagSignature tags[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    return static_cast<const cmsToneCurve*>(cmsReadTag(profile, tags[channel]));
}

// Inverts by cofactors. For a determinant that is not finite or nearly zero it returns false and
// leaves `inverse` as it was.
bool invert(const Mat3& a, Mat3& inverse) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-9) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The cofactor of a[j][i], over the determinant.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            // Taking rows and columns cyclically builds in the cofactor's sign. For i = 0, j = 1
            // the rows are 2 and 0 and the columns 1 and 2, which gives a[2][1] * a[0][2] -
            // a[2][2] * a[0][1], already negated.
            inverse[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
    }
    return true;
}

// The fixed-point tables of a matrix/TRC input profile into sRGB; nothing
// for profiles of another kind.
std::unique_ptr<Matrix> matrixOf(cmsHPROFILE input, cmsHPROFILE srgb) {
    // A profile may hold colorants and a lookup table at once. lcms2 prefers the table, so the
    // matrix alone would give other colours.
    if (!cmsIsMatrixShaper(input) || cmsIsCLUT(input, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)) {
        return nullptr;
    }
    // Both sets of colorants are relative to the same D50 white, so inverse(out) * in leads from
    // linear input RGB straight to linear sRGB, with no adaptation of the white point in between.
    Mat3 in{}, out{}, outInverse{};
    if (!colorants(input, in) || !colorants(srgb, out) || !invert(out, outInverse)) {
        return nullptr;
    }
    auto matrix = std::make_unique<Matrix>();
    for (int i = 0; i < 3; ++i) {
        std::array<double, 3> row{};
        double magnitude = 0;
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                row[static_cast<std::size_t>(j)] += outInverse[i][k] * in[k][j];
            }
            // The sum of absolute values bounds the row's result for any pixel, partial sums
            // included. At the limit of 15 that is 15 * 8192 * 16384 = 2013265920, which leaves
            // room below 2147483647 for the rounding terms.
            magnitude += std::abs(row[static_cast<std::size_t>(j)]);
        }
        // A row's sum must fit 32 bits: real profiles stay within a few
        // units (ProPhoto RGB, among the widest, reaches 3.1).
        if (!std::isfinite(magnitude) || magnitude > 15) {
            return nullptr;
        }
        for (int j = 0; j < 3; ++j) {
            matrix->m[static_cast<std::size_t>(i * 3 + j)] = static_cast<std::int32_t>(
                std::lround(row[static_cast<std::size_t>(j)] * (1 << Matrix::kMatrixBits)));
        }
    }
    for (int c = 0; c < 3; ++c) {
        const cmsToneCurve* curve = toneCurve(input, c);
        if (curve == nullptr) {
            return nullptr;
        }
        for (int v = 0; v < 256; ++v) {
            const double value = cmsEvalToneCurveFloat(curve, float(v) / 255.0f);
            // std::clamp lets a NaN through and rounding one gives no meaningful integer, so
            // create falls back to lcms2 for such a curve.
            if (!std::isfinite(value)) {
                return nullptr;
            }
            // A curve may run past its ends; the 32-bit bound on the matrix sums relies on linear
            // values of at most 1.0.
            const double linear = std::clamp(value, 0.0, 1.0);
            matrix->linear[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)] =
                static_cast<std::uint16_t>(std::lround(linear * (1 << Matrix::kLinearBits)));
        }
    }
    // sRGB has the same curve on every channel.
    const cmsToneCurve* srgbCurve = toneCurve(srgb, 0);
    if (srgbCurve == nullptr) {
        return nullptr;
    }
    // Unlike the curves read from a profile, the reversed one is a new object and has to be freed.
    // It leads from linear light to the encoded value.
    const Curve reverse(cmsReverseToneCurve(srgbCurve));
    if (reverse.p == nullptr) {
        return nullptr;
    }
    // The last index is 16384, so the table ends at an input of exactly 1.0.
    for (std::size_t i = 0; i < matrix->encode.size(); ++i) {
        const double value = cmsEvalToneCurveFloat(reverse.p, float(i) / float(1 << Matrix::kEncodedBits));
        if (!std::isfinite(value)) {
            return nullptr;
        }
        const double encoded = std::clamp(value, 0.0, 1.0);
        matrix->encode[i] = static_cast<std::uint8_t>(std::lround(encoded * 255));
    }
    return matrix;
}

// The matrix path over blocks of pixels: the curves' lookups into planes,
// the matrix over the planes (written for the vectoriser), the encoding's
// lookups back into pixels.
[[gnu::always_inline]] inline void applyMatrixLoop(const Matrix& t, const std::uint8_t* source,
                                                   std::uint8_t* target, std::uint32_t pixels) {
    constexpr std::uint32_t kBlock = 256;
    // 14 + 13 - 14 = 13 bits are dropped to get from a product's scale to that of the encode
    // table.
    constexpr int kShift = Matrix::kLinearBits + Matrix::kMatrixBits - Matrix::kEncodedBits;
    // kHalf is 4096, half of what the shift drops, so results round to the nearest step.
    constexpr std::int32_t kHalf = 1 << (kShift - 1), kTop = 1 << Matrix::kEncodedBits;
    std::int32_t r[kBlock], g[kBlock], b[kBlock];
    const auto& m = t.m;
    for (std::uint32_t start = 0; start < pixels; start += kBlock) {
        // The last block may be short: 600 pixels go as 256, 256 and 88.
        const std::uint32_t count = std::min(kBlock, pixels - start);
        // Widened before the multiplication, so that the byte offset of a large picture does not
        // wrap at 32 bits.
        const std::uint8_t* s = source + std::size_t{start} * 3;
        for (std::uint32_t i = 0; i < count; ++i) {
            r[i] = t.linear[0][s[3 * i]];
            g[i] = t.linear[1][s[3 * i + 1]];
            b[i] = t.linear[2][s[3 * i + 2]];
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // With m[0] = 8192 (1.0), r = 16384 and the other terms zero, the sum is 134217728 +
            // 4096, and shifting by 13 gives 16384 again.
            const std::int32_t x = (m[0] * r[i] + m[1] * g[i] + m[2] * b[i] + kHalf) >> kShift;
            const std::int32_t y = (m[3] * r[i] + m[4] * g[i] + m[5] * b[i] + kHalf) >> kShift;
            const std::int32_t z = (m[6] * r[i] + m[7] * g[i] + m[8] * b[i] + kHalf) >> kShift;
            // Colours outside sRGB come out below 0 or above kTop. Without the clamp they would
            // index past the ends of the encode table.
            r[i] = std::clamp(x, 0, kTop);
            g[i] = std::clamp(y, 0, kTop);
            b[i] = std::clamp(z, 0, kTop);
        }
        std::uint8_t* d = target + std::size_t{start} * 3;
        for (std::uint32_t i = 0; i < count; ++i) {
            d[3 * i] = t.encode[static_cast<std::size_t>(r[i])];
            d[3 * i + 1] = t.encode[static_cast<std::size_t>(g[i])];
            d[3 * i + 2] = t.encode[static_cast<std::size_t>(b[i])];
        }
    }
}

// The loop is forced inline so that its body is compiled with this function's AVX2 target. It may
// only be called once the processor is known to have AVX2, as other processors stop at an unknown
// instruction.
__attribute__((target("avx2"))) void applyMatrixAvx2(const Matrix& t, const std::uint8_t* source,
                                                     std::uint8_t* target, std::uint32_t pixels) {
    applyMatrixLoop(t, source, target, pixels);
}

// The same loop with the instruction set the build targets by default; both variants do the same
// integer arithmetic and so give the same bytes.
void applyMatrixPlain(const Matrix& t, const std::uint8_t* source, std::uint8_t* target,
                      std::uint32_t pixels) {
    applyMatrixLoop(t, source, target, pixels);
}

void applyMatrix(const Matrix& t, const std::uint8_t* source, std::uint8_t* target, std::uint32_t pixels) {
    // The processor is asked once, at the first call; initialising a local static is thread-safe.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        applyMatrixAvx2(t, source, target, pixels);
    } else {
        applyMatrixPlain(t, source, target, pixels);
    }
}

// Colours the matrix path is checked on: a grid through the cube, and every
// level of grey and of each primary, where curves show their faults.
std::vector<std::uint8_t> checkColours() {
    std::vector<std::uint8_t> colours;
    // Steps of 15 hit both 0 and 255, so each axis has 18 levels and the grid 5832 colours.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                colours.insert(colours.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
            }
        }
    }
    for (int v = 0; v < 256; ++v) {
        const auto u = static_cast<std::uint8_t>(v);
        // Four pixels for each level: grey, red, green and blue.
        colours.insert(colours.end(), {u, u, u, u, 0, 0, 0, u, 0, 0, 0, u});
    }
    return colours;
}

// Converts the check colours both ways and compares byte by byte. One channel beyond the tolerance
// fails the whole matrix: 128 against 129 passes, 128 against 130 does not. The transform must be
// 8-bit RGB on both sides.
bool matchesLcms(const Matrix& matrix, cmsHTRANSFORM transform) {
    static const std::vector<std::uint8_t> colours = checkColours();
    const auto pixels = static_cast<std::uint32_t>(colours.size() / 3);
    std::vector<std::uint8_t> own(colours.size()), reference(colours.size());
    applyMatrix(matrix, colours.data(), own.data(), pixels);
    cmsDoTransform(transform, colours.data(), reference.data(), pixels);
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (std::abs(int(own[i]) - int(reference[i])) > IccToSrgb::kTolerance) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Checked matrix paths by profile: a camera embeds the same profile in every
// picture, and making lcms2's transform for the check costs ~4 ms each time.
class CheckedMatrices {
public:
    // Compares the profiles' full bytes, so only an identical profile matches. The shared pointer
    // keeps the matrix alive for its user even after the entry is dropped. Null when the profile
    // is not held.
    std::shared_ptr<const Matrix> find(const std::vector<std::uint8_t>& profile) {
        const std::lock_guard lock(m_mutex);
        for (const auto& [bytes, matrix] : m_entries) {
            if (bytes == profile) {
                return matrix;
            }
        }
        return nullptr;
    }
    // The entry added first leaves first; being found does not renew its place. Two threads that
    // miss the same profile together may both add it, which costs a slot but changes no result.
    void add(const std::vector<std::uint8_t>& profile, std::shared_ptr<const Matrix> matrix) {
        const std::lock_guard lock(m_mutex);
        if (m_entries.size() == kEntries) {
            m_entries.pop_front();
        }
        m_entries.emplace_back(profile, std::move(matrix));
    }

private:
    static constexpr std::size_t kEntries = 8;
    // Guards m_entries only. The matrices are const, so they are used without the lock.
    std::mutex m_mutex;
    std::deque<std::pair<std::vector<std::uint8_t>, std::shared_ptr<const Matrix>>> m_entries;
};

CheckedMatrices& checkedMatrices() {
    static CheckedMatrices matrices;
    return matrices;
}

} // namespace

// `rgb` turns false only when the profile opens and has another colour space. An unreadable
// profile, or a failure inside lcms2, gives null with `rgb` still true.
std::unique_ptr<IccToSrgb> IccToSrgb::create(const std::vector<std::uint8_t>& profile, bool& rgb) {
    rgb = true;
    // Only RGB profiles that passed the check are held, so `rgb` is right without opening the
    // profile.
    if (auto matrix = checkedMatrices().find(profile)) {
        return std::unique_ptr<IccToSrgb>(new IccToSrgb(nullptr, std::move(matrix)));
    }
    const Profile input(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (input.p == nullptr) {
        return nullptr;
    }
    if (cmsGetColorSpace(input.p) != cmsSigRgbData) {
        rgb = false;
        return nullptr;
    }
    const Profile srgb(cmsCreate_sRGBProfile());
    if (srgb.p == nullptr) {
        return nullptr;
    }
    // Made even when the matrix path may win, since it is both the reference for the check and the
    // fallback. It stays usable after the two profiles are closed on return.
    const cmsHTRANSFORM transform =
        cmsCreateTransform(input.p, TYPE_RGB_8, srgb.p, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (transform == nullptr) {
        return nullptr;
    }
    std::shared_ptr<const Matrix> matrix = matrixOf(input.p, srgb.p);
    if (matrix && matchesLcms(*matrix, transform)) {
        // The transform is a bare handle with no Owned around it, so it has to be deleted by hand
        // here.
        cmsDeleteTransform(transform);
        checkedMatrices().add(profile, matrix);
        return std::unique_ptr<IccToSrgb>(new IccToSrgb(nullptr, std::move(matrix)));
    }
    // The new object takes over the transform. This outcome is not remembered, so the same profile
    // is checked again next time.
    return std::unique_ptr<IccToSrgb>(new IccToSrgb(transform, nullptr));
}

// Takes ownership of `transform`. create passes exactly one of the two as non-null, and apply
// relies on that.
IccToSrgb::IccToSrgb(void* transform, std::shared_ptr<const Matrix> matrix)
    : m_transform(transform), m_matrix(std::move(matrix)) {}

IccToSrgb::~IccToSrgb() {
    if (m_transform != nullptr) {
        cmsDeleteTransform(m_transform);
    }
}

void IccToSrgb::apply(const std::uint8_t* source, std::uint8_t* target, std::uint32_t pixels) const {
    if (m_matrix) {
        applyMatrix(*m_matrix, source, target, pixels);
    } else {
        cmsDoTransform(m_transform, source, target, pixels);
    }
}

// Does not report failure: without a profile, or with one that is not CMYK or that lcms2 rejects,
// the transform stays null and apply uses the ink formula.
std::unique_ptr<CmykToSrgb> CmykToSrgb::create(const std::vector<std::uint8_t>& profile, bool inverted) {
    cmsHTRANSFORM transform = nullptr;
    if (!profile.empty()) {
        const Profile input(
            cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
        if (input.p != nullptr && cmsGetColorSpace(input.p) == cmsSigCmykData) {
            const Profile srgb(cmsCreate_sRGBProfile());
            if (srgb.p != nullptr) {
                // The _REV layout tells lcms2 that the values are inverted, so apply hands it the
                // pixels unchanged.
                transform = cmsCreateTransform(input.p, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.p,
                                               TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
            }
        }
    }
    return std::unique_ptr<CmykToSrgb>(new CmykToSrgb(transform, inverted));
}

CmykToSrgb::~CmykToSrgb() {
    if (m_transform != nullptr) {
        cmsDeleteTransform(m_transform);
    }
}

void CmykToSrgb::apply(const std::uint8_t* source, std::uint8_t* target, std::uint32_t pixels) const {
    if (m_transform != nullptr) {
        cmsDoTransform(m_transform, source, target, pixels);
        return;
    }
    // What is left of white after each ink: (255 - ink) of 255, inverted
    // values being that already.
    const std::uint32_t flip = m_inverted ? 0 : 255;
    for (std::uint32_t x = 0; x < pixels; ++x, source += 4, target += 3) {
        // For a byte, XOR with 255 equals 255 minus the value: a black ink of 155 leaves 100.
        const std::uint32_t k = source[3] ^ flip;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = (source[c] ^ flip) * k;
            // Adding 127 rounds to nearest. With C = 55 and K = 155, not inverted, v = 200 * 100 =
            // 20000, and (20000 + 127) / 255 gives 78, for an exact 78.4.
            target[c] = static_cast<std::uint8_t>((v + 127) / 255);
        }
    }
}

} // namespace quiltora::imaging
