#include "fixtures.h"

#include <QImageWriter>

#include <vips/vips8>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quiltora::testing {
namespace {

vips::VImage solid(int width, int height, QColor colour, bool alpha) {
    std::vector<double> pixel{double(colour.red()), double(colour.green()), double(colour.blue())};
    if (alpha) {
        pixel.push_back(colour.alpha());
    }
    return vips::VImage::black(width, height)
        .new_from_image(pixel)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void save(vips::VImage image, const std::filesystem::path& path, Kind kind, int orientation, bool profile) {
    if (kind == Kind::Bmp) {
        const bool alpha = image.bands() == 4;
        std::size_t size = 0;
        void* data = image.write_to_memory(&size);
        QImage q(static_cast<const uchar*>(data), image.width(), image.height(),
                 image.width() * image.bands(), alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        QImage copy = q.copy();
        g_free(data);
        QImageWriter writer(QString::fromStdString(path.string()), "bmp");
        if (!writer.write(alpha ? copy.convertToFormat(QImage::Format_ARGB32) : copy)) {
            throw std::runtime_error("cannot write " + path.string());
        }
        return;
    }
    if (orientation != 1) {
        image = image.copy();
        image.set(VIPS_META_ORIENTATION, orientation);
    }
    auto* options = vips::VImage::option();
    if (profile) {
        options->set("profile", "srgb");
    }
    if (kind == Kind::Jpeg) {
        image.jpegsave(path.c_str(),
                       options->set("Q", 95)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
    } else {
        image.pngsave(path.c_str(), options);
    }
}

} // namespace

std::filesystem::path writePicture(const std::filesystem::path& path, const PictureSpec& spec) {
    const bool alpha = spec.colour.alpha() < 255 && spec.kind != Kind::Jpeg;
    save(solid(spec.width, spec.height, spec.colour, alpha), path, spec.kind, spec.orientation,
         spec.embedProfile);
    return path;
}

std::filesystem::path writeTwoTone(const std::filesystem::path& path, Kind kind, int width, int height,
                                   QColor first, QColor second, bool vertical, int orientation) {
    vips::VImage image;
    if (vertical) {
        image = solid(width, height / 2, first, false)
                    .join(solid(width, height - height / 2, second, false), VIPS_DIRECTION_VERTICAL);
    } else {
        image = solid(width / 2, height, first, false)
                    .join(solid(width - width / 2, height, second, false), VIPS_DIRECTION_HORIZONTAL);
    }
    save(image, path, kind, orientation, false);
    return path;
}

QImage readPicture(const std::filesystem::path& path) {
    return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_ARGB32);
}

QImage readPicture(const std::vector<std::uint8_t>& bytes) {
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool near(QRgb actual, QColor expected, int tolerance) {
    return std::abs(qRed(actual) - expected.red()) <= tolerance &&
           std::abs(qGreen(actual) - expected.green()) <= tolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= tolerance &&
           std::abs(qAlpha(actual) - expected.alpha()) <= tolerance;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace quiltora::testing
