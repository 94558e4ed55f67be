// input.cpp: the runner's BMP and PNG readers (see input.h).
//
// Both read the whole file, check every size against what the file holds
// before anything is allocated, decode one row at a time into blue, green,
// red and alpha bytes, and store the row in the engine image's layout
// (1-bit: a set bit is white; 8-bit gray; 24-bit blue, green, red).
#include "tools/ozmt-process/input.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/files/codecs/CodecRows.h"

namespace {

constexpr double kInchesPerMetre = 0.0254;
// The largest page read: a side of 64k pixels and 2^28 pixels in all (an A0
// sheet at 600 dpi is 19,866 x 28,087 pixels, about 2^29 bytes in colour).
constexpr int64_t kMaxSide = 65535;
constexpr int64_t kMaxPixels = int64_t(1) << 29;

enum class Kind { Bilevel, Gray, Colour };

struct Bgra {
    uint8_t b, g, r, a;
};

uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t LE32(const uint8_t* p) { return LE16(p) | LE16(p + 2) << 16; }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int32_t DpiFromPerMetre(int64_t perMetre) {
    if (perMetre <= 0) return 0;
    const double dpi = double(perMetre) * kInchesPerMetre + 0.5;
    return dpi > 100000 ? 0 : int32_t(dpi);
}

// A colour laid on white by its alpha.
uint8_t OnWhite(uint8_t c, uint8_t a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }

bool Gray(const Bgra& c) { return c.b == c.g && c.g == c.r; }

// The engine image for the page and a way to store decoded rows into it.
struct Target {
    EngineImage* image;
    Kind kind;

    bool Create(int32_t width, int32_t height, int32_t xDpi, int32_t yDpi, std::string* why) {
        const int32_t bits = kind == Kind::Bilevel ? 1 : kind == Kind::Gray ? 8 : 24;
        const int32_t channels = kind == Kind::Colour ? 3 : 1;
        // Only the 1-bit rows are built up bit by bit on a cleared row; every
        // other row is written whole.
        if (OZMT_CreateImage(image, bits, channels, width, height, xDpi, yDpi, kind == Kind::Bilevel ? 1 : 0) != 0) {
            *why = "no memory for a page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
            return false;
        }
        return true;
    }
    void Store(int32_t y, const Bgra* row) {
        uint8_t* out = image->rows[y];
        const int32_t w = image->width;
        for (int32_t x = 0; x < w; ++x) {
            const Bgra& p = row[x];
            const bool opaque = p.a == 255;
            const uint8_t b = opaque ? p.b : OnWhite(p.b, p.a), g = opaque ? p.g : OnWhite(p.g, p.a),
                          r = opaque ? p.r : OnWhite(p.r, p.a);
            if (kind == Kind::Colour) {
                out[3 * x] = b, out[3 * x + 1] = g, out[3 * x + 2] = r;
            } else if (kind == Kind::Gray) {
                out[x] = g;
            } else if (g >= 128) {
                out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
};

bool ReadAll(const std::string& path, std::vector<uint8_t>* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(size_t(size));
        ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    }
    std::fclose(f);
    return ok;
}

bool SaneSize(int64_t width, int64_t height, std::string* why) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        *why = "a page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is not read";
        return false;
    }
    return true;
}

// ---- BMP --------------------------------------------------------------------

enum Compression : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// One channel of a bit-field pixel: its mask's shift and largest value.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t top = 0;
    void Set(uint32_t m) {
        mask = m;
        shift = 0;
        while (m != 0 && (m & 1) == 0) m >>= 1, ++shift;
        top = m;
    }
    uint8_t Of(uint32_t pixel, uint8_t absent) const {
        if (top == 0) return absent;
        return uint8_t((uint64_t((pixel & mask) >> shift) * 255 + top / 2) / top);
    }
};

struct BmpHeader {
    uint32_t dataOffset = 0, headerSize = 0;
    int64_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bits = 0, compression = BI_RGB, colorsUsed = 0;
    int64_t xPpm = 0, yPpm = 0;
    Field red, green, blue, alpha;
    bool masks = false;          // bit fields given
    int64_t tableStart = 0;      // where the colour table begins
    int64_t entryBytes = 4;      // 3 in a core header's table
};

bool ParseBmpHeader(const std::vector<uint8_t>& f, BmpHeader* h, std::string* why) {
    if (f.size() < 26) return *why = "the file ends inside its header", false;
    h->dataOffset = LE32(&f[10]);
    h->headerSize = LE32(&f[14]);
    const uint32_t hs = h->headerSize;
    if (hs != 12 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
        return *why = "a BMP header of " + std::to_string(hs) + " bytes is of no kind the runner reads", false;
    if (f.size() < 14 + size_t(hs)) return *why = "the file ends inside its header", false;
    const uint8_t* p = &f[14];
    if (hs == 12) {
        h->width = LE16(p + 4);
        h->height = LE16(p + 6);
        h->bits = LE16(p + 10);
        h->entryBytes = 3;
    } else {
        h->width = int32_t(LE32(p + 4));
        const int32_t height = int32_t(LE32(p + 8));
        h->topDown = height < 0;
        h->height = height < 0 ? -int64_t(height) : height;
        h->bits = LE16(p + 14);
        h->compression = LE32(p + 16);
        h->xPpm = int32_t(LE32(p + 24));
        h->yPpm = int32_t(LE32(p + 28));
        h->colorsUsed = LE32(p + 32);
    }
    h->tableStart = 14 + int64_t(hs);
    if (h->compression == BI_BITFIELDS || h->compression == BI_ALPHABITFIELDS) {
        const uint8_t* m = p + 40;
        // A 40-byte header is followed by the masks; larger ones hold them.
        if (hs == 40) {
            const int64_t n = h->compression == BI_ALPHABITFIELDS ? 16 : 12;
            if (int64_t(f.size()) < h->tableStart + n) return *why = "the file ends inside its colour masks", false;
            h->tableStart += n;
        } else if (hs < 52 || hs == 64) {
            return *why = "a BMP of bit fields without its masks", false;
        }
        h->red.Set(LE32(m));
        h->green.Set(LE32(m + 4));
        h->blue.Set(LE32(m + 8));
        if (h->compression == BI_ALPHABITFIELDS || hs >= 56) h->alpha.Set(LE32(m + 12));
        h->masks = true;
    } else if (hs >= 56 && hs != 64 && h->compression == BI_RGB && h->bits == 32) {
        // A V3 to V5 header of an uncompressed 32-bit file may still give alpha.
        h->alpha.Set(LE32(p + 52));
    }
    if (h->bits != 1 && h->bits != 4 && h->bits != 8 && h->bits != 16 && h->bits != 24 && h->bits != 32)
        return *why = "a BMP of " + std::to_string(h->bits) + " bits per pixel is not read", false;
    const bool rle = h->compression == BI_RLE8 || h->compression == BI_RLE4;
    if (h->compression != BI_RGB && !h->masks && !rle)
        return *why = "a BMP compressed with method " + std::to_string(h->compression) + " is not read", false;
    if ((h->compression == BI_RLE8 && h->bits != 8) || (h->compression == BI_RLE4 && h->bits != 4) ||
        (h->masks && h->bits != 16 && h->bits != 32))
        return *why = "the BMP's compression does not fit its bits per pixel", false;
    if (rle && h->topDown) return *why = "a run-length BMP cannot have top-down rows", false;
    if (h->bits == 16 && !h->masks) {   // 5-5-5
        h->blue.Set(0x001F);
        h->green.Set(0x03E0);
        h->red.Set(0x7C00);
        h->masks = true;
    }
    if (h->bits == 32 && !h->masks) {   // x8r8g8b8, alpha only where a mask says so
        h->blue.Set(0x000000FF);
        h->green.Set(0x0000FF00);
        h->red.Set(0x00FF0000);
        h->masks = true;
    }
    if (!SaneSize(h->width, h->height, why)) return false;
    if (h->dataOffset >= f.size()) return *why = "the pixel data begin past the end of the file", false;
    return true;
}

// The colour table: at most 2^bits entries, never reaching past the pixel
// data's start or the file's end.
std::vector<Bgra> ReadTable(const std::vector<uint8_t>& f, const BmpHeader& h) {
    std::vector<Bgra> table;
    if (h.bits > 8) return table;
    const int64_t full = int64_t(1) << h.bits;
    int64_t count = h.colorsUsed != 0 && h.colorsUsed < full ? h.colorsUsed : full;
    const int64_t end = std::min<int64_t>(h.dataOffset, int64_t(f.size()));
    count = std::min(count, std::max<int64_t>(0, (end - h.tableStart) / h.entryBytes));
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = &f[size_t(h.tableStart + i * h.entryBytes)];
        table.push_back(Bgra{e[0], e[1], e[2], 255});
    }
    return table;
}

Kind KindOfTable(const std::vector<Bgra>& table, uint32_t bits) {
    if (table.empty()) return bits == 1 ? Kind::Bilevel : Kind::Gray;
    for (const Bgra& c : table)
        if (!Gray(c)) return Kind::Colour;
    if (bits == 1 && table.size() == 2 && (table[0].g == 0 || table[0].g == 255) && table[1].g == 255 - table[0].g)
        return Kind::Bilevel;
    return Kind::Gray;
}

// The colour of palette index i; an index past the table takes its last entry
// (a table without entries: a gray ramp).
Bgra Entry(const std::vector<Bgra>& table, uint32_t bits, uint32_t i) {
    if (table.empty()) {
        const uint8_t v = uint8_t(i * 255 / ((1u << bits) - 1));
        return Bgra{v, v, v, 255};
    }
    return table[std::min<size_t>(i, table.size() - 1)];
}

// Uncompressed rows.
bool DecodeRows(const std::vector<uint8_t>& f, const BmpHeader& h, const std::vector<Bgra>& table, Target* t,
                std::string* why) {
    const int64_t rowBytes = (int64_t(h.width) * h.bits + 31) / 32 * 4;
    if (int64_t(h.dataOffset) + rowBytes * h.height > int64_t(f.size()))
        return *why = "the file holds fewer rows than its header gives", false;
    if (h.bits == 24) {
        // Blue, green, red: the page's own layout, row for row.
        for (int64_t k = 0; k < h.height; ++k)
            std::memcpy(t->image->rows[h.topDown ? k : h.height - 1 - k], &f[size_t(h.dataOffset + k * rowBytes)],
                        size_t(h.width) * 3);
        return true;
    }
    std::vector<Bgra> row(size_t(h.width));
    bool anyAlpha = false;   // a file whose alpha is 0 everywhere means none
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0 && h.alpha.top == 0) continue;
        for (int64_t k = 0; k < h.height; ++k) {
            const uint8_t* src = &f[size_t(h.dataOffset + k * rowBytes)];
            for (int64_t x = 0; x < h.width; ++x) {
                Bgra& c = row[size_t(x)];
                if (h.bits <= 8) {
                    const int64_t bit = x * h.bits;
                    const uint32_t i = (src[bit >> 3] >> (8 - h.bits - (bit & 7))) & ((1u << h.bits) - 1);
                    c = Entry(table, h.bits, i);
                } else if (h.bits == 24) {
                    c = Bgra{src[3 * x], src[3 * x + 1], src[3 * x + 2], 255};
                } else {
                    const uint32_t v = h.bits == 16 ? LE16(src + 2 * x) : LE32(src + 4 * x);
                    c = Bgra{h.blue.Of(v, 0), h.green.Of(v, 0), h.red.Of(v, 0), h.alpha.Of(v, 255)};
                    if (pass == 0) {
                        anyAlpha = anyAlpha || c.a != 0;
                        continue;
                    }
                    if (h.alpha.top != 0 && !anyAlpha) c.a = 255;
                }
            }
            if (pass == 1) t->Store(int32_t(h.topDown ? k : h.height - 1 - k), row.data());
        }
    }
    return true;
}

// Run-length rows (bottom-up); pixels no run reaches take index 0.
bool DecodeRle(const std::vector<uint8_t>& f, const BmpHeader& h, const std::vector<Bgra>& table, Target* t,
               std::string* why) {
    const bool four = h.compression == BI_RLE4;
    std::vector<uint8_t> index(size_t(h.width) * size_t(h.height), 0);
    size_t at = h.dataOffset;
    int64_t x = 0, y = 0;   // y counts from the bottom row
    auto put = [&](uint32_t i) {
        if (x < h.width && y < h.height) index[size_t(y * h.width + x)] = uint8_t(i);
        ++x;
    };
    for (;;) {
        if (at + 2 > f.size()) return *why = "the run-length data end without an end mark", false;
        const uint32_t n = f[at], v = f[at + 1];
        at += 2;
        if (n > 0) {
            for (uint32_t i = 0; i < n; ++i) put(four ? (i & 1 ? v & 0x0F : v >> 4) : v);
            continue;
        }
        if (v == 0) {
            x = 0, ++y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (at + 2 > f.size()) return *why = "the run-length data end inside a move", false;
            x += f[at], y += f[at + 1];
            at += 2;
        } else {
            const size_t bytes = four ? (v + 1) / 2 : v;
            const size_t padded = (bytes + 1) / 2 * 2;
            if (at + padded > f.size()) return *why = "the run-length data end inside a literal run", false;
            for (uint32_t i = 0; i < v; ++i) put(four ? (i & 1 ? f[at + i / 2] & 0x0F : f[at + i / 2] >> 4) : f[at + i]);
            at += padded;
        }
        if (y >= h.height) break;
    }
    std::vector<Bgra> row(size_t(h.width));
    for (int64_t k = 0; k < h.height; ++k) {
        for (int64_t i = 0; i < h.width; ++i) row[size_t(i)] = Entry(table, h.bits, index[size_t(k * h.width + i)]);
        t->Store(int32_t(h.height - 1 - k), row.data());
    }
    return true;
}

RunnerInput ReadBmp(const std::vector<uint8_t>& f, EngineImage* image, std::string* why) {
    BmpHeader h;
    if (!ParseBmpHeader(f, &h, why)) return RUNNER_INPUT_FAILED;
    const std::vector<Bgra> table = ReadTable(f, h);
    Target t{image, h.bits <= 8 ? KindOfTable(table, h.bits) : Kind::Colour};
    if (!t.Create(int32_t(h.width), int32_t(h.height), DpiFromPerMetre(h.xPpm), DpiFromPerMetre(h.yPpm), why))
        return RUNNER_INPUT_FAILED;
    const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
    if (!(rle ? DecodeRle(f, h, table, &t, why) : DecodeRows(f, h, table, &t, why))) return RUNNER_INPUT_FAILED;
    return RUNNER_INPUT_READ;
}

// Uncompressed 24-bit files, the kind scanners and most programs write: the
// header is read alone and the rows go from the file straight into the page
// (the bytes that pad each page row are left as they were). NOT_MINE for
// every other kind, and for a file whose header does not parse from its first
// bytes alone: the whole-file reader takes those.
constexpr size_t kBmpHeadBytes = 4096;

RunnerInput ReadBmp24FromFile(const std::string& path, EngineImage* image, std::string* why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return RUNNER_INPUT_NOT_MINE;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    const long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return RUNNER_INPUT_NOT_MINE;
    std::vector<uint8_t> head(std::min(size_t(size), kBmpHeadBytes));
    if (std::fread(head.data(), 1, head.size(), f) != head.size()) return RUNNER_INPUT_NOT_MINE;
    BmpHeader h;
    std::string unused;
    if (!ParseBmpHeader(head, &h, &unused) || h.bits != 24 || h.compression != BI_RGB) return RUNNER_INPUT_NOT_MINE;
    const int64_t rowBytes = (int64_t(h.width) * 24 + 31) / 32 * 4, pixelBytes = h.width * 3;
    if (int64_t(h.dataOffset) + rowBytes * h.height > int64_t(size))
        return *why = "the file holds fewer rows than its header gives", RUNNER_INPUT_FAILED;
    Target t{image, Kind::Colour};
    if (!t.Create(int32_t(h.width), int32_t(h.height), DpiFromPerMetre(h.xPpm), DpiFromPerMetre(h.yPpm), why))
        return RUNNER_INPUT_FAILED;
    if (std::fseek(f, long(h.dataOffset), SEEK_SET) != 0) return *why = "the file cannot be read", RUNNER_INPUT_FAILED;
    const bool whole = image->stride >= rowBytes;   // the file's padding fits the page row
    uint8_t pad[4];
    for (int64_t k = 0; k < h.height; ++k) {
        uint8_t* out = image->rows[h.topDown ? k : h.height - 1 - k];
        const size_t padding = size_t(rowBytes - pixelBytes);
        bool ok;
        if (whole) {
            uint8_t kept[4];
            std::memcpy(kept, out + pixelBytes, padding);
            ok = std::fread(out, 1, size_t(rowBytes), f) == size_t(rowBytes);
            std::memcpy(out + pixelBytes, kept, padding);
        } else {
            ok = std::fread(out, 1, size_t(pixelBytes), f) == size_t(pixelBytes) &&
                 std::fread(pad, 1, padding, f) == padding;
        }
        if (!ok) return *why = "the file cannot be read", RUNNER_INPUT_FAILED;
    }
    return RUNNER_INPUT_READ;
}

// ---- PNG --------------------------------------------------------------------

// The pHYs resolution (per metre) and the IHDR bit depth and colour type,
// from the chunks before the first IDAT.
void PngChunks(const std::vector<uint8_t>& f, int64_t* xPpm, int64_t* yPpm, int* depth, int* colourType) {
    *xPpm = *yPpm = 0;
    size_t at = 8;
    while (at + 8 <= f.size()) {
        const uint32_t length = BE32(&f[at]);
        const char* type = reinterpret_cast<const char*>(&f[at + 4]);
        if (length > f.size() - at - 8) return;
        const uint8_t* data = &f[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) *depth = data[8], *colourType = data[9];
        if (std::memcmp(type, "pHYs", 4) == 0 && length >= 9 && data[8] == 1)
            *xPpm = BE32(data), *yPpm = BE32(data + 4);
        if (std::memcmp(type, "IDAT", 4) == 0) return;
        at += size_t(length) + 12;
    }
}

RunnerInput ReadPng(const std::vector<uint8_t>& f, EngineImage* image, std::string* why) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, f.data(), f.size())) {
        *why = std::string("libpng: ") + png.message;
        return RUNNER_INPUT_FAILED;
    }
    if (!SaneSize(png.width, png.height, why)) {
        png_image_free(&png);
        return RUNNER_INPUT_FAILED;
    }
    int64_t xPpm = 0, yPpm = 0;
    int depth = 8, colourType = 0;
    PngChunks(f, &xPpm, &yPpm, &depth, &colourType);
    // Read as blue, green, red and alpha, then store the page by its kind.
    png.format = PNG_FORMAT_BGRA;
    std::vector<Bgra> pixels(size_t(png.width) * png.height);
    if (!png_image_finish_read(&png, nullptr, pixels.data(), int32_t(png.width) * 4, nullptr)) {
        *why = std::string("libpng: ") + png.message;
        png_image_free(&png);
        return RUNNER_INPUT_FAILED;
    }
    Kind kind = Kind::Gray;
    const bool grayFile = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    for (size_t i = 0; i < pixels.size() && !grayFile; ++i)
        if (!Gray(pixels[i])) {
            kind = Kind::Colour;
            break;
        }
    if (kind == Kind::Gray && depth == 1 && (grayFile || colourType == PNG_COLOR_TYPE_PALETTE)) {
        kind = Kind::Bilevel;
        for (const Bgra& p : pixels)
            if ((p.g != 0 && p.g != 255) || p.a != 255) {
                kind = Kind::Gray;
                break;
            }
    }
    Target t{image, kind};
    if (!t.Create(int32_t(png.width), int32_t(png.height), DpiFromPerMetre(xPpm), DpiFromPerMetre(yPpm), why))
        return RUNNER_INPUT_FAILED;
    for (uint32_t y = 0; y < png.height; ++y) t.Store(int32_t(y), &pixels[size_t(y) * png.width]);
    return RUNNER_INPUT_READ;
}

// ---- Binary PNM ----------------------------------------------------------------
//
// Read from the file into the page a piece of rows at a time: the file is
// never held whole in memory.

// The next header number, past blanks and comments; -1 when there is none.
int64_t PnmNumber(std::FILE* f) {
    int c = std::fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(f);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = std::fgetc(f);
    }
    if (c < '0' || c > '9') return -1;
    int64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > (int64_t(1) << 31)) return -1;
        c = std::fgetc(f);
    }
    // Exactly one blank ends the header's last number.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' ? v : -1;
}

// Reads count bytes from offset on into p; false on a read error or an
// early end.
bool ReadAt(int fd, uint8_t* p, size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = pread(fd, p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= size_t(n);
        offset += n;
    }
    return true;
}

// The page's rows, rowBytes each, from offset on: read a piece of rows at a
// time into a buffer the cache holds, each row then stored into the page by
// store(file row, page row), so that the page is written once and every
// byte passes through memory once, as a straight read would.
constexpr int64_t kPieceBytes = 64 * 1024;

template <typename Store>
bool ReadRowsInto(int fd, off_t offset, EngineImage* image, int64_t rowBytes, Store store) {
    const int64_t height = image->height, perPiece = std::max<int64_t>(1, kPieceBytes / rowBytes);
    std::vector<uint8_t> piece(size_t(std::min(perPiece, height) * rowBytes));
    for (int64_t y = 0; y < height;) {
        const int64_t n = std::min(perPiece, height - y);
        if (!ReadAt(fd, piece.data(), size_t(n * rowBytes), offset)) return false;
        for (int64_t k = 0; k < n; ++k) store(piece.data() + k * rowBytes, image->rows[y + k]);
        offset += off_t(n * rowBytes);
        y += n;
    }
    return true;
}

RunnerInput ReadPnm(const std::string& path, char kind, EngineImage* image, std::string* why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return *why = "the file cannot be read", RUNNER_INPUT_FAILED;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    std::fseek(f, 2, SEEK_SET);
    const int64_t width = PnmNumber(f), height = PnmNumber(f);
    const int64_t maxval = kind == '4' ? 1 : PnmNumber(f);
    if (width < 0 || height < 0 || maxval < 1 || maxval > 65535)
        return *why = "the PNM header is damaged", RUNNER_INPUT_FAILED;
    if (!SaneSize(width, height, why)) return RUNNER_INPUT_FAILED;
    const int64_t channels = kind == '6' ? 3 : 1, sampleBytes = maxval > 255 ? 2 : 1;
    const int64_t rowBytes = kind == '4' ? (width + 7) / 8 : width * channels * sampleBytes;
    const long start = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    if (start < 0 || end - start < rowBytes * height)
        return *why = "the file holds fewer rows than its header gives", RUNNER_INPUT_FAILED;
    std::fseek(f, start, SEEK_SET);
    Target t{image, kind == '4' ? Kind::Bilevel : kind == '5' ? Kind::Gray : Kind::Colour};
    if (!t.Create(int32_t(width), int32_t(height), 0, 0, why)) return RUNNER_INPUT_FAILED;
    if (maxval == 255 || kind == '4') {
        // One byte a sample at full scale: the file's rows are the page's
        // bytes but for the order of the colours or the sense of a bit, which
        // each row's store into the page mends.
        const int fd = fileno(f);
        bool ok;
        if (kind == '4') {
            // PBM: a set bit is black; the page's set bit is white.
            ok = ReadRowsInto(fd, start, image, rowBytes,
                              [&](const uint8_t* in, uint8_t* out) { codec::InvertBytes(in, out, size_t(rowBytes)); });
        } else if (kind == '6') {
            ok = ReadRowsInto(fd, start, image, rowBytes,
                              [&](const uint8_t* in, uint8_t* out) { codec::SwapRedBlue(in, out, size_t(width)); });
        } else {
            ok = ReadRowsInto(fd, start, image, rowBytes,
                              [&](const uint8_t* in, uint8_t* out) { std::memcpy(out, in, size_t(rowBytes)); });
        }
        if (!ok) return *why = "the file cannot be read", RUNNER_INPUT_FAILED;
        return RUNNER_INPUT_READ;
    }
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    auto sample = [&](int64_t i) -> uint32_t {
        const uint32_t v = sampleBytes == 2 ? uint32_t(row[size_t(2 * i)]) << 8 | row[size_t(2 * i + 1)] : row[size_t(i)];
        return maxval == 255 ? v : uint32_t((uint64_t(std::min<uint32_t>(v, uint32_t(maxval))) * 255 + maxval / 2) / maxval);
    };
    for (int64_t y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), f) != row.size())
            return *why = "the file cannot be read", RUNNER_INPUT_FAILED;
        uint8_t* out = image->rows[y];
        if (kind == '4') {
            // PBM: a set bit is black; the page's set bit is white.
            for (int64_t i = 0; i < rowBytes; ++i) out[i] = uint8_t(~row[size_t(i)]);
        } else if (kind == '5') {
            for (int64_t x = 0; x < width; ++x) out[x] = uint8_t(sample(x));
        } else {
            for (int64_t x = 0; x < width; ++x) {
                out[3 * x] = uint8_t(sample(3 * x + 2));
                out[3 * x + 1] = uint8_t(sample(3 * x + 1));
                out[3 * x + 2] = uint8_t(sample(3 * x));
            }
        }
    }
    return RUNNER_INPUT_READ;
}

}  // namespace

RunnerInput ReadRunnerInput(const std::string& path, EngineImage* image, std::string* why) {
    unsigned char sig[8] = {};
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) return RUNNER_INPUT_NOT_MINE;
    const size_t n = std::fread(sig, 1, sizeof sig, probe);
    std::fclose(probe);
    const bool bmp = n >= 2 && sig[0] == 'B' && sig[1] == 'M';
    const bool png = n == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (n >= 3 && sig[0] == 'P' && sig[1] >= '4' && sig[1] <= '6' &&
        (sig[2] == ' ' || sig[2] == '\t' || sig[2] == '\r' || sig[2] == '\n' || sig[2] == '#'))
        return ReadPnm(path, char(sig[1]), image, why);
    if (!bmp && !png) return RUNNER_INPUT_NOT_MINE;
    if (bmp) {
        const RunnerInput direct = ReadBmp24FromFile(path, image, why);
        if (direct != RUNNER_INPUT_NOT_MINE) return direct;
    }
    std::vector<uint8_t> bytes;
    if (!ReadAll(path, &bytes)) {
        *why = "the file cannot be read";
        return RUNNER_INPUT_FAILED;
    }
    return bmp ? ReadBmp(bytes, image, why) : ReadPng(bytes, image, why);
}
