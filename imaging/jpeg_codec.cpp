// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpeg_codec.h"

#include "imaging.h"
#include "internal.h"
#include "messages.h"
#include "platform/file.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace quiltora::imaging {
namespace {

// libjpeg reports errors through error_exit, which must not return: it
// jumps back to the guarded call that led to it, with the message kept.
struct ErrorManager {
    // Must stay the first member: libjpeg only holds a pointer to this part, and errorExit and
    // checkScans cast that pointer back to the whole ErrorManager.
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

// The text is formatted first because the jump abandons libjpeg's frames. The jump lands in the
// setjmp of the running guarded(), so libjpeg calls that can fail have to be made inside one.
void errorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt but decodable data) are counted, not printed and not
// fatal, as libvips' loader has them; a file that ends early is an error,
// raised by the source below.
void emitMessage(j_common_ptr info, int level) {
    // libjpeg passes -1 for a warning and 0 or more for trace messages, which are dropped here.
    if (level < 0) {
        ++info->err->num_warnings;
    }
}

void outputNothing(j_common_ptr) {}

// jpeg_std_error fills in every handler, format_message included, so the three replacements have
// to come after it.
void installErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputNothing;
}

// Runs `body` so that a libjpeg error comes back as `false`. The body may
// only hold objects without destructors: the jump skips them.
template <typename Body> bool guarded(ErrorManager& err, Body&& body) {
    // setjmp returns 0 when first called and 1 when errorExit or checkScans jumps back, so a
    // failing body ends here and never reaches the `return true`.
    if (setjmp(err.jump) != 0) {
        return false;
    }
    body();
    return true;
}

// Reads the file through its descriptor in blocks; the end of the file
// before the end of the picture is an error, never a grey fill.
struct FileSource {
    // First member for the same reason as in ErrorManager: the callbacks cast info->src back to
    // FileSource.
    jpeg_source_mgr pub{};
    int fd = -1;
    std::uint64_t offset = 0; // where the next read starts
    std::array<JOCTET, 64 * 1024> buffer{};
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// libjpeg calls this when the buffer is used up. It replaces the whole buffer and always returns
// TRUE or jumps, so decoding never suspends for lack of input. With full reads, a file of 100,000
// bytes arrives as 65,536 and 34,464 bytes, and a further call raises the end-of-file error.
boolean fillInput(j_decompress_ptr info) {
    auto* src = reinterpret_cast<FileSource*>(info->src);
    const std::int64_t n = platform::readAt(src->fd, src->buffer.data(), src->buffer.size(), src->offset);
    // ERREXIT does not return, so a negative count never reaches the casts to unsigned below.
    if (n < 0) {
        ERREXIT(info, JERR_FILE_READ);
    }
    if (n == 0) {
        ERREXIT(info, JERR_INPUT_EOF);
    }
    src->offset += static_cast<std::uint64_t>(n);
    src->pub.next_input_byte = src->buffer.data();
    src->pub.bytes_in_buffer = static_cast<std::size_t>(n);
    return TRUE;
}

// Skips over data by dropping whole buffers, then moving within the last one. Skipping 100,000
// bytes with 40,000 buffered leaves 60,000 to go; a full refill of 65,536 then keeps 5,536 unread.
// A skip past the end of the file ends in fillInput's error.
void skipInput(j_decompress_ptr info, long count) {
    auto* src = reinterpret_cast<FileSource*>(info->src);
    if (count <= 0) {
        return;
    }
    auto left = static_cast<std::size_t>(count);
    while (left > src->pub.bytes_in_buffer) {
        left -= src->pub.bytes_in_buffer;
        src->pub.bytes_in_buffer = 0;
        fillInput(info);
    }
    src->pub.next_input_byte += left;
    src->pub.bytes_in_buffer -= left;
}

// Stops files with more scans than any real encoder writes: each scan of a
// progressive file costs a pass over the whole coefficient buffer.
struct ScanLimit {
    jpeg_progress_mgr pub{};
};

// libjpeg calls this repeatedly while it works, so a file is stopped as soon as scan 101 begins.
// The temporary strings are destroyed at the end of the snprintf statement, before the jump that
// would skip their destructors.
void checkScans(j_common_ptr info) {
    if (info->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(info);
        if (d->input_scan_number > JpegDecoder::kMaxJpegScans) {
            auto* err = reinterpret_cast<ErrorManager*>(info->err);
            std::snprintf(err->message, sizeof err->message, "%s",
                          message(QT_TRANSLATE_NOOP("quiltora", "渐进式 JPEG 的扫描超过 %1 次"),
                                  {std::to_string(JpegDecoder::kMaxJpegScans)})
                              .c_str());
            std::longjmp(err->jump, 1);
        }
    }
}

} // namespace

// Tries the scales upwards until both sides cover the target. For 4000 x 3000 shown at 1000 x 700,
// scale 1 gives 500 x 375 and scale 2 gives 1000 x 750, so 2 is chosen. For 2100 x 1500, scale 4
// is too narrow at 2000, 5 fits, and the last line turns it into 8.
int jpegScaleFor(std::uint32_t width, std::uint32_t height, std::uint32_t targetWidth,
                 std::uint32_t targetHeight) {
    int m = 1;
    while (m < 8 && (jpegScaledSide(width, m) < targetWidth || jpegScaledSide(height, m) < targetHeight)) {
        ++m;
    }
    // A larger factor that yields the same size decodes the same pixels
    // more faithfully: small pictures round up to their full size early.
    while (m < 8 && jpegScaledSide(width, m + 1) == jpegScaledSide(width, m) &&
           jpegScaledSide(height, m + 1) == jpegScaledSide(height, m)) {
        // A 1 x 1 picture stays 1 x 1 at each scale, so it climbs from 1 to 8.
        ++m;
    }
    // libjpeg-turbo's vector IDCTs cover 1/8, 2/8, 4/8 and 8/8. At 5/8 to
    // 7/8 it runs plain IDCTs (10- to 14-point ones for subsampled chroma),
    // about 10% slower than a full decode plus the longer filter after it.
    return m >= 5 ? 8 : m;
}

std::uint32_t jpegScaledSide(std::uint32_t size, int scale) {
    // Adding 7 before dividing rounds up: 1001 pixels at scale 2 give 2009 / 8 = 251. The product
    // is formed in 64 bits because a large side times 8 can exceed 32.
    return static_cast<std::uint32_t>((std::uint64_t{size} * static_cast<std::uint64_t>(scale) + 7) / 8);
}

// The libjpeg struct points at err, source and scans inside this object, so it must stay at one
// address; the decoder keeps it on the heap. The destructor body runs before the members go, so
// libjpeg is torn down while they and the descriptor still exist.
struct JpegDecoder::State {
    jpeg_decompress_struct info{};
    ErrorManager err;
    FileSource source;
    ScanLimit scans;
    detail::Descriptor fd;
    // Set only once jpeg_create_decompress has returned, so that a failed creation is not followed
    // by a destroy.
    bool created = false;

    explicit State(int descriptor) : fd(descriptor) {}
    ~State() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

JpegDecoder::JpegDecoder(int fd, const std::filesystem::path& path)
    : m_state(std::make_unique<State>(fd)), m_path(path) {
    State& s = *m_state;
    installErrors(s.err);
    // Needed before creation, which may itself report an error and keeps this pointer while
    // clearing the rest of the struct. The source and progress pointers are therefore set only
    // afterwards.
    s.info.err = &s.err.pub;
    if (!guarded(s.err, [&] {
            jpeg_create_decompress(&s.info);
            s.created = true;
        })) {
        detail::refuse(m_path, s.err.message);
    }
    s.source.fd = s.fd.get();
    s.source.pub.init_source = initSource;
    s.source.pub.fill_input_buffer = fillInput;
    s.source.pub.skip_input_data = skipInput;
    s.source.pub.resync_to_restart = jpeg_resync_to_restart;
    s.source.pub.term_source = termSource;
    s.info.src = &s.source.pub;
    s.scans.pub.progress_monitor = checkScans;
    s.info.progress = &s.scans.pub;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    const bool ok = guarded(s.err, [&] {
        // Markers have to be requested before the header is read, or libjpeg skips their contents.
        // 0xFFFF covers the longest possible segment. APP1 can hold EXIF, APP2 the pieces of an
        // ICC profile.
        jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&s.info, TRUE);
        jpeg_read_icc_profile(&s.info, &icc, &iccLength);
    });
    // The profile comes in a malloc'd block that the caller must free. It is copied and released
    // before the error check, because refuse() throws.
    if (icc != nullptr) {
        m_icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    if (!ok) {
        detail::refuse(m_path, s.err.message);
    }
    for (jpeg_saved_marker_ptr m = s.info.marker_list; m != nullptr; m = m->next) {
        static constexpr char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        // APP1 also carries other data such as XMP, so the identifier is compared, after a length
        // check that keeps memcmp inside the segment.
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kExif &&
            std::memcmp(m->data, kExif, sizeof kExif) == 0) {
            m_exif.assign(m->data, m->data + m->data_length);
            break;
        }
    }
}

JpegDecoder::~JpegDecoder() = default;

std::uint32_t JpegDecoder::width() const {
    return m_state->info.image_width;
}

std::uint32_t JpegDecoder::height() const {
    return m_state->info.image_height;
}

bool JpegDecoder::decodesToRgb() const {
    const J_COLOR_SPACE space = m_state->info.jpeg_color_space;
    return m_state->info.data_precision == 8 &&
           (space == JCS_YCbCr || space == JCS_RGB || space == JCS_GRAYSCALE) &&
           (m_state->info.num_components == 3 || m_state->info.num_components == 1);
}

bool JpegDecoder::decodesToCmyk() const {
    const J_COLOR_SPACE space = m_state->info.jpeg_color_space;
    return m_state->info.data_precision == 8 && (space == JCS_CMYK || space == JCS_YCCK) &&
           m_state->info.num_components == 4;
}

bool JpegDecoder::cmykInverted() const {
    return m_state->info.saw_Adobe_marker != 0;
}

// The settings take effect in jpeg_start_decompress, which also computes the output size, so they
// must be set before it. Pictures that are neither RGB-like nor CMYK-like, such as those with
// 12-bit samples, are refused first.
void JpegDecoder::start(int scale, std::uint32_t& outWidth, std::uint32_t& outHeight) {
    State& s = *m_state;
    if (!decodesToRgb() && !decodesToCmyk()) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "不支持的 JPEG 颜色空间")));
    }
    // Grey pictures are expanded to three bytes per pixel here, and YCCK is converted to CMYK.
    s.info.out_color_space = decodesToCmyk() ? JCS_CMYK : JCS_EXT_RGB;
    s.info.scale_num = static_cast<unsigned int>(std::clamp(scale, 1, 8));
    s.info.scale_denom = 8;
    s.info.dct_method = JDCT_ISLOW;
    s.info.do_fancy_upsampling = TRUE;
    // For a file with several scans this call reads all of them, so a truncated file or too many
    // scans can already fail here.
    if (!guarded(s.err, [&] { jpeg_start_decompress(&s.info); })) {
        detail::refuse(m_path, s.err.message);
    }
    outWidth = s.info.output_width;
    outHeight = s.info.output_height;
}

void JpegDecoder::readRows(std::uint32_t count, std::uint8_t* const* rows) {
    State& s = *m_state;
    std::uint32_t done = 0;
    const bool ok = guarded(s.err, [&] {
        while (done < count) {
            const JDIMENSION n =
                jpeg_read_scanlines(&s.info, const_cast<JSAMPARRAY>(rows + done), count - done);
            // libjpeg may deliver fewer rows than asked, hence the loop. As fillInput never
            // suspends, zero means that no rows are left; without the error the loop would never
            // end.
            if (n == 0) {
                ERREXIT(&s.info, JERR_INPUT_EOF);
            }
            done += n;
        }
    });
    if (!ok) {
        detail::refuse(m_path, s.err.message);
    }
}

namespace {

struct Destination {
    jpeg_destination_mgr pub{};
    int fd = -1;
    std::vector<std::uint8_t>* memory = nullptr;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(256 * 1024);
    platform::ErrorCode writeError = 0;
};

// Memory output is appended to whatever the vector already holds. For a descriptor, the system's
// error is saved before ERREXIT jumps away, so that fail() can report it instead of libjpeg's
// general text.
void flushBytes(j_compress_ptr info, std::size_t length) {
    auto* dst = reinterpret_cast<Destination*>(info->dest);
    const JOCTET* p = dst->buffer.data();
    if (dst->memory != nullptr) {
        dst->memory->insert(dst->memory->end(), p, p + length);
        return;
    }
    if (!platform::writeAll(dst->fd, p, length)) {
        dst->writeError = platform::lastError();
        ERREXIT(info, JERR_FILE_WRITE);
    }
}

void initDestination(j_compress_ptr info) {
    auto* dst = reinterpret_cast<Destination*>(info->dest);
    dst->pub.next_output_byte = dst->buffer.data();
    dst->pub.free_in_buffer = dst->buffer.size();
}

// The full buffer size is written, whatever free_in_buffer says: libjpeg's contract is that the
// whole buffer is full when it calls this.
boolean emptyOutput(j_compress_ptr info) {
    auto* dst = reinterpret_cast<Destination*>(info->dest);
    flushBytes(info, dst->buffer.size());
    initDestination(info);
    return TRUE;
}

// Runs from jpeg_finish_compress and writes only the used part: with 200,000 of 262,144 bytes
// free, 62,144 go out.
void termDestination(j_compress_ptr info) {
    auto* dst = reinterpret_cast<Destination*>(info->dest);
    flushBytes(info, dst->buffer.size() - dst->pub.free_in_buffer);
}

} // namespace

struct JpegEncoder::State {
    jpeg_compress_struct info{};
    ErrorManager err;
    Destination dest;
    bool created = false;
    std::vector<JSAMPROW> rows;

    ~State() {
        if (created) {
            jpeg_destroy_compress(&info);
        }
    }

    [[noreturn]] void fail() const {
        std::string reason = err.message;
        if (dest.writeError != 0) {
            reason = platform::errorText(dest.writeError);
        }
        throw ImagingError(message(QT_TRANSLATE_NOOP("quiltora", "无法写入 JPEG 图片：%1"), {reason}));
    }
};

JpegEncoder::JpegEncoder(int fd, std::vector<std::uint8_t>* memory, std::uint32_t width, std::uint32_t height,
                         int quality)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    installErrors(s.err);
    s.info.err = &s.err.pub;
    s.dest.fd = fd;
    s.dest.memory = memory;
    s.dest.pub.init_destination = initDestination;
    s.dest.pub.empty_output_buffer = emptyOutput;
    s.dest.pub.term_destination = termDestination;
    const bool ok = guarded(s.err, [&] {
        jpeg_create_compress(&s.info);
        s.created = true;
        s.info.dest = &s.dest.pub;
        s.info.image_width = width;
        s.info.image_height = height;
        s.info.input_components = 3;
        s.info.in_color_space = JCS_EXT_RGB;
        // Derives the file's colour space and sampling from in_color_space, so that must be set
        // before, and the adjustments below after.
        jpeg_set_defaults(&s.info);
        jpeg_set_quality(&s.info, quality, TRUE);
        s.info.optimize_coding = FALSE;
        s.info.dct_method = JDCT_ISLOW;
        if (quality >= 90) {
            // Full chroma resolution from quality 90 on, as libvips does.
            s.info.comp_info[0].h_samp_factor = 1;
            // The defaults give brightness 2 x 2 sampling against 1 x 1 for chroma; making it 1 x
            // 1 puts all three components at the same resolution.
            s.info.comp_info[0].v_samp_factor = 1;
        }
        jpeg_start_compress(&s.info, TRUE);
    });
    if (!ok) {
        s.fail();
    }
}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::writeRows(std::uint32_t count, const std::uint8_t* rows, std::size_t stride) {
    State& s = *m_state;
    // Sized outside guarded(), since an allocation inside it could be skipped over by the jump.
    // The pointers refer to the caller's rows, which are read during this call.
    s.rows.resize(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        s.rows[k] = const_cast<JSAMPROW>(rows + stride * k);
    }
    if (!guarded(s.err, [&] { jpeg_write_scanlines(&s.info, s.rows.data(), count); })) {
        s.fail();
    }
}

// Call it after all rows are written; libjpeg reports an error if some are lacking. It writes the
// end marker and flushes the last partial buffer, which the destructor does not do.
void JpegEncoder::finish() {
    State& s = *m_state;
    if (!guarded(s.err, [&] { jpeg_finish_compress(&s.info); })) {
        s.fail();
    }
}

} // namespace quiltora::imaging
