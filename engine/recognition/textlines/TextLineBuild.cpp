// TextLineBuild.cpp: the text-line finder's lists, the classification of the
// components and the line building in one search direction: components are
// turned into a frame where the lines run horizontally, lines are seeded from
// rows of component bottoms, grown by absorbing neighbours, merged, measured
// and given their small marks, then turned back into page coordinates.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Components.h"
#include "engine/recognition/textlines/TextLineFinder.h"
#include "engine/core/base/Units.h"

namespace {

// Components lower than this many pixels are short: they never seed a line.
constexpr int32_t kShortHeight = 6;
// A long sparse shape (a rule): wider than 3 heights, box over 5 times its ink.
constexpr int32_t kRuleAspect = 3;
// The test divides in integers, so the quotient must reach 6: a 60 x 4 box (240) with 40 black
// pixels is refused, with 45 it gives 5 and stays.
constexpr int32_t kRuleSparseness = 5;
// Tall complex shapes (pictures) have more than this many crowded rows or columns.
constexpr int32_t kCrowdedLimit = 10;
// Absorbing reaches this many pixels above and below a line at any resolution.
constexpr int32_t kAbsorbMargin = 8;
// The later sweeps of absorbing have a loose size test, so their number is capped to keep a line
// from creeping on through specks.
constexpr int32_t kAbsorbExtraSweeps = 3;
// Marks both ways below this size are dots (i-dots, full stops).
constexpr int32_t kDotSize = 5;
// Merged lines overlap across by more than this share of the thinner one ...
constexpr double kMergeAcrossShare = 0.9;
// ... and along overlap or lie at most 8 empty pixels apart (value above -10).
constexpr int32_t kMergeAlongGap = -10;

// kTaken lasts for one SeedLines call and is released at its end; kUsed lasts for the whole pass
// and means that the component is in a line, was in one since removed, or was refused.
enum State : uint8_t { kFree = 0, kTaken = 1, kUsed = 2 };

int32_t Height(const TextComponent& c) { return c.bottom - c.top + 1; }
int32_t Width(const TextComponent& c) { return c.right - c.left + 1; }

// The box turned by angle in a space of width w and height h.
void RotateBox(int32_t angle, int32_t w, int32_t h, int32_t* left, int32_t* top, int32_t* right,
               int32_t* bottom) {
    // The four inputs are copied first because the cases overwrite them in turn. With w = 100 and
    // angle 90, columns 10..19 and rows 5..8 become columns 5..8 and rows 80..89; angle 270 with
    // the turned size gives the first box back.
    const int32_t l = *left, t = *top, r = *right, b = *bottom;
    switch (angle) {
    case 90: *left = t; *right = b; *top = w - 1 - r; *bottom = w - 1 - l; break;
    case 180: *left = w - 1 - r; *right = w - 1 - l; *top = h - 1 - b; *bottom = h - 1 - t; break;
    case 270: *left = h - 1 - b; *right = h - 1 - t; *top = l; *bottom = r; break;
    default: break;
    }
}

// Turns the big and small components by angle from a space of w x h.
void RotateComponents(TextComponentSet* set, int32_t angle, int32_t w, int32_t h) {
    // Tiny components, from tinyStart on, are not turned and so stay in page coordinates during a
    // pass; don't compare their boxes with frame boxes.
    for (int32_t i = 0; i < set->tinyStart; ++i) {
        TextComponent& c = set->items[i];
        RotateBox(angle, w, h, &c.left, &c.top, &c.right, &c.bottom);
    }
}

// Turns the lines and their members back from the frame (fw x fh) into page
// coordinates and moves them to out.
void RotateLines(LineList* lines, int32_t angle, int32_t fw, int32_t fh, LineList* out) {
    // The inverse turn, with the remainder mapping angle 0 to 0 and not 360. RotateBox wants the
    // size of the space the box is in now, hence the frame's size and not the page's.
    const int32_t back = (360 - angle) % 360;
    for (TextLine* l = lines->head; l != nullptr; l = l->next) {
        RotateBox(back, fw, fh, &l->left, &l->top, &l->right, &l->bottom);
        for (TextLineMember* m = l->members.head; m != nullptr; m = m->next)
            RotateBox(back, fw, fh, &m->left, &m->top, &m->right, &m->bottom);
    }
    // The nodes themselves move, so out owns them afterwards and lines is left empty.
    LineList_MoveAll(lines, out);
}

// The working data of one search direction. state is indexed by position in the sorted big range,
// so the items must not be reordered once it is filled. lines owns its nodes until RotateLines
// hands them over or RunPass clears them.
struct Pass {
    TextComponentSet* set;
    int32_t w, h;  // the frame
    TextPageGeometry page;
    int32_t dpi;
    int32_t angle;
    int32_t tall;  // T: tall components at the head of the sorted big range
    std::vector<uint8_t> state;
    LineList lines{};
};

// Tells whether a big component is to be kept out of every line of this pass: a rule, a shape
// spanning the whole frame from edge to edge, or a crowded shape larger than pictureLimit. Runs on
// turned boxes, since heights and widths are those of the frame.
bool IsRefused(const Pass& p, const TextComponent& c, int32_t pictureLimit) {
    const int64_t w = Width(c), h = Height(c), px = std::abs(c.pixels);
    // Computed in 64 bits, as the product of two page-sized extents can pass 32 bits; the pixel
    // count may carry the minus sign that marks short components.
    if (kRuleAspect * h < w && px > 0 && w * h / px > kRuleSparseness) return true;
    if ((c.top == 0 && c.bottom == p.h - 1) || (c.left == 0 && c.right == p.w - 1)) return true;
    // At a quarter turn the frame's columns are the page's rows, so the left-right extent there is
    // the vertical extent on the page.
    const bool across = p.angle == 90 || p.angle == 270;
    // The page extent along the page's rows: the frame's width when turned.
    const int32_t pageExtent = across ? c.right - c.left : c.bottom - c.top;
    // The crowding counts were taken from the unturned page and are not swapped by
    // RotateComponents, so the angle has to choose between them.
    const int32_t crowded = across ? c.crowdedRows : c.crowdedColumns;
    return crowded > kCrowdedLimit && pageExtent > pictureLimit;
}

// Builds a line from positions in the big range, marks them kUsed and appends the line to the
// pass. When memory runs out the half-built line is freed but its components stay kUsed, so the
// caller must give up the pass.
EngineStatus MakeLine(Pass* p, const std::vector<int32_t>& group, int32_t tallCount, int32_t kind) {
    TextLine* line = TextLine_New();
    if (line == nullptr) return ENGINE_NO_MEMORY;
    for (int32_t j : group) {
        TextLineMember* m = Member_New(p->set->items[j]);
        if (m == nullptr) {
            TextLine_Free(line);
            return ENGINE_NO_MEMORY;
        }
        // Members are kept in order of left whatever the order of the group; MeasureCells relies
        // on it.
        MemberList_InsertByLeft(&line->members, m);
        line->maxExtent = std::max(line->maxExtent, Height(p->set->items[j]));
        p->state[j] = kUsed;
    }
    line->tallCount = tallCount;
    line->kind = kind;
    line->vertical = p->angle == 90 || p->angle == 270 ? 1 : 0;
    // The bounds come from the members, so this has to follow the loop.
    CFindText_LineBounds(line);
    LineList_Append(&p->lines, line);
    return ENGINE_OK;
}

// Removes the tallest member while fewer than k members are taller than half
// of the tallest.
void DropTallOutliers(const TextComponent* items, std::vector<int32_t>* group, size_t k) {
    // With k = 3, heights 40, 22, 12, 11, 10 lose 40 (only 40 and 22 exceed 20), then 22 (only 22
    // and 12 exceed 11); 12 stays because three heights exceed 6. The group may end up smaller
    // than k, so the caller has to test its size afterwards.
    while (!group->empty()) {
        int32_t tallest = 0;
        size_t at = 0;
        for (size_t i = 0; i < group->size(); ++i)
            if (Height(items[(*group)[i]]) > tallest) tallest = Height(items[(*group)[i]]), at = i;
        size_t over = 0;
        for (int32_t j : *group) over += 2 * Height(items[j]) > tallest ? 1 : 0;
        if (over >= k) return;
        group->erase(group->begin() + static_cast<std::ptrdiff_t>(at));
    }
}

// Makes lines of at least k components whose bottoms lie near one row. Neighbours are collected
// into a group by similar height and small distance, then letters reaching below the band are
// added. Uses only the tall range, whose order by bottom the binary searches need.
EngineStatus SeedLines(Pass* p, int32_t row, size_t k) {
    const TextComponent* items = p->set->items;
    const int32_t c = Units_ToPixels(4, p->dpi);
    // The band: tall components with bottoms within c rows of the seed row,
    // contiguous in the bottom-sorted order.
    auto lower = std::partition_point(items, items + p->tall,
                                      [&](const TextComponent& t) { return t.bottom < row - c; });
    auto upper = std::partition_point(lower, items + p->tall,
                                      [&](const TextComponent& t) { return t.bottom <= row + c; });
    const int32_t first = static_cast<int32_t>(lower - items), end = static_cast<int32_t>(upper - items);
    if (first >= end) return ENGINE_OK;
    int32_t hmax = 0;
    std::vector<int32_t> group;
    // Each free component of the band starts a group once; those that fall into a group too small
    // for a line stay kTaken, so they are not tried again in this call.
    for (int32_t seed = first; seed < end; ++seed) {
        if (p->state[seed] != kFree) continue;
        group.assign(1, seed);
        p->state[seed] = kTaken;
        // The group grows while it is walked, which makes the search spread from neighbour to
        // neighbour. It must go by index, as push_back can move the vector's storage.
        for (size_t g = 0; g < group.size(); ++g) {
            const TextComponent& a = items[group[g]];
            for (int32_t j = first; j < end; ++j) {
                if (p->state[j] != kFree) continue;
                const TextComponent& b = items[j];
                const int32_t ha = Height(a), hb = Height(b);
                const int32_t lo = std::min(ha, hb);
                // The higher one must be less than twice the lower one: 20 and 39 go together, 20
                // and 40 don't.
                if (std::max(ha, hb) >= 2 * lo) continue;
                // Facing edges must be less than three times the lower height apart, so two
                // letters of heights 20 and 30 may have up to 59 pixels between those edges.
                if (std::abs(a.left - b.right) < 3 * lo || std::abs(a.right - b.left) < 3 * lo) {
                    p->state[j] = kTaken;
                    group.push_back(j);
                }
            }
        }
        // Dropped components stay kTaken until the call ends, so they can't seed a group of their
        // own from this row.
        if (k > 2 && group.size() >= k) DropTallOutliers(items, &group, k);
        if (group.size() < k) continue;
        int32_t gl = INT32_MAX, gt = INT32_MAX, gr = INT32_MIN, gb = INT32_MIN;
        for (int32_t j : group) {
            gl = std::min(gl, items[j].left), gt = std::min(gt, items[j].top);
            gr = std::max(gr, items[j].right), gb = std::max(gb, items[j].bottom);
            hmax = std::max(hmax, Height(items[j]));
        }
        // Taken before the lower-reaching letters are added, so that tallCount holds only the
        // components of the band.
        const int32_t seeded = static_cast<int32_t>(group.size());
        const int32_t h = hmax * 6 / 5;
        // Looks past the band for shapes that start within the line but end below it, as letters
        // with descenders do. With gt = 70, gb = 100 and h = 36 the bottom must be in 101..135 and
        // the top in 62..90. The order by bottom lets the loop stop early.
        for (int32_t j = end; j < p->tall && items[j].bottom <= gb + h; ++j) {
            const TextComponent& d = items[j];
            if (p->state[j] != kFree) continue;
            if (d.right >= gl - h && d.left <= gr + h && d.top > gt - h / 4 && d.bottom > gb &&
                d.bottom < gb + h && d.top < gb - h / 4) {
                p->state[j] = kTaken;
                group.push_back(j);
            }
        }
        // The group size asked for also tells the passes apart: 3 gives first-pass lines, 2 gives
        // second-pass lines, which Accepted later checks against the first.
        EngineStatus rc = MakeLine(p, group, seeded, k >= 3 ? TEXTLINE_KIND_FIRST : TEXTLINE_KIND_SECOND);
        if (rc != ENGINE_OK) return rc;
    }
    // Components that reached no line become free again for the next seed row; those that MakeLine
    // marked kUsed are not touched.
    for (int32_t j = first; j < end; ++j)
        if (p->state[j] == kTaken) p->state[j] = kFree;
    for (int32_t j = end; j < p->tall; ++j)
        if (p->state[j] == kTaken) p->state[j] = kFree;
    return ENGINE_OK;
}

// Adds the component to the members and to maxExtent but leaves the line's bounds as they were;
// AbsorbComponents tracks the box itself and GrowLines recomputes the bounds afterwards.
EngineStatus Join(Pass* p, TextLine* line, int32_t j) {
    TextLineMember* m = Member_New(p->set->items[j]);
    if (m == nullptr) return ENGINE_NO_MEMORY;
    MemberList_InsertByLeft(&line->members, m);
    line->maxExtent = std::max(line->maxExtent, Height(p->set->items[j]));
    p->state[j] = kUsed;
    return ENGINE_OK;
}

// Calls visit(j) for the big components whose bottoms lie in [lo, hi]: both the
// tall and the short part of the big range are sorted by bottom.
template <typename Visit> void ForBottoms(const Pass& p, int32_t lo, int32_t hi, Visit visit) {
    // Tall and short components are two separately sorted runs, so each needs its own binary
    // search. visit may change states but must not reorder the items.
    const TextComponent* items = p.set->items;
    for (int32_t part = 0; part < 2; ++part) {
        const TextComponent* first = items + (part == 0 ? 0 : p.tall);
        const TextComponent* end = items + (part == 0 ? p.tall : p.set->bigCount);
        const TextComponent* from =
            std::partition_point(first, end, [&](const TextComponent& c) { return c.bottom < lo; });
        for (const TextComponent* c = from; c < end && c->bottom <= hi; ++c) visit(static_cast<int32_t>(c - items));
    }
}

// Grows a line in two stages: first components over a quarter of its tallest member with a wide
// reach sideways, repeated until nothing is added, then smaller pieces close to the box in a few
// sweeps. The line's bounds must be current on entry.
EngineStatus AbsorbComponents(Pass* p, TextLine* line) {
    const TextComponent* items = p->set->items;
    EngineStatus rc = ENGINE_OK;
    int32_t l = line->left, t = line->top, r = line->right, b = line->bottom;
    // The starting height and the tallest member are fixed here, so the sideways reach and the
    // size test don't loosen as the line grows.
    const int32_t h0 = b - t + 1;
    int32_t f = 0;
    for (TextLineMember* m = line->members.head; m != nullptr; m = m->next)
        f = std::max(f, m->bottom - m->top + 1);
    // ForBottoms gets its row range by value, so rows opened up by a component joined in this
    // sweep are searched only in the next one. The loop ends because each repeat needs a free
    // component to have been used up.
    for (bool added = true; added;) {
        added = false;
        ForBottoms(*p, t - kAbsorbMargin, b + kAbsorbMargin, [&](int32_t j) {
            const TextComponent& c = items[j];
            if (p->state[j] != kFree || rc != ENGINE_OK) return;
            // The box may lie up to two starting heights away sideways but must fit within the
            // margin above and below. With a tallest member of 40, height 11 passes and 10 does
            // not.
            if (c.right >= l - 2 * h0 && c.left <= r + 2 * h0 && c.top >= t - kAbsorbMargin &&
                c.bottom <= b + kAbsorbMargin && 4 * Height(c) > f) {
                // The visitor can't stop ForBottoms, so a failure is kept in rc and the remaining
                // visits return at once.
                if ((rc = Join(p, line, j)) != ENGINE_OK) return;
                l = std::min(l, c.left), t = std::min(t, c.top), r = std::max(r, c.right), b = std::max(b, c.bottom);
                added = true;
            }
        });
        if (rc != ENGINE_OK) return rc;
    }
    bool added = true;
    for (int32_t sweep = 0; added && sweep < kAbsorbExtraSweeps; ++sweep) {
        added = false;
        ForBottoms(*p, t - kAbsorbMargin, b + kAbsorbMargin, [&](int32_t j) {
            const TextComponent& c = items[j];
            if (p->state[j] != kFree || rc != ENGINE_OK) return;
            // Read afresh for each component, since Join may have raised it.
            const int32_t m = line->maxExtent;
            // Here the whole component must lie inside the box widened by the tallest extent. The
            // last condition demands that it share rows or columns with the box itself, which
            // shuts out pieces lying off its corners; one-pixel-high marks are left out too.
            if (c.left >= l - m && c.right <= r + m && c.top >= t - kAbsorbMargin &&
                c.bottom <= b + kAbsorbMargin && Height(c) >= 2 &&
                ((c.bottom >= t && c.top <= b) || (c.right >= l && c.left <= r))) {
                if ((rc = Join(p, line, j)) != ENGINE_OK) return;
                l = std::min(l, c.left), t = std::min(t, c.top), r = std::max(r, c.right), b = std::max(b, c.bottom);
                added = true;
            }
        });
        if (rc != ENGINE_OK) return rc;
    }
    return ENGINE_OK;
}

// Grows the lines from the given one to the end of the list; null means no work. Bounds are
// computed before absorbing, which starts from them, and again after it, because Join doesn't
// update them.
EngineStatus GrowLines(Pass* p, TextLine* from) {
    for (TextLine* l = from; l != nullptr; l = l->next) {
        CFindText_LineBounds(l);
        if (AbsorbComponents(p, l) != ENGINE_OK) return ENGINE_NO_MEMORY;
        CFindText_LineBounds(l);
    }
    return ENGINE_OK;
}

// A second-pass line t stays when a first-pass line lies in its band with a
// similar tallest member.
bool Accepted(const TextLine* t, const LineList& lines) {
    // Only first-pass lines can vouch for t, so second-pass lines can't support each other and the
    // order in which they are checked doesn't matter.
    for (const TextLine* u = lines.head; u != nullptr; u = u->next) {
        if (u->kind != TEXTLINE_KIND_FIRST) continue;
        // The tolerance grows with the distance g between facing ends: 4 pixels below 250, and 12
        // at g = 600 (600 / 250 = 2, plus 1, times 4). This leaves room for slight skew over long
        // distances.
        const int32_t g = std::min(std::abs(u->right - t->left), std::abs(t->right - u->left));
        const int32_t b = (g / 250 + 1) * 4;
        if (t->top >= u->top - b && t->bottom <= u->bottom + b &&
            std::abs(t->maxExtent - u->maxExtent) <= u->maxExtent / 4)
            return true;
    }
    return false;
}

// Keeps a line only if both its box and at least one single member are higher than t1, so low
// marks scattered over several rows don't pass as a line.
void DropThinLines(LineList* lines, int32_t t1) {
    for (TextLine* l = lines->head; l != nullptr;) {
        // Must be read before the removal, which frees the line.
        TextLine* next = l->next;
        bool taller = false;
        for (TextLineMember* m = l->members.head; m != nullptr && !taller; m = m->next)
            taller = m->bottom - m->top + 1 > t1;
        if (l->bottom - l->top + 1 <= t1 || !taller) LineList_Remove(lines, l, true);
        l = next;
    }
}

// Counts afresh after merging: Merge adds up the old counts, but a raised maxExtent can put
// members below the new half. With maxExtent 25 the half is 12, so a member of height 13 counts.
void CountTallMembers(LineList* lines) {
    for (TextLine* l = lines->head; l != nullptr; l = l->next) {
        l->tallCount = 0;
        for (TextLineMember* m = l->members.head; m != nullptr; m = m->next)
            l->tallCount += m->bottom - m->top + 1 > l->maxExtent / 2 ? 1 : 0;
    }
}

// Joins members that overlap sideways into cells, such as an accent over its letter, and scores
// how many cells are upright. cellRatio is the share of the points possible, and cellWidth is the
// sum of the widths of the cells scored, not their mean.
void MeasureCells(LineList* lines, int32_t t1) {
    for (TextLine* l = lines->head; l != nullptr; l = l->next) {
        int32_t points = 0, possible = 0;
        l->cellWidth = 0;
        for (TextLineMember* m = l->members.head; m != nullptr;) {
            int32_t left = m->left, right = m->right, top = m->top, bottom = m->bottom;
            // right is the running end of the cell, so a chain of overlaps becomes one cell.
            // Comparing with the next member alone is enough because members are in order of left.
            for (m = m->next; m != nullptr && m->left <= right; m = m->next)
                right = std::max(right, m->right), top = std::min(top, m->top), bottom = std::max(bottom, m->bottom);
            const int32_t w = right - left, h = bottom - top + 1;
            // Cells at least one and a half times as wide as the tallest extent, likely several
            // touching letters, and cells lower than t1 score nothing. w is one less than the true
            // width, hence w + 1.
            if (2 * (w + 1) >= 3 * l->maxExtent || h < t1) continue;
            // An upright cell gets 2 points if its height is under two and a half widths, 1 if it
            // is slimmer, and others 0. Widths of 20, 20 and 26 with heights 30, 60 and 20 give 2
            // + 1 + 0 of 6, a ratio of 0.5.
            if (h - 1 > w) points += 2 * h < 5 * (w + 1) ? 2 : 1;
            possible += 2;
            l->cellWidth += w + 1;
        }
        l->cellRatio = possible > 0 ? static_cast<float>(points) / static_cast<float>(possible) : 0.0f;
    }
}

// Adds nearby small components as members. No state is kept for them, so one mark may join several
// lines. maxExtent and tallCount stay as the big components set them.
EngineStatus AddSmallComponents(Pass* p) {
    const TextComponentSet& s = *p->set;
    std::vector<int32_t> cands;
    for (TextLine* l = p->lines.head; l != nullptr; l = l->next) {
        const int32_t h = l->bottom - l->top + 1;
        cands.clear();
        int32_t dots = 0;
        for (int32_t j = s.smallStart; j < s.tinyStart; ++j) {
            const TextComponent& c = s.items[j];
            // The window reaches a quarter of the line's height above and below and a full height
            // to each side. It uses the bounds from before any mark is added, so marks don't draw
            // in further marks.
            if (c.top >= l->top - h / 4 && c.bottom <= l->bottom + h / 4 && c.left >= l->left - h &&
                c.right <= l->right + h) {
                cands.push_back(j);
                dots += Width(c) < kDotSize && Height(c) < kDotSize ? 1 : 0;
            }
        }
        // Dots join only while there are fewer of them than tall members: with 12 tall members 5
        // dots join, but 30 look like speckle and are left out, while larger marks still join.
        const bool dotsJoin = dots < l->tallCount;
        if (static_cast<int32_t>(cands.size()) == dots && !dotsJoin) continue;
        for (int32_t j : cands) {
            const TextComponent& c = s.items[j];
            if (!dotsJoin && Width(c) < kDotSize && Height(c) < kDotSize) continue;
            TextLineMember* m = Member_New(c);
            if (m == nullptr) return ENGINE_NO_MEMORY;
            MemberList_InsertByLeft(&l->members, m);
        }
        CFindText_LineBounds(l);
    }
    return ENGINE_OK;
}

// Runs one search direction: turns the components into the frame, sorts them, seeds, grows and
// filters lines, then turns everything back. The set returns in page coordinates on success and
// failure alike, but with its big range in a new order, so a component's position no longer tells
// its index.
EngineStatus RunPass(TextComponentSet* set, TextPageGeometry page, int32_t dpi, int32_t angle, bool simple,
                     LineList* out) {
    Pass p;
    p.set = set;
    p.page = page;
    p.dpi = dpi;
    p.angle = angle;
    const bool turned = angle == 90 || angle == 270;
    p.w = turned ? page.height : page.width;
    p.h = turned ? page.width : page.height;
    TextComponent* items = set->items;
    const int32_t big = set->bigCount;
    // The sign of pixels marks short components for one direction only, so marks left by an
    // earlier pass are cleared first.
    for (int32_t i = 0; i < big; ++i) items[i].pixels = std::abs(items[i].pixels);
    RotateComponents(set, angle, page.width, page.height);
    // Has to follow the turn, because a component short in one direction may be tall in another.
    for (int32_t i = 0; i < big; ++i)
        if (Height(items[i]) < kShortHeight) items[i].pixels = -items[i].pixels;
    // Puts tall components first and orders both parts by bottom, as SeedLines and ForBottoms
    // require.
    std::sort(items, items + big, [](const TextComponent& a, const TextComponent& b) {
        const bool ta = a.pixels > 0, tb = b.pixels > 0;
        if (ta != tb) return ta;
        if (a.bottom != b.bottom) return a.bottom < b.bottom;
        return a.left < b.left;
    });
    p.tall = 0;
    while (p.tall < big && items[p.tall].pixels > 0) ++p.tall;
    // Made after the sort, since its entries go by sorted position.
    p.state.assign(static_cast<size_t>(big), kFree);
    const int32_t resolution = turned ? page.xDpi : page.yDpi;
    const int32_t pictureLimit = simple ? resolution * 100 / 200 : resolution;
    // Starting as kUsed keeps refused components from seeding a line and from being absorbed into
    // one.
    for (int32_t i = 0; i < big; ++i)
        if (IsRefused(p, items[i], pictureLimit)) p.state[i] = kUsed;

    std::vector<int32_t> counts(static_cast<size_t>(std::max(p.h, 1)), 0);
    for (int32_t i = 0; i < p.tall; ++i)
        if (items[i].bottom >= 0 && items[i].bottom < p.h) ++counts[items[i].bottom];
    std::vector<int32_t> rows;
    for (int32_t r = 0; r < p.h; ++r)
        if (counts[r] > 0) rows.push_back(r);
    // Rows where most components end come first, as likely baselines, with the lower row first
    // among equals. The order matters because a component used by one line is no longer free for
    // later rows.
    if (p.tall >= 2)
        std::sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
            return counts[a] != counts[b] ? counts[a] > counts[b] : a > b;
        });

    EngineStatus rc = ENGINE_OK;
    for (size_t i = 0; rc == ENGINE_OK && i < rows.size(); ++i) rc = SeedLines(&p, rows[i], 3);
    // The simple form stops at the seeded lines: they are not grown, filtered, merged or measured.
    if (!simple) {
        if (rc == ENGINE_OK) rc = GrowLines(&p, p.lines.head);
        // Second-pass lines need a first-pass line to be accepted, so without one the pass is
        // skipped; this also ensures that firstPassTail is not null.
        if (rc == ENGINE_OK && p.lines.count > 0) {
            TextLine* firstPassTail = p.lines.tail;
            for (size_t i = 0; rc == ENGINE_OK && i < rows.size(); ++i) rc = SeedLines(&p, rows[i], 2);
            if (rc == ENGINE_OK) rc = GrowLines(&p, firstPassTail->next);
            // Starts behind the first-pass lines, so these are never removed here. Components of a
            // rejected line stay kUsed.
            for (TextLine* t = firstPassTail->next; rc == ENGINE_OK && t != nullptr;) {
                TextLine* next = t->next;
                if (!Accepted(t, p.lines)) LineList_Remove(&p.lines, t, true);
                t = next;
            }
        }
        // 10 pixels at 300 dpi, and 6 at 200 dpi after integer division.
        const int32_t t1 = page.xDpi * 10 / 300;
        if (rc == ENGINE_OK) {
            // The order counts: merging comes before counting and measuring, which need the final
            // members, and small marks come last, so that they don't alter the cells while
            // AddSmallComponents has the fresh tallCount.
            DropThinLines(&p.lines, t1);
            CFindText_MergeLines(&p.lines, 1);
            CountTallMembers(&p.lines);
            MeasureCells(&p.lines, t1);
            rc = AddSmallComponents(&p);
        }
    }
    // Back into page coordinates: the frame's boxes turned by the inverse angle.
    RotateComponents(set, (360 - angle) % 360, p.w, p.h);
    // On failure the lines of this direction are freed and out is left as it was.
    if (rc != ENGINE_OK) {
        LineList_Clear(&p.lines);
        return rc;
    }
    RotateLines(&p.lines, angle, p.w, p.h, out);
    return ENGINE_OK;
}

// Overlap of [a, b] and [c, d]: kind 2 containment (value: the contained
// length), 1 partial overlap (the common length), 0 apart (the gap as a value
// of 0 or less: 0 sharing an end pixel, -1 adjacent).
int32_t Overlap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t* value) {
    // For [10, 50] and [20, 30] the value is 11, the length of the shorter interval with both ends
    // counted.
    if ((a <= c && d <= b) || (c <= a && b <= d)) {
        *value = std::min(b - a, d - c) + 1;
        return 2;
    }
    // For [10, 30] and [25, 60] the common part is 25..30, so the value is 6.
    if (c <= b && a <= d) {
        *value = std::min(b, d) - std::max(a, c) + 1;
        return 1;
    }
    *value = c >= b ? b - c : d - a;
    return 0;
}

// across 1 compares lines that run horizontally, any other value lines that run vertically.
// Symmetric in p and q, so the caller may pass them in either order.
bool ShouldMerge(const TextLine* p, const TextLine* q, int32_t across) {
    int32_t acrossValue = 0, alongValue = 0;
    int32_t kind = 0;
    int32_t extent = 0;
    if (across == 1) {
        Overlap(p->top, p->bottom, q->top, q->bottom, &acrossValue);
        kind = Overlap(p->left, p->right, q->left, q->right, &alongValue);
        extent = std::min(p->bottom - p->top, q->bottom - q->top) + 1;
    } else {
        Overlap(p->left, p->right, q->left, q->right, &acrossValue);
        kind = Overlap(p->top, p->bottom, q->top, q->bottom, &alongValue);
        extent = std::min(p->right - p->left, q->right - q->left) + 1;
    }
    // Thicknesses of 40 and 30 need more than 27 common pixels. Intervals that are apart give a
    // value of 0 or less and fail here too.
    if (static_cast<double>(acrossValue) / extent <= kMergeAcrossShare) return false;
    // A gap from column 20 to column 29 gives -9 and merges; from 20 to 30 gives -10 and does not.
    return kind != 0 || alongValue > kMergeAlongGap;
}

// from is unlinked from list and freed, so the caller must not use it afterwards. The sum in
// tallCount is provisional until CountTallMembers runs.
void Merge(LineList* list, TextLine* into, TextLine* from) {
    into->tallCount += from->tallCount;
    into->maxExtent = std::max(into->maxExtent, from->maxExtent);
    TextLine_MoveMembersInto(from, into, list);
    CFindText_LineBounds(into);
}

}  // namespace

// ---- Lists ------------------------------------------------------------------------------

TextLine* TextLine_New() { return static_cast<TextLine*>(Mem_Calloc(1, sizeof(TextLine))); }

// Frees the members with the line but doesn't unlink it; a line in a list must go through
// LineList_Remove.
void TextLine_Free(TextLine* line) {
    if (line == nullptr) return;
    MemberList_Clear(&line->members);
    Mem_Free(&line);
}

// Overwrites both links, so the line must not be in another list at the time. The list owns it
// from here on.
void LineList_Append(LineList* list, TextLine* line) {
    line->next = nullptr;
    line->prev = list->tail;
    if (list->tail != nullptr) list->tail->next = line; else list->head = line;
    list->tail = line;
    ++list->count;
}

// after must be a line of this list and not null, unlike in MemberList_InsertAfter.
void LineList_InsertAfter(LineList* list, TextLine* after, TextLine* line) {
    line->prev = after;
    line->next = after->next;
    if (after->next != nullptr) after->next->prev = line; else list->tail = line;
    after->next = line;
    ++list->count;
}

// The links are cleared even when the line is kept, so a loop must fetch next beforehand. With
// free false the caller takes over the line.
void LineList_Remove(LineList* list, TextLine* line, bool free) {
    if (line->prev != nullptr) line->prev->next = line->next; else list->head = line->next;
    if (line->next != nullptr) line->next->prev = line->prev; else list->tail = line->prev;
    line->prev = line->next = nullptr;
    --list->count;
    if (free) TextLine_Free(line);
}

void LineList_Clear(LineList* list) {
    while (list->head != nullptr) LineList_Remove(list, list->head, true);
}

// Keeps the order and adds behind the lines already in to.
void LineList_MoveAll(LineList* from, LineList* to) {
    while (from->head != nullptr) {
        TextLine* l = from->head;
        LineList_Remove(from, l, false);
        LineList_Append(to, l);
    }
}

// Copies the box as it stands, in frame coordinates during a pass, and drops the sign that marks
// short components. Returns null when memory runs out.
TextLineMember* Member_New(const TextComponent& c) {
    auto* m = static_cast<TextLineMember*>(Mem_Calloc(1, sizeof(TextLineMember)));
    if (m == nullptr) return nullptr;
    m->component = c.index;
    m->left = c.left, m->top = c.top, m->right = c.right, m->bottom = c.bottom;
    m->pixels = std::abs(c.pixels);
    m->stroke = c.stroke;
    return m;
}

void MemberList_Append(MemberList* list, TextLineMember* m) {
    m->next = nullptr;
    m->prev = list->tail;
    if (list->tail != nullptr) list->tail->next = m; else list->head = m;
    list->tail = m;
    ++list->count;
}

// A null after means the head of the list, which is how MemberList_InsertByLeft places a member
// left of all others.
void MemberList_InsertAfter(MemberList* list, TextLineMember* after, TextLineMember* m) {
    if (after == nullptr) {
        m->prev = nullptr;
        m->next = list->head;
        if (list->head != nullptr) list->head->prev = m; else list->tail = m;
        list->head = m;
        ++list->count;
        return;
    }
    m->prev = after;
    m->next = after->next;
    if (after->next != nullptr) after->next->prev = m; else list->tail = m;
    after->next = m;
    ++list->count;
}

void MemberList_InsertByLeft(MemberList* list, TextLineMember* m) {
    // Most members arrive in order of left: look from the tail.
    TextLineMember* after = list->tail;
    while (after != nullptr && after->left >= m->left) after = after->prev;
    // The walk passes members with an equal left as well, so a new one goes before its equals.
    MemberList_InsertAfter(list, after, m);
}

void MemberList_Remove(MemberList* list, TextLineMember* m, bool free) {
    if (m->prev != nullptr) m->prev->next = m->next; else list->head = m->next;
    if (m->next != nullptr) m->next->prev = m->prev; else list->tail = m->prev;
    m->prev = m->next = nullptr;
    --list->count;
    if (free) Mem_Free(&m);
}

void MemberList_Clear(MemberList* list) {
    while (list->head != nullptr) MemberList_Remove(list, list->head, true);
}

// Inserts each member by its left edge, since the two lines may interleave. from must be in list
// and is freed at the end; the bounds of to are left for the caller to recompute.
void TextLine_MoveMembersInto(TextLine* from, TextLine* to, LineList* list) {
    while (from->members.head != nullptr) {
        TextLineMember* m = from->members.head;
        MemberList_Remove(&from->members, m, false);
        MemberList_InsertByLeft(&to->members, m);
    }
    LineList_Remove(list, from, true);
}

// ---- Line building ----------------------------------------------------------------------

EngineStatus CFindText_ClassifyComponents(const ComponentList& list, EngineImage image, int32_t minSize,
                                          uint16_t* rowProfile, uint16_t* columnProfile,
                                          TextComponentSet* set) {
    // Returns 0 for big, 1 for small and 2 for tiny. With minSize 12 a solid 5 x 5 square has 25
    // pixels but neither side reaches 12, so it is small.
    auto classOf = [&](const ComponentItem& it) {
        const int32_t w = it.lastColumn - it.firstColumn + 1, h = it.lastRow - it.firstRow + 1;
        if (it.pixelCount >= minSize && (w >= minSize || h >= minSize)) return 0;
        return it.pixelCount >= 3 ? 1 : 2;
    };
    // Counts first and places afterwards, so that the three classes lie one behind another in one
    // array, each in list order. The caller must have allocated items for list.count entries.
    int32_t counts[3] = {0, 0, 0};
    for (int32_t i = 0; i < list.count; ++i) ++counts[classOf(list.items[i])];
    set->bigCount = counts[0], set->smallCount = counts[1], set->tinyCount = counts[2];
    set->total = list.count;
    set->minSize = minSize;
    set->smallStart = counts[0];
    set->tinyStart = counts[0] + counts[1];
    int32_t next[3] = {0, set->smallStart, set->tinyStart};
    for (int32_t i = 0; i < list.count; ++i) {
        const ComponentItem& it = list.items[i];
        const int32_t k = classOf(it);
        TextComponent& c = set->items[next[k]];
        c = TextComponent{};
        c.left = it.firstColumn, c.top = it.firstRow, c.right = it.lastColumn, c.bottom = it.lastRow;
        // index is the position in the set as classified, which members later carry and sorting
        // doesn't change; label is the position in the component list.
        c.index = next[k]++;
        c.pixels = it.pixelCount;
        c.label = i;
        // Only big components are tested for crowding, so the others keep counts of 0 and save the
        // work.
        if (k == 0) {
            EngineStatus rc = Stats_ComponentProfiles(it, image, rowProfile, columnProfile, &c.crowdedRows,
                                                      &c.crowdedColumns);
            if (rc < 0) return rc;
        }
    }
    return ENGINE_OK;
}

// Appends the lines of one direction to out in page coordinates, so calls for several angles can
// share one list and one set.
EngineStatus CFindText_BuildLines(TextComponentSet* set, TextPageGeometry page, int32_t dpi, int32_t angle,
                                  LineList* out) {
    return RunPass(set, page, dpi, angle, false, out);
}

// Gives only the lines seeded from three or more components, without cell measures or small marks,
// and refuses crowded shapes from half the size on.
EngineStatus CFindText_BuildLinesSimple(TextComponentSet* set, TextPageGeometry page, int32_t dpi,
                                        int32_t angle, LineList* out) {
    return RunPass(set, page, dpi, angle, true, out);
}

// A line without members keeps its bounds, rather than getting the extreme starting values.
void CFindText_LineBounds(TextLine* line) {
    if (line->members.head == nullptr) return;
    line->left = line->top = INT32_MAX;
    line->right = line->bottom = INT32_MIN;
    for (TextLineMember* m = line->members.head; m != nullptr; m = m->next) {
        line->left = std::min(line->left, m->left), line->top = std::min(line->top, m->top);
        line->right = std::max(line->right, m->right), line->bottom = std::max(line->bottom, m->bottom);
    }
}

// Each line absorbs every line it should merge with, looking again from the
// head only after a merge; a whole look that merges nothing leaves it, so that
// the work stays quadratic in the number of lines.
void CFindText_MergeLines(LineList* list, int32_t across) {
    for (TextLine* p = list->head; p != nullptr; p = p->next) {
        for (bool merged = true; merged;) {
            merged = false;
            for (TextLine* q = list->head; q != nullptr; q = q->next) {
                if (q == p || !ShouldMerge(p, q, across)) continue;
                // The earlier line of the two keeps the merged members.
                bool qFirst = false;
                // The list has no positions to compare, so the order is found by walking from q to
                // see whether p follows.
                for (TextLine* s = q->next; s != nullptr && !qFirst; s = s->next) qFirst = s == p;
                if (qFirst) {
                    Merge(list, q, p);
                    // p has just been freed, so the work goes on with q. The outer loop then
                    // continues behind q and looks again at the lines in between.
                    p = q;
                } else {
                    Merge(list, p, q);
                }
                merged = true;
                // q may have been freed and the kept line has grown, so the inner walk can't go on
                // and must start again from the head.
                break;
            }
        }
    }
}
