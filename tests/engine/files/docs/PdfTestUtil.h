// Helpers of the document tests: pages made in code, PNM files of them for
// the outside comparers, and PDF text probes.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/files/FilesTestUtil.h"

namespace doctest {

// An engine image released at scope exit: the engine's ImageOwner, with
// im naming its record. It stays where it is made (no moves).
struct Page : ImageOwner {
    EngineImage& im = **this;
    Page() = default;
    Page(Page&&) = delete;
};

// A page with content: 1-bit text-like bars, dots and a frame; 8-bit and
// 24-bit smooth gradients with blocks of solid colour.
inline void MakePage(Page* p, int32_t bits, int32_t width, int32_t height, int32_t dpi) {
    int32_t channels = bits == 24 ? 3 : 1;
    Image_Alloc(&p->im, bits, channels, -1, width, height, dpi, dpi, 1);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = p->im.rows[y];
        for (int32_t x = 0; x < width; ++x) {
            bool ink = (x < 20 || y < 20 || x >= width - 20 || y >= height - 20) ||
                       ((y / 24) % 3 == 0 && (x / 7) % 9 != 0 && x > 100 && x < width - 100 &&
                        ((x * 7 + y * 3) % 23) > 2) ||
                       ((x * 131 + y * 71) % 997 == 0);
            if (bits == 1) {
                if (!ink) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (bits == 8) {
                row[x] = ink ? 20 : uint8_t(128 + 100 * x / width);
            } else {
                uint8_t* px = row + 3 * x;
                bool block = (x / 300 + y / 300) % 4 == 1;
                px[0] = ink ? 10 : block ? 200 : uint8_t(255 * x / width);        // blue
                px[1] = ink ? 10 : block ? 40 : uint8_t(255 * y / height);        // green
                px[2] = ink ? 10 : block ? 30 : uint8_t(200 - 150 * x / width);   // red
            }
        }
    }
}

// A photo-like colour page: smooth gradients in every channel.
inline void MakeSmoothColour(Page* p, int32_t width, int32_t height, int32_t dpi) {
    Image_Alloc(&p->im, 24, 3, -1, width, height, dpi, dpi, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = p->im.rows[y] + 3 * x;
            double dx = x - width / 2.0, dy = y - height / 3.0;
            px[0] = uint8_t(255 * x / width);
            px[1] = uint8_t(255 * y / height);
            px[2] = uint8_t(128 + 120 * std::exp(-(dx * dx + dy * dy) / (2.0 * width * width / 9)));
        }
}

// The page as binary PGM (1-bit and gray) or PPM (colour).
inline void WritePnm(const std::string& path, const EngineImage& im) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool colour = im.bits == 24;
    std::fprintf(f, "%s\n%d %d\n255\n", colour ? "P6" : "P5", im.width, im.height);
    std::vector<uint8_t> row(size_t(im.width) * (colour ? 3 : 1));
    for (int32_t y = 0; y < im.height; ++y) {
        for (int32_t x = 0; x < im.width; ++x) {
            const uint8_t* r = im.rows[y];
            if (im.bits == 1) row[size_t(x)] = (r[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            else if (im.bits == 8) row[size_t(x)] = r[x];
            else for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = r[size_t(im.channels * x + 2 - c)];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

inline std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// A number printed by an outside tool after a label, e.g. PSNR or AE.
inline double Metric(const std::string& command) {
    std::string out = filestest::Run(command);
    return std::atof(out.c_str());
}

// Runs `body` in a child process whose files may not grow beyond `limit`
// bytes (writes past it fail); true when the child's body returned true.
inline bool WithFileSizeLimit(size_t limit, const std::function<bool()>& body) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{rlim_t(limit), rlim_t(limit)};
        setrlimit(RLIMIT_FSIZE, &r);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A small PDF made by hand: objects given as texts, classic sections or
// cross-reference streams, trailers with whatever keys a case needs.
struct HandPdf {
    std::string bytes = "%PDF-1.4\n";
    std::vector<int64_t> offsets;   // by object number; -1 none
    int64_t lastXref = -1;

    int64_t Size() const { return int64_t(bytes.size()); }
    int64_t Offset(int n) const { return offsets[size_t(n)]; }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

    void Object(int n, const std::string& body) {
        if (offsets.size() <= size_t(n)) offsets.resize(size_t(n) + 1, -1);
        offsets[size_t(n)] = Size();
        bytes += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    void Stream(int n, const std::string& dict, const std::vector<uint8_t>& data) {
        Object(n, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                      std::string(data.begin(), data.end()) + "\nendstream");
    }
    // A 200 x 150 point page drawn by `ops`, its content stream object c.
    void Page(int n, int parent, int c, const std::string& ops) {
        Object(n, "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 200 150] /Contents " +
                      std::to_string(c) + " 0 R >>");
        Object(c, "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream");
    }
    // Catalog 1, pages tree 2, one page 3 with its content 4.
    void Basic() {
        Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        Page(3, 2, 4, "0 0 1 rg 10 10 80 60 re f");
    }
    // A classic section over every object (or one subsection per listed
    // object) and its trailer; "%SELF%" in `extra` becomes the section's
    // offset. Returns the offset.
    int64_t Xref(std::string extra, const std::vector<int>& which = {}, int64_t size = -1) {
        int64_t at = Size();
        auto entry = [&](int n) {
            char line[32];
            int64_t off = size_t(n) < offsets.size() ? offsets[size_t(n)] : -1;
            if (n == 0) std::snprintf(line, sizeof line, "0000000000 65535 f \n");
            else if (off < 0) std::snprintf(line, sizeof line, "0000000000 00001 f \n");
            else std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off));
            bytes += line;
        };
        bytes += "xref\n";
        if (which.empty()) {
            bytes += "0 " + std::to_string(offsets.size()) + "\n";
            for (size_t n = 0; n < offsets.size(); ++n) entry(int(n));
        } else {
            for (int n : which) {
                bytes += std::to_string(n) + " 1\n";
                entry(n);
            }
        }
        size_t self = extra.find("%SELF%");
        if (self != std::string::npos) extra.replace(self, 6, std::to_string(at));
        if (size < 0) size = int64_t(offsets.size());
        bytes += "trailer\n<< " + extra + " /Size " + std::to_string(size) + " /Root 1 0 R >>\n";
        StartXref(at);
        return at;
    }
    void StartXref(int64_t at) {
        bytes += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
        lastXref = at;
    }
};

}  // namespace doctest
