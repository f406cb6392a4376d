#include "merger.h"

#include "imaging/jpeg_codec.h"
#include "imaging/png_writer.h"
#include "merge/strip_pipeline.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quiltora::merge {
namespace {

using imaging::Alpha;
using imaging::ImagingError;
using imaging::PictureHeader;

const EncoderInfo& encoderFor(const std::string& mimeType) {
    EncoderId id{};
    const int index = FindEncoder(mimeType, id);
    if (index < 0) {
        throw MergeError("没有可用于 " + mimeType + " 的编码器");
    }
    return installedEncoders()[static_cast<std::size_t>(index)];
}

std::vector<double> backgroundFor(bool transparent) {
    return transparent ? std::vector<double>{0, 0, 0, 0} : std::vector<double>{255, 255, 255};
}

// A block of background colour.
vips::VImage solid(int width, int height, const std::vector<double>& colour) {
    return vips::VImage::black(width, height)
        .new_from_image(colour)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Joins pieces along the direction as a balanced tree, so that a long list
// makes a shallow pipeline.
vips::VImage joinAll(std::span<const vips::VImage> pieces, VipsDirection direction) {
    if (pieces.size() == 1) {
        return pieces.front();
    }
    const std::size_t half = pieces.size() / 2;
    return joinAll(pieces.first(half), direction).join(joinAll(pieces.subspan(half), direction), direction);
}

// Each picture followed by its gap, the last without; pictures scaled to
// nothing leave only their gap. Returns the joined canvas.
vips::VImage compose(const std::vector<vips::VImage>& scaled, const MergePlan& plan, std::uint32_t gap,
                     const std::vector<double>& background) {
    const bool horizontal = plan.layout == Layout::Horizontal;
    std::vector<vips::VImage> pieces;
    for (std::size_t i = 0; i < scaled.size(); ++i) {
        const std::uint32_t after = i + 1 < scaled.size() ? gap : 0;
        const std::uint32_t extent = plan.scaled[i] + after;
        if (extent == 0) {
            continue;
        }
        const int w = static_cast<int>(horizontal ? extent : plan.common);
        const int h = static_cast<int>(horizontal ? plan.common : extent);
        if (plan.scaled[i] == 0) {
            pieces.push_back(solid(w, h, background));
        } else if (after == 0) {
            pieces.push_back(scaled[i]);
        } else {
            pieces.push_back(scaled[i].embed(0, 0, w, h,
                                             vips::VImage::option()
                                                 ->set("extend", VIPS_EXTEND_BACKGROUND)
                                                 ->set("background", background)));
        }
    }
    return joinAll(pieces, horizontal ? VIPS_DIRECTION_HORIZONTAL : VIPS_DIRECTION_VERTICAL);
}

struct Prepared {
    MergeOutcome outcome;
    const EncoderInfo* encoder = nullptr;
    bool transparent = false;
};

Prepared prepare(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                 const std::string& outputMimeType) {
    Prepared p;
    p.transparent = outputMimeType == kMimePng;
    p.encoder = &encoderFor(outputMimeType);
    if (pictures.empty()) {
        throw MergeError(kEmptyListMessage);
    }
    p.outcome.pictures.assign(pictures.begin(), pictures.end());
    std::vector<PictureSize> sizes;
    sizes.reserve(pictures.size());
    for (const auto& path : pictures) {
        p.outcome.headers.push_back(imaging::readHeader(path));
        sizes.push_back({p.outcome.headers.back().width, p.outcome.headers.back().height});
    }
    const auto gap = static_cast<std::uint32_t>(std::max(settings.gap, 0));
    p.outcome.plan = planMerge(sizes, settings.layout, gap);
    imaging::checkEncodable(p.encoder->format, p.outcome.plan.canvasWidth(), p.outcome.plan.canvasHeight());
    return p;
}

vips::VImage canvasOf(const Prepared& p) {
    const MergePlan& plan = p.outcome.plan;
    std::vector<vips::VImage> scaled;
    scaled.reserve(plan.scaled.size());
    for (std::size_t i = 0; i < plan.scaled.size(); ++i) {
        if (plan.scaled[i] == 0) {
            scaled.emplace_back();
            continue;
        }
        scaled.push_back(imaging::loadExact(p.outcome.pictures[i], p.outcome.headers[i], plan.pictureWidth(i),
                                            plan.pictureHeight(i),
                                            p.transparent ? Alpha::Keep : Alpha::OverWhite));
    }
    return compose(scaled, plan, plan.gap, backgroundFor(p.transparent));
}

// Names the first of `pictures` that no longer decodes, if any: a decoding
// failure surfaces only while pixels flow, without the file behind it.
void throwForBrokenPicture(std::span<const std::filesystem::path> pictures) {
    for (const auto& path : pictures) {
        if (!imaging::decodesCleanly(path)) {
            throw ImagingError("无法读取图片：" + imaging::displayPath(path) + "（文件已损坏或不完整）");
        }
    }
}

// The zlib level of PNG output. With per-row filters, level 4 gives files
// about 4-7% larger than level 6 in a fifth of the time (measured on the
// benchmark's photographs); level 1-2 would give 11-14%.
constexpr int kPngLevel = 4;

// JPEG and PNG: the canvas is produced in strips on worker threads and
// encoded as the strips come, so no full-size picture ever exists.
void streamMerge(const Prepared& p, int quality, const imaging::EncodeTarget& target) {
    const MergePlan& plan = p.outcome.plan;
    const int channels = p.transparent ? 4 : 3;
    const std::array<std::uint8_t, 4> background = p.transparent
                                                       ? std::array<std::uint8_t, 4>{0, 0, 0, 0}
                                                       : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    const Alpha alpha = p.transparent ? Alpha::Keep : Alpha::OverWhite;
    StripPipeline pipeline(plan, channels, background, [&](std::size_t i) {
        return imaging::openRows(p.outcome.pictures[i], p.outcome.headers[i], plan.pictureWidth(i),
                                 plan.pictureHeight(i), alpha);
    });
    if (p.encoder->format == imaging::OutputFormat::Jpeg) {
        imaging::JpegEncoder encoder(target.fd, target.memory, plan.canvasWidth(), plan.canvasHeight(),
                                     quality);
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            encoder.writeRows(rows, data, stride);
        });
        encoder.finish();
    } else {
        imaging::PngWriter writer(target.fd, target.memory, plan.canvasWidth(), plan.canvasHeight(),
                                  kPngLevel,
                                  [&](std::function<void()> task) { pipeline.submit(std::move(task)); });
        pipeline.run([&](std::uint32_t rows, const std::uint8_t* data, std::size_t stride) {
            writer.writeRows(rows, data, stride);
        });
        writer.finish();
    }
}

// Encodes the merge. A picture that turns out unreadable while pixels flow
// is named by its reader; for any other failure the pictures are checked
// so that a broken one is named rather than a symptom.
void encodeMerge(const Prepared& p, int quality, const imaging::EncodeTarget& target) {
    try {
        if (p.encoder->format == imaging::OutputFormat::Bmp) {
            imaging::encodeBmp(canvasOf(p), target);
        } else {
            streamMerge(p, quality, target);
        }
    } catch (const imaging::PictureError&) {
        throw;
    } catch (const ImagingError& error) {
        throwForBrokenPicture(p.outcome.pictures);
        throw;
    }
}

std::string fileError(const std::filesystem::path& path, int error) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    return "无法创建文件 " + imaging::displayPath(ec ? path : full) + "：" + std::strerror(error);
}

// A new file that replaces `target` when committed; removed otherwise. It is
// created without a name where the file system allows (O_TMPFILE), so that a
// process killed while writing leaves nothing behind; it gets a hidden name
// ".<target>.XXXXXX" only to be renamed over the target.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target) : m_target(std::move(target)) {
        m_dir = m_target.parent_path().empty() ? "." : m_target.parent_path();
        // The new file takes the old one's permissions, or the usual ones.
        struct stat st {};
        mode_t mode = 0;
        if (::stat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        m_fd = ::open(m_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (m_fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            throw MergeError(fileError(m_target, errno));
        }
        if (m_fd < 0) {
            m_temp = tempName();
            m_fd = ::mkstemp(m_temp.data());
            if (m_fd < 0) {
                throw MergeError(fileError(m_target, errno));
            }
            m_named = true;
        }
        ::fchmod(m_fd, mode);
    }
    ~AtomicFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (m_named && !m_committed) {
            ::unlink(m_temp.c_str());
        }
    }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return m_fd; }

    void commit() {
        if (::fsync(m_fd) != 0) {
            throw MergeError(fileError(m_target, errno));
        }
        if (!m_named) {
            giveName();
        }
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            throw MergeError(fileError(m_target, errno));
        }
        if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
            throw MergeError(fileError(m_target, errno));
        }
        m_committed = true;
    }

    // The encoder reports a failed write without its cause. Called after an
    // encoding failure: when the file cannot take more bytes (a full disk, a
    // quota, a failing device), throws the cause with the target's name.
    void throwIfUnwritable() const {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            throw MergeError(fileError(m_target, errno));
        }
        const std::vector<char> probe(64 * 1024);
        const ssize_t written = ::pwrite(m_fd, probe.data(), probe.size(), st.st_size);
        const int error = written < 0 ? errno : static_cast<std::size_t>(written) < probe.size() ? ENOSPC : 0;
        if (::ftruncate(m_fd, st.st_size) != 0 && error == 0) {
            throw MergeError(fileError(m_target, errno));
        }
        if (error != 0) {
            throw MergeError(fileError(m_target, error));
        }
    }

private:
    std::string tempName() const {
        return (m_dir / ("." + m_target.filename().string() + ".XXXXXX")).native();
    }

    // Links the unnamed file into the folder under a fresh hidden name.
    void giveName() {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = tempName();
            // mkstemp's pattern filled in by hand: linkat cannot create over a name.
            static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
            std::random_device random;
            for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
                name[i] = kChars[random() % (sizeof kChars - 1)];
            }
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_temp = std::move(name);
                m_named = true;
                return;
            }
            if (errno != EEXIST) {
                throw MergeError(fileError(m_target, errno));
            }
        }
        throw MergeError(fileError(m_target, EEXIST));
    }

    std::filesystem::path m_target;
    std::filesystem::path m_dir;
    std::string m_temp;
    int m_fd = -1;
    bool m_named = false;
    bool m_committed = false;
};

} // namespace

MergeOutcome MergeToStream(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                           const std::string& outputMimeType, MergedCopy& copy) {
    copy.clear();
    Prepared p = prepare(pictures, settings, outputMimeType);
    MergedCopy bytes;
    encodeMerge(p, settings.quality, {.fd = -1, .memory = &bytes});
    copy = std::move(bytes);
    return std::move(p.outcome);
}

MergeOutcome MergeToFile(std::span<const std::filesystem::path> pictures, const MergeSettings& settings,
                         const std::string& outputMimeType, const std::filesystem::path& target) {
    AtomicFile file(target);
    Prepared p = prepare(pictures, settings, outputMimeType);
    try {
        encodeMerge(p, settings.quality, {.fd = file.fd(), .memory = nullptr});
    } catch (const ImagingError&) {
        file.throwIfUnwritable();
        throw;
    }
    file.commit();
    return std::move(p.outcome);
}

QImage renderPreview(const MergeOutcome& outcome, QSize size) {
    if (size.isEmpty() || outcome.pictures.empty()) {
        return {};
    }
    const MergePlan& plan = outcome.plan;
    const bool horizontal = plan.layout == Layout::Horizontal;
    const double canvasAlong = horizontal ? plan.canvasWidth() : plan.canvasHeight();
    const int along = horizontal ? size.width() : size.height();
    const int across = horizontal ? size.height() : size.width();
    QImage preview(size, QImage::Format_RGB888);
    if (preview.isNull()) {
        throw ImagingError("内存不足，无法生成预览");
    }
    preview.fill(Qt::white);
    // Each picture spans the preview's share of its place on the canvas; the
    // pictures fill disjoint parts of it, decoded on every core.
    std::uint8_t* const base = preview.bits();
    const auto stride = static_cast<std::size_t>(preview.bytesPerLine());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        for (std::size_t i = next++; i < plan.scaled.size(); i = next++) {
            const auto start = static_cast<int>(plan.offsets[i] * along / canvasAlong);
            const auto end = static_cast<int>((plan.offsets[i] + plan.scaled[i]) * along / canvasAlong);
            const int extent = std::min(end, along) - start;
            if (extent <= 0) {
                continue;
            }
            const auto w = static_cast<std::uint32_t>(horizontal ? extent : across);
            const auto h = static_cast<std::uint32_t>(horizontal ? across : extent);
            try {
                const auto rows =
                    imaging::openRows(outcome.pictures[i], outcome.headers[i], w, h, Alpha::OverWhite);
                std::uint8_t* at = horizontal
                                       ? base + static_cast<std::ptrdiff_t>(start) * 3
                                       : base + static_cast<std::ptrdiff_t>(start) * std::ptrdiff_t(stride);
                rows->read(h, at, stride);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
    {
        const std::size_t workers =
            std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), plan.scaled.size());
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < workers; ++k) {
            threads.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return preview;
}

QImage renderPicture(const std::filesystem::path& path, QSize size) {
    if (size.isEmpty()) {
        return {};
    }
    const PictureHeader header = imaging::readHeader(path);
    QImage picture(size, QImage::Format_RGB888);
    if (picture.isNull()) {
        throw ImagingError("内存不足，无法生成图片");
    }
    const auto rows = imaging::openRows(path, header, static_cast<std::uint32_t>(size.width()),
                                        static_cast<std::uint32_t>(size.height()), Alpha::OverWhite);
    rows->read(static_cast<std::uint32_t>(size.height()), picture.bits(),
               static_cast<std::size_t>(picture.bytesPerLine()));
    return picture;
}

} // namespace quiltora::merge
