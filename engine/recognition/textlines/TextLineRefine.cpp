// TextLineRefine.cpp: the text-line finder after its four direction passes:
// duplicate and contained lines go, crossing horizontal and vertical readings
// are decided by the character-cell vote, lines are ordered, stroke widths are
// measured, lines are split at wide gaps and stroke changes, disputed marks go
// to the nearer line, leftovers join, and edge slivers and specks are trimmed.
// Type 1 is the horizontal list (along x), type 2 the vertical list (along y).
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/recognition/textlines/TextLineFinder.h"
#include "engine/core/base/Units.h"

namespace {

// The crossing vote decides only beyond this score either way.
constexpr double kCrossingScore = 0.1;
// Bins 0 to 49 hold the run lengths themselves and the last bin also takes everything longer, so a
// measured stroke never exceeds 49.
constexpr int32_t kStrokeBins = 50;
// Members no larger than this both ways take no part in a line's stroke.
constexpr int32_t kStrokeMarkSize = 3;
// A stroke change splits a line only between strokes at least this far apart.
constexpr int32_t kStrokeStep = 2;
// Uncovered rows (or columns) longer than this split stacked rows.
constexpr int32_t kStackedGap = 3;
// Leftovers join lines of a stroke within this many pixels.
constexpr int32_t kLeftoverStroke = 2;
// Members narrower than this at the image's edge (within the border) go.
constexpr int32_t kEdgeSliver = 4;
// With an extent of 100, a member is at the start when it begins in pixels 0 to 3, and at the end
// when it ends in pixels 97 to 99.
constexpr int32_t kEdgeBorder = 3;

// The four accessors let one body of code serve both directions and lines, members and components
// alike, since all of these name their box fields the same way. A type other than 1 reads as
// vertical. The along start of a vertical line is its top, although its members are later listed
// from the bottom up.
template <typename B> int32_t AlongStart(const B& b, int32_t type) { return type == 1 ? b.left : b.top; }
template <typename B> int32_t AlongEnd(const B& b, int32_t type) { return type == 1 ? b.right : b.bottom; }
template <typename B> int32_t AcrossStart(const B& b, int32_t type) { return type == 1 ? b.top : b.left; }
template <typename B> int32_t AcrossEnd(const B& b, int32_t type) { return type == 1 ? b.bottom : b.right; }

// Boxes are inclusive, so sharing one edge pixel counts: columns 0 to 5 meet columns 5 to 9, but
// not 6 to 9.
template <typename A, typename B> bool Intersect(const A& a, const B& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Equal boxes contain each other, so a pair of identical lines also counts as a contained one.
template <typename A, typename B> bool Contains(const A& a, const B& b) {
    return a.left <= b.left && b.right <= a.right && a.top <= b.top && b.bottom <= a.bottom;
}

// Distance between two ranges; 0 when they overlap.
int32_t RangeDistance(int32_t a, int32_t b, int32_t c, int32_t d) {
    // The result is a difference of coordinates, not a count of empty pixels: 0 to 4 and 5 to 9
    // touch, yet are 1 apart.
    if (b < c) return c - b;
    if (d < a) return a - d;
    return 0;
}

// Keeps the first member for each component within a line. A component held by two different lines
// stays in both. The seen array must be all zero on entry and is left that way, so one array
// serves all lines of both lists.
void RemoveDuplicateMembers(LineList* list, std::vector<uint8_t>* seen) {
    for (TextLine* l = list->head; l != nullptr; l = l->next) {
        for (TextLineMember* m = l->members.head; m != nullptr;) {
            TextLineMember* next = m->next;
            const size_t c = static_cast<size_t>(m->component);
            if (c >= seen->size()) seen->resize(c + 1, 0);
            if ((*seen)[c]) MemberList_Remove(&l->members, m, true);
            else (*seen)[c] = 1;
            m = next;
        }
        // Clearing only the marks this line set costs as much as the line is long, not as much as
        // the page has components.
        for (TextLineMember* m = l->members.head; m != nullptr; m = m->next)
            (*seen)[static_cast<size_t>(m->component)] = 0;
    }
}

// Relinks the same line records in the new order without copying or freeing any, so pointers to
// lines stay valid. Lines that compare equal keep their order.
template <typename Less> void SortList(LineList* list, Less less) {
    std::vector<TextLine*> lines;
    // All pointers are gathered before any line is appended, because appending rewrites the links
    // this walk follows.
    for (TextLine* l = list->head; l != nullptr; l = l->next) lines.push_back(l);
    std::stable_sort(lines.begin(), lines.end(), less);
    list->head = list->tail = nullptr;
    list->count = 0;
    for (TextLine* l : lines) LineList_Append(list, l);
}

// Puts the members of vertical lines in order from the bottom of the page to the top, with ties
// from left to right. The stroke-change split relies on this: it takes the next member in the list
// to lie above the current one.
void SortVerticalMembers(LineList* list) {
    std::vector<TextLineMember*> members;
    for (TextLine* l = list->head; l != nullptr; l = l->next) {
        members.clear();
        for (TextLineMember* m = l->members.head; m != nullptr; m = m->next) members.push_back(m);
        std::stable_sort(members.begin(), members.end(), [](const TextLineMember* a, const TextLineMember* b) {
            return a->bottom != b->bottom ? a->bottom > b->bottom : a->left < b->left;
        });
        // Only the list header is emptied; the members themselves live on in the vector and are
        // linked back in below.
        l->members = MemberList{};
        for (TextLineMember* m : members) MemberList_Append(&l->members, m);
    }
}

// Fills the stroke of every member and then the statistics of each line, which need all of its
// strokes. The member's component value is used directly as an array position, so the array must
// be in index order by now.
EngineStatus MeasureStrokes(LineList* list, EngineImage image, const ComponentList& components,
                            TextComponentSet* set, int32_t type) {
    for (TextLine* l = list->head; l != nullptr; l = l->next) {
        for (TextLineMember* m = l->members.head; m != nullptr; m = m->next) {
            TextComponent& c = set->items[m->component];
            // The width is cached in the component, so one that sits in several lines is measured
            // once. The label leads back to the item that holds its ink runs.
            if (c.stroke == 0) c.stroke = CFindText_StrokeWidth(components.items[c.label], image.width, image.height);
            m->stroke = c.stroke;
        }
        CFindText_LineStatistics(l, type);
    }
    return ENGINE_OK;
}

// A copy of the line's record with no members, inserted after it.
TextLine* InsertPiece(LineList* list, TextLine* line) {
    // The record copy hands kind, mark, cell values and stroke on to the piece. The member list
    // and the links must be cleared afterwards, or two lines would own the same members.
    TextLine* piece = TextLine_New();
    if (piece == nullptr) return nullptr;
    *piece = *line;
    piece->members = MemberList{};
    piece->prev = piece->next = nullptr;
    // Standing right after its source, the piece is the next line that a caller walking the list
    // comes to, so it is examined for further splits as well.
    LineList_InsertAfter(list, line, piece);
    return piece;
}

// Moves the members that satisfy moves into a new piece after the line; both
// get their statistics; an empty piece is dropped. The piece, or null (also
// when memory runs out: *rc then says so).
template <typename Moves>
TextLine* SplitWhere(LineList* list, TextLine* line, int32_t type, Moves moves, EngineStatus* rc) {
    TextLine* piece = InsertPiece(list, line);
    if (piece == nullptr) {
        *rc = ENGINE_NO_MEMORY;
        return nullptr;
    }
    for (TextLineMember* m = line->members.head; m != nullptr;) {
        // The successor is read first, since appending the member to the piece changes its links.
        TextLineMember* next = m->next;
        // The predicate is asked exactly once for each member and in list order; the stroke-change
        // split passes one that keeps state and depends on this.
        if (moves(*m)) {
            MemberList_Remove(&line->members, m, false);
            MemberList_Append(&piece->members, m);
        }
        m = next;
    }
    // This also covers the case that every member moved: they return to the line in their old
    // order, so the caller's line pointer never stands for an empty line.
    if (piece->members.count == 0 || line->members.count == 0) {
        // Nothing was cut off: the members stay together in the line.
        while (piece->members.head != nullptr) {
            TextLineMember* m = piece->members.head;
            MemberList_Remove(&piece->members, m, false);
            MemberList_Append(&line->members, m);
        }
        LineList_Remove(list, piece, true);
        return nullptr;
    }
    // Both boxes have shrunk, and the extent and stroke may differ on each side, so neither half
    // can keep the values of the whole.
    CFindText_LineStatistics(line, type);
    CFindText_LineStatistics(piece, type);
    return piece;
}

// The first gap of at least minGap empty columns (type 1) or rows (type 2)
// followed by runThreshold ink ones; empty: fewer than runThreshold ink pixels.
bool FindGap(const TextLine& line, EngineImage image, int32_t runThreshold, int32_t minGap, int32_t type,
             int32_t* start, int32_t* length) {
    const int32_t extentAlong = type == 1 ? image.width : image.height;
    const int32_t extentAcross = type == 1 ? image.height : image.width;
    // The window is the line's box widened by one pixel and clipped to the image. The along end a1
    // is exclusive, while the across end c1 is inclusive.
    const int32_t a0 = std::max(0, AlongStart(line, type) - 1);
    const int32_t a1 = std::min(AlongEnd(line, type) + 1, extentAlong - 1);
    const int32_t c0 = std::max(0, AcrossStart(line, type) - 1);
    const int32_t c1 = std::min(extentAcross - 1, AcrossEnd(line, type) + 1);
    if (a0 >= a1) return false;
    std::vector<int32_t> ink(static_cast<size_t>(a1 - a0), 0);
    if (type == 1) {
        for (int32_t y = c0; y <= c1; ++y) {
            const uint8_t* row = image.rows[y];
            for (int32_t x = a0; x < a1; ++x) {
                // A byte of 0xFF is eight paper pixels and adds nothing, so it is skipped when x
                // is at its first pixel and all eight lie in the window. The loop's own increment
                // supplies the eighth step.
                if ((x & 7) == 0 && x + 8 <= a1 && row[x >> 3] == 0xFF) {
                    x += 7;
                    continue;
                }
                // The leftmost pixel of a byte is its highest bit, and a cleared bit is ink.
                ink[static_cast<size_t>(x - a0)] += (row[x >> 3] & (0x80 >> (x & 7))) == 0 ? 1 : 0;
            }
        }
    } else {
        for (int32_t y = a0; y < a1; ++y) {
            const uint8_t* row = image.rows[y];
            int32_t n = 0;
            for (int32_t x = c0; x <= c1; ++x) n += (row[x >> 3] & (0x80 >> (x & 7))) == 0 ? 1 : 0;
            ink[static_cast<size_t>(y - a0)] = n;
        }
    }
    // The scan keeps the current gap and the length of the ink run after it. A gap is reported
    // only once enough ink follows it, so the blank behind the last ink is never returned.
    int32_t gapStart = -1, gapLength = 0, inkRun = 0;
    for (int32_t i = a0; i < a1; ++i) {
        if (ink[static_cast<size_t>(i - a0)] < runThreshold) {
            if (inkRun > 0 || gapStart < 0) {
                // An ink run that breaks off too early does not bridge two gaps; counting starts
                // afresh after it. With runThreshold 2, 6 empty columns, 1 of ink, 12 empty and 2
                // of ink give a gap of length 12 that starts behind the single ink column.
                if (gapStart < 0 || inkRun > 0) gapStart = i, gapLength = 0;
                inkRun = 0;
            }
            ++gapLength;
            continue;
        }
        if (gapStart < 0) continue;
        // The threshold serves twice: as the ink pixels a column needs to count as ink, and as the
        // number of such columns that must follow each other to close a gap.
        if (++inkRun >= runThreshold) {
            if (gapLength >= minGap) {
                *start = gapStart;
                *length = gapLength;
                return true;
            }
            // The gap was too narrow. The state goes back to "no gap seen", and further ink is
            // passed over until the next empty column.
            gapStart = -1;
            gapLength = 0;
            inkRun = 0;
        }
    }
    return false;
}

// The position is the first uncovered row (or column), which no member crosses, so an end beyond
// it means that the member lies wholly beyond.
TextLine* SplitLineAt(LineList* list, TextLine* line, int32_t at, int32_t type, EngineStatus* rc) {
    return SplitWhere(list, line, type, [&](const TextLineMember& m) { return AcrossEnd(m, type) > at; }, rc);
}

// Counts for each row (or column) of the line's box how many members cover it, and cuts where more
// than kStackedGap in succession are uncovered. The box must be up to date, because the profile is
// laid out from it.
EngineStatus SplitStackedRows(LineList* list, TextLine* line, int32_t type) {
    const int32_t from = AcrossStart(*line, type), to = AcrossEnd(*line, type);
    std::vector<int32_t> cover(static_cast<size_t>(to - from + 1), 0);
    for (TextLineMember* m = line->members.head; m != nullptr; m = m->next)
        for (int32_t p = std::max(from, AcrossStart(*m, type)); p <= std::min(to, AcrossEnd(*m, type)); ++p)
            ++cover[static_cast<size_t>(p - from)];
    TextLine* current = line;
    int32_t runStart = -1;
    EngineStatus rc = ENGINE_OK;
    for (int32_t p = from; p <= to; ++p) {
        if (cover[static_cast<size_t>(p - from)] == 0) {
            if (runStart < 0) runStart = p;
            continue;
        }
        // With rows 21 to 24 uncovered and row 25 covered, 25 - 21 = 4 exceeds 3, so the line is
        // cut at 21. Three uncovered rows leave it whole.
        if (runStart >= 0 && p - runStart > kStackedGap) {
            TextLine* lower = SplitLineAt(list, current, runStart, type, &rc);
            if (rc != ENGINE_OK) return rc;
            // What is left to examine now belongs to the lower piece, so the next cut must be made
            // there. The profile stays valid, as no member has changed its place on the page.
            if (lower != nullptr) current = lower;
        }
        runStart = -1;
    }
    return ENGINE_OK;
}

// The class is read from the index alone: big components fill the front of the array. Reordering
// the array would break this test.
bool IsBig(const TextLineMember& m, const TextComponentSet& set) { return m.component < set.smallStart; }

TextLineMember* NextBig(TextLineMember* m, const TextComponentSet& set) {
    for (m = m->next; m != nullptr && !IsBig(*m, set); m = m->next) {}
    return m;
}

TextLineMember* PrevBig(TextLineMember* m, const TextComponentSet& set) {
    for (m = m->prev; m != nullptr && !IsBig(*m, set); m = m->prev) {}
    return m;
}

// Compares addresses, not component numbers: the question is whether this very record is still
// linked in the line after the splits.
bool HasMember(const TextLine& line, const TextLineMember* m) {
    for (const TextLineMember* x = line.members.head; x != nullptr; x = x->next)
        if (x == m) return true;
    return false;
}

// Splits the line between two big members whose neighbourhoods' strokes
// differ; the line's walk goes on after r.
EngineStatus SplitLineAtStrokeChange(LineList* list, TextLine* line, const TextComponentSet& set, int32_t type) {
    for (TextLineMember* r = line->members.head; r != nullptr; r = r->next) {
        if (!IsBig(*r, set)) continue;
        // Small and tiny members between r and s are passed over here, since only big ones have a
        // say in the stroke comparison.
        TextLineMember* s = NextBig(r, set);
        if (s == nullptr) break;
        // Vertical members run from the bottom up, so s is expected above r, and they overlap when
        // r's top is not below s's bottom.
        const bool overlaps = type == 1 ? r->right >= s->left : r->top <= s->bottom;
        if (overlaps || std::abs(r->stroke - s->stroke) < kStrokeStep) continue;
        // Each side is judged by up to three big members: r with the two before it, and s with the
        // two after it. One odd letter next to the gap therefore does not suffice for a split.
        int32_t minL = r->stroke, maxL = r->stroke, minR = s->stroke, maxR = s->stroke;
        TextLineMember* x = r;
        for (int32_t i = 0; i < 2 && (x = PrevBig(x, set)) != nullptr; ++i)
            minL = std::min(minL, x->stroke), maxL = std::max(maxL, x->stroke);
        x = s;
        for (int32_t i = 0; i < 2 && (x = NextBig(x, set)) != nullptr; ++i)
            minR = std::min(minR, x->stroke), maxR = std::max(maxR, x->stroke);
        // The required step grows with the stroke. Strokes 4 to 5 against 9 to 10 give u = 2, and
        // 9 - 5 = 4 splits. Strokes 12 to 13 against 16 give u = 4, and 16 - 13 = 3 does not.
        const int32_t u = std::max(2, std::min(minL, minR) / 3);
        // The two stroke ranges must be wholly apart by at least u; ranges that overlap never
        // split, whichever side is the bolder.
        if (!((maxL < maxR && minR - maxL >= u) || (maxR < maxL && minL - maxR >= u))) continue;
        // The members beyond the middle of the gap between r and s move.
        TextLineMember* firstMoved = nullptr;
        for (TextLineMember* m = r->next; m != nullptr && firstMoved == nullptr; m = m->next) {
            // The centre of a member decides its side, so a small mark in the gap goes with the
            // nearer big member. For vertical lines beyond means higher up, hence the reversed
            // comparison.
            const bool beyond = type == 1 ? (m->left + m->right) / 2 > (r->right + s->left) / 2
                                          : (m->top + m->bottom) / 2 < (r->top + s->bottom) / 2;
            if (beyond) firstMoved = m;
        }
        if (firstMoved == nullptr) continue;
        // From firstMoved on, every member in list order moves, even one whose own centre lies
        // before the middle. The cut is thus a single point in the list.
        bool moving = false;
        EngineStatus rc = ENGINE_OK;
        TextLine* piece = SplitWhere(list, line, type, [&](const TextLineMember& m) {
            moving = moving || &m == firstMoved;
            return moving;
        }, &rc);
        if (rc != ENGINE_OK) return rc;
        if (piece == nullptr) continue;
        // Members that covered the space between two rows may now be in the other half, so both
        // halves are checked again for stacked rows.
        if ((rc = SplitStackedRows(list, piece, type)) != ENGINE_OK) return rc;
        if ((rc = SplitStackedRows(list, line, type)) != ENGINE_OK) return rc;
        // The row split may have moved r into a lower piece, and its next pointer would lead on
        // through that line. The piece follows in the list, so the caller's walk reaches it
        // anyway.
        if (!HasMember(*line, r)) break;
    }
    return ENGINE_OK;
}

// The across band of p's big members around m, and whether there is one.
bool OwnBand(const TextLineMember& m, int32_t type, const TextComponentSet& set, int32_t* d, int32_t* e) {
    // Walks from m to both sides of its own list. Every big member that meets m's box widens the
    // band; the first one that does not meet it ends the walk on that side. The outputs are left
    // unset when the result is false.
    bool any = false, intersected = false;
    auto widen = [&](const TextLineMember& x) {
        *d = any ? std::min(*d, AcrossStart(x, type)) : AcrossStart(x, type);
        *e = any ? std::max(*e, AcrossEnd(x, type)) : AcrossEnd(x, type);
        any = true;
    };
    for (int32_t dir = 0; dir < 2; ++dir) {
        for (TextLineMember* x = dir == 0 ? m.prev : m.next; x != nullptr; x = dir == 0 ? x->prev : x->next) {
            if (!IsBig(*x, set)) continue;
            if (Intersect(*x, m)) {
                widen(*x);
                intersected = true;
                continue;
            }
            // A neighbour that does not touch m counts only while no touching one has been found;
            // the touching ones say more about where m belongs.
            if (!intersected) widen(*x);
            break;
        }
    }
    return any;
}

bool OtherBand(const TextLine& q, const TextLineMember& m, int32_t type, const TextComponentSet& set, int32_t* g,
               int32_t* h) {
    // The mark is not linked in q, so its neighbours there must be found by position. A sorted
    // copy is used because a vertical line lists its members from the bottom up.
    std::vector<const TextLineMember*> big;
    for (const TextLineMember* x = q.members.head; x != nullptr; x = x->next)
        if (IsBig(*x, set)) big.push_back(x);
    std::stable_sort(big.begin(), big.end(), [&](const TextLineMember* a, const TextLineMember* b) {
        return AlongStart(*a, type) < AlongStart(*b, type);
    });
    const TextLineMember* before = nullptr;
    const TextLineMember* after = nullptr;
    for (const TextLineMember* x : big) {
        // The band becomes the mark's own range, which makes its distance to q 0, the strongest
        // claim q can have.
        if (Intersect(*x, m)) {
            *g = AcrossStart(m, type), *h = AcrossEnd(m, type);
            return true;
        }
        // In sorted order, before ends up as the last big member that ends ahead of the mark, and
        // after is the first that starts behind it. Members that overlap the mark along without
        // meeting its box are neither.
        if (AlongEnd(*x, type) < AlongStart(m, type)) before = x;
        else if (after == nullptr && AlongStart(*x, type) > AlongEnd(m, type)) after = x;
    }
    if (before == nullptr && after == nullptr) return false;
    const TextLineMember* first = before != nullptr ? before : after;
    *g = AcrossStart(*first, type), *h = AcrossEnd(*first, type);
    // The band spans both neighbours, so a line whose letters differ in height is taken at its
    // full reach.
    if (after != nullptr) *g = std::min(*g, AcrossStart(*after, type)), *h = std::max(*h, AcrossEnd(*after, type));
    return true;
}

// A candidate join: the array position of the component, the gap to the line's box as it was when
// chosen, and the line, which the list goes on owning.
struct Leftover {
    int32_t component;
    int32_t distance;
    TextLine* line;
};

}  // namespace

// The component's pixels are laid into a byte mask of its box with a blank
// border of one pixel, so that every run along rows, columns and both
// diagonals is walked from its first pixel to the blank beyond its last.
int32_t CFindText_StrokeWidth(const ComponentItem& item, int32_t width, int32_t height) {
    // The box is clipped to the page. One wholly outside gives 0, the same value that stands for
    // "not measured" in the component.
    const int32_t x0 = std::max(0, item.firstColumn), x1 = std::min(width - 1, item.lastColumn);
    const int32_t y0 = std::max(0, item.firstRow), y1 = std::min(height - 1, item.lastRow);
    if (x1 < x0 || y1 < y0) return 0;
    // The size is the box plus two: one blank pixel on each side, which lets the walks below do
    // without range checks.
    const size_t w = static_cast<size_t>(x1 - x0 + 3), h = static_cast<size_t>(y1 - y0 + 3);
    // The buffer is kept for each thread, so repeated calls reuse its memory; assign sets it back
    // to zero for every component.
    thread_local std::vector<uint8_t> ink;
    ink.assign(w * h, 0);
    for (int32_t i = 0; i < item.runCount; ++i) {
        const BitRun& r = item.runs[i];
        if (r.row < y0 || r.row > y1) continue;
        uint8_t* row = ink.data() + static_cast<size_t>(r.row - y0 + 1) * w + 1;
        for (int32_t x = std::max<int32_t>(r.first, x0); x <= std::min<int32_t>(r.last, x1); ++x) row[x - x0] = 1;
    }
    int32_t hist[kStrokeBins] = {};
    int32_t total = 0;
    // One step right, one down, one down to the right and one down to the left, each as an offset
    // in the mask.
    const ptrdiff_t steps[4] = {1, static_cast<ptrdiff_t>(w), static_cast<ptrdiff_t>(w) + 1,
                                static_cast<ptrdiff_t>(w) - 1};
    const uint8_t* m = ink.data();
    for (size_t y = 1; y + 1 < h; ++y) {
        for (size_t x = 1; x + 1 < w; ++x) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(y * w + x);
            if (!m[at]) continue;
            for (ptrdiff_t d : steps) {
                // Ink behind this pixel means that the run was already counted from an earlier
                // one. Each run thus enters the histogram once per direction, not once per pixel.
                if (m[at - d]) continue;
                int32_t run = 0;
                for (ptrdiff_t j = at; m[j]; j += d) ++run;
                ++hist[std::min(run, kStrokeBins - 1)];
                ++total;
            }
        }
    }
    // For a bar 3 wide and 20 high the bins are 4 runs of 1, 4 of 2, 56 of 3 and 3 of 20, 67 in
    // all. The sum reaches 67 / 2 = 33 at bin 3, so the stroke is 3 and the long runs do not
    // matter.
    for (int32_t b = 0, sum = 0; b < kStrokeBins; ++b)
        if ((sum += hist[b]) >= total / 2) return b;
    return 0;
}

void CFindText_LineStatistics(TextLine* line, int32_t type) {
    CFindText_LineBounds(line);
    line->maxExtent = 0;
    int32_t hist[kStrokeBins] = {};
    int32_t n = 0;
    for (TextLineMember* m = line->members.head; m != nullptr; m = m->next) {
        const int32_t w = m->right - m->left + 1, h = m->bottom - m->top + 1;
        // The extent is measured across the line: the tallest member of a horizontal line, the
        // widest of a vertical one. Small marks count here, though not for the stroke.
        line->maxExtent = std::max(line->maxExtent, type == 1 ? h : w);
        if (w <= kStrokeMarkSize && h <= kStrokeMarkSize) continue;
        ++hist[m->stroke < 0 ? 0 : std::min(m->stroke, kStrokeBins - 1)];
        ++n;
    }
    // With nothing but small marks the line keeps the stroke it had, for a piece the one copied
    // from its source line.
    if (n == 0) return;
    // For a single member n / 2 would be 0, which bin 0 meets at once even when empty. Taking n as
    // 2 makes the search stop at the member's own bin.
    if (n == 1) n = 2;
    int32_t b = -1;
    for (int32_t i = 0, sum = 0; i < kStrokeBins && b < 0; ++i)
        if ((sum += hist[i]) >= n / 2) b = i;
    if (b < 0) return;
    if (b == 0) {
        line->stroke = 1;
    } else if (b > 2) {
        line->stroke = b;
    } else {
        bool wide = false;
        // At a median of 1 or 2 the line may be thin print, or bold print with many thin
        // fragments. A member with a stroke of 5 or more points to the second.
        for (int32_t i = 5; i < kStrokeBins; ++i) wide = wide || hist[i] > 0;
        if (!wide) {
            // Among thin strokes, 1 wins when at least a third of the members have it: of 9
            // members, 3 are enough.
            line->stroke = hist[1] > 0 && hist[1] >= n / 3 ? 1 : 2;
        } else {
            // The median is taken again without the members of stroke 1. Six of stroke 1, two of 5
            // and two of 6 first give 1; here (10 - 6) / 2 = 2 is reached at bin 5, so the stroke
            // becomes 5.
            for (int32_t i = 2, sum = 0; i < kStrokeBins; ++i)
                if ((sum += hist[i]) >= (n - hist[1]) / 2) {
                    line->stroke = i;
                    break;
                }
        }
    }
}

void CFindText_DropContainedLines(LineList* list) {
    for (TextLine* p = list->head; p != nullptr;) {
        TextLine* pNext = p->next;
        bool pGone = false;
        // Earlier lines have already been compared with p, so only those after it remain. Of two
        // equal boxes the earlier line stays.
        for (TextLine* q = p->next; q != nullptr;) {
            TextLine* qNext = q->next;
            if (Contains(*p, *q)) {
                // The line about to be freed may be the one the outer loop goes to next, so that
                // pointer moves on first.
                if (q == pNext) pNext = qNext;
                LineList_Remove(list, q, true);
            } else if (Contains(*q, *p)) {
                pGone = true;
                break;
            }
            q = qNext;
        }
        if (pGone) {
            pNext = p->next;
            LineList_Remove(list, p, true);
        }
        p = pNext;
    }
}

// The result is positive when the horizontal lines fit better and negative when the vertical ones
// do. Without any line of weight it is 0, which leaves the crossing undecided.
double CFindText_DirectionScore(const LineList* horizontal, const LineList* vertical) {
    double h = 0, v = 0, sum = 0;
    auto weigh = [&](const LineList* list, double* side) {
        for (const TextLine* l = list->head; l != nullptr; l = l->next) {
            if (l->maxExtent <= 0) continue;
            // A line votes only when cellWidth exceeds three times its extent, and longer ones
            // weigh more: 200 over an extent of 20 gives 10 - 3 = 7.
            const double w = std::max(0.0, static_cast<double>(l->cellWidth) / l->maxExtent - 3.0);
            *side += l->cellRatio * w;
            sum += w;
        }
    };
    weigh(horizontal, &h);
    weigh(vertical, &v);
    return sum == 0 ? 0.0 : (h - v) / sum;
}

void CFindText_ResolveCrossings(LineList* horizontal, LineList* vertical) {
    if (horizontal->count == 0 || vertical->count == 0) return;
    const double score = CFindText_DirectionScore(horizontal, vertical);
    // An unclear vote removes nothing, and both readings go on to the later steps.
    if (score <= kCrossingScore && score >= -kCrossingScore) return;
    LineList* winner = score > kCrossingScore ? horizontal : vertical;
    LineList* loser = winner == horizontal ? vertical : horizontal;
    for (TextLine* l = loser->head; l != nullptr; l = l->next) {
        int32_t first = 0, other = 0;
        for (const TextLine* w = winner->head; w != nullptr && l->mark == 0; w = w->next) {
            if (!Intersect(*l, *w)) continue;
            if (w->kind == TEXTLINE_KIND_FIRST) {
                ++first;
                // A single crossing with a first-pass winner removes a second-pass line, while a
                // first-pass line falls only at the second such crossing.
                if (first > 1 || l->kind != TEXTLINE_KIND_FIRST) l->mark = TEXTLINE_MARK_REMOVE;
            } else {
                ++other;
            }
        }
        // Second-pass winners count together against the line's tallCount: with a tallCount of 3,
        // two crossings leave it and three remove it.
        if (l->mark == 0 && other >= l->tallCount) l->mark = TEXTLINE_MARK_REMOVE;
    }
    for (TextLine* l = loser->head; l != nullptr;) {
        TextLine* next = l->next;
        if (l->mark == TEXTLINE_MARK_REMOVE) LineList_Remove(loser, l, true);
        l = next;
    }
}

void CFindText_DropStrayLines(LineList* list, int32_t dpi, int32_t type) {
    const int32_t r = Units_ToPixels(4, dpi);
    for (TextLine* p = list->head; p != nullptr;) {
        TextLine* next = p->next;
        // Only second-pass lines can go, and they are held up only by first-pass lines. The result
        // therefore does not depend on the order of removal, and a list without first-pass lines
        // loses all of its second-pass ones.
        if (p->kind == TEXTLINE_KIND_SECOND) {
            bool kept = false;
            for (const TextLine* q = list->head; q != nullptr && !kept; q = q->next) {
                if (q->kind != TEXTLINE_KIND_FIRST) continue;
                const int32_t g = std::min(std::abs(AlongEnd(*p, type) - AlongStart(*q, type)),
                                           std::abs(AlongEnd(*q, type) - AlongStart(*p, type)));
                // The tolerance grows with the distance along: a gap of 100 pixels allows r, one
                // of 600 allows 3 * r.
                const int32_t b = r * (g / 250 + 1);
                // The line must lie within the widened band of q and be of similar size: for a q
                // with extent 40, only extents from 30 to 50 pass.
                kept = AcrossStart(*p, type) >= AcrossStart(*q, type) - b &&
                       AcrossEnd(*p, type) <= AcrossEnd(*q, type) + b &&
                       std::abs(p->maxExtent - q->maxExtent) <= q->maxExtent / 4;
            }
            if (!kept) LineList_Remove(list, p, true);
        }
        p = next;
    }
}

EngineStatus CFindText_SplitAtGaps(LineList* list, EngineImage image, int32_t type) {
    for (TextLine* l = list->head; l != nullptr; l = l->next) {
        const int32_t e = l->maxExtent;
        // A gap must reach 1.2 times the line's extent and never less than 10: an extent of 40
        // asks for 48 empty columns. The extent has to be current, so strokes and statistics are
        // measured before this step.
        const int32_t g = std::max(10, e * 12 / 10);
        const int32_t p = std::clamp(e / 10, 1, 3);
        int32_t start = 0, length = 0;
        // A gap at the very front is just the margin that FindGap adds around the box and cuts
        // nothing off.
        if (!FindGap(*l, image, p, g, type, &start, &length) || start < AlongStart(*l, type) + p) continue;
        const int32_t middle = start + length / 2;
        EngineStatus rc = ENGINE_OK;
        // A member goes by its start, so one that reaches across the middle stays in the first
        // part. The rest form a piece that this loop visits next and can split again.
        SplitWhere(list, l, type, [&](const TextLineMember& m) { return AlongStart(m, type) >= middle; }, &rc);
        if (rc != ENGINE_OK) return rc;
    }
    return ENGINE_OK;
}

EngineStatus CFindText_SplitAtStrokeChange(LineList* list, const TextComponentSet& set, int32_t type) {
    // Pieces cut off are inserted behind the current line, so the same loop examines them too.
    for (TextLine* l = list->head; l != nullptr; l = l->next) {
        EngineStatus rc = SplitLineAtStrokeChange(list, l, set, type);
        if (rc != ENGINE_OK) return rc;
    }
    return ENGINE_OK;
}

void CFindText_ResolveSharedMembers(LineList* list, const TextComponentSet& set, int32_t type) {
    for (TextLine* p = list->head; p != nullptr; p = p->next) {
        // Every ordered pair is taken, so each of two intersecting lines gets its turn to give up
        // marks to the other.
        for (TextLine* q = list->head; q != nullptr; q = q->next) {
            if (p == q || !Intersect(*p, *q)) continue;
            bool lost = false;
            for (TextLineMember* m = p->members.head; m != nullptr;) {
                TextLineMember* next = m->next;
                // Only small components are disputed. Big ones make up the bands that decide, and
                // tiny ones stay where they are.
                if (m->component >= set.smallStart && m->component < set.tinyStart) {
                    int32_t d = 0, e = 0, g = 0, h = 0;
                    if (OwnBand(*m, type, set, &d, &e) && OtherBand(*q, *m, type, set, &g, &h)) {
                        const int32_t dp = RangeDistance(AcrossStart(*m, type), AcrossEnd(*m, type), d, e);
                        const int32_t dq = RangeDistance(AcrossStart(*m, type), AcrossEnd(*m, type), g, h);
                        // A tie leaves the mark where it is. The other line need not hold the mark
                        // itself; one that no line holds any more becomes a leftover for the
                        // attaching step.
                        if (dq < dp) {
                            MemberList_Remove(&p->members, m, true);
                            lost = true;
                        }
                    }
                }
                m = next;
            }
            // The box is refreshed before the next line is compared, since losing a mark can end
            // an intersection.
            if (lost) CFindText_LineStatistics(p, type);
        }
    }
}

EngineStatus CFindText_AttachLeftovers(LineList* list, LineList* other, EngineImage image,
                                       const ComponentList& components, TextComponentSet* set, int32_t type) {
    if (list->count == 0) return ENGINE_OK;
    TextComponent* items = set->items;
    // The sign of pixels serves as the claim mark in this function. Signs left by the direction
    // passes are cleared first, then whatever either list still holds is negated, so a component
    // used in the other direction is not joined here.
    for (int32_t i = 0; i < set->tinyStart; ++i) items[i].pixels = std::abs(items[i].pixels);
    for (LineList* l : {list, other})
        for (TextLine* line = l->head; line != nullptr; line = line->next)
            for (TextLineMember* m = line->members.head; m != nullptr; m = m->next)
                if (m->component < set->tinyStart) items[m->component].pixels = -std::abs(items[m->component].pixels);
    std::vector<Leftover> chosen;
    EngineStatus rc = ENGINE_OK;
    // Lines are only chosen in this loop and changed in the next one, so no choice depends on what
    // was joined before it.
    for (int32_t i = 0; i < set->tinyStart && rc == ENGINE_OK; ++i) {
        TextComponent& c = items[i];
        if (c.pixels <= 0) continue;
        TextLine* before = nullptr;
        TextLine* after = nullptr;
        for (TextLine* l = list->head; l != nullptr; l = l->next) {
            if (type == 1 && l->top > c.bottom) break;
            // The component must fit wholly within the line's band, so joining it can lengthen the
            // line but never make it thicker.
            if (!(AcrossStart(*l, type) <= AcrossStart(c, type) && AcrossEnd(c, type) <= AcrossEnd(*l, type))) continue;
            if (AlongEnd(*l, type) < AlongStart(c, type)) {
                if (before == nullptr || AlongEnd(*l, type) > AlongEnd(*before, type)) before = l;
            } else if (AlongStart(*l, type) > AlongEnd(c, type)) {
                if (after == nullptr || AlongStart(*l, type) < AlongStart(*after, type)) after = l;
            }
        }
        if (before == nullptr && after == nullptr) continue;
        // Measuring walks every run of the component, so it waits until some line is a candidate
        // at all.
        if (c.stroke == 0) c.stroke = CFindText_StrokeWidth(components.items[c.label], image.width, image.height);
        if (before != nullptr && std::abs(c.stroke - before->stroke) > kLeftoverStroke) before = nullptr;
        if (after != nullptr && std::abs(c.stroke - after->stroke) > kLeftoverStroke) after = nullptr;
        // A missing side counts as infinitely far, so the comparison below picks the side that
        // exists. At equal gaps the line after the component wins.
        const int32_t gapBefore = before != nullptr ? AlongStart(c, type) - AlongEnd(*before, type) : INT32_MAX;
        const int32_t gapAfter = after != nullptr ? AlongStart(*after, type) - AlongEnd(c, type) : INT32_MAX;
        if (before == nullptr && after == nullptr) continue;
        if (gapAfter <= gapBefore) chosen.push_back({i, gapAfter, after});
        else chosen.push_back({i, gapBefore, before});
    }
    // The nearest components join first; those equally near keep the order of the array.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Leftover& a, const Leftover& b) { return a.distance < b.distance; });
    for (size_t k = 0; k < chosen.size() && rc == ENGINE_OK; ++k) {
        const Leftover& o = chosen[k];
        const int32_t extent = AcrossEnd(*o.line, type) - AcrossStart(*o.line, type) + 1;
        // The gap must stay below 1.2 times the line's thickness, written in whole numbers: for a
        // thickness of 20, 23 pixels join and 24 do not. It is the same proportion at which
        // SplitAtGaps cuts.
        if (10 * o.distance >= 12 * extent) continue;
        TextLineMember* m = Member_New(items[o.component]);
        if (m == nullptr) {
            rc = ENGINE_NO_MEMORY;
            break;
        }
        MemberList_InsertByLeft(&o.line->members, m);
        CFindText_LineStatistics(o.line, type);
    }
    // This runs after a memory failure too, so the array is handed back without claim marks.
    for (int32_t i = 0; i < set->tinyStart; ++i) items[i].pixels = std::abs(items[i].pixels);
    return rc;
}

void CFindText_TrimEdgeMembers(LineList* list, int32_t width, int32_t height, int32_t type) {
    const int32_t extent = type == 1 ? width : height;
    for (TextLine* l = list->head; l != nullptr; l = l->next) {
        const bool nearStart = AlongStart(*l, type) <= kEdgeBorder;
        const bool nearEnd = AlongEnd(*l, type) > extent - 1 - kEdgeBorder;
        // Members lie within the line's box, so when the line is away from both edges none of them
        // can be near one.
        if (!nearStart && !nearEnd) continue;
        bool lost = false;
        for (TextLineMember* m = l->members.head; m != nullptr;) {
            TextLineMember* next = m->next;
            const int32_t size = AlongEnd(*m, type) - AlongStart(*m, type) + 1;
            const bool atStart = nearStart && AlongStart(*m, type) <= kEdgeBorder;
            const bool atEnd = nearEnd && AlongEnd(*m, type) > extent - 1 - kEdgeBorder;
            // Only the size along the line counts: a sliver 2 columns wide goes however tall it
            // is.
            if (size < kEdgeSliver && (atStart || atEnd)) {
                MemberList_Remove(&l->members, m, true);
                lost = true;
            }
            m = next;
        }
        // Once per line is enough, as the edge tests above use the box from before the removals.
        if (lost) CFindText_LineStatistics(l, type);
    }
}

void CFindText_DropSpecks(LineList* list, int32_t type) {
    for (TextLine* l = list->head; l != nullptr; l = l->next) {
        // In a line this thin a real dot can be as small as a speck, so nothing is dropped.
        if (l->stroke <= 2) continue;
        // For strokes of 3 and 4, members of up to 3 pixels go; from stroke 5 on, those of up to 8
        // pixels. The limit is fixed before the walk, so removals do not shift it.
        const int32_t least = l->stroke >= 5 ? 9 : 4;
        bool lost = false;
        for (TextLineMember* m = l->members.head; m != nullptr;) {
            TextLineMember* next = m->next;
            if (m->pixels < least) {
                MemberList_Remove(&l->members, m, true);
                lost = true;
            }
            m = next;
        }
        if (lost) CFindText_LineStatistics(l, type);
    }
}

// Each step needs what the ones before it set up. An error ends the work at once and leaves the
// lists as far as they had been refined.
EngineStatus CFindText_RefineLines(EngineImage image, const ComponentList& components, TextComponentSet* set,
                                   int32_t flags, LineList* horizontal, LineList* vertical) {
    struct Side {
        LineList* list;
        int32_t type;
    };
    std::vector<Side> sides;
    if (flags & 1) sides.push_back({horizontal, 1});
    if (flags & 2) sides.push_back({vertical, 2});
    for (const Side& s : sides) CFindText_MergeLines(s.list, s.type);
    // Merging comes first because a merged box can contain lines that neither of its parts did.
    for (const Side& s : sides) CFindText_DropContainedLines(s.list);
    // The vote compares two readings of the same page, so it needs both directions to have been
    // asked for.
    if ((flags & 3) == 3) CFindText_ResolveCrossings(horizontal, vertical);
    for (const Side& s : sides) CFindText_DropStrayLines(s.list, image.xDpi, s.type);
    std::vector<uint8_t> seen(static_cast<size_t>(set->total), 0);
    for (const Side& s : sides) RemoveDuplicateMembers(s.list, &seen);
    // Horizontal lines are read from top to bottom and vertical ones from left to right, where the
    // lower line comes first on a tie. Both lists are sorted whatever the flags say.
    SortList(horizontal, [](const TextLine* a, const TextLine* b) {
        return a->top != b->top ? a->top < b->top : a->left < b->left;
    });
    SortList(vertical, [](const TextLine* a, const TextLine* b) {
        return a->left != b->left ? a->left < b->left : a->bottom > b->bottom;
    });
    SortVerticalMembers(vertical);
    EngineStatus rc = ENGINE_OK;
    // All strokes and extents must be known before splitting, since both kinds of split take their
    // thresholds from them.
    for (const Side& s : sides)
        if ((rc = MeasureStrokes(s.list, image, components, set, s.type)) != ENGINE_OK) return rc;
    for (const Side& s : sides) {
        if ((rc = CFindText_SplitAtGaps(s.list, image, s.type)) != ENGINE_OK) return rc;
        if ((rc = CFindText_SplitAtStrokeChange(s.list, *set, s.type)) != ENGINE_OK) return rc;
    }
    // Marks are settled only after the splits, when the boxes have shrunk and fewer lines still
    // intersect.
    for (const Side& s : sides) CFindText_ResolveSharedMembers(s.list, *set, s.type);
    for (const Side& s : sides) {
        // The other list is handed over even when its direction was not asked for, because its
        // members count as claimed.
        LineList* other = s.list == horizontal ? vertical : horizontal;
        if ((rc = CFindText_AttachLeftovers(s.list, other, image, components, set, s.type)) != ENGINE_OK) return rc;
    }
    for (const Side& s : sides) CFindText_TrimEdgeMembers(s.list, image.width, image.height, s.type);
    for (const Side& s : sides) CFindText_DropSpecks(s.list, s.type);
    return ENGINE_OK;
}
