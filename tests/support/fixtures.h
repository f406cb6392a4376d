// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Pictures made by the tests themselves: solid colours and known sizes,
// written as JPEG (libjpeg), PNG (libspng) or BMP (Qt), never through the
// program's own encoders.
namespace quiltora::testing {

enum class Kind { Jpeg, Png, Bmp };

// The colours the suites paint their pictures with.
inline const QColor kRed(220, 30, 30);
inline const QColor kBlue(30, 40, 210);
inline const QColor kGreen(30, 180, 60);
inline const QColor kWhite(255, 255, 255);
inline const QColor kClear(0, 0, 0, 0);

struct PictureRecipe {
    Kind kind = Kind::Png;
    int width = 1;
    int height = 1;
    QColor colour = Qt::red;   // an alpha below 255 makes a PNG/BMP with alpha
    int orientation = 1;       // EXIF orientation written into a JPEG (only there)
    bool embedProfile = false; // JPEG/PNG with an embedded ICC profile
};

// How encodeJpeg writes a JPEG.
struct JpegOptions {
    int quality = 95;
    bool halfChroma = false;                            // chroma halved both ways; else kept whole
    bool progressive = false;                           // libjpeg's usual progressive scans
    int orientation = 1;                                // written into an Exif APP1 unless 1
    const std::vector<std::uint8_t>* profile = nullptr; // an ICC profile in APP2
};

// Encodes 8-bit RGB rows (width * 3 bytes each) with libjpeg; throws
// std::runtime_error when libjpeg refuses.
std::string encodeJpeg(const std::uint8_t* rgb, int width, int height, const JpegOptions& options);

// A path as Qt names it: the system's own bytes or UTF-16 units, unchanged.
QString toQString(const std::filesystem::path& path);

// Writes a picture of a single colour and returns its path.
std::filesystem::path writePicture(const std::filesystem::path& path, const PictureRecipe& sample);

// Writes a picture whose left and right halves (or top and bottom halves)
// have different colours, to check orientation and placement.
std::filesystem::path writeTwoTone(const std::filesystem::path& path, Kind kind, int width, int height,
                                   QColor first, QColor second, bool vertical, int orientation = 1);

// Reads an encoded picture into a QImage (any of the three formats), 32-bit
// ARGB: JPEG through libjpeg, PNG and BMP through Qt. Null on failure.
QImage readPicture(const std::filesystem::path& path);
QImage readPicture(const std::vector<std::uint8_t>& bytes);

// Whether two colours match within a per-channel tolerance (alpha included).
bool closeTo(QRgb actual, QColor expected, int tolerance);

// The bytes of a file.
std::string fileBytes(const std::filesystem::path& path);

} // namespace quiltora::testing
