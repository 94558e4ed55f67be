// LinearTestSupport.h: symbols as measured runs for the linear reader tests.
//
//   ZintModules     the bar and space widths in modules of a zint symbol
//   RunsFrom        those widths as a scan line's runs at a module width,
//                   with jitter, in either direction
//   ReaderSession   an open reader and a scan context over its width sets
//
// Also used by bench/linear_reader. zint --dump prints a linear symbol's modules as hexadecimal digits (1 = bar,
// first module highest), padded with zero bits; every symbology here starts
// and ends with a bar, so the padding is the trailing zeros.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/recognition/barcode/linear/LinearReaderInternal.h"
#include "tests/support/shell.h"

namespace linear_test {

// Element widths in modules, bar first; empty when zint fails.
inline std::vector<int> ZintModules(int type, const std::string& data, const std::string& extra = "") {
    std::string cmd = "zint -b " + std::to_string(type) + " " + extra + " --dump -d '" + data + "' 2>/dev/null";
    int status = 0;
    std::string text = testsupport::CommandOutput(cmd, &status);
    if (status != 0) return {};
    std::string bits;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        for (int b = 3; b >= 0; --b) bits.push_back(((v >> b) & 1) ? '1' : '0');
    }
    while (!bits.empty() && bits.back() == '0') bits.pop_back();
    std::vector<int> widths;
    for (size_t i = 0; i < bits.size();) {
        size_t j = i;
        while (j < bits.size() && bits[j] == bits[i]) ++j;
        widths.push_back(static_cast<int>(j - i));
        i = j;
    }
    return widths;
}

// Narrow/wide symbols: every element of more than one module becomes
// `ratio` modules, so a symbol zint draws at one ratio is read at another.
inline std::vector<int> WithRatio(std::vector<int> widths, int ratio) {
    for (int& w : widths) w = w > 1 ? ratio : 1;
    return widths;
}

enum class Jitter { None, OnePixel, Gain };

// Runs of a scan line: one leading white, the elements at d pixels a module,
// and the trailing white. OnePixel moves every element by -1, 0 or +1 pixel;
// Gain widens bars by 0 or 1 and narrows spaces by 0 or 1 (print gain, the
// one pixel of change a module of 2 pixels can take). backward lays the
// symbol down from its end, as a scan meets a symbol printed upside down.
inline std::vector<int16_t> RunsFrom(std::vector<int> modules, int d, Jitter jitter, bool backward,
                                     unsigned seed = 1, int leading = 37, int trailing = -1) {
    std::mt19937 rng(seed);
    std::vector<int16_t> runs;
    runs.push_back(static_cast<int16_t>(leading));
    for (size_t k = 0; k < modules.size(); ++k) {
        bool bar = (k % 2) == 0;   // symbols have an odd element count and start with a bar
        int w = modules[k] * d;
        if (jitter == Jitter::OnePixel) w += static_cast<int>(rng() % 3) - 1;
        if (jitter == Jitter::Gain) w += (bar ? 1 : -1) * static_cast<int>(rng() % 2);
        runs.push_back(static_cast<int16_t>(w < 1 ? 1 : w));
    }
    if (backward) std::reverse(runs.begin() + 1, runs.end());
    runs.push_back(static_cast<int16_t>(trailing < 0 ? 40 * d + 100 : trailing));
    return runs;
}

// Opens the reader for a mask, module width and ratio, and keeps a scan
// context over the slot's width sets; closes it at the end.
class ReaderSession {
public:
    ReaderSession(uint16_t mask, uint16_t moduleWidth, int ratio = 3, uint16_t flags = 0x3,
                  uint16_t minLength = 1, uint32_t options = 0) {
        LinearOpenRequest open{};
        open.mask = mask;
        open.moduleWidth = moduleWidth;
        open.options = ratio == 2 ? LINEAR_OPEN_RATIO2 : 0;
        LinearReader_Open(&open);
        status_ = open.header.status;
        request_.image = pixel_;
        request_.rowBits = 8;
        request_.width = 1;
        request_.height = 1;
        request_.lineSpacing = 1;
        request_.flags = flags;
        request_.minDataLength = minLength;
        request_.options = options;
        LinearReader_InitContext(&ctx_, &request_);
    }
    ~ReaderSession() {
        LinearCloseRequest close{};
        LinearReader_Close(&close);
    }
    uint32_t status() const { return status_; }
    LinearScanContext& ctx() { return ctx_; }

    // Offers the runs to the start checks of the symbologies in trial (all
    // enabled ones by default) at the first bar (entry 1) and, on a match, to
    // the decoder. The decoded text, or "<no start>" / "<not decoded>".
    std::string Decode(const std::vector<int16_t>& runs, uint16_t trial = 0) {
        int16_t* buffer = LinearReader_RunBuffer();
        std::memset(buffer, 0, sizeof(int16_t) * RUN_BUFFER_ENTRIES);
        std::copy(runs.begin(), runs.end(), buffer);
        ctx_.trial = trial != 0 ? trial : ctx_.enabled;
        ctx_.partial = 0;
        if (LinearReader_FindStart(&ctx_, buffer + 1) == nullptr) return "<no start>";
        if (LinearReader_Dispatch(&ctx_, buffer, static_cast<int>(runs.size()), 1) != 0) return "<not decoded>";
        return std::string(reinterpret_cast<const char*>(ctx_.data), ctx_.dataLength);
    }
    // As the line search does with a line whose start matched but did not
    // decode: the same runs again with the symbologies not yet tried.
    std::string DecodeTryingEach(const std::vector<int16_t>& runs) {
        uint16_t tried = 0;
        std::string last = "<no start>";
        while ((ctx_.enabled & ~tried) != 0) {
            std::string text = Decode(runs, static_cast<uint16_t>(ctx_.enabled & ~tried));
            if (text == "<no start>") return last;
            if (text != "<not decoded>") return text;
            tried |= ctx_.trial;
            last = text;
        }
        return last;
    }
    // The decoder alone on runs already in reading order.
    int DecodeWith(int (*decoder)(LinearScanContext*, int16_t*, int, int), const std::vector<int16_t>& runs,
                   std::string* text) {
        int16_t* buffer = LinearReader_RunBuffer();
        std::copy(runs.begin(), runs.end(), buffer);
        int r = decoder(&ctx_, buffer, static_cast<int>(runs.size()), 1);
        *text = std::string(reinterpret_cast<const char*>(ctx_.data), ctx_.dataLength);
        return r;
    }

private:
    uint32_t status_ = 0;
    uint8_t pixel_[1] = {0};
    LinearReadRequest request_{};
    LinearScanContext ctx_{};
};

}  // namespace linear_test
