// HealthLabels.cpp: the health target's Code 39 labels: one row's decoding, the row
// reader, the first label test and the labels at the target's four edges.
//
//   CHealth_DecodeCode39Line, CHealth_ReadLabelRows, CHealth_FindTargetLabel,
//   CHealth_FindLabels
//
// A row is read as a list of runs (bars dark, spaces light) at one gray threshold. The
// decoder looks for the start character '*' (bars narrow, narrow, wide, wide, narrow;
// spaces wide, narrow, narrow, narrow) judged against the widths of its own first bar
// and first space, takes the narrow bar and space widths from it, and reads character
// after character until the stop '*'. The widths thresholds (narrow below twice the
// narrow width, wide below four times) accept wide-to-narrow ratios from 2:1 (from a
// narrow width of 4 pixels on) to 3:1, as printers and label generators make them.
#include <algorithm>
#include <cstring>

#include "engine/cleanup/health/HealthInternal.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/toolkit/Rotate90.h"

namespace {

// Code 39: each character's nine elements (bar, space, ..., bar), wide as 1, read from
// the leftmost element in the top bit of nine.
struct Code39Char {
    char c;
    uint16_t wide;
};

constexpr Code39Char kCode39[] = {
    {'0', 0b000110100}, {'1', 0b100100001}, {'2', 0b001100001}, {'3', 0b101100000},
    {'4', 0b000110001}, {'5', 0b100110000}, {'6', 0b001110000}, {'7', 0b000100101},
    {'8', 0b100100100}, {'9', 0b001100100}, {'A', 0b100001001}, {'B', 0b001001001},
    {'C', 0b101001000}, {'D', 0b000011001}, {'E', 0b100011000}, {'F', 0b001011000},
    {'G', 0b000001101}, {'H', 0b100001100}, {'I', 0b001001100}, {'J', 0b000011100},
    {'K', 0b100000011}, {'L', 0b001000011}, {'M', 0b101000010}, {'N', 0b000010011},
    {'O', 0b100010010}, {'P', 0b001010010}, {'Q', 0b000000111}, {'R', 0b100000110},
    {'S', 0b001000110}, {'T', 0b000010110}, {'U', 0b110000001}, {'V', 0b011000001},
    {'W', 0b111000000}, {'X', 0b010010001}, {'Y', 0b110010000}, {'Z', 0b011010000},
    {'-', 0b010000101}, {'.', 0b110000100}, {' ', 0b011000100}, {'*', 0b010010100},
    {'$', 0b010101000}, {'/', 0b010100010}, {'+', 0b010001010}, {'%', 0b000101010},
};
static_assert(sizeof kCode39 / sizeof kCode39[0] == 44, "43 characters and the start/stop");

constexpr int32_t kElements = 9;         // bars and spaces of one character
constexpr int32_t kCharStride = 10;      // the elements and the gap after them
constexpr int32_t kBarsPerChar = 5;
constexpr int32_t kGapSlack = 6;         // pixels: the start's gap is below 3 narrow spaces + this
constexpr int32_t kFirstThresholds[] = {128, 80, 176};
constexpr int32_t kEdgeThresholds[] = {128, 80, 176, 96, 160, 64, 192};

char Lookup(uint16_t wide) {
    for (const Code39Char& k : kCode39)
        if (k.wide == wide) return k.c;
    return '#';
}

// A width near the reference (narrow) or near three references (wide): within the
// reference plus one pixel of it.
bool Narrow(int32_t w, int32_t ref) { return std::abs(w - ref) <= ref + 1; }
bool Wide(int32_t w, int32_t ref) { return std::abs(w - 3 * ref) <= ref + 1; }

bool IsStart(const std::vector<HealthRun>& e, size_t i) {
    const int32_t n = e[i].length, sp = e[i + 1].length / 3;
    if (n <= 0 || sp <= 0) return false;
    const bool bars = Narrow(e[i].length, n) && Narrow(e[i + 2].length, n) && Wide(e[i + 4].length, n) &&
                      Wide(e[i + 6].length, n) && Narrow(e[i + 8].length, n);
    const bool spaces = Wide(e[i + 1].length, sp) && Narrow(e[i + 3].length, sp) &&
                        Narrow(e[i + 5].length, sp) && Narrow(e[i + 7].length, sp);
    return bars && spaces && i + 9 < e.size() && e[i + 9].length < 3 * sp + kGapSlack;
}

// The character at e[i..i+8] with the narrow widths B and S; '#' when an element is
// too wide, the count of wide elements is not three or the pattern is unknown.
char ReadChar(const std::vector<HealthRun>& e, size_t i, int32_t B, int32_t S) {
    uint16_t wide = 0;
    int32_t wides = 0;
    for (int32_t k = 0; k < kElements; ++k) {
        const int32_t w = e[i + size_t(k)].length;
        const bool bar = (k % 2) == 0;
        bool isWide = false;
        if (bar) {
            if (w >= 4 * B) return '#';
            isWide = w >= 2 * B;
        } else {
            if (w > 4 * S) return '#';
            isWide = w > 2 * S;
        }
        wide = uint16_t((wide << 1) | (isWide ? 1 : 0));
        wides += isWide ? 1 : 0;
    }
    return wides == 3 ? Lookup(wide) : '#';
}

bool DecodeFrom(const std::vector<HealthRun>& e, size_t i, HealthLabel* label) {
    int32_t bars = 0, spaces = 0;
    for (int32_t k = 0; k < kElements; ++k) (k % 2 == 0 ? bars : spaces) += e[i + size_t(k)].length;
    const int32_t B = (bars + 5) / 9, S = (spaces + 3) / 6;
    std::string text = "*";
    for (size_t p = i + kCharStride; p + kElements <= e.size(); p += kCharStride) {
        const char c = ReadChar(e, p, B, S);
        if (c == '#') return false;
        text.push_back(c);
        if (c == '*') {
            label->text = std::move(text);
            label->first = std::min(e[i].first, e[p + kElements - 1].first);
            label->last = std::max(e[i].first + e[i].length - 1,
                                   e[p + kElements - 1].first + e[p + kElements - 1].length - 1);
            return true;
        }
        if (text.size() >= size_t(HEALTH_TEXT_ROOM)) return false;
    }
    return false;
}

// The runs of one row between the columns, from its first bar on.
void RowRuns(EngineImage image, int32_t row, int32_t from, int32_t to, int32_t threshold,
             std::vector<HealthRun>* runs, int32_t* bars) {
    runs->clear();
    *bars = 0;
    for (int32_t x = from; x <= to;) {
        int32_t value = 0;
        const int32_t n = image.bits == 1 ? Bits_NextRun(image, row, x, to + 1, &value)
                                          : Scan_NextRun(image, row, x, to + 1, &value, threshold);
        if (n <= 0) break;
        const bool dark = value == 0;
        if (dark || !runs->empty()) runs->push_back(HealthRun{x, n, dark});
        *bars += dark ? 1 : 0;
        x += n;
    }
}

int32_t MatchText(const std::string& text, const HealthSettings& s) {
    const char* texts[3] = {s.portraitText, s.landscapeText, s.thirdText};
    for (int32_t k = 0; k < 3; ++k)
        if (texts[k][0] != '\0' && text == texts[k]) return k;
    return -1;
}

size_t ShortestText(const HealthSettings& s) {
    size_t n = SIZE_MAX;
    for (const char* t : {s.portraitText, s.landscapeText, s.thirdText})
        if (t[0] != '\0') n = std::min(n, std::strlen(t));
    return n == SIZE_MAX ? 1 : n;
}

}  // namespace

bool CHealth_DecodeCode39Line(const std::vector<HealthRun>& e, HealthLabel* label) {
    if (label == nullptr) return false;
    for (size_t i = 0; i + kCharStride + kElements <= e.size(); i += 2) {
        if (!e[i].dark || !IsStart(e, i)) continue;
        if (DecodeFrom(e, i, label)) return true;
    }
    return false;
}

EngineStatus CHealth_ReadLabelRows(EngineImage image, const LabelSearch& q, const HealthSettings& s,
                                   LabelRead* read) {
    if (read == nullptr) return ENGINE_BAD_ARGUMENT;
    *read = LabelRead{};
    if (!Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    const int32_t minBars = int32_t(kBarsPerChar * ShortestText(s));
    const int32_t from = std::max(0, q.firstColumn), to = std::min(image.width - 1, q.lastColumn);
    const int32_t step = q.lastRow >= q.firstRow ? 1 : -1;
    const int32_t passes = image.bits == 1 ? 1 : q.thresholdCount;
    std::vector<HealthRun> runs, reversed;
    double total = 0;
    for (int32_t row = q.firstRow; row != q.lastRow + step; row += step) {
        if (row < 0 || row >= image.height) continue;
        for (int32_t t = 0; t < passes; ++t) {
            const int32_t threshold = q.thresholds[t];
            int32_t bars = 0;
            RowRuns(image, row, from, to, threshold, &runs, &bars);
            if (bars < minBars) continue;
            HealthLabel label;
            bool decoded = CHealth_DecodeCode39Line(runs, &label);
            if (!decoded && q.backwards) {
                reversed.assign(runs.rbegin(), runs.rend());
                while (!reversed.empty() && !reversed.front().dark) reversed.erase(reversed.begin());
                decoded = CHealth_DecodeCode39Line(reversed, &label);
            }
            if (!decoded) continue;
            const int32_t k = MatchText(label.text, s);
            if (k < 0) continue;
            read->left = std::min(read->left, label.first);
            read->right = std::max(read->right, label.last);
            read->top = std::min(read->top, row);
            read->bottom = std::max(read->bottom, row);
            total += label.last - label.first + 1;
            read->threshold = threshold;
            read->text = k;
            if (++read->matches >= q.required) {
                read->found = true;
                read->meanLength = total / read->matches;
                return ENGINE_OK;
            }
        }
    }
    read->found = read->matches >= q.required;
    if (read->matches > 0) read->meanLength = total / read->matches;
    return ENGINE_OK;
}

EngineStatus CHealth_FindTargetLabel(EngineImage image, const HealthSettings& s, LabelRead* read) {
    if (read == nullptr) return ENGINE_BAD_ARGUMENT;
    *read = LabelRead{};
    const EngineStatus rc = CHealth_CheckImage(image);
    if (rc < 0) return rc;
    const int64_t rows = std::min<int64_t>(int64_t(s.topInches) * image.yDpi, image.height);
    LabelSearch q{0, int32_t(rows) - 1, 0, image.width - 1, kFirstThresholds, 3, s.requiredMatches, false};
    return CHealth_ReadLabelRows(image, q, s, read);
}

EngineStatus CHealth_FindLabels(EngineImage image, const HealthSettings& s, EdgeLabels* out) {
    if (out == nullptr) return ENGINE_BAD_ARGUMENT;
    *out = EdgeLabels{};
    constexpr int32_t kCount = int32_t(sizeof kEdgeThresholds / sizeof kEdgeThresholds[0]);
    const int32_t h = image.height, w = image.width;
    LabelRead r;
    LabelSearch q{h - 1, h / 2, 0, w - 1, kEdgeThresholds, kCount, s.requiredMatches, true};
    EngineStatus rc = CHealth_ReadLabelRows(image, q, s, &r);
    if (rc < 0) return rc;
    out->bottomFound = r.found;
    out->bottomLength = r.meanLength;
    if (r.found) out->bottom = r.bottom;

    ImageOwner turned;
    if ((rc = Rotate_QuarterTurns(image, turned.get(), 1)) < 0) return rc;
    const int32_t th = turned->height, tw = turned->width;
    q = LabelSearch{0, th / 2, 0, tw - 1, kEdgeThresholds, kCount, s.requiredMatches, false};
    if ((rc = CHealth_ReadLabelRows(*turned, q, s, &r)) < 0) return rc;
    out->rightFound = r.found;
    out->rightLength = r.meanLength;
    if (r.found) out->right = w - r.top;
    q = LabelSearch{th - 1, th / 2, 0, tw - 1, kEdgeThresholds, kCount, s.requiredMatches, true};
    if ((rc = CHealth_ReadLabelRows(*turned, q, s, &r)) < 0) return rc;
    out->leftFound = r.found;
    out->leftLength = r.meanLength;
    if (r.found) out->left = w - r.bottom;

    q = LabelSearch{0, h / 2, 0, w - 1, kEdgeThresholds, kCount, s.requiredMatches, false};
    if ((rc = CHealth_ReadLabelRows(image, q, s, &r)) < 0) return rc;
    out->topFound = r.found;
    out->topLength = r.meanLength;
    if (r.found) out->top = r.top;
    return ENGINE_OK;
}
