// PdfText.h: locale-independent number text for PDF objects.
//
// printf's "%f" follows LC_NUMERIC and gives "595,200" under a German host
// locale; these helpers always write a point, through std::to_chars.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace pdftext {

inline void Int(std::string& s, int64_t v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

// Fixed-point with the given decimals ("%1.3f").
inline void Fixed(std::string& s, double v, int decimals) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) { s += '0'; return; }
    s.append(b, r.ptr);
}

// Zero-padded to `width` digits ("%010lld", "%05d"); v is not negative.
inline void Padded(std::string& s, int64_t v, int width) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v < 0 ? 0 : v);
    for (int n = int(r.ptr - b); n < width; ++n) s += '0';
    s.append(b, r.ptr);
}

// Chains a line: Line(s) << "text" << 12 << Fix{0.5, 2}; ends with "\n" when done.
struct Fix { double v; int decimals; };
class Line {
public:
    explicit Line(std::string& s) : s_(s) {}
    ~Line() { s_ += '\n'; }
    Line& operator<<(const char* t) { s_ += t; return *this; }
    Line& operator<<(const std::string& t) { s_ += t; return *this; }
    Line& operator<<(int v) { Int(s_, v); return *this; }
    Line& operator<<(long v) { Int(s_, v); return *this; }
    Line& operator<<(long long v) { Int(s_, v); return *this; }
    Line& operator<<(Fix f) { Fixed(s_, f.v, f.decimals); return *this; }
private:
    std::string& s_;
};

}  // namespace pdftext
