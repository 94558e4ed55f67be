// A slow, pixel-by-pixel statement of the speckle and thinning rules, used as
// the oracle for the byte-parallel passes. It keeps the passes' visiting order
// (rows top to bottom, bytes left to right, columns left to right) and
// evaluates every pattern directly on pixels, without tables or byte masks.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/Thin.h"

namespace thin_ref {

// Unpacked copy of a 1-bit image with one int per pixel, where 1 is white. Width 13 gives nb = 2
// and 16 stored columns, so whole bytes can be read even at the right edge.
struct Pix {
    int w, h, nb;
    std::vector<std::vector<int>> p;  // nb * 8 columns, padding included

    // The pixels are copied, so the passes change this object and not the image. The leftmost
    // pixel is the top bit: column 10 is byte 1 shifted right by 5.
    explicit Pix(const EngineImage& im) : w(im.width), h(im.height), nb((im.width + 7) / 8) {
        p.assign(h, std::vector<int>(nb * 8));
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < nb * 8; ++c) p[y][c] = (im.rows[y][c >> 3] >> (7 - (c & 7))) & 1;
    }
    // The caller chooses what lies beyond the stored area: the speckle rules pass 1, thinning and
    // cleanup pass 0. Padding columns count as inside and give their stored bit.
    int Get(int y, int c, int outside) const {
        if (y < 0 || y >= h || c < 0 || c >= nb * 8) return outside;
        return p[y][c];
    }
    // Packs eight columns back into a byte, first column in the top bit. There is no range check,
    // so y and b must lie inside the image.
    int Byte(int y, int b) const {
        int v = 0;
        for (int x = 0; x < 8; ++x) v = (v << 1) | p[y][8 * b + x];
        return v;
    }
    // Writes outside the stored area are dropped, which lets the passes address missing rows and
    // neighbouring bytes without a test of their own.
    void Set(int y, int c, int v) {
        if (y >= 0 && y < h && c >= 0 && c < nb * 8) p[y][c] = v;
    }
};

// Rows y0 to y1 and byte columns b0 to b1, with both upper ends exclusive.
struct Rect {
    int y0, y1, b0, b1;
};

// Turns an optional pixel rectangle (left, top, right, bottom) into rows and bytes to visit; null
// means the whole image. r0 and r1 are the rows kept free at the top and bottom for neighbour
// reads.
inline Rect Region(const Pix& m, const int32_t* rect, int r0, int r1) {
    int left = rect ? rect[0] : 0, top = rect ? rect[1] : 0;
    int right = rect ? rect[2] : m.w - 1, bottom = rect ? rect[3] : m.h - 1;
    // Bottom and right act as exclusive ends. With h = 10, no rectangle and margins of 2, rows 2
    // to 7 are visited. Right 15 and 16 both end before byte 2, and 17 ends before byte 3.
    Rect g{std::max(r0, top), std::min(bottom, m.h - r1), std::max(0, left / 8),
           std::min(m.nb, (right + 7) / 8)};
    return g;
}

// ---- single pixels ----
inline void Single(Pix& m, const int32_t* rect, bool eight) {
    Rect g = Region(m, rect, eight ? 1 : 2, eight ? 1 : 2);
    for (int R = g.y0; R < g.y1; ++R)
        for (int b = g.b0; b < g.b1; ++b) {
            if (m.Byte(R, b) == 0xFF) continue;
            auto r = [&](int x) { return m.Get(R, 8 * b + x, 1); };
            // Table: a 0 pixel whose in-byte horizontal neighbours are white.
            bool marked = false;
            // Columns 0 and 7 are judged on their one neighbour inside the byte; the pixel across
            // the byte border is checked later.
            for (int x = 0; x < 8; ++x)
                if (!r(x) && (x == 0 || r(x - 1)) && (x == 7 || r(x + 1))) marked = true;
            if (!marked) continue;
            if (eight) {
                std::vector<int> fill;
                for (int x = 0; x < 8; ++x) {
                    int c = 8 * b + x;
                    // Padding is left alone, and so are the outermost stored columns, which have
                    // no neighbour on one side.
                    if (r(x) || c >= m.w || (x == 0 && b == 0) || (x == 7 && b == m.nb - 1))
                        continue;
                    int ones = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (dy || dx) ones += m.Get(R + dy, c + dx, 1);
                    // All eight neighbours must be white, so a black pixel touching another even
                    // at a corner stays.
                    if (ones == 8) fill.push_back(c);
                }
                for (int c : fill) m.Set(R, c, 1);
                continue;
            }
            // At most one pixel per byte is handled in this mode: column 0 first, then 1 to 6,
            // then 7. In 0x5F columns 0 and 2 are both candidates, but column 0 is chosen, and
            // column 2 is not tried even if column 0 fails below.
            int x = -1;
            if (!r(0) && r(1)) x = 0;
            for (int k = 1; k <= 6 && x < 0; ++k)
                if (r(k - 1) && !r(k) && r(k + 1)) x = k;
            if (x < 0 && r(6) && !r(7)) x = 7;
            if (x < 0) continue;
            int c = 8 * b + x;
            if (c >= m.w || !m.Get(R - 1, c, 1) || !m.Get(R + 1, c, 1)) continue;
            // The choice above saw only this byte, so a border column still needs its neighbour in
            // the next byte to be white. At either end of the row there is no such byte and the
            // pixel stays.
            if (x == 0 && (b == 0 || !m.Get(R, c - 1, 1))) continue;
            if (x == 7 && (b == m.nb - 1 || !m.Get(R, c + 1, 1))) continue;
            m.Set(R, c, 1);
        }
}

// ---- small specks ----
inline bool TwoRowNoFill(const Pix& m, int R, int c) {
    // The rows run from one above the candidate (A) through its own (B) to two below (E), with k
    // counted from column c. True means the speck must stay; a lone black pixel passes all four
    // tests and gives false.
    auto A = [&](int k) { return m.Get(R - 1, c + k, 1); };
    auto B = [&](int k) { return m.Get(R, c + k, 1); };
    auto D = [&](int k) { return m.Get(R + 1, c + k, 1); };
    auto E = [&](int k) { return m.Get(R + 2, c + k, 1); };
    // If the speck is two pixels wide, the pixels around its right half must be white, or it
    // belongs to something larger.
    if (!B(1) && (!A(2) || !B(2) || !D(-1) || !D(2))) return true;
    if (!D(-1) && (!B(-2) || !D(-2) || !D(1) || !E(-2) || !E(-1) || !E(0))) return true;
    // With the pixel below black too, the three pixels under it must be white. A vertical run of
    // three rows therefore stops the fill.
    if (!D(0) && (!E(-1) || !E(0) || !E(1))) return true;
    if (!D(1) && (!B(2) || !D(2) || !E(0) || !E(1) || !E(2))) return true;
    return false;
}

inline bool ThreeRowNoFill(const Pix& m, int R, int c) {
    auto T = [&](int k) { return m.Get(R - 2, c + k, 1); };
    auto A = [&](int k) { return m.Get(R - 1, c + k, 1); };
    auto B = [&](int k) { return m.Get(R, c + k, 1); };
    auto D = [&](int k) { return m.Get(R + 1, c + k, 1); };
    auto E = [&](int k) { return m.Get(R + 2, c + k, 1); };
    // These are pairs that may not both be black beside a two-pixel run, plus B(2), which would
    // make the run three wide.
    if (!B(1)) {
        if ((!A(1) && !A(2)) || (!D(1) && !D(2)) || (!D(0) && !A(1)) || (!A(1) && !T(1)) ||
            (!D(1) && !E(1)) || (!A(1) && !D(1)) || (!D(-1) && !D(0)) || !B(2))
            return true;
    }
    // With white directly below the candidate, none of the remaining rules apply.
    if (D(0)) return false;
    // Each bracket needs a white pixel to break one way the speck could continue downwards or
    // sideways. E(0) stands alone: if it is black, the column is three rows high and the speck
    // stays.
    bool all = (D(1) || E(1)) && (D(-1) || E(-1)) && (D(-1) || (D(1) && D(-2))) &&
               (D(1) || D(2)) && (D(-1) || (E(-1) && B(1))) && E(0);
    return !all;
}

// Optional statistics for Small. The cells belong to the caller, and the pointer must be set
// whenever a Count is passed, because it is used without a test. cellSize is a divisor and must
// not be 0.
struct Count {
    int count = 0;
    std::vector<SpeckleCell>* cells = nullptr;
    int cellSize = 1, perRow = 1;
};

inline void Small(Pix& m, Rect g, bool two, Count* count) {
    for (int R = g.y0; R < g.y1; ++R)
        for (int b = g.b0; b < g.b1; ++b) {
            if (m.Byte(R, b) == 0xFF) continue;
            auto r = [&](int x) { return m.Get(R, 8 * b + x, 1); };
            auto a = [&](int x) { return m.Get(R - 1, 8 * b + x, 1); };
            // Table condition, with pixels outside the byte counted as white.
            auto rin = [&](int x) { return (x < 0 || x > 7) ? 1 : r(x); };
            auto ain = [&](int x) { return (x < 0 || x > 7) ? 1 : a(x); };
            // All candidates of the byte are found before the first fill. A candidate is the left
            // pixel of a black run of one or two: 0xE7 has its run at columns 3 and 4 and can only
            // mark column 3.
            std::vector<bool> cand(8);
            for (int x = 0; x < 8; ++x) {
                bool f1 = rin(x - 1) && !rin(x) && rin(x + 1);
                bool f2 = rin(x - 1) && !rin(x) && !rin(x + 1) && rin(x + 2);
                // The two-row rule accepts more above the run: white over the left pixel, and for
                // a pair one white pixel among the next two. The other rule needs all three pixels
                // above to be white.
                if (two)
                    cand[x] = (f1 && ain(x)) || (f2 && ain(x) && (ain(x + 1) || ain(x + 2)));
                else
                    cand[x] = (f1 || f2) && ain(x - 1) && ain(x) && ain(x + 1);
            }
            bool first = b == 0, last = b == m.nb - 1;
            // The table took pixels outside the byte as white, so runs at its borders are checked
            // again with the real neighbours. Column 0 drops out if the run began in the previous
            // byte, 6 and 7 if it grows past two pixels.
            if (first || !r(-1) || (two && !a(-1))) cand[0] = false;
            if (!r(7) && (last || !r(8))) cand[6] = false;
            if (last || (two && !a(8)) || (!r(8) && !r(9))) cand[7] = false;
            // Black in both rows below a candidate makes a column of three, too tall for a speck.
            for (int x = 0; x < 8; ++x)
                if (!m.Get(R + 1, 8 * b + x, 1) && !m.Get(R + 2, 8 * b + x, 1)) cand[x] = false;
            for (int x = 0; x < 8; ++x) {
                if (!cand[x]) continue;
                int c = 8 * b + x;
                // This test reads the current pixels, so fills made earlier in the same byte
                // already count.
                if (two ? TwoRowNoFill(m, R, c) : ThreeRowNoFill(m, R, c)) continue;
                for (int k = -1; k <= 1; ++k)
                    if (c + k >= 0 && c + k < m.w) {
                        // The fill clears three columns whatever the run's width, which covers a
                        // pair starting at c. The width test keeps padding unchanged.
                        m.Set(R, c + k, 1);
                        if (two) m.Set(R + 1, c + k, 1);
                    }
                if (!two) m.Set(R + 1, c, 1);
                if (count) {
                    ++count->count;
                    // The cell column comes from the start of the byte, not from c. With cellSize
                    // 32, perRow 4, R = 70 and b = 5 the index is 4 * 2 + 1 = 9.
                    SpeckleCell& s = (*count->cells)[count->perRow * (R / count->cellSize) +
                                                     (8 * b) / count->cellSize];
                    ++s.count;
                    // The bounds only widen, so the caller must have set starting values that the
                    // first speck can replace.
                    s.minColumn = std::min(s.minColumn, c);
                    s.maxColumn = std::max(s.maxColumn, c);
                    s.minRow = std::min(s.minRow, R);
                    s.maxRow = std::max(s.maxRow, R);
                }
            }
        }
}

// ---- row-pair thinning ----
// Rows -1 and h.. read as the black row; columns only ever inside the row.
inline void PairPass(Pix& m, int ya, int yu, int yl, int yb, bool sk) {
    // Works on rows yu and yl, with ya above and yb below as context. Rows outside the image read
    // as 0 and cannot be written. This test also guards Byte, which would index a missing row.
    auto inImage = [&](int y) { return y >= 0 && y < m.h; };
    for (int b = 0; b < m.nb; ++b) {
        // A mark needs a 0 in the upper row, so a byte of ones has none.
        if (inImage(yu) && m.Byte(yu, b) == 0xFF) continue;
        auto A = [&](int k) { return m.Get(ya, 8 * b + k, 0); };
        auto U = [&](int k) { return m.Get(yu, 8 * b + k, 0); };
        auto L = [&](int k) { return m.Get(yl, 8 * b + k, 0); };
        auto B = [&](int k) { return m.Get(yb, 8 * b + k, 0); };
        auto clrU = [&](int k) { m.Set(yu, 8 * b + k, 0); };
        auto clrL = [&](int k) { m.Set(yl, 8 * b + k, 0); };
        // Table marks, from the upper and lower bytes alone (outside: black).
        auto ui = [&](int x) { return x > 7 ? 0 : U(x); };
        auto li = [&](int x) { return x > 7 ? 0 : L(x); };
        // Marks are fixed before anything in this byte is cleared, but the decisions below read
        // current pixels. Keeping these two stages apart is part of the visiting order being
        // modelled.
        bool mk[8];
        for (int x = 0; x < 7; ++x) {
            // There are two shapes: two upper zeros over a lower 0 1 or 1 0 step, and a lone upper
            // 1 between zeros over three lower zeros.
            bool lowerStep = (li(x) == 0 && li(x + 1) == 1) || (li(x) == 1 && li(x + 1) == 0);
            mk[x] = (!ui(x) && !ui(x + 1) && lowerStep) ||
                    (!ui(x) && ui(x + 1) && !ui(x + 2) && !li(x) && !li(x + 1) && !li(x + 2));
        }
        // Column 7 has its partner in the next byte, so only its upper 0 is known here and the
        // full shape is tested when the mark is handled.
        mk[7] = !ui(7);
        const bool first = b == 0, last = b == m.nb - 1;
        if (mk[0]) {
            if (sk) {
                if (U(1)) {
                    // Column 0 looks at A(1) to A(3), while the inner loop looks at A(x) to A(x +
                    // 2). This is why it cannot simply join that loop.
                    if (!A(1) || (A(1) && A(2) && A(3))) clrU(1);
                } else if (L(1)) {
                    if (!B(0) && !B(1)) {
                        if (!L(2) || (U(2) && L(2) && B(2))) clrL(1);
                    } else if (!U(2) && !L(2) && (!B(1) || (B(1) && B(2) && B(3)))) {
                        clrL(1);
                    }
                } else if (!B(0) && !B(1) && (first || !L(-1) || (U(-1) && B(-1)))) {
                    clrL(0);
                }
            } else {
                if (U(1)) {
                    // Without sk a pixel goes only when the three context pixels are all 1; sk
                    // also accepts certain zeros next to it, so it clears more.
                    if (A(1) && A(2) && A(3)) clrU(1);
                } else if (L(1)) {
                    if (B(0) || B(1)) {
                        if (!U(2) && !L(2) && B(1) && B(2) && B(3)) clrL(1);
                    } else if (U(2) && L(2) && B(2)) {
                        clrL(1);
                    }
                } else if (!first && !B(0) && !B(1) && U(-1) && L(-1) && B(-1)) {
                    clrL(0);
                }
            }
        }
        if (mk[6]) {
            if (sk) {
                if (L(6)) {
                    if (!B(6) && !B(7) && (!L(5) || (U(5) && L(5) && B(5)))) clrL(6);
                } else if (last) {
                    // The last byte has no column 8 to consult, so column 7 is decided on its own.
                    // Without sk it is left alone here.
                    if (!U(7)) {
                        if (!B(7)) clrL(7);
                    } else if (!A(7)) {
                        clrU(7);
                    }
                } else if (!U(7)) {
                    if (!B(6) && !B(7)) {
                        if (!L(8) || (U(8) && L(8) && B(8))) clrL(7);
                    } else if (!U(8) && !L(8) && ((B(6) && B(7) && B(8)) || !B(7))) {
                        clrL(7);
                    }
                } else if (!U(8) && !L(8) && (!A(7) || (A(6) && A(7) && A(8)))) {
                    clrU(7);
                }
            } else {
                if (L(6)) {
                    if (!B(6) && !B(7) && U(5) && L(5) && B(5)) clrL(6);
                } else if (!last) {
                    if (!U(7)) {
                        if (B(6) || B(7)) {
                            if (!U(8) && !L(8) && B(6) && B(7) && B(8)) clrL(7);
                        } else if (U(8) && L(8) && B(8)) {
                            clrL(7);
                        }
                    } else if (!U(8) && !L(8) && A(6) && A(7) && A(8)) {
                        clrU(7);
                    }
                }
            }
        }
        if (mk[7]) {
            if (sk) {
                if (last) {
                    if (L(7) && !B(7) && (!L(6) || (U(6) && L(6) && B(6)))) clrL(7);
                } else if (L(7)) {
                    if (!B(7) && !U(8) && !L(8) && !B(8) && (!L(6) || (U(6) && L(6) && B(6))))
                        clrL(7);
                } else if (U(8)) {
                    // Column 8 is the first pixel of the next byte. With U 0 1 0 and L 0 0 0 in
                    // columns 7 to 9 and A(8) = 0, U(8) is cleared before that byte is visited, so
                    // bytes must go left to right.
                    if (!U(9) && !L(8) && !L(9) && (!A(8) || (A(7) && A(8) && A(9)))) clrU(8);
                } else if (!U(9) && L(8) && !L(9)) {
                    if (!B(8) || (B(7) && B(8) && B(9))) clrL(8);
                } else if (!B(7)) {
                    if (L(8) && !B(8) && (!L(9) || (U(9) && L(9) && B(9)))) clrL(8);
                }
            } else {
                if (L(7)) {
                    if (!B(7) && U(6) && L(6) && B(6) && (last || (!U(8) && !L(8) && !B(8))))
                        clrL(7);
                } else if (!last) {
                    if (U(8)) {
                        if (!U(9) && !L(8) && !L(9) && A(7) && A(8) && A(9)) clrU(8);
                    } else if (!U(9) && L(8) && !L(9)) {
                        if (B(7) && B(8) && B(9)) clrL(8);
                    } else if (!B(7) && L(8) && !B(8) && U(9) && L(9) && B(9)) {
                        clrL(8);
                    }
                }
            }
        }
        // Inner columns come after 0, 6 and 7 and therefore see what those have cleared.
        for (int x = 1; x <= 5; ++x) {
            if (!mk[x]) continue;
            // The result names the pixel to clear: 10 is U(x + 1), 11 and 12 are L(x + 1), 13 is
            // L(x), and 0 leaves all as it is.
            int res = 0;
            if (!U(x + 1) && !L(x)) {
                if (!B(x) && !B(x + 1)) {
                    bool strict = U(x + 2) && L(x + 2) && B(x + 2);
                    // With upper 0 0, lower 0 1 and B(x) and B(x + 1) zero, sk clears L(x + 1) if
                    // L(x + 2) is 0. Otherwise column x + 2 must be 1 in all three rows.
                    if (sk ? (!L(x + 2) || strict) : strict) res = 12;
                } else if (!U(x + 2) && !L(x + 2)) {
                    bool strict = B(x) && B(x + 1) && B(x + 2);
                    if (sk ? (strict || !B(x + 1)) : strict) res = 11;
                }
            } else if (!U(x + 1) && L(x)) {
                if (!B(x) && !B(x + 1)) {
                    bool strict = U(x - 1) && L(x - 1) && B(x - 1);
                    if (sk ? (!L(x - 1) || strict) : strict) res = 13;
                }
            } else if (U(x + 1)) {
                bool strict = A(x) && A(x + 1) && A(x + 2);
                if (sk ? (strict || !A(x + 1)) : strict) res = 10;
            }
            if (res == 10) clrU(x + 1);
            if (res == 11 || res == 12) clrL(x + 1);
            if (res == 13) clrL(x);
        }
    }
}

inline void PairPasses(Pix& m, bool sk) {
    // Padding is set to 0 first, so columns past the width read like those beyond the stored row.
    for (int y = 0; y < m.h; ++y)
        for (int c = m.w; c < m.nb * 8; ++c) m.p[y][c] = 0;
    const int h = m.h;
    // Inner rows go first, then the top row, then the last two. For h = 5 the upper rows are 1, 2,
    // 0, 3, 4. Passes read pixels that earlier ones cleared, so another order can give another
    // result.
    for (int R = 1; R <= h - 3; ++R) PairPass(m, R - 1, R, R + 1, R + 2, sk);
    PairPass(m, -1, 0, 1, 2, sk);
    PairPass(m, h - 3, h - 2, h - 1, h, sk);
    // Here the lower row lies outside the image, so only upper pixels can change.
    PairPass(m, h - 2, h - 1, h, h + 1, sk);
}

// ---- notch cleanup ----
inline void Cleanup(Pix& m) {
    // Two rows at the top and bottom are left out, so an image under five rows high is unchanged.
    // The work is in place: row y already sees the pixels set in row y - 1.
    for (int y = 2; y <= m.h - 3; ++y)
        for (int b = 0; b < m.nb; ++b) {
            if (m.Byte(y, b) == 0xFF) continue;
            auto A = [&](int k) { return m.Get(y - 1, 8 * b + k, 0); };
            auto R = [&](int k) { return m.Get(y, 8 * b + k, 0); };
            auto N = [&](int k) { return m.Get(y + 1, 8 * b + k, 0); };
            // Marks from the above and row bytes; columns 0 and 7 on their two
            // in-byte columns.
            const int pa[4][3] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1}};
            // The middle value is 0 in all four patterns, so only 0 pixels can be marked and later
            // set.
            const int pr[4][3] = {{1, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}};
            bool mk[8];
            for (int x = 0; x < 8; ++x) {
                mk[x] = false;
                for (int p = 0; p < 4 && !mk[x]; ++p) {
                    bool ok = true;
                    for (int k = -1; k <= 1; ++k) {
                        // Neighbours outside the byte are skipped here, so columns 0 and 7 may be
                        // marked on a partial match and are settled below.
                        if (x + k < 0 || x + k > 7) continue;
                        ok = ok && A(x + k) == pa[p][k + 1] && R(x + k) == pr[p][k + 1];
                    }
                    mk[x] = ok;
                }
            }
            for (int x = 0; x < 8; ++x) {
                if (!mk[x] || 8 * b + x >= m.w) continue;
                bool set = false;
                if (x >= 1 && x <= 6) {
                    auto eq = [&](auto P, int p0, int p1, int p2) {
                        return P(x - 1) == p0 && P(x) == p1 && P(x + 1) == p2;
                    };
                    // The row below completes the match. Above 0 0 0, row 1 0 1 and below 1 1 1 is
                    // a dent in a flat edge, and the row becomes 1 1 1. The second and third
                    // patterns do the same for upright edges.
                    set = (eq(A, 0, 0, 0) && eq(R, 1, 0, 1) && eq(N, 1, 1, 1)) ||
                          (eq(A, 0, 1, 1) && eq(R, 0, 0, 1) && eq(N, 0, 1, 1)) ||
                          (eq(A, 1, 1, 0) && eq(R, 1, 0, 0) && eq(N, 1, 1, 0)) ||
                          (eq(A, 1, 1, 1) && eq(R, 1, 0, 1) && eq(N, 0, 0, 0));
                } else if (x == 0) {
                    if (b == 0) continue;
                    // The mark has settled columns 0 and 1 of the two upper rows. A(0), R(1) and
                    // N(0) tell which pattern it is, and the rest checks column -1 and the row
                    // below.
                    if (A(0) && R(1))
                        set = N(0) ? (!A(-1) && !R(-1) && !N(-1) && N(1))
                                   : (A(-1) && R(-1) && !N(-1) && !N(1));
                    else if (A(0))
                        set = A(-1) && R(-1) && N(-1) && N(0) && !N(1);
                    else
                        set = !A(-1) && R(-1) && N(-1) && N(0) && N(1);
                } else {
                    if (b == m.nb - 1) continue;
                    // Mirror image of column 0, with column 8 of the next byte in place of column
                    // -1.
                    if (A(7) && R(6))
                        set = N(7) ? (!A(8) && !R(8) && !N(8) && N(6))
                                   : (A(8) && R(8) && !N(8) && !N(6));
                    else if (A(7))
                        set = A(8) && R(8) && N(8) && !N(6) && N(7);
                    else
                        set = !A(8) && R(8) && N(8) && N(6) && N(7);
                }
                // The pixel is set at once, so later columns and the next row are judged with the
                // dent already filled.
                if (set) m.Set(y, 8 * b + x, 1);
            }
        }
}

}  // namespace thin_ref
