// BarcodeCorpus.h: a corpus of scanned-looking pages made by zint and
// ImageMagick, read by the engine through page processing and by zbarimg on
// the same pages, and the tally of both. The CI test reads a small corpus,
// bench/barcode's corpus program a large one.
//
//   CorpusSymbol, CorpusPage   what a page holds and how it is degraded
//   MakeLinearPages            pages of the nine width symbologies set in
//                              text, plus text-only pages
//   MakePostnetPages           POSTNET symbols at their postal size
//   MakePatchPages             patch codes of the published size near a sheet's edge
//   RenderPages                one ImageMagick run a page (run in parallel),
//                              then the quarter turns in memory
//   ReadCorpus                 the engine (asking every width symbology, and
//                              each page's own symbologies alone) and
//                              zbarimg on every page, into a Tally
//   PrintTally                 the summary table
//
// A read is right when its symbology family and its data match a symbol of
// the page (EAN and UPC numbers are compared as the 12-digit number without
// its check digit, so a UPC-A symbol read as EAN-13 with a leading 0 is the
// same number); any other read is wrong.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"
#include "tests/engine/recognition/barcode/BarcodePageSupport.h"

namespace corpus {

using barcode_test::Output;
using barcode_test::Run;
using barcode_test::Scratch;

enum Family { kCode39, kI2of5, kCode128, kEan, kUpcA, kUpcE, kCodabar, kCode93, kL2of5, kPostnet, kPatch, kFamilies };
constexpr int kWidthFamilies = 9;   // kCode39 .. kL2of5
inline const char* FamilyName(int f) {
    static const char* const kNames[] = {"Code 39", "I2of5",   "Code 128", "EAN",         "UPC-A", "UPC-E",
                                         "Codabar", "Code 93", "L2of5",    "POSTNET",     "patch"};
    return kNames[f];
}
// The operations string's type numbers of each family.
inline int TypeNumberOf(int f) {
    static const int kTypes[] = {6, 7, 1, 2, 4, 5, 9, 8, 23, 16, 10};
    return kTypes[f];
}
// Family of a report's type number; -1 for none.
inline int FamilyOfType(int type) {
    switch (type) {
        case 6: return kCode39;
        case 7: return kI2of5;
        case 1: return kCode128;
        case 2: case 3: return kEan;
        case 4: return kUpcA;
        case 5: return kUpcE;
        case 9: return kCodabar;
        case 8: return kCode93;
        case 23: return kL2of5;
        case 16: return kPostnet;
        default: return type >= 10 && type <= 15 ? kPatch : -1;
    }
}
inline bool EanUpc(int f) { return f == kEan || f == kUpcA || f == kUpcE; }

inline int CheckDigit(const std::string& digits, bool threeFirst) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        const int w = ((i % 2 == 0) == threeFirst) ? 3 : 1;
        sum += w * (digits[i] - '0');
    }
    return (10 - sum % 10) % 10;
}

// The UPC-A number (11 digits, number system first) of a UPC-E symbol of six digits.
inline std::string ExpandUpcE(const std::string& d) {
    const char last = d[5];
    if (last <= '2') return std::string("0") + d[0] + d[1] + last + "0000" + d[2] + d[3] + d[4];
    if (last == '3') return std::string("0") + d[0] + d[1] + d[2] + "00000" + d[3] + d[4];
    if (last == '4') return std::string("0") + d[0] + d[1] + d[2] + d[3] + "00000" + d[4];
    return std::string("0") + d[0] + d[1] + d[2] + d[3] + d[4] + "0000" + last;
}

// The number a read stands for: EAN and UPC families share one space of
// 12-digit numbers (EAN-8 keeps its 7 digits), the others their data; the
// check digits of EAN and UPC are dropped, Codabar's start and stop.
struct Key {
    int group = -1;   // family, or kEan for every EAN and UPC family
    std::string body;
    bool operator==(const Key& o) const { return group == o.group && body == o.body; }
};

inline std::string StripCodabar(std::string s) {
    auto guard = [](char c) { return (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd'); };
    if (s.size() >= 2 && guard(s.front()) && guard(s.back())) s = s.substr(1, s.size() - 2);
    return s;
}

// The engine's read of a family with its report data.
inline Key EngineKey(int family, const std::string& data) {
    if (EanUpc(family)) {
        if (family == kEan) return {kEan, data};
        return {kEan, "0" + data};   // UPC-A and UPC-E give the 11 digits of UPC-A
    }
    return {family, data};
}

// zbarimg's "TYPE:data" line.
inline Key ZbarKey(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return {};
    const std::string type = line.substr(0, colon), data = line.substr(colon + 1);
    if (type == "EAN-13" && data.size() == 13) return {kEan, data.substr(0, 12)};
    if (type == "UPC-A" && data.size() == 12) return {kEan, "0" + data.substr(0, 11)};
    if (type == "EAN-8" && data.size() == 8) return {kEan, data.substr(0, 7)};
    if (type == "UPC-E" && data.size() == 8) return {kEan, "0" + ExpandUpcE(data.substr(1, 6))};
    if (type == "CODE-39") return {kCode39, data};
    if (type == "CODE-93") return {kCode93, data};
    if (type == "CODE-128") return {kCode128, data};
    if (type == "I2/5") return {kI2of5, data};
    if (type == "CODABAR" || type == "Codabar") return {kCodabar, StripCodabar(data)};
    return {100, line};   // a symbology this corpus never prints
}

struct CorpusSymbol {
    int family = kCode39;
    int zintType = 8;
    std::string input;   // zint's data
    Key key;             // what a right read stands for
    double module = 2;   // pixels a module (narrow element) on the page
    double degrees = 0;  // clockwise
    int x = 0, y = 0;    // top left of the turned symbol on the page
    int height = 0;      // zint height in modules
    std::string extra;   // further zint options
    // Filled when rendered: the symbol's drawing (10 pixels a module) and its size there.
    std::string png;
    int drawnWidth = 0, drawnHeight = 0;
    // Its box on the page once turned (for the layout).
    int boxWidth = 0, boxHeight = 0;
};

struct CorpusLook {
    double blur = 0;        // sigma, pixels
    double noise = 0;       // ImageMagick's Gaussian attenuation
    bool lowContrast = false;
    bool bitonal = false;   // thresholded and given to the engine as a 1-bit page
    bool darkBorder = false;   // the sheet on a dark scanner background (patch pages)
};

struct CorpusPage {
    std::string name;
    int dpi = 300;
    int width = 0, height = 0;
    CorpusLook look;
    bool text = true;
    unsigned seed = 1;
    int quarterTurns = 0;   // turned clockwise in memory after rendering
    std::vector<CorpusSymbol> symbols;
    std::vector<std::array<int, 4>> patchBars;   // patch pages: x, y, width, height of each bar before the turn
    int patchFamilyType = 0;                     // the report's type number of the patch code
    // Rendered: 8-bit gray pixels (after the turn) and the PGM zbarimg reads.
    int pixelWidth = 0, pixelHeight = 0;
    std::vector<uint8_t> pixels;
    std::string pgm;
};

// ---- Making the pages ---------------------------------------------------------------

inline std::string Fmt(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

// Text of a page line: words, figures and dates, as invoices and letters hold.
inline std::string TextLine(std::mt19937& rng, int words) {
    static const char* const kWords[] = {"invoice", "the",   "scanner", "of",       "page",  "delivery", "account",
                                         "number",  "and",   "to",      "document", "total", "date",     "reference",
                                         "order",   "paid",  "Ltd.",    "street",   "12",    "4",        "2041",
                                         "31.12.",  "$45.00", "No.",    "A-17",     "1/2",   "VAT",      "Dear"};
    std::string line;
    for (int k = 0; k < words; ++k) line += std::string(kWords[rng() % (sizeof kWords / sizeof kWords[0])]) + " ";
    return line;
}

inline std::string RandomDigits(std::mt19937& rng, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += static_cast<char>('0' + rng() % 10);
    return s;
}

inline std::string RandomText(std::mt19937& rng, int n, const char* alphabet) {
    const size_t a = std::string(alphabet).size();
    std::string s;
    for (int k = 0; k < n; ++k) s += alphabet[rng() % a];
    return s;
}

// A symbol of a family with random data, its expected key filled.
inline CorpusSymbol RandomSymbol(std::mt19937& rng, int family, double module) {
    CorpusSymbol s;
    s.family = family;
    s.module = module;
    switch (family) {
        case kCode39:
            s.zintType = 8;
            s.input = RandomText(rng, 4 + rng() % 6, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.");
            s.key = {kCode39, s.input};
            break;
        case kI2of5:
            s.zintType = 3;
            s.input = RandomDigits(rng, 6 + 2 * (rng() % 4));
            s.key = {kI2of5, s.input};
            break;
        case kCode128:
            s.zintType = 20;
            s.input = RandomText(rng, 4 + rng() % 8, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-");
            s.key = {kCode128, s.input};
            break;
        case kEan:
            s.zintType = 13;
            if (rng() % 3 == 0) {
                s.input = RandomDigits(rng, 7);
            } else {
                s.input = std::to_string(1 + rng() % 9) + RandomDigits(rng, 11);
            }
            s.key = {kEan, s.input};
            break;
        case kUpcA:
            s.zintType = 34;
            s.input = std::to_string(rng() % 2 == 0 ? 0 : 7) + RandomDigits(rng, 10);
            s.key = {kEan, "0" + s.input};
            break;
        case kUpcE:
            s.zintType = 37;
            s.input = RandomDigits(rng, 6);
            // Digits that stand for a number of their form only (zint refuses the others).
            if (s.input[5] == '3' && s.input[2] <= '2') s.input[2] = '5';
            if (s.input[5] == '4' && s.input[3] == '0') s.input[3] = '6';
            if (s.input[5] >= '5' && s.input[4] == '0') s.input[4] = '8';
            s.key = {kEan, "0" + ExpandUpcE(s.input)};
            break;
        case kCodabar:
            s.zintType = 18;
            s.input = std::string(1, "ABCD"[rng() % 4]) + RandomDigits(rng, 4 + rng() % 6) + std::string(1, "ABCD"[rng() % 4]);
            s.key = {kCodabar, StripCodabar(s.input)};
            break;
        case kCode93:
            s.zintType = 25;
            s.input = RandomText(rng, 4 + rng() % 8, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.");
            s.key = {kCode93, s.input};
            break;
        case kL2of5:
            s.zintType = 4;
            s.input = RandomDigits(rng, 5 + rng() % 5);
            s.key = {kL2of5, s.input};
            break;
        case kPostnet:
            s.zintType = 40;
            s.input = RandomDigits(rng, rng() % 3 == 0 ? 5 : (rng() % 2 == 0 ? 9 : 11));
            s.key = {kPostnet, s.input};
            break;
    }
    return s;
}

// Lays the symbols out one under another with text round them: the page's
// size, each symbol's place. Symbols keep a quiet margin of 12 modules and
// a tenth of an inch free of text.
inline void LayOut(CorpusPage* p) {
    const int margin = p->dpi / 3;
    int y = margin, width = 0;
    for (CorpusSymbol& s : p->symbols) {
        const double f = s.module / 10.0;
        const double w = s.drawnWidth * f, h = s.drawnHeight * f;
        const double a = s.degrees * M_PI / 180.0;
        s.boxWidth = static_cast<int>(std::fabs(w * std::cos(a)) + std::fabs(h * std::sin(a))) + 2;
        s.boxHeight = static_cast<int>(std::fabs(w * std::sin(a)) + std::fabs(h * std::cos(a))) + 2;
        const int quiet = static_cast<int>(12 * s.module) + p->dpi / 10;
        y += quiet;
        s.x = margin + quiet;
        s.y = y;
        y += s.boxHeight + quiet;
        width = std::max(width, s.boxWidth + 2 * quiet);
    }
    p->width = std::max(width + 2 * margin, static_cast<int>(4.0 * p->dpi));
    p->height = std::max(y + margin, static_cast<int>(2.5 * p->dpi));
}

// The ImageMagick command that draws a page as 8-bit gray PGM.
inline std::string PageCommand(const CorpusPage& p, const std::string& out) {
    std::mt19937 rng(p.seed * 7919u + 13u);
    std::string cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert -seed " + std::to_string(p.seed) + " -size " +
                      std::to_string(p.width) + "x" + std::to_string(p.height) + " xc:white";
    if (p.text) {
        const int point = p.dpi * 11 / 72, pitch = point * 3 / 2;
        cmd += " -font DejaVu-Serif -pointsize " + std::to_string(point) + " -fill '#202020'";
        for (int y = p.dpi / 3 + point; y < p.height - p.dpi / 4; y += pitch)
            cmd += " -annotate +" + std::to_string(p.dpi / 4) + "+" + std::to_string(y) + " '" +
                   TextLine(rng, 4 + p.width / (p.dpi / 2 + 1)) + "'";
        // The symbols' areas and quiet margins stay free of text.
        cmd += " -fill white";
        for (const CorpusSymbol& s : p.symbols) {
            const int quiet = static_cast<int>(12 * s.module) + p.dpi / 10;
            cmd += " -draw 'rectangle " + std::to_string(s.x - quiet) + "," + std::to_string(s.y - quiet) + " " +
                   std::to_string(s.x + s.boxWidth + quiet) + "," + std::to_string(s.y + s.boxHeight + quiet) + "'";
        }
    }
    for (const CorpusSymbol& s : p.symbols)
        cmd += " \\( '" + s.png + "' -colorspace Gray -resize " + Fmt(s.module * 10.0) + "% -background white -rotate " +
               Fmt(s.degrees) + " \\) -geometry +" + std::to_string(s.x) + "+" + std::to_string(s.y) + " -composite";
    if (!p.patchBars.empty()) {
        // The patch and its quiet zones stay free of text.
        const auto& last = p.patchBars.back();
        cmd += " -fill white -draw 'rectangle 0,0 " + std::to_string(last[0] + last[2] + p.dpi * 2 / 5) + "," +
               std::to_string(p.height) + "' -fill black";
        for (const auto& b : p.patchBars)
            cmd += " -draw 'rectangle " + std::to_string(b[0]) + "," + std::to_string(b[1]) + " " +
                   std::to_string(b[0] + b[2] - 1) + "," + std::to_string(b[1] + b[3] - 1) + "'";
    }
    if (p.look.darkBorder) {
        const int border = p.dpi * 3 / 10;
        cmd += " -bordercolor '#303030' -border " + std::to_string(border);
    }
    cmd += " -colorspace Gray";
    if (p.look.blur > 0) cmd += " -blur 0x" + Fmt(p.look.blur);
    if (p.look.noise > 0) cmd += " -attenuate " + Fmt(p.look.noise) + " +noise Gaussian";
    if (p.look.lowContrast) cmd += " +level 38%,72%";
    if (p.look.bitonal) cmd += " -threshold 50%";
    cmd += " -depth 8 'pgm:" + out + "' 2>/dev/null";
    return cmd;
}

inline bool ReadPgm(const std::string& path, int* w, int* h, std::vector<uint8_t>* pixels) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char magic[3] = {};
    int maxval = 0;
    bool ok = fscanf(f, "%2s %d %d %d", magic, w, h, &maxval) == 4 && std::string(magic) == "P5" && maxval == 255 &&
              *w > 0 && *h > 0 && fgetc(f) != EOF;
    if (ok) {
        pixels->resize(static_cast<size_t>(*w) * *h);
        ok = fread(pixels->data(), 1, pixels->size(), f) == pixels->size();
    }
    fclose(f);
    return ok;
}

inline bool WritePgm(const std::string& path, int w, int h, const std::vector<uint8_t>& pixels) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    const bool ok = fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
    return fclose(f) == 0 && ok;
}

// Quarter turns clockwise of a gray raster.
inline void TurnClockwise(int* w, int* h, std::vector<uint8_t>* px, int turns) {
    for (int t = 0; t < ((turns % 4) + 4) % 4; ++t) {
        std::vector<uint8_t> out(px->size());
        const int W = *w, H = *h;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) out[static_cast<size_t>(x) * H + (H - 1 - y)] = (*px)[static_cast<size_t>(y) * W + x];
        *px = std::move(out);
        std::swap(*w, *h);
    }
}

// Runs fn(i) for i in 0..n-1 on a few threads (the shell commands are the cost).
template <typename Fn>
inline void ParallelFor(int n, int jobs, Fn fn) {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < std::max(1, jobs); ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < n; i = next++) fn(i);
        });
    for (std::thread& t : threads) t.join();
}

// Draws every distinct symbol once (10 pixels a module), then each page once
// with ImageMagick; pages that share a drawing (turns of one page) are
// turned in memory. False when a tool fails.
inline bool RenderPages(const Scratch& scratch, std::vector<CorpusPage>* pages, int jobs) {
    std::map<std::string, std::pair<std::string, std::array<int, 2>>> drawn;
    std::vector<CorpusSymbol*> all;
    for (CorpusPage& p : *pages)
        for (CorpusSymbol& s : p.symbols) all.push_back(&s);
    // Symbols: one zint run each distinct (type, data, height, options).
    std::vector<std::string> keys;
    std::map<std::string, CorpusSymbol*> firstOf;
    for (CorpusSymbol* s : all) {
        const std::string k = std::to_string(s->zintType) + "|" + s->input + "|" + std::to_string(s->height) + "|" + s->extra;
        if (firstOf.emplace(k, s).second) keys.push_back(k);
    }
    std::vector<std::array<int, 2>> sizes(keys.size());
    std::vector<int> ok(keys.size(), 0);
    ParallelFor(static_cast<int>(keys.size()), jobs, [&](int i) {
        const CorpusSymbol& s = *firstOf[keys[static_cast<size_t>(i)]];
        const std::string png = scratch.Path("sym" + std::to_string(i) + ".png");
        const std::string cmd = "zint -b " + std::to_string(s.zintType) + " --scale=5 --notext" +
                                (s.height > 0 ? " --height=" + std::to_string(s.height) : std::string()) + " " +
                                s.extra + " -o '" + png + "' -d '" + s.input + "' >/dev/null 2>&1";
        if (Run(cmd) != 0) return;
        if (linear_test::PngSize(png, &sizes[static_cast<size_t>(i)][0], &sizes[static_cast<size_t>(i)][1]))
            ok[static_cast<size_t>(i)] = 1;
    });
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!ok[i]) {
            std::fprintf(stderr, "zint failed: %s\n", keys[i].c_str());
            return false;
        }
        drawn[keys[i]] = {scratch.Path("sym" + std::to_string(i) + ".png"), sizes[i]};
    }
    for (CorpusSymbol* s : all) {
        const auto& d = drawn[std::to_string(s->zintType) + "|" + s->input + "|" + std::to_string(s->height) + "|" + s->extra];
        s->png = d.first;
        s->drawnWidth = d.second[0];
        s->drawnHeight = d.second[1];
    }
    for (CorpusPage& p : *pages)
        if (!p.symbols.empty()) LayOut(&p);
    // Pages: one ImageMagick run per distinct drawing; the turns in memory.
    std::map<std::string, int> drawingOf;
    std::vector<int> firstPage;
    for (size_t i = 0; i < pages->size(); ++i) {
        const std::string k = (*pages)[i].name;
        if (drawingOf.emplace(k, static_cast<int>(firstPage.size())).second) firstPage.push_back(static_cast<int>(i));
    }
    std::vector<int> drawnOk(firstPage.size(), 0);
    ParallelFor(static_cast<int>(firstPage.size()), jobs, [&](int d) {
        const CorpusPage& p = (*pages)[static_cast<size_t>(firstPage[static_cast<size_t>(d)])];
        const std::string out = scratch.Path("drawing" + std::to_string(d) + ".pgm");
        drawnOk[static_cast<size_t>(d)] = Run(PageCommand(p, out)) == 0;
    });
    std::vector<int> pageOk(pages->size(), 0);
    ParallelFor(static_cast<int>(pages->size()), jobs, [&](int i) {
        CorpusPage& p = (*pages)[static_cast<size_t>(i)];
        const int d = drawingOf[p.name];
        if (!drawnOk[static_cast<size_t>(d)]) return;
        if (!ReadPgm(scratch.Path("drawing" + std::to_string(d) + ".pgm"), &p.pixelWidth, &p.pixelHeight, &p.pixels))
            return;
        TurnClockwise(&p.pixelWidth, &p.pixelHeight, &p.pixels, p.quarterTurns);
        p.pgm = scratch.Path("page" + std::to_string(i) + ".pgm");
        pageOk[static_cast<size_t>(i)] = WritePgm(p.pgm, p.pixelWidth, p.pixelHeight, p.pixels);
    });
    for (size_t i = 0; i < pages->size(); ++i)
        if (!pageOk[i]) {
            std::fprintf(stderr, "page failed: %s\n", (*pages)[i].name.c_str());
            return false;
        }
    return true;
}

// ---- The corpora ---------------------------------------------------------------------------

struct LinearCorpusPlan {
    int pages = 60;            // pages with symbols
    int textPages = 8;         // pages of text only
    std::vector<int> dpis = {150, 200, 300, 400, 600};
    std::vector<double> modules = {1.5, 2, 2.5, 3, 4, 6, 9, 12, 18};
    unsigned seed = 1;
};

// Pages of one or two symbols of the width symbologies in text, at every
// resolution, module width, angle and degradation of the plan; families and
// module widths taken in turn so that each gets its share.
inline std::vector<CorpusPage> MakeLinearPages(const LinearCorpusPlan& plan) {
    std::mt19937 rng(plan.seed);
    std::vector<CorpusPage> pages;
    const double kAngles[] = {0, 0, 1.5, -2.5, 5, -10, 90, 180, 270, 0, 3, -1};
    for (int n = 0; n < plan.pages; ++n) {
        CorpusPage p;
        p.name = "linear" + std::to_string(n);
        p.seed = plan.seed * 1000u + static_cast<unsigned>(n);
        p.dpi = plan.dpis[static_cast<size_t>(n) % plan.dpis.size()];
        const double module = plan.modules[static_cast<size_t>(n / static_cast<int>(plan.dpis.size())) % plan.modules.size()];
        const int count = rng() % 3 == 0 ? 2 : 1;
        for (int k = 0; k < count; ++k) {
            const int family = (n * 2 + k * 5) % kWidthFamilies;
            CorpusSymbol s = RandomSymbol(rng, family, module);
            s.degrees = kAngles[rng() % (sizeof kAngles / sizeof kAngles[0])];
            // Bars about half an inch long, within what zint draws.
            s.height = std::clamp(static_cast<int>(0.5 * p.dpi / module), 12, 200);
            p.symbols.push_back(s);
        }
        switch (rng() % 8) {
            case 0: p.look.blur = 0.4 * module; break;
            case 1: p.look.noise = 0.5; break;
            case 2: p.look.blur = 0.3 * module, p.look.noise = 0.3; break;
            case 3: p.look.lowContrast = true, p.look.noise = 0.2; break;
            case 4: p.look.bitonal = true, p.look.noise = 0.2; break;
            default: p.look.noise = 0.15; break;
        }
        p.text = rng() % 5 != 0;
        pages.push_back(p);
    }
    for (int n = 0; n < plan.textPages; ++n) {
        CorpusPage p;
        p.name = "text" + std::to_string(n);
        p.seed = plan.seed * 1000u + 500u + static_cast<unsigned>(n);
        p.dpi = plan.dpis[static_cast<size_t>(n) % plan.dpis.size()];
        p.width = static_cast<int>(5.5 * p.dpi);
        p.height = static_cast<int>(4.0 * p.dpi);
        p.look.noise = 0.2;
        p.look.bitonal = n % 4 == 3;
        pages.push_back(p);
    }
    return pages;
}

// POSTNET symbols at their postal size (bars 0.02 inch wide, tall bars
// about 0.12 inch) at every resolution, straight, skewed and turned.
inline std::vector<CorpusPage> MakePostnetPages(int count, unsigned seed, const std::vector<int>& dpis) {
    std::mt19937 rng(seed);
    std::vector<CorpusPage> pages;
    const double kAngles[] = {0, 0, 2, -2, 4, 90, 180, 270};
    for (int n = 0; n < count; ++n) {
        CorpusPage p;
        p.name = "postnet" + std::to_string(n);
        p.seed = seed * 1000u + static_cast<unsigned>(n);
        p.dpi = dpis[static_cast<size_t>(n) % dpis.size()];
        CorpusSymbol s = RandomSymbol(rng, kPostnet, 0);
        // zint's POSTNET module is its bar: 0.02 inch.
        s.module = 0.02 * p.dpi;
        s.height = 6;
        s.degrees = kAngles[rng() % (sizeof kAngles / sizeof kAngles[0])];
        p.symbols.push_back(s);
        p.look.noise = 0.2;
        if (n % 3 == 1) p.look.blur = 0.3 * s.module;
        p.text = n % 2 == 0;
        pages.push_back(p);
    }
    return pages;
}

// Patch codes of the published size (bars 0.2 and 0.08 inch, spaces 0.08
// inch, 2.5 inches long) a third of an inch in from the left edge of a 4.5
// by 4 inch sheet: the sheet alone (white beyond it, as page detection sees
// a sheet on a white lid) or on a dark scanner border; each in the four
// quarter turns.
inline std::vector<CorpusPage> MakePatchPages(const std::vector<int>& dpis, bool allKinds) {
    // Bars thick (K) or thin (T) in reading order, with the report's type number.
    const struct { const char* bars; int type; } kKinds[] = {
        {"KKTT", 10}, {"KTTK", 11}, {"KTKT", 12}, {"TKKT", 13}, {"TKTK", 14}, {"TTKK", 15}};
    std::vector<CorpusPage> pages;
    int n = 0;
    for (int dpi : dpis)
        for (int border = 0; border < 2; ++border) {
            const int kinds = allKinds ? 6 : 1;
            for (int k = 0; k < kinds; ++k) {
                const auto& kind = kKinds[(n + k) % 6];
                CorpusPage base;
                base.name = "patch" + std::to_string(n) + "_" + std::to_string(k);
                base.seed = 9000u + static_cast<unsigned>(n * 7 + k);
                base.dpi = dpi;
                base.width = static_cast<int>(4.5 * dpi);
                base.height = static_cast<int>(4.0 * dpi);
                base.look.noise = 0.2;
                base.look.darkBorder = border == 1;
                base.patchFamilyType = kind.type;
                int x = dpi / 3;
                const int y = dpi * 3 / 4, length = dpi * 5 / 2;
                for (int b = 0; b < 4; ++b) {
                    const int w = kind.bars[b] == 'K' ? dpi / 5 : dpi * 2 / 25;
                    base.patchBars.push_back({x, y, w, length});
                    x += w + dpi * 2 / 25;
                }
                for (int t = 0; t < 4; ++t) {
                    CorpusPage p = base;
                    p.quarterTurns = t;
                    pages.push_back(p);
                }
            }
            ++n;
        }
    return pages;
}

// ---- Reading and tallying ---------------------------------------------------------------

struct EngineRead {
    int family;
    int type;
    std::string data;
};

// The page as the engine takes it: 8-bit gray, or 1-bit for bitonal looks.
inline void PageImage(const CorpusPage& p, EngineImage* out) {
    Image_Clear(out);
    const int w = p.pixelWidth, h = p.pixelHeight;
    if (p.look.bitonal) {
        Image_Alloc(out, 1, 1, -1, w, h, p.dpi, p.dpi, 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (p.pixels[static_cast<size_t>(y) * w + x] >= 128)
                    out->rows[y][x / 8] = static_cast<uint8_t>(out->rows[y][x / 8] | (0x80 >> (x % 8)));
        return;
    }
    Image_Alloc(out, 8, 1, -1, w, h, p.dpi, p.dpi, 0);
    for (int y = 0; y < h; ++y)
        std::copy(p.pixels.begin() + static_cast<ptrdiff_t>(y) * w, p.pixels.begin() + static_cast<ptrdiff_t>(y + 1) * w,
                  out->rows[y]);
}

// The engine's reads of the page asking the given type numbers. False when
// page processing fails or its report is malformed.
inline bool EngineReads(const CorpusPage& p, const std::vector<int>& types, std::vector<EngineRead>* reads,
                        std::string* why) {
    reads->clear();
    std::string ops = "_DoBarcodeDetection_";
    for (size_t i = 0; i < types.size(); ++i) ops += (i ? "," : "") + std::to_string(types[i]);
    EngineImage image;
    PageImage(p, &image);
    std::string report;
    const int32_t rc = barcode_test::ProcessPage(ops, image, &report);
    Image_Free(&image);
    if (rc != 0) {
        *why = "page processing returned " + std::to_string(rc);
        return false;
    }
    // The report holds a barcode section only when a symbol was read.
    if (report.find("Barcodes Begin") == std::string::npos) return true;
    std::vector<barcode_test::ReportedCode> codes;
    if (!barcode_test::BarcodeSection(report, &codes, why)) return false;
    for (const auto& c : codes) reads->push_back({FamilyOfType(c.type), c.type, c.data});
    return true;
}

struct FamilyTally {
    int symbols = 0, engine = 0, zbar = 0, engineAlone = 0, lostByAsking = 0;
};

struct Tally {
    FamilyTally family[kFamilies];
    std::map<double, std::array<int, 3>> byModule;   // module width: symbols, engine, zbar
    std::map<int, std::array<int, 3>> byDpi;
    int pages = 0, engineWrongPages = 0, zbarWrongPages = 0;
    // Pages with a wrong read of a symbology zbarimg reads too (all but the five-bar 2 of 5).
    int engineWrongPagesShared = 0;
    int engineWrongReads = 0, zbarWrongReads = 0;
    int textPages = 0, engineTextPagesRead = 0, zbarTextPagesRead = 0;
    int patchPages = 0;
    std::vector<std::string> notes;   // misses and wrong reads, for a look
};

inline bool Matches(const CorpusSymbol& s, const Key& k) { return s.key == k; }

// Reads every page with the engine (every width symbology asked; and each
// page's own families alone) and with zbarimg, and tallies.
//   ask        type numbers asked on linear and text pages
//   aloneToo   also read each symbol page asking only its own families
inline bool ReadCorpus(std::vector<CorpusPage>& pages, const std::vector<int>& ask, bool aloneToo, int jobs,
                       Tally* t, std::string* why) {
    std::vector<std::string> zbar(pages.size());
    ParallelFor(static_cast<int>(pages.size()), jobs, [&](int i) {
        const CorpusPage& p = pages[static_cast<size_t>(i)];
        if (p.patchFamilyType == 0) zbar[static_cast<size_t>(i)] = Output("zbarimg -q '" + p.pgm + "' 2>/dev/null");
    });
    for (size_t i = 0; i < pages.size(); ++i) {
        const CorpusPage& p = pages[i];
        ++t->pages;
        std::vector<int> types = ask;
        if (p.patchFamilyType != 0) types = {10};
        std::vector<EngineRead> reads, alone;
        if (!EngineReads(p, types, &reads, why)) {
            *why = p.name + ": " + *why;
            return false;
        }
        if (p.patchFamilyType != 0) {
            ++t->patchPages;
            FamilyTally& f = t->family[kPatch];
            ++f.symbols;
            bool right = false, wrong = false;
            for (const EngineRead& r : reads) (r.type == p.patchFamilyType ? right : wrong) = true;
            f.engine += right;
            t->engineWrongPages += wrong;
            if (!right)
                t->notes.push_back(p.name + " (" + std::to_string(p.dpi) + " dpi, turn " + std::to_string(p.quarterTurns) +
                                   (p.look.darkBorder ? ", border" : "") + "): patch code not read");
            continue;
        }
        if (aloneToo && !p.symbols.empty()) {
            std::vector<int> own;
            for (const CorpusSymbol& s : p.symbols)
                if (std::find(own.begin(), own.end(), TypeNumberOf(s.family)) == own.end())
                    own.push_back(TypeNumberOf(s.family));
            if (own != types && !EngineReads(p, own, &alone, why)) {
                *why = p.name + " alone: " + *why;
                return false;
            }
            if (own == types) alone = reads;
        }
        std::vector<Key> zbarKeys;
        std::istringstream zin(zbar[i]);
        for (std::string line; std::getline(zin, line);)
            if (!line.empty()) zbarKeys.push_back(ZbarKey(line));
        if (p.symbols.empty()) {
            ++t->textPages;
            t->engineTextPagesRead += !reads.empty();
            t->zbarTextPagesRead += !zbarKeys.empty();
            for (const EngineRead& r : reads) t->notes.push_back(p.name + ": text read as " + FamilyName(r.family < 0 ? 0 : r.family) + " '" + r.data + "'");
        }
        bool engineWrong = false, zbarWrong = false, sharedWrong = false;
        for (const EngineRead& r : reads) {
            const Key k = EngineKey(r.family, r.data);
            bool right = false;
            for (const CorpusSymbol& s : p.symbols) right = right || Matches(s, k);
            if (!right) {
                engineWrong = true;
                sharedWrong = sharedWrong || r.family != kL2of5;
                ++t->engineWrongReads;
                if (!p.symbols.empty()) t->notes.push_back(p.name + ": wrong read " + std::to_string(r.type) + " '" + r.data + "'");
            }
        }
        for (const Key& k : zbarKeys) {
            bool right = false;
            for (const CorpusSymbol& s : p.symbols) right = right || Matches(s, k);
            if (!right) {
                zbarWrong = true;
                ++t->zbarWrongReads;
            }
        }
        t->engineWrongPages += engineWrong;
        t->engineWrongPagesShared += sharedWrong;
        t->zbarWrongPages += zbarWrong;
        for (const CorpusSymbol& s : p.symbols) {
            FamilyTally& f = t->family[s.family];
            ++f.symbols;
            bool e = false, z = false, a = false;
            for (const EngineRead& r : reads) e = e || Matches(s, EngineKey(r.family, r.data));
            for (const EngineRead& r : alone) a = a || Matches(s, EngineKey(r.family, r.data));
            for (const Key& k : zbarKeys) z = z || Matches(s, k);
            f.engine += e;
            f.zbar += z;
            f.engineAlone += a;
            f.lostByAsking += a && !e;
            auto& m = t->byModule[s.module];
            auto& d = t->byDpi[p.dpi];
            ++m[0], ++d[0];
            m[1] += e, d[1] += e;
            m[2] += z, d[2] += z;
            if (!e || (a && !e))
                t->notes.push_back(p.name + ": " + FamilyName(s.family) + " '" + s.input + "' " + Fmt(s.module) + " px " +
                                   std::to_string(p.dpi) + " dpi " + Fmt(s.degrees) + " deg" +
                                   (p.look.blur > 0 ? " blur" : "") + (p.look.lowContrast ? " low" : "") +
                                   (p.look.bitonal ? " 1-bit" : "") + (p.text ? " text" : "") + (e ? "" : " missed") +
                                   (z ? " (zbarimg read it)" : "") + (a && !e ? " (read alone)" : ""));
        }
    }
    return true;
}

inline void PrintTally(const Tally& t, FILE* out) {
    std::fprintf(out, "%-10s %8s %8s %8s %8s %8s\n", "family", "symbols", "engine", "zbarimg", "alone", "lost");
    int sum[5] = {};
    for (int f = 0; f < kFamilies; ++f) {
        const FamilyTally& x = t.family[f];
        if (x.symbols == 0) continue;
        std::fprintf(out, "%-10s %8d %8d %8d %8d %8d\n", FamilyName(f), x.symbols, x.engine, x.zbar, x.engineAlone,
                     x.lostByAsking);
        if (f < kWidthFamilies) {
            sum[0] += x.symbols, sum[1] += x.engine, sum[2] += x.zbar, sum[3] += x.engineAlone, sum[4] += x.lostByAsking;
        }
    }
    std::fprintf(out, "%-10s %8d %8d %8d %8d %8d\n", "width syms", sum[0], sum[1], sum[2], sum[3], sum[4]);
    std::fprintf(out, "module px: symbols engine zbarimg\n");
    for (const auto& [m, v] : t.byModule) std::fprintf(out, "  %5.1f  %4d %4d %4d\n", m, v[0], v[1], v[2]);
    std::fprintf(out, "dpi: symbols engine zbarimg\n");
    for (const auto& [d, v] : t.byDpi) std::fprintf(out, "  %4d  %4d %4d %4d\n", d, v[0], v[1], v[2]);
    std::fprintf(out,
                 "pages %d; pages with a wrong read: engine %d (%d of symbologies zbarimg reads), zbarimg %d (wrong "
                 "reads %d, %d)\n",
                 t.pages, t.engineWrongPages, t.engineWrongPagesShared, t.zbarWrongPages, t.engineWrongReads,
                 t.zbarWrongReads);
    std::fprintf(out, "text-only pages %d giving a read: engine %d, zbarimg %d\n", t.textPages, t.engineTextPagesRead,
                 t.zbarTextPagesRead);
}

}  // namespace corpus
