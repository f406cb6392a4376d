// SPDX-License-Identifier: GPL-3.0-or-later
#include "bombs.h"
#include "fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quiltora::testing {
namespace {

// Builds PNG, JPEG and BMP files in memory as byte strings, so that a header can declare more than
// the data behind it holds. A PNG is put together from chunks: pngFile wraps its header, a body
// from deflated and the end mark with pngChunk, and a caller can make the extra chunks the same
// way. A JPEG starts as a real encoding from jpegFile; withJpegSize and withRepeatedScans then
// take a whole file and return a changed one. BMP fields are written low byte first by putLe, PNG
// fields high byte first by putBe32. No state is shared between calls.
void putBe32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(v >> shift & 0xFF));
    }
}

// Writes the low `bytes` bytes of `v`, at most 4, lowest first: 40 in 4 bytes becomes 28 00 00 00.
// Higher bytes are dropped.
void putLe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    }
}

} // namespace

std::string pngChunk(std::string_view type, std::string_view data) {
    std::string out;
    // The length counts the data alone, without the type or the CRC.
    putBe32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    // The CRC runs over type and data, not the length. Four type bytes are read here, so `type`
    // must have exactly four characters.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    putBe32(out, static_cast<std::uint32_t>(crc));
    return out;
}

std::string deflated(std::uint64_t size, char fill) {
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) {
        throw std::runtime_error("deflateInit");
    }
    // One block of 1 MiB serves as input for each round, so memory grows only with the compressed
    // output.
    const std::string block(1 << 20, fill);
    std::string out;
    char buffer[1 << 16];
    std::uint64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(block.size(), left));
        left -= n;
        // The round that takes the last bytes also ends the stream: 2.5 MiB go in as 1, 1 and 0.5
        // MiB, the third with Z_FINISH. A size of 0 still makes one round and gives a complete,
        // empty stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        zs.avail_in = n;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, flush);
            out.append(buffer, sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

std::string pngFile(std::uint32_t width, std::uint32_t height, const std::vector<std::string>& extra) {
    std::string ihdr;
    putBe32(ihdr, width);
    putBe32(ihdr, height);
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += pngChunk("IHDR", ihdr);
    for (const auto& chunk : extra) {
        out += chunk;
    }
    // Each row is a filter byte and `width` grey bytes: 64 x 64 is just within the limit and gets
    // 65 * 64 = 4160 bytes, while 65 x 64 gets 64 bytes in all.
    const std::uint64_t raw =
        std::uint64_t{width} * height <= 4096 ? (std::uint64_t{width} + 1) * height : 64;
    out += pngChunk("IDAT", deflated(raw, '\x00'));
    out += pngChunk("IEND", "");
    return out;
}

std::string jpegFile(int width, int height, bool progressive) {
    // Red rising with x, green with y, blue 90.
    std::vector<std::uint8_t> rows(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rows.data() + (std::size_t(y) * width + x) * 3;
            p[0] = std::uint8_t(std::min(x, 255));
            p[1] = std::uint8_t(std::min(y, 255));
            p[2] = 90;
        }
    }
    return encodeJpeg(rows.data(), width, height,
                      {.quality = 90, .halfChroma = true, .progressive = progressive});
}

std::string withJpegSize(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    // Starts behind the two SOI bytes and takes the first FF C0 (baseline) or FF C2 (progressive)
    // pair. The bound keeps the size bytes, up to i + 8, inside the string.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            // Marker, length and precision take five bytes; then come height and width, in that
            // order and high byte first.
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    throw std::runtime_error("no SOF marker");
}

std::string withRepeatedScans(const std::string& jpeg, int scans) {
    const std::string sos("\xFF\xDA", 2);
    const std::size_t last = jpeg.rfind(sos);
    const std::size_t eoi = jpeg.rfind(std::string("\xFF\xD9", 2));
    if (last == std::string::npos || eoi == std::string::npos || eoi < last) {
        throw std::runtime_error("no scan");
    }
    std::size_t existing = 0;
    for (std::size_t at = jpeg.find(sos); at != std::string::npos; at = jpeg.find(sos, at + 2)) {
        ++existing;
    }
    // The scan runs from its SOS marker up to EOI. Tables defined before it stay in force, so the
    // copies decode without them.
    const std::string scan = jpeg.substr(last, eoi - last);
    std::string out = jpeg.substr(0, eoi);
    // With 10 scans present and 100 asked for, 90 copies are added; when there are enough already,
    // the file stays as it was.
    for (int i = static_cast<int>(existing); i < scans; ++i) {
        out += scan;
    }
    out += jpeg.substr(eoi);
    return out;
}

std::string bmpFile(std::int32_t width, std::int32_t height, int bits, int compression,
                    const std::string& pixelBytes) {
    // Four bytes for each palette entry: 8 bits give 1024 bytes and pixels at offset 1078, 24 bits
    // give no palette and offset 54.
    const std::uint32_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
    const std::uint32_t offset = 14 + 40 + palette;
    std::string out = "BM";
    putLe(out, offset + static_cast<std::uint32_t>(pixelBytes.size()), 4);
    putLe(out, 0, 4);
    putLe(out, offset, 4);
    putLe(out, 40, 4);
    putLe(out, static_cast<std::uint32_t>(width), 4);
    putLe(out, static_cast<std::uint32_t>(height), 4);
    putLe(out, 1, 2);
    putLe(out, static_cast<std::uint32_t>(bits), 2);
    putLe(out, static_cast<std::uint32_t>(compression), 4);
    putLe(out, static_cast<std::uint32_t>(pixelBytes.size()), 4);
    putLe(out, 2835, 4);
    putLe(out, 2835, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    for (std::uint32_t i = 0; i < palette / 4; ++i) {
        // Spreads the greys evenly from black to white: 0 and 255 for 1 bit, steps of 17 for 4
        // bits. The max avoids dividing by zero when there is a single entry.
        const auto grey = static_cast<std::uint32_t>(i * 255 / std::max(1u, palette / 4 - 1));
        putLe(out, grey | grey << 8 | grey << 16, 4);
    }
    return out + pixelBytes;
}

void writeBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace quiltora::testing
