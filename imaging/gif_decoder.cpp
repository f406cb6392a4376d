// SPDX-License-Identifier: GPL-3.0-or-later
#include "gif_decoder.h"

#include "container_checks.h"
#include "imaging.h"
#include "internal.h"
#include "messages.h"
#include "platform/file.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace quiltora::imaging {
namespace {

// The file as giflib reads it: in order, from the start.
struct Source {
    int fd = -1;
    std::uint64_t offset = 0;
    platform::ErrorCode error = 0;
};

// The callback DGifOpen is given; UserData is the Source passed along with it. A count shorter
// than `length` makes giflib's read fail, and fail() then looks at `error` to tell a system error
// from a file that simply ended.
int readSource(GifFileType* gif, GifByteType* into, int length) {
    auto* source = static_cast<Source*>(gif->UserData);
    if (length <= 0) {
        return 0;
    }
    const std::size_t got = platform::readFullyAt(source->fd, into, static_cast<std::size_t>(length),
                                                  source->offset, &source->error);
    source->offset += got;
    return static_cast<int>(got);
}

} // namespace

// giflib keeps a pointer to `source` for as long as `gif` is open, so a State must stay at one
// address; it is therefore not copyable and lives behind a unique_ptr.
struct GifDecoder::State {
    detail::Descriptor fd;
    Source source;
    GifFileType* gif = nullptr;
    GifLayout layout;
    std::uint32_t left = 0, top = 0, frameWidth = 0, frameHeight = 0;
    bool interlaced = false;
    // giflib's constant is -1, which no 8-bit index can equal, so the comparison in readRows needs
    // no separate flag.
    int transparent = NO_TRANSPARENT_COLOR;
    std::array<std::array<std::uint8_t, 3>, 256> palette{}; // missing entries black
    std::uint32_t frameRowsRead = 0;
    std::vector<std::uint8_t> line;  // one row of the frame's indices
    std::vector<std::uint8_t> whole; // an interlaced frame's indices
    // The picture row, not the frame row, that readRows delivers next; it carries over from one
    // call to the next.
    std::uint32_t next = 0;

    explicit State(int descriptor) : fd(descriptor) { source.fd = fd.get(); }
    // Runs before the members are destroyed, so `source` still exists while giflib closes. `gif`
    // is null when the constructor stopped before or at DGifOpen.
    ~State() {
        if (gif != nullptr) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

// Checks the structure first, then lets giflib walk the records up to the first image descriptor.
// That leaves giflib at the frame's first row of pixel data, where frameRow picks up.
GifDecoder::GifDecoder(int fd, const std::filesystem::path& path)
    : m_state(std::make_unique<State>(fd)), m_path(path) {
    State& s = *m_state;
    const int file = s.fd.get();
    const std::optional<std::uint64_t> size = platform::fileSize(file);
    if (!size) {
        detail::refuse(m_path, platform::errorText(platform::lastError()));
    }
    // Reads by explicit offset, so `source.offset` is still 0 when giflib starts from the
    // beginning.
    s.layout = readGifLayout(
        [file](std::uint64_t offset, std::span<std::uint8_t> into) {
            return platform::readFullyAt(file, into.data(), into.size(), offset);
        },
        *size);
    if (!s.layout.refusal.empty()) {
        detail::refuse(m_path, s.layout.refusal);
    }
    int error = 0;
    s.gif = DGifOpen(&s.source, readSource, &error);
    if (s.gif == nullptr) {
        fail(error);
    }
    // The blocks before the first frame: its graphic control extension
    // gives the transparent colour; others are passed over.
    while (true) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(s.gif, &record) == GIF_ERROR) {
            fail(s.gif->Error);
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            break;
        }
        if (record != EXTENSION_RECORD_TYPE) {
            detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "GIF 中没有图像")));
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(s.gif, &code, &block) == GIF_ERROR) {
            fail(s.gif->Error);
        }
        // block[0] is the sub-block's length and its data starts at block + 1. With several
        // control extensions before the frame the last valid one wins, even one that sets no
        // transparent colour.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                s.transparent = control.TransparentColor;
            }
        }
        // The remaining sub-blocks have to be consumed up to the terminator, reported as a null
        // block, before the next record type can be read.
        while (block != nullptr) {
            if (DGifGetExtensionNext(s.gif, &block) == GIF_ERROR) {
                fail(s.gif->Error);
            }
        }
    }
    if (DGifGetImageDesc(s.gif) == GIF_ERROR) {
        fail(s.gif->Error);
    }
    const GifImageDesc& image = s.gif->Image;
    s.left = static_cast<std::uint32_t>(image.Left);
    s.top = static_cast<std::uint32_t>(image.Top);
    s.frameWidth = static_cast<std::uint32_t>(image.Width);
    s.frameHeight = static_cast<std::uint32_t>(image.Height);
    s.interlaced = image.Interlace;
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* colours = image.ColorMap != nullptr ? image.ColorMap : s.gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "GIF 没有调色板")));
    }
    const int count = std::min(colours->ColorCount, 256);
    for (int i = 0; i < count; ++i) {
        s.palette[static_cast<std::size_t>(i)] = {colours->Colors[i].Red, colours->Colors[i].Green,
                                                  colours->Colors[i].Blue};
    }
    // The picture grows to hold a frame that sticks out of the screen: a screen 100 wide with a
    // frame 90 wide at left 20 gives 110. readRows relies on this to keep every frame pixel inside
    // its row.
    m_width = std::max<std::uint32_t>(static_cast<std::uint32_t>(s.gif->SWidth), s.left + s.frameWidth);
    m_height = std::max<std::uint32_t>(static_cast<std::uint32_t>(s.gif->SHeight), s.top + s.frameHeight);
    const std::uint64_t pixels = std::uint64_t{m_width} * m_height;
    if (pixels == 0) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "图片尺寸为零")));
    }
    if (pixels > kMaxPicturePixels) {
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "图片像素过多，超过 %1 像素的上限"),
                                       {std::to_string(kMaxPicturePixels)}));
    }
    // Three channels are enough only when the frame fills the picture and no transparent index is
    // declared; otherwise some pixels may never be written and need an alpha of 0.
    const bool covers = s.left == 0 && s.top == 0 && s.frameWidth == m_width && s.frameHeight == m_height;
    m_channels = covers && s.transparent == NO_TRANSPARENT_COLOR ? 3 : 4;
}

GifDecoder::~GifDecoder() = default;

void GifDecoder::fail(int error) const {
    if (error == D_GIF_ERR_READ_FAILED) {
        if (m_state->source.error != 0) {
            detail::refuse(m_path, platform::errorText(m_state->source.error));
        }
        detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "文件不完整")));
    }
    const char* reason = GifErrorString(error);
    detail::refuse(m_path, std::string("giflib: ") + (reason != nullptr ? reason : "unknown error"));
}

// Row `row` of the frame's colour indices, read in the file's order.
void GifDecoder::frameRow(std::uint32_t row, std::uint8_t* into) {
    State& s = *m_state;
    const std::size_t width = s.frameWidth;
    if (!s.interlaced) {
        // Rows come in order, so the frame's rows are read exactly once.
        if (DGifGetLine(s.gif, into, static_cast<int>(width)) == GIF_ERROR) {
            fail(s.gif->Error);
        }
        return;
    }
    // The first call decodes the entire frame, since its rows are stored out of order; later calls
    // only copy from `whole`.
    if (s.whole.empty()) {
        // Four passes over the frame: rows 0, 8, 16...; 4, 12...; 2, 6...; 1, 3...
        s.whole.resize(width * s.frameHeight);
        // For a frame of 10 rows the passes give 0, 8; then 4; then 2, 6; then 1, 3, 5, 7, 9, so
        // each row is filled once.
        static constexpr std::array<std::uint32_t, 4> kStart = {0, 4, 2, 1};
        static constexpr std::array<std::uint32_t, 4> kStep = {8, 8, 4, 2};
        for (std::size_t pass = 0; pass < kStart.size(); ++pass) {
            for (std::uint32_t y = kStart[pass]; y < s.frameHeight; y += kStep[pass]) {
                if (DGifGetLine(s.gif, s.whole.data() + width * y, static_cast<int>(width)) == GIF_ERROR) {
                    fail(s.gif->Error);
                }
            }
        }
    }
    std::memcpy(into, s.whole.data() + width * row, width);
}

// Writes the next `count` picture rows, each of m_width * m_channels bytes, continuing where the
// previous call stopped.
void GifDecoder::readRows(std::uint32_t count, std::uint8_t* const* rows) {
    State& s = *m_state;
    const auto channels = static_cast<std::size_t>(m_channels);
    s.line.resize(s.frameWidth);
    for (std::uint32_t k = 0; k < count; ++k, ++s.next) {
        if (s.next >= m_height) {
            detail::refuse(m_path, message(QT_TRANSLATE_NOOP("quiltora", "读取超出图片末尾")));
        }
        std::uint8_t* out = rows[k];
        if (channels == 4) {
            std::memset(out, 0, std::size_t{m_width} * 4); // transparent outside the frame
        }
        // With top 5 and height 10, picture rows 5 to 14 map to frame rows 0 to 9; the others keep
        // the zeros set above and consume no frame data.
        if (s.next < s.top || s.next >= s.top + s.frameHeight || s.frameWidth == 0) {
            continue;
        }
        frameRow(s.next - s.top, s.line.data());
        std::uint8_t* pixel = out + std::size_t{s.left} * channels;
        for (std::uint32_t x = 0; x < s.frameWidth; ++x, pixel += channels) {
            const std::uint8_t index = s.line[x];
            // A transparent index implies four channels, so the pixel already holds zeros from the
            // memset.
            if (static_cast<int>(index) == s.transparent) {
                continue; // left transparent
            }
            // The palette has 256 entries, so even an index beyond the file's colour table stays
            // in bounds and comes out black.
            std::memcpy(pixel, s.palette[index].data(), 3);
            if (channels == 4) {
                pixel[3] = 255;
            }
        }
    }
}

} // namespace quiltora::imaging
