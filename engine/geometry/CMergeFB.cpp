// CMergeFB.cpp: front and back of a duplex sheet on one canvas, side by side
// or one above the other, with an optional frame round each side and gaps
// round and between them.
//
//   CMergeFB_Enable, CMergeFB_LoadSettings, CMergeFB_GetPaperSize
//   CMergeFB_MergeSides
//
// The shallower side is first brought to the other's depth. The automatic
// arrangement puts a portrait front beside its back and stacks a landscape
// one; a nearly square front follows the scan orientation. Gap and frame
// widths are in 1/200 inch when prorated and are held to at most two inches
// each, and the canvas is sized in 64 bits, so no setting can make an
// undersized canvas.
#include "engine/geometry/CMergeFB.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Draw.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/geometry/GeometrySettings.h"
#include "engine/core/base/Units.h"

namespace {

using geometry_settings::ReadByte;
using module_store::ReadInt;

// One row of the paper table, sides in inches. CMergeFB_GetPaperSize finds a row by exact code, so
// the order of rows carries no meaning.
struct Paper {
    int32_t code;
    double shorter, longer;
};

// Paper sizes by code, inches; 4194304 means no limit.
constexpr Paper kPapers[] = {
    {1, 33.1, 46.8},      {2, 23.4, 33.1},   {4, 16.5, 23.4},   {8, 11.7, 16.5},
    {16, 8.3, 11.7},      {32, 5.8, 8.3},    {128, 8.5, 11},    {256, 39.4, 55.7},
    {512, 27.8, 39.4},    {1024, 19.7, 27.8}, {2048, 13.9, 19.7}, {4096, 9.8, 13.9},
    {8192, 6.9, 9.8},     {16384, 4.9, 6.9}, {32768, 8.5, 14},  {4194304, 999999, 999999},
    {33554432, 4.9, 6.9},
};
// Guards the number of rows only; a code entered twice would pass, and the lookup would then
// return the earlier row.
static_assert(sizeof kPapers / sizeof kPapers[0] == 17, "one entry per paper code");

// Must be a code listed in kPapers: it is the value used when the paper key is absent, and an
// unlisted one would make CMergeFB_LoadSettings fail with default settings.
constexpr int32_t kDefaultPaper = 4096;
// No gap or frame is wider than this many inches.
constexpr int32_t kWidestGapInches = 2;
// The largest canvas side, and the largest canvas (bytes).
constexpr int64_t kMaxCanvasSide = int64_t(1) << 20;
constexpr int64_t kMaxCanvasBytes = int64_t(1) << 31;

// Reads the five keys that share a prefix, such as "CMergeFB.Fill_Color_" + "Red.Byte", with one
// fallback for all of them. The first negative result stops the chain, and outputs after that
// point keep their earlier values.
EngineStatus ReadColor(int32_t store, const char* prefix, uint8_t fallback, ColorBGR* c, uint8_t* gray,
                       uint8_t* bitonal) {
    const std::string p = prefix;
    EngineStatus rc = ReadByte(store, (p + "Red.Byte").c_str(), fallback, &c->red);
    if (rc >= 0) rc = ReadByte(store, (p + "Green.Byte").c_str(), fallback, &c->green);
    if (rc >= 0) rc = ReadByte(store, (p + "Blue.Byte").c_str(), fallback, &c->blue);
    if (rc >= 0) rc = ReadByte(store, (p + "Gray.Byte").c_str(), fallback, gray);
    if (rc >= 0) rc = ReadByte(store, (p + "Bitonal.Byte").c_str(), fallback, bitonal);
    return rc;
}

// side converted to the depth and channels of like (a new image in *out).
EngineStatus Deepen(const EngineImage& side, const EngineImage& like, ImageOwner* out) {
    // Only the format comes from like; size and resolution stay those of side, so the layout is
    // the same whichever side was converted.
    EngineStatus rc = Image_Alloc(out->get(), like.bits, like.channels, -1, side.width, side.height, side.xDpi,
                                  side.yDpi, 1);
    if (rc < 0) return rc;
    // The caller passes a side with fewer bits than like, so whatever is not 1-bit here is handled
    // as gray going to colour.
    if (side.bits == 1) return Convert_BitonalToDeep(side, out->get());
    return Convert_GrayToRGB(side, out->get());
}

// A rectangle with exclusive right and bottom ends.
struct Box {
    // Kept in 64 bits like the layout sums; DrawFrame narrows the values, which fits because the
    // canvas sides have been checked by then.
    int64_t left, top, right, bottom;
};

// Fills the whole rectangle, not just its outline. The side pasted on top later covers the middle
// and leaves the frame visible, so this has to run before the pastes.
void DrawFrame(EngineImage* canvas, const Box& b, const MergeFBSettings& s) {
    // Draw_FillRect takes the last column and row inclusively, hence the - 1: a box from 60 to
    // 2570 fills columns 60 to 2569.
    const int32_t l = int32_t(b.left), t = int32_t(b.top), r = int32_t(b.right - 1), btm = int32_t(b.bottom - 1);
    if (canvas->bits == 1) Draw_FillRect(canvas, l, t, r, btm, s.frameBitonal, 0, 0);
    else if (canvas->channels == 1) Draw_FillRect(canvas, l, t, r, btm, s.frameGray, 0, 0);
    else Draw_FillRect(canvas, l, t, r, btm, s.frameColor.red, s.frameColor.green, s.frameColor.blue);
}

void FillCanvas(EngineImage* canvas, const MergeFBSettings& s) {
    if (canvas->bits == 1) {
        // Eight pixels share a byte, so the configured level is reduced to all ones or all zeros:
        // 128 gives 0xFF, 127 gives 0x00.
        Image_Fill(canvas, (s.fillBitonal & 0x80) ? 0xFF : 0x00);
        return;
    }
    if (canvas->channels == 1) {
        Image_Fill(canvas, s.fillGray);
        return;
    }
    const ColorBGR c = s.fillColor;
    // With three equal components every byte of the canvas is the same, so a plain byte fill
    // replaces the pixel loop. The default fill of 255 takes this route.
    if (c.blue == c.green && c.green == c.red) {
        Image_Fill(canvas, c.blue);
        return;
    }
    for (int32_t y = 0; y < canvas->height; ++y) {
        uint8_t* p = canvas->rows[y];
        for (int32_t x = 0; x < canvas->width; ++x, p += canvas->channels) {
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    }
}

}  // namespace

EngineStatus CMergeFB_Enable(int32_t store, int32_t* enabled) {
    *enabled = 0;
    int32_t data = 0, value = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    // Read from the current side's data store, not from store itself. The value is handed on as it
    // stands, so callers should test for nonzero rather than for 1.
    if (rc >= 0) rc = ReadInt(data, "Merge.Sides", 0, &value);
    if (rc < 0) return rc;
    *enabled = value;
    return ENGINE_OK;
}

EngineStatus CMergeFB_GetPaperSize(int32_t code, double* shorter, double* longer) {
    for (const Paper& p : kPapers)
        if (p.code == code) {
            *shorter = p.shorter;
            *longer = p.longer;
            return ENGINE_OK;
        }
    // Both outputs are left untouched for an unknown code.
    return Engine_Error(ENGINE_UNKNOWN_PAPER);
}

EngineStatus CMergeFB_LoadSettings(int32_t store, MergeFBSettings* s) {
    // Cleared first, so after a failed read the fields not yet reached are zero.
    std::memset(s, 0, sizeof *s);
    int32_t gap = 40, frame = 10, paper = kDefaultPaper;
    EngineStatus rc = ReadInt(store, "scan_orientation", 1, &s->scanOrientation);
    if (rc >= 0) rc = ReadInt(store, "CMergeFB.Type.Int", MERGE_AUTOMATIC, &s->mergeType);
    if (rc >= 0) rc = ReadInt(store, "CMergeFB.Gap_Width.Int", 40, &gap);
    if (rc >= 0) rc = ReadInt(store, "CMergeFB.Do_Frame.Bool", 1, &s->doFrame);
    if (rc >= 0) rc = ReadInt(store, "CMergeFB.Frame_Width.Int", 10, &frame);
    if (rc >= 0) rc = ReadColor(store, "CMergeFB.Frame_Color_", 0, &s->frameColor, &s->frameGray, &s->frameBitonal);
    if (rc >= 0) rc = ReadColor(store, "CMergeFB.Fill_Color_", 255, &s->fillColor, &s->fillGray, &s->fillBitonal);
    if (rc >= 0) rc = ReadInt(store, "CMergeFB.Prorate_By_DPI.Bool", 1, &s->prorateByDpi);
    if (rc >= 0) rc = ReadInt(store, "Merge.Max.Paper.Size", kDefaultPaper, &paper);
    if (rc >= 0) rc = module_store::ReadDouble(store, "CMergeFB.square_ratio_thr.Double", 0.02, &s->squareRatioThreshold);
    if (rc < 0) return rc;
    // One key feeds both the outer and the inner width, but CMergeFB_MergeSides treats them
    // separately, so a caller filling the record itself may make them differ.
    s->outerGap = s->innerGap = gap;
    s->outerFrame = s->innerFrame = frame;
    return CMergeFB_GetPaperSize(paper, &s->maxPaperWidth, &s->maxPaperHeight);
}

EngineStatus CMergeFB_MergeSides(const MergeFBSettings* settings, EngineImage front, EngineImage back,
                                 EngineImage* merged, int32_t* frontX, int32_t* frontY, int32_t* backX,
                                 int32_t* backY) {
    *frontX = *frontY = *backX = *backY = 0;
    if (settings == nullptr || merged == nullptr || Image_CheckEmpty(merged) != ENGINE_OK ||
        !Image_IsValid(front) || !Image_IsValid(back))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const MergeFBSettings& s = *settings;
    if (s.mergeType < MERGE_AUTOMATIC || s.mergeType > MERGE_STACKED_BACK_TOP) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Widths are converted with front.xDpi alone for both directions, so the front's horizontal
    // and vertical resolutions have to be equal.
    if (back.xDpi != front.xDpi || back.xDpi != front.yDpi || front.xDpi <= 0) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Deepen is chosen by bit depth, so a channel mismatch at equal depth could not be resolved
    // below.
    if (front.bits == back.bits && front.channels != back.channels) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Declared at function level because front or back may become a record of its image, which
    // must live until the pastes are done.
    ImageOwner deeper;
    if (front.bits < back.bits) {
        EngineStatus rc = Deepen(front, back, &deeper);
        if (rc < 0) return rc;
        front = *deeper;
    } else if (back.bits < front.bits) {
        EngineStatus rc = Deepen(back, front, &deeper);
        if (rc < 0) return rc;
        back = *deeper;
    }

    // Widths in pixels.
    const int64_t rx = front.xDpi, widest = kWidestGapInches * rx;
    // Negative widths count as 0. e and f are the outer and inner frame, g and l the outer and
    // inner gap.
    int64_t e = std::max(s.outerFrame, 0), f = std::max(s.innerFrame, 0), g = std::max(s.outerGap, 0),
            l = std::max(s.innerGap, 0);
    // m is the second side's inner frame. With no inner gap and no outer frame the two inner
    // frames would touch and look double, so m is 0 and one strip of width f separates the sides.
    int64_t m = (l != 0 || e != 0) ? f : 0;
    if (s.doFrame == 0) e = f = m = 0;
    for (int64_t* v : {&e, &f, &m, &g, &l}) {
        // At 300 dpi the default gap of 40 becomes 60 pixels and the default frame of 10 becomes
        // 15. The limit is applied after the conversion, so it holds for pixel settings too.
        if (s.prorateByDpi == 1) *v = Units_ToPixels(static_cast<int32_t>(*v), static_cast<int32_t>(rx));
        *v = std::min(*v, widest);
    }
    int32_t type = s.mergeType;
    if (type == MERGE_AUTOMATIC) {
        const double a = std::min(front.width, front.height), b = std::max(front.width, front.height);
        // With the default threshold 0.02, a 2500 x 2550 front has ratio 0.9804, above 0.98, and
        // follows the scan orientation; 2480 x 3508 gives 0.71 and is decided by its shape.
        if (a / b > 1.0 - s.squareRatioThreshold) type = s.scanOrientation == 1 ? 1 : 2;
        else type = front.width < front.height ? 1 : 2;
    }
    const bool sideBySide = type == MERGE_SIDE_BY_SIDE_FRONT_LEFT || type == MERGE_SIDE_BY_SIDE_BACK_LEFT;
    const bool backFirst = type == MERGE_SIDE_BY_SIDE_BACK_LEFT || type == MERGE_STACKED_BACK_TOP;
    // From here the layout knows only first (left or top) and second; they are mapped back to
    // front and back when the positions are returned.
    const EngineImage& first = backFirst ? back : front;
    const EngineImage& second = backFirst ? front : back;
    const int64_t W1 = first.width, H1 = first.height, W2 = second.width, H2 = second.height;
    // Two 2480 x 3508 sides at 300 dpi with default settings: 2 * 60 + 2 * 15 + 4960 + 15 + 60 +
    // 15 = 5200 wide and 2 * 60 + 2 * 15 + 3508 = 3658 high.
    const int64_t width = sideBySide ? 2 * g + 2 * e + W1 + W2 + m + l + f : 2 * g + 2 * e + std::max(W1, W2);
    const int64_t height = sideBySide ? 2 * g + 2 * e + std::max(H1, H2) : 2 * g + 2 * e + H1 + H2 + m + l + f;
    // The side limits are tested first, so the width is known to fit 32 bits when the stride is
    // computed.
    if (width > kMaxCanvasSide || height > kMaxCanvasSide ||
        Image_StrideFor(front.bits, front.channels, int32_t(width)) * height > kMaxCanvasBytes)
        return Engine_Error(ENGINE_BAD_ARGUMENT);

    ImageOwner canvas;
    EngineStatus rc = Image_Alloc(canvas.get(), front.bits, front.channels, -1, int32_t(width), int32_t(height),
                                  front.xDpi, front.yDpi, 0);
    if (rc < 0) return rc;
    FillCanvas(canvas.get(), s);

    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Box frame1{}, frame2{};
    if (sideBySide) {
        // Matters only when m was set to 0: the single dividing strip then goes to the taller
        // side, so that it runs the full height. The sum f + m is unchanged, so the canvas width
        // still holds.
        if (H1 < H2) std::swap(f, m);
        // The taller side lands exactly at g + e, and the shorter one is centred against it.
        y1 = (height - H1) / 2;
        x1 = g + e;
        frame1 = Box{g, y1 - e, g + W1 + f + e, y1 + H1 + e};
        // The first frame's right edge plus the inner gap. In the example above, frame 1 spans 60
        // to 2570, frame 2 starts at 2630 and its page at 2645; frame 2 ends at 5140, leaving the
        // outer gap of 60.
        const int64_t left2 = g + W1 + l + f + e;
        y2 = (height - H2) / 2;
        x2 = left2 + m;
        frame2 = Box{left2, y2 - e, left2 + W2 + m + e, y2 + H2 + e};
    } else {
        // The same layout with the axes exchanged: here a single strip goes to the wider side.
        if (W1 < W2) std::swap(f, m);
        x1 = (width - W1) / 2;
        y1 = g + e;
        frame1 = Box{x1 - e, g, x1 + W1 + e, g + H1 + f + e};
        const int64_t top2 = g + H1 + l + f + e;
        x2 = (width - W2) / 2;
        y2 = top2 + m;
        frame2 = Box{x2 - e, top2, x2 + W2 + e, top2 + H2 + m + e};
    }
    if (e != 0 || f != 0 || m != 0) {
        DrawFrame(canvas.get(), frame1, s);
        DrawFrame(canvas.get(), frame2, s);
    }
    rc = Image_Paste(first, canvas.get(), int32_t(x1), int32_t(y1));
    if (rc >= 0) rc = Image_Paste(second, canvas.get(), int32_t(x2), int32_t(y2));
    // The canvas is still held by its owner and the positions are still 0 here; both are handed
    // over only after the two pastes succeed.
    if (rc < 0) return rc;
    *frontX = int32_t(backFirst ? x2 : x1);
    *frontY = int32_t(backFirst ? y2 : y1);
    *backX = int32_t(backFirst ? x1 : x2);
    *backY = int32_t(backFirst ? y1 : y2);
    *merged = canvas.release();
    return ENGINE_OK;
}
