// BarcodePageSupport.h: gray and colour pages of real symbols for the
// barcode module's tests and bench.
//
//   PlacedSymbol   a zint symbol turned by ImageMagick, with the corners of
//                  its bars on the page (the Tetragon order)
//   ComposePage    symbols placed on a page, blurred and noised, as PNG
//   LoadPage       a PNG as an 8- or 24-bit engine image of a resolution
//   ProcessPage    OZMT_ProcessPage on the page: the report text
//   BarcodeSection the report's "Barcodes Begin (Format 1)" section parsed
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"
#include "tests/engine/recognition/barcode/linear/LinearPageSupport.h"

namespace barcode_test {

using linear_test::Output;
using linear_test::Run;
using linear_test::Scratch;

struct Corners {
    double x[4], y[4];   // TL, TR, BL, BR
};

// A symbol turned clockwise by degrees, ready to be placed.
struct PlacedSymbol {
    std::string png;   // the turned symbol
    int width = 0, height = 0;
    Corners bars{};    // corners of its bars inside the turned image
};

// The symbol drawn by zint (scale s: 2s pixels a module, height in modules),
// turned clockwise. The bars' corners follow the turn and are labelled by
// where they lie on the page, as the engine labels them.
inline bool MakeSymbol(const Scratch& scratch, const std::string& name, int zintType, const std::string& data,
                       double scale, int height, double degrees, PlacedSymbol* out,
                       const std::string& extra = "") {
    const std::string png = linear_test::ZintPng(scratch, name, zintType, data, scale, height, extra);
    if (png.empty()) return false;
    FILE* f = popen(("/usr/bin/convert '" + png + "' -colorspace Gray -threshold 50% -depth 8 pgm:- 2>/dev/null").c_str(), "r");
    if (f == nullptr) return false;
    linear_test::Bitmap b;
    const bool ok = linear_test::ReadBitonalImage(f, &b);
    pclose(f);
    if (!ok) return false;
    int x0 = b.width, y0 = b.height, x1 = -1, y1 = -1;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (b.Get(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) return false;
    out->png = scratch.Path(name + "_turned.png");
    std::istringstream size(Output("/usr/bin/convert '" + png + "' -background white -rotate " + std::to_string(degrees) +
                                   " -write '" + out->png + "' -format '%w %h' info: 2>/dev/null"));
    if (!(size >> out->width >> out->height)) return false;
    // Edges of the bars' pixels, clockwise from the top left, turned about the centres.
    const double ex[4] = {double(x0), x1 + 1.0, x1 + 1.0, double(x0)};
    const double ey[4] = {double(y0), double(y0), y1 + 1.0, y1 + 1.0};
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    double tx[4], ty[4];
    for (int i = 0; i < 4; ++i) {
        const double dx = ex[i] - b.width / 2.0, dy = ey[i] - b.height / 2.0;
        tx[i] = c * dx - s * dy + out->width / 2.0;
        ty[i] = s * dx + c * dy + out->height / 2.0;
    }
    // After k clockwise quarter turns the corner at clockwise place i is the
    // symbol's corner (i - k) mod 4.
    const int k = ((static_cast<int>(std::lround(degrees / 90.0)) % 4) + 4) % 4;
    const int place[4] = {0, 1, 3, 2};   // clockwise place of TL, TR, BL, BR
    for (int i = 0; i < 4; ++i) {
        const int from = (place[i] - k + 4) % 4;
        out->bars.x[i] = tx[from];
        out->bars.y[i] = ty[from];
    }
    return true;
}

struct Placement {
    const PlacedSymbol* symbol;
    int x, y;
};

struct Look {
    const char* background = "white";
    bool colour = false;
    double blur = 0;
    double noise = 0;
    unsigned seed = 7;
};

// The 8-bit copy ComposePage leaves beside its PNG.
inline std::string PnmBeside(const std::string& png) { return png.substr(0, png.rfind('.')) + ".pnm"; }

// The page as PNG (also the independent reader's input), stored without
// compression (a fixture read once: compressing a noisy page took longer
// than making it), with its 8-bit copy for LoadPage beside it.
inline bool ComposePage(const Scratch& scratch, const std::string& name, int width, int height,
                        const std::vector<Placement>& symbols, const Look& look, std::string* png) {
    *png = scratch.Path(name + ".png");
    std::string cmd = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert -seed " + std::to_string(look.seed) + " -size " +
                      std::to_string(width) + "x" + std::to_string(height) + " 'xc:" + look.background + "'";
    for (const Placement& p : symbols)
        cmd += " '" + p.symbol->png + "' -geometry +" + std::to_string(p.x) + "+" + std::to_string(p.y) + " -composite";
    if (look.blur > 0) cmd += " -blur 0x" + std::to_string(look.blur);
    if (look.noise > 0) cmd += " -attenuate " + std::to_string(look.noise) + " +noise Gaussian";
    cmd += look.colour ? " -type TrueColor" : " -colorspace Gray";
    cmd += " -define png:compression-level=0 -write '" + *png + "' -depth 8 '" + (look.colour ? "ppm:" : "pgm:") +
           PnmBeside(*png) + "' 2>/dev/null";
    return Run(cmd) == 0;
}

// The PNG as an engine image: 8-bit gray or 24-bit colour (bytes B, G, R);
// a page ComposePage made is read from its 8-bit copy, the same pixels.
inline bool LoadPage(const std::string& png, bool colour, int dpi, EngineImage* out) {
    Image_Clear(out);
    const std::string copy = PnmBeside(png);
    struct stat st;
    const bool composed = stat(copy.c_str(), &st) == 0;
    FILE* f = composed ? fopen(copy.c_str(), "rb")
                       : popen(("/usr/bin/convert '" + png + "' -depth 8 " + (colour ? "ppm:-" : "pgm:-") +
                                " 2>/dev/null").c_str(), "r");
    if (f == nullptr) return false;
    char magic[3] = {};
    int w = 0, h = 0, maxval = 0;
    bool ok = fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval) == 4 && maxval == 255 && w > 0 && h > 0 &&
              std::string(magic) == (colour ? "P6" : "P5");
    ok = ok && fgetc(f) != EOF;
    const int channels = colour ? 3 : 1;
    if (ok) ok = Image_Alloc(out, colour ? 24 : 8, channels, -1, w, h, dpi, dpi, 0) == 0;
    std::vector<uint8_t> row(static_cast<size_t>(w) * channels);
    for (int y = 0; ok && y < h; ++y) {
        ok = fread(row.data(), 1, row.size(), f) == row.size();
        for (int x = 0; ok && x < w; ++x) {
            if (!colour) {
                out->rows[y][x] = row[static_cast<size_t>(x)];
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) out->rows[y][3 * x + ch] = row[static_cast<size_t>(3 * x + 2 - ch)];
        }
    }
    if (composed) fclose(f);
    else pclose(f);
    if (!ok) Image_Free(out);
    return ok;
}

// Page processing of the page alone: the return code and the report.
inline int32_t ProcessPage(const std::string& operations, EngineImage page, std::string* report) {
    OzmtInitBlock block{};
    OZMT_Init(block);
    std::vector<char> text(64000, '\0');
    const int32_t rc = OZMT_ProcessPage(operations.c_str(), text.data(), static_cast<int32_t>(text.size()), &page,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    *report = text.data();
    return rc;
}

struct ReportedCode {
    int corners[8] = {};   // TL x, y, TR x, y, BL x, y, BR x, y
    int type = 0;
    std::string typeName;
    int format = 0, size = 0;
    std::string data;
};

// The barcode section of a report; false when its lines are not the
// section's exact form (headers, running numbers, counts).
inline bool BarcodeSection(const std::string& report, std::vector<ReportedCode>* codes, std::string* why) {
    codes->clear();
    const size_t begin = report.find("Barcodes Begin (Format 1)\n");
    const size_t end = report.find("Barcodes End\n");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        *why = "no barcode section";
        return false;
    }
    std::istringstream in(report.substr(begin, end - begin));
    std::string line;
    std::getline(in, line);
    int found = -1;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "BarCodesFound,%d", &found) != 1 ||
        line != "BarCodesFound," + std::to_string(found)) {
        *why = "bad count line: " + line;
        return false;
    }
    if (!std::getline(in, line) || line != "BarCode,n,TopLeftX,Y,TopRightX,Y,BottomLeftX,Y,BottomRightX,Y") {
        *why = "bad corner header: " + line;
        return false;
    }
    codes->resize(static_cast<size_t>(found));
    for (int i = 0; i < found; ++i) {
        ReportedCode& c = (*codes)[static_cast<size_t>(i)];
        int n = -1;
        int* k = c.corners;
        if (!std::getline(in, line) || std::sscanf(line.c_str(), "BarCode,%d,%d,%d,%d,%d,%d,%d,%d,%d", &n, &k[0], &k[1],
                                                   &k[2], &k[3], &k[4], &k[5], &k[6], &k[7]) != 9 || n != i) {
            *why = "bad corner line: " + line;
            return false;
        }
    }
    if (!std::getline(in, line) || line != "BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data") {
        *why = "bad data header: " + line;
        return false;
    }
    for (int i = 0; i < found; ++i) {
        ReportedCode& c = (*codes)[static_cast<size_t>(i)];
        if (!std::getline(in, line)) {
            *why = "missing data line";
            return false;
        }
        std::vector<std::string> fields;
        size_t at = 0;
        for (int f = 0; f < 6; ++f) {
            const size_t comma = line.find(',', at);
            if (comma == std::string::npos) {
                *why = "bad data line: " + line;
                return false;
            }
            fields.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        c.data = line.substr(at);
        c.type = std::atoi(fields[2].c_str());
        c.typeName = fields[3];
        c.format = std::atoi(fields[4].c_str());
        c.size = std::atoi(fields[5].c_str());
        if (fields[0] != "BarCodeData" || fields[1] != std::to_string(i) || c.size != static_cast<int>(c.data.size())) {
            *why = "bad data line: " + line;
            return false;
        }
    }
    if (std::getline(in, line)) {
        *why = "extra line: " + line;
        return false;
    }
    return true;
}

// Largest distance of the reported corners from the expected ones moved by (dx, dy).
inline double CornerError(const ReportedCode& c, const Corners& expected, double dx, double dy) {
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = std::max({worst, std::fabs(c.corners[2 * i] - (expected.x[i] + dx)),
                          std::fabs(c.corners[2 * i + 1] - (expected.y[i] + dy))});
    return worst;
}

// The bars' corners moved outwards by d pixels along the sides' normals.
inline Corners Grown(const Corners& c, double d) {
    Corners g = c;
    const double cx = (c.x[0] + c.x[1] + c.x[2] + c.x[3]) / 4, cy = (c.y[0] + c.y[1] + c.y[2] + c.y[3]) / 4;
    // Unit vectors along the top side (TL to TR) and the left side (TL to BL).
    const double ux = c.x[1] - c.x[0], uy = c.y[1] - c.y[0], ul = std::hypot(ux, uy);
    const double vx = c.x[2] - c.x[0], vy = c.y[2] - c.y[0], vl = std::hypot(vx, vy);
    for (int i = 0; i < 4; ++i) {
        const double px = c.x[i] - cx, py = c.y[i] - cy;
        const double su = (px * ux + py * uy) > 0 ? 1 : -1, sv = (px * vx + py * vy) > 0 ? 1 : -1;
        g.x[i] += d * (su * ux / ul + sv * vx / vl);
        g.y[i] += d * (su * uy / ul + sv * vy / vl);
    }
    return g;
}

}  // namespace barcode_test
