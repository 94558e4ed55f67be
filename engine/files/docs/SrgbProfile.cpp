// SrgbProfile.cpp: the sRGB display profile of the PDF/A output intent,
// built in code from the published sRGB figures.
//
// An ICC version 2 monitor profile, RGB data, XYZ connection space: the D50
// white point, the three colorants of sRGB adapted to D50 (Bradford), and one
// tone curve shared by the three channels, the sRGB transfer function
// sampled at 1024 points (linear below 0.04045, else ((v + 0.055) / 1.055)^2.4).
#include "engine/files/docs/PdfWriter.h"

#include <cmath>
#include <cstring>

namespace {

void Be32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    p[at] = uint8_t(v >> 24); p[at + 1] = uint8_t(v >> 16); p[at + 2] = uint8_t(v >> 8); p[at + 3] = uint8_t(v);
}
void Be16(std::vector<uint8_t>& p, size_t at, uint32_t v) { p[at] = uint8_t(v >> 8); p[at + 1] = uint8_t(v); }
void Sig(std::vector<uint8_t>& p, size_t at, const char* s) { std::memcpy(&p[at], s, 4); }
uint32_t S15Fixed16(double v) { return uint32_t(int32_t(std::lround(v * 65536.0))); }

// Appends a tag's data at a 4-byte boundary and returns its offset.
size_t AddData(std::vector<uint8_t>& p, const std::vector<uint8_t>& data) {
    while (p.size() % 4) p.push_back(0);
    size_t at = p.size();
    p.insert(p.end(), data.begin(), data.end());
    return at;
}

std::vector<uint8_t> XyzTag(double x, double y, double z) {
    std::vector<uint8_t> d(20, 0);
    Sig(d, 0, "XYZ ");
    Be32(d, 8, S15Fixed16(x));
    Be32(d, 12, S15Fixed16(y));
    Be32(d, 16, S15Fixed16(z));
    return d;
}

std::vector<uint8_t> TextDescriptionTag(const char* text) {
    size_t n = std::strlen(text) + 1;
    std::vector<uint8_t> d(12 + n + 4 + 4 + 2 + 1 + 67, 0);
    Sig(d, 0, "desc");
    Be32(d, 8, uint32_t(n));
    std::memcpy(&d[12], text, n);
    return d;   // no Unicode or ScriptCode description
}

std::vector<uint8_t> TextTag(const char* text) {
    size_t n = std::strlen(text) + 1;
    std::vector<uint8_t> d(8 + n, 0);
    Sig(d, 0, "text");
    std::memcpy(&d[8], text, n);
    return d;
}

std::vector<uint8_t> CurveTag() {
    constexpr int kPoints = 1024;
    std::vector<uint8_t> d(12 + 2 * kPoints, 0);
    Sig(d, 0, "curv");
    Be32(d, 8, kPoints);
    for (int i = 0; i < kPoints; ++i) {
        double v = double(i) / (kPoints - 1);
        double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        Be16(d, 12 + 2 * size_t(i), uint32_t(std::lround(lin * 65535.0)));
    }
    return d;
}

std::vector<uint8_t> BuildProfile() {
    struct Tag { const char* sig; std::vector<uint8_t> data; };
    std::vector<uint8_t> curve = CurveTag();
    const Tag tags[] = {
        {"desc", TextDescriptionTag("sRGB IEC61966-2-1 black scaled")},
        {"cprt", TextTag("No copyright, use freely")},
        {"wtpt", XyzTag(0.9642, 1.0, 0.8249)},
        {"rXYZ", XyzTag(0.4361, 0.2225, 0.0139)},
        {"gXYZ", XyzTag(0.3851, 0.7169, 0.0971)},
        {"bXYZ", XyzTag(0.1431, 0.0606, 0.7141)},
        {"rTRC", curve}, {"gTRC", {}}, {"bTRC", {}},   // the green and blue curves share red's
    };
    constexpr size_t kTags = sizeof tags / sizeof tags[0];
    std::vector<uint8_t> p(128 + 4 + 12 * kTags, 0);
    size_t curveAt = 0, curveSize = 0;
    for (size_t i = 0; i < kTags; ++i) {
        size_t at, size;
        if (tags[i].data.empty()) {
            at = curveAt, size = curveSize;
        } else {
            at = AddData(p, tags[i].data);
            size = tags[i].data.size();
        }
        if (std::strcmp(tags[i].sig, "rTRC") == 0) curveAt = at, curveSize = size;
        size_t e = 132 + 12 * i;
        Sig(p, e, tags[i].sig);
        Be32(p, e + 4, uint32_t(at));
        Be32(p, e + 8, uint32_t(size));
    }
    while (p.size() % 4) p.push_back(0);
    Be32(p, 0, uint32_t(p.size()));
    Be32(p, 8, 0x02100000);         // version 2.1
    Sig(p, 12, "mntr");
    Sig(p, 16, "RGB ");
    Sig(p, 20, "XYZ ");
    Be16(p, 24, 2000); Be16(p, 26, 1); Be16(p, 28, 1);   // creation date
    Sig(p, 36, "acsp");
    Be32(p, 68, S15Fixed16(0.9642));   // the connection space's illuminant, D50
    Be32(p, 72, S15Fixed16(1.0));
    Be32(p, 76, S15Fixed16(0.8249));
    Be32(p, 128, uint32_t(kTags));
    return p;
}

}  // namespace

const std::vector<uint8_t>& PdfWriter_SrgbProfile() {
    static const std::vector<uint8_t> profile = BuildProfile();
    return profile;
}
