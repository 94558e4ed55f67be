// LinearPageSupport.h: pages of real symbols for the linear reader's tests.
//
//   Bitmap         a 1-bit image in the reader's convention (1 = black,
//                  pixel x in bit x mod 8 of byte x / 8, rows of even bytes)
//   ReadBitonalImage  the next image of a PBM or thresholded PGM stream
//   ReadPbm        such a file (ImageMagick's 1-bit or thresholded output) into a Bitmap
//   Scratch        a private folder, removed with everything in it at the end
//   ZintPng        a symbol drawn by zint as PNG
//   PngSize        a PNG's width and height, from its header
//   ComposePage    symbols placed, turned, blurred and noised on a white page
//                  by ImageMagick, thresholded to 1 bit
//   ReadBitmap     one read of the reader over a Bitmap
//   Zbar           what zbarimg reads on a page (the independent reader)
//
// Also used by bench/linear_reader.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/recognition/barcode/linear/LinearReaderInternal.h"
#include "tests/support/shell.h"

namespace linear_test {

struct Bitmap {
    int width = 0, height = 0, rowBytes = 0;
    std::vector<uint8_t> bits;
    void Resize(int w, int h) {
        width = w;
        height = h;
        rowBytes = (w + 15) / 16 * 2;
        bits.assign(static_cast<size_t>(rowBytes) * h, 0);
    }
    bool Get(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        return (bits[static_cast<size_t>(y) * rowBytes + x / 8] >> (x % 8)) & 1;
    }
    void Set(int x, int y, bool black = true) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t& b = bits[static_cast<size_t>(y) * rowBytes + x / 8];
        b = black ? static_cast<uint8_t>(b | (1 << (x % 8))) : static_cast<uint8_t>(b & ~(1 << (x % 8)));
    }
    void Fill(int x0, int y0, int w, int h, bool black = true) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Set(x, y, black);
    }
};

// Reads the next image of a stream of binary PBM (P4) or 8-bit PGM (P5)
// images (netpbm files may hold several); a gray pixel darker than half is
// black. ImageMagick writes a thresholded page as PGM far faster than as PBM
// (its PBM writer clears a buffer of 128 MiB for every image), and both give
// the same pixels.
inline bool ReadBitonalImage(FILE* f, Bitmap* out) {
    int w = 0, h = 0;
    char magic[3] = {};
    if (fscanf(f, "%2s %d %d", magic, &w, &h) != 3 || w <= 0 || h <= 0) return false;
    const bool gray = std::strcmp(magic, "P5") == 0;
    int maxval = 0;
    if (!gray && std::strcmp(magic, "P4") != 0) return false;
    if (gray && (fscanf(f, "%d", &maxval) != 1 || maxval != 255)) return false;
    fgetc(f);
    out->Resize(w, h);
    const int fileRow = gray ? w : (w + 7) / 8;
    std::vector<uint8_t> row(static_cast<size_t>(fileRow));
    for (int y = 0; y < h; ++y) {
        if (fread(row.data(), 1, row.size(), f) != row.size()) return false;
        if (gray) {
            for (int x = 0; x < w; ++x)
                if (row[static_cast<size_t>(x)] < 128) out->Set(x, y);
            continue;
        }
        for (int b = 0; b < fileRow; ++b) {
            uint8_t v = row[static_cast<size_t>(b)], r = 0;
            for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((v >> (7 - k)) & 1) << k));
            if (b == fileRow - 1 && (w % 8) != 0) r = static_cast<uint8_t>(r & ((1 << (w % 8)) - 1));
            out->bits[static_cast<size_t>(y) * out->rowBytes + b] = r;
        }
    }
    return true;
}

inline bool ReadPbm(const std::string& path, Bitmap* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bool ok = ReadBitonalImage(f, out);
    fclose(f);
    return ok;
}

inline int Run(const std::string& command) {
    int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

inline std::string Output(const std::string& command) { return testsupport::CommandOutput(command); }

class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("TESSIVANE_TEST_TMP");
        std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/linear-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
    }
    ~Scratch() {
        if (!dir_.empty()) Run("rm -rf '" + dir_ + "'");
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool ok() const { return !dir_.empty(); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// zint's PNG of a symbol: scale s draws 2s pixels a module; height in
// modules; no human-readable text. Empty when zint fails.
inline std::string ZintPng(const Scratch& scratch, const std::string& name, int type, const std::string& data,
                           double scale, int height, const std::string& extra = "") {
    std::string path = scratch.Path(name + ".png");
    std::string cmd = "zint -b " + std::to_string(type) + " --scale=" + std::to_string(scale) +
                      " --height=" + std::to_string(height) + " --notext " + extra + " -o '" + path + "' -d '" +
                      data + "' >/dev/null 2>&1";
    return Run(cmd) == 0 ? path : std::string();
}

// The width and height a PNG file's header gives (its first chunk, IHDR,
// holds them as big-endian 32-bit numbers); false when it is no PNG.
inline bool PngSize(const std::string& path, int* width, int* height) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t head[24];
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool read = fread(head, 1, sizeof head, f) == sizeof head;
    fclose(f);
    if (!read || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    auto number = [&](int at) { return int(head[at]) << 24 | int(head[at + 1]) << 16 | int(head[at + 2]) << 8 | head[at + 3]; };
    *width = number(16);
    *height = number(20);
    return *width > 0 && *height > 0;
}

struct Placement {
    std::string png;
    int x, y;             // top-left of the (turned) symbol on the page
    double degrees = 0;   // clockwise
};

struct PageLook {
    double blur = 0;       // sigma in pixels
    double noise = 0;      // ImageMagick's Gaussian noise attenuation
    int pageDegrees = 0;   // the whole page turned afterwards (multiples of 90 keep its content)
    bool png = false;      // also write page_N.png for the independent reader
    unsigned seed = 1;     // of the noise, so that a page is the same at every run
};

// White pages of width x height with their symbols placed, blurred and
// noised as asked, thresholded at 50%: one ImageMagick run for all of them
// (its start-up costs more than a page). False when a page cannot be made.
inline bool ComposePages(const Scratch& scratch, int width, int height, const std::vector<std::vector<Placement>>& pages,
                         std::vector<Bitmap>* out, const PageLook& look = {}) {
    std::string cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert -seed " + std::to_string(look.seed);
    for (size_t n = 0; n < pages.size(); ++n) {
        cmd += " \\( -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:white";
        for (const Placement& p : pages[n]) {
            cmd += " \\( '" + p.png + "' -background white -rotate " + std::to_string(p.degrees) + " \\) -geometry +" +
                   std::to_string(p.x) + "+" + std::to_string(p.y) + " -composite";
        }
        if (look.blur > 0) cmd += " -blur 0x" + std::to_string(look.blur);
        if (look.noise > 0) cmd += " -attenuate " + std::to_string(look.noise) + " +noise Gaussian";
        if (look.pageDegrees != 0) cmd += " -rotate " + std::to_string(look.pageDegrees);
        const std::string base = scratch.Path("page_" + std::to_string(n));
        cmd += " -colorspace Gray -threshold 50%";
        if (look.png) cmd += " -write '" + base + ".png'";
        cmd += " -depth 8 -write '" + base + ".pgm' +delete \\)";
    }
    cmd += " -size 1x1 xc:white null: 2>/dev/null";
    if (Run(cmd) != 0) return false;
    out->assign(pages.size(), Bitmap{});
    for (size_t n = 0; n < pages.size(); ++n) {
        FILE* f = fopen(scratch.Path("page_" + std::to_string(n) + ".pgm").c_str(), "rb");
        if (f == nullptr) return false;
        const bool ok = ReadBitonalImage(f, &(*out)[n]);
        fclose(f);
        if (!ok) return false;
    }
    return true;
}

inline bool ComposePage(const Scratch& scratch, int width, int height, const std::vector<Placement>& symbols,
                        Bitmap* page, const PageLook& look = {}) {
    std::vector<Bitmap> pages;
    if (!ComposePages(scratch, width, height, {symbols}, &pages, look)) return false;
    *page = std::move(pages[0]);
    return true;
}

// The symbol turned by each of the angles (clockwise, white corners),
// bordered with white, blurred and noised as asked and thresholded: one
// ImageMagick run for all.
inline bool TurnedSymbols(const Scratch& scratch, const std::string& png, const std::vector<int>& degrees,
                          std::vector<Bitmap>* out, const PageLook& look = {}) {
    std::string cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert -seed " + std::to_string(look.seed) + " '" + png + "' -colorspace Gray";
    for (size_t n = 0; n < degrees.size(); ++n)
        cmd += " \\( -clone 0 -background white -rotate " + std::to_string(degrees[n]) + " \\)";
    cmd += " -delete 0 -bordercolor white -border 24";
    if (look.blur > 0) cmd += " -blur 0x" + std::to_string(look.blur);
    if (look.noise > 0) cmd += " -attenuate " + std::to_string(look.noise) + " +noise Gaussian";
    const std::string pgm = scratch.Path("turned.pgm");
    cmd += " -threshold 50% -depth 8 '" + pgm + "' 2>/dev/null";
    if (Run(cmd) != 0) return false;
    FILE* f = fopen(pgm.c_str(), "rb");
    if (f == nullptr) return false;
    out->assign(degrees.size(), Bitmap{});
    bool ok = true;
    for (size_t n = 0; n < degrees.size() && ok; ++n) ok = ReadBitonalImage(f, &(*out)[n]);
    fclose(f);
    return ok;
}

// A white page with the symbol's pixels copied to (x, y).
inline Bitmap OnPage(const Bitmap& symbol, int width, int height, int x, int y) {
    Bitmap page;
    page.Resize(width, height);
    for (int sy = 0; sy < symbol.height; ++sy)
        for (int sx = 0; sx < symbol.width; ++sx)
            if (symbol.Get(sx, sy)) page.Set(x + sx, y + sy);
    return page;
}

// What zbarimg reads on the composed page, one symbol a line.
inline std::string Zbar(const Scratch& scratch, int n = 0) {
    return Output("zbarimg -q --raw '" + scratch.Path("page_" + std::to_string(n) + ".png") + "' 2>/dev/null");
}

struct ReadSetup {
    uint16_t mask = LINEAR_ALL_SYMBOLOGIES & ~LINEAR_POSTNET;
    uint16_t moduleWidth = 0;
    uint16_t openOptions = 0;
    uint16_t flags = LINEAR_ROWS_FORWARD | LINEAR_ROWS_BACKWARD | LINEAR_COLUMNS_FORWARD | LINEAR_COLUMNS_BACKWARD;
    uint16_t lineSpacing = 10;
    uint16_t startX = 0, startY = 0, maxLines = 0, minDataLength = 0;
    uint32_t options = 0;
    uint32_t resolution = LINEAR_DPI_300;
};

// Opens the reader, reads the bitmap once (and, with handOut, every queued
// result after it), closes. The results in order; the first's header status
// in *status when given.
inline std::vector<LinearResultEntry> ReadBitmap(const Bitmap& page, const ReadSetup& s, bool handOut = false,
                                                 uint32_t* status = nullptr) {
    std::vector<LinearResultEntry> results;
    LinearOpenRequest open{};
    open.mask = s.mask;
    open.moduleWidth = s.moduleWidth;
    open.options = s.openOptions;
    LinearReader_Open(&open);
    if (open.header.status != LINEAR_READER_OK) {
        if (status != nullptr) *status = open.header.status;
        return results;
    }
    LinearReadRequest r{};
    r.image = page.bits.data();
    r.rowBits = static_cast<uint16_t>(page.rowBytes * 8);
    r.width = static_cast<uint16_t>(page.width);
    r.height = static_cast<uint16_t>(page.height);
    r.startX = s.startX;
    r.startY = s.startY;
    r.maxLines = s.maxLines;
    r.flags = s.flags;
    r.lineSpacing = s.lineSpacing;
    r.minDataLength = s.minDataLength;
    r.options = s.options;
    r.resolution = s.resolution;
    LinearReader_Read(&r);
    if (status != nullptr) *status = r.header.status;
    results.push_back(r.result);
    while (handOut && r.result.result == 0 && r.result.stillQueued > 0) {
        LinearReadRequest next = r;
        next.flags = LINEAR_NEXT_QUEUED;
        next.result = {};
        LinearReader_Read(&next);
        if (next.header.status != LINEAR_READER_OK) break;
        results.push_back(next.result);
        r.result.stillQueued = next.result.stillQueued;
    }
    LinearCloseRequest close{};
    LinearReader_Close(&close);
    return results;
}

inline std::string DataOf(const LinearResultEntry& e) {
    return e.result == 0 ? std::string(reinterpret_cast<const char*>(e.data), e.dataLength) : std::string("<none>");
}

}  // namespace linear_test
