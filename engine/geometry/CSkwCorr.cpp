// CSkwCorr.cpp: deskew and crop correction: the page found by page detection
// becomes an upright page image of its rotated size.
//
//   CSkwCorr_Enable, CSkwCorr_LoadSettings, CSkwCorr_CorrectImage
//
// The page is first brought to the target resolution (kept, doubled by pixel
// replication, or resized by area averaging; 1-bit pages through 8 bits and
// back). Then one of three paths, by the detection's deskew type: resampling
// (rotation with bilinear or bicubic interpolation, RotateResample.cpp), a
// two-pass shear that moves whole pixels (no interpolation, fast on 1-bit
// pages), or a plain crop of the page rectangle for a page that needs no
// turn. Last, when scanner-background fill is on, the area outside the page
// takes the fill colour (the scanner background's median, the filler bands'
// colour or a configured one).
//
// Sizes: the resized page and the shear's intermediate image are computed in
// 64 bits and refused beyond the rotation's fixed-point range; the shear is
// used up to 45 degrees only (its intermediate height grows with tan a) and a
// steeper page is resampled instead. Output areas the source does not cover
// start as the fill colour, never as stale memory.
#include "engine/geometry/CSkwCorr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/Propagate.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/geometry/GeometrySettings.h"
#include "engine/geometry/RotateResample.h"
#include "engine/core/base/Units.h"

namespace {

using geometry_settings::ReadByte;
using module_store::ReadInt;

// The steepest angle (degrees) the shear handles; steeper pages are resampled.
constexpr double kSteepestShear = 45.0;
// Resampled 1-bit pages are packed back with white from this level.
constexpr int32_t kBitonalThreshold = 128;

int32_t TruncInt(double v) { return int32_t(std::clamp(v, -2e9, 2e9)); }

// The fill colour as three bytes, blue first.
void FillBytes(const SkwCorrSettings& s, const PageDetectResults& r, uint8_t fill[3]) {
    ColorBGR c = r.bands.Preserve_Bands == 1 && s.scannerBkgFillEnabled == 0 ? r.bands.Band_Bkg
                                                                           : r.scannerBkg.Median;
    if (s.fillWithScannerBkg == 0) c = s.fillColor;
    fill[0] = c.blue;
    fill[1] = c.green;
    fill[2] = c.red;
}

// The working page at the target resolution; *percent the scale applied.
EngineStatus ToTargetDpi(const EngineImage& source, int32_t target, ImageOwner* work, double* percent) {
    const int32_t x = source.xDpi;
    *percent = 100.0;
    if (target == x) return ENGINE_OK;
    if (int64_t(target) == 2 * int64_t(x) && source.bits > 1) {
        *percent = 200.0;
        return Enlarge_By2(source, work->get());
    }
    const double ratio = double(target) / double(x);
    const int64_t w = std::llround(source.width * ratio), h = std::llround(source.height * ratio);
    if (w < 1 || h < 1 || w >= ROTATE_MAX_SIDE || h >= ROTATE_MAX_SIDE) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineImage from = source;
    ImageOwner deep;
    if (source.bits == 1) {
        EngineStatus rc = Image_Alloc(deep.get(), 8, 1, -1, source.width, source.height, source.xDpi,
                                      source.yDpi, 0);
        if (rc < 0) return rc;
        rc = Convert_BitonalToDeep(source, deep.get());
        if (rc < 0) return rc;
        from = *deep;
    }
    EngineStatus rc = Resize_ToSize(from, int32_t(w), int32_t(h), work->get());
    if (rc < 0) return rc;
    (*work)->xDpi = target;
    (*work)->yDpi = target;
    *percent = ratio * 100.0;
    return ENGINE_OK;
}

// The rectangle of W x H pixels from (left, top) of src (left a whole byte
// on 1-bit pages; source rows up to lastRow), the output the fill colour
// where the source does not reach; copied deep pixels go through the tone
// table.
EngineStatus CopyRect(const EngineImage& src, int32_t left, int32_t top, int32_t W, int32_t H, int32_t lastRow,
                      const uint8_t fill[3], const uint8_t* gamma, EngineImage* out) {
    ImageOwner result;
    EngineStatus rc = Image_Alloc(result.get(), src.bits, src.channels, -1, W, H, src.xDpi, src.yDpi, 1);
    if (rc < 0) return rc;
    const int32_t bottom = std::min({src.height - 1, top + H - 1, lastRow});
    if (src.bits == 1) {
        Image_Fill(result.get(), fill[1] != 0 ? 0xFF : 0x00);
        const int32_t bytes = std::min((W + 7) / 8, src.stride - left / 8);
        for (int32_t y = std::max(top, 0); y <= bottom && bytes > 0; ++y)
            std::memcpy(result->rows[y - top], src.rows[y] + left / 8, size_t(bytes));
        *out = result.release();
        return ENGINE_OK;
    }
    const int32_t n = src.channels;
    const int32_t pixels = std::min(W, src.width - left);
    // Output rows firstCopied..lastCopied take pixels from the source; the
    // fill colour goes only where no source pixel lands.
    const int32_t firstCopied = std::max(top, 0) - top, lastCopied = pixels > 0 ? bottom - top : -1;
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = result->rows[y];
        const int32_t from = y >= firstCopied && y <= lastCopied ? pixels : 0;
        if (n == 1) {
            if (from < W) std::memset(row + from, fill[0], size_t(W - from));
            continue;
        }
        for (int32_t x = from; x < W; ++x) std::memcpy(row + int64_t(x) * n, fill, 3);
    }
    for (int32_t y = std::max(top, 0); y <= bottom && pixels > 0; ++y) {
        uint8_t* row = result->rows[y - top];
        std::memcpy(row, src.rows[y] + int64_t(left) * n, size_t(pixels) * n);
        if (gamma != nullptr)
            for (int64_t i = 0; i < int64_t(pixels) * n; ++i) row[i] = gamma[row[i]];
    }
    *out = result.release();
    return ENGINE_OK;
}

// Where the crop-only path takes its rectangle: the output corners (0, 0)
// and (0, H - 1) placed in the source by the angle and shift; rows from top
// to lastRow (the one (0, H - 1) falls on) are copied, the rest stay fill.
struct CropOrigin {
    int32_t left, top, lastRow;
};

CropOrigin CropOriginOf(const SkewGeometry& g, int32_t H, int32_t bits) {
    const double a = g.Angle * ENGINE_PI / 180.0, c = std::cos(a), s = std::sin(a);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Geom_RotateAbout(c, s, g.ShiftX, g.ShiftY, 0, 0, &x0, &y0);
    Geom_RotateAbout(c, s, g.ShiftX, g.ShiftY, 0, H - 1, &x1, &y1);
    CropOrigin o{};
    o.top = std::max(TruncInt(y0 + 0.5), 0);
    o.left = std::max(std::min(TruncInt(x0 + 0.5), TruncInt(x1 + 0.5)), 0);
    if (bits == 1) o.left = o.left / 8 * 8;
    o.lastRow = TruncInt(y1 + 0.5);
    return o;
}

// The crop-only path: the page rectangle of CropOriginOf.
EngineStatus CropOnly(const EngineImage& src, const SkewGeometry& g, int32_t W, int32_t H, const uint8_t fill[3],
                      const uint8_t* gamma, EngineImage* out) {
    const CropOrigin o = CropOriginOf(g, H, src.bits);
    return CopyRect(src, o.left, o.top, W, H, o.lastRow, fill, gamma, out);
}

// An unturned page whose corner is a whole pixel: the resampled values are
// the source pixels themselves, so the rectangle is copied, its last column
// and row included (which the interpolation window would leave as fill).
bool IsPlainCopy(const SkewGeometry& g, const Tetragon& use, int32_t bits) {
    if (g.Angle != 0.0 || use.tlX != std::floor(use.tlX) || use.tlY != std::floor(use.tlY)) return false;
    if (use.tlX < 0 || use.tlY < 0 || use.tlX > 2e9 || use.tlY > 2e9) return false;
    return bits > 1 || int64_t(use.tlX) % 8 == 0;
}

// Bits first..first + n - 1 of src to dst from bit at on (n > 0).
void CopyBits(const uint8_t* src, int32_t first, uint8_t* dst, int32_t at, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t from = first + k, to = at + k;
        const uint8_t m = uint8_t(0x80u >> (to & 7));
        if ((src[from >> 3] >> (7 - (from & 7))) & 1) dst[to >> 3] |= m;
        else dst[to >> 3] &= uint8_t(~m);
    }
}

// The shear path: rows of the use page move sideways by tan a a row into an
// intermediate image, then columns move up by tan a a column into the
// result; whole pixels move, nothing is interpolated. 1-bit pages move bits
// in the first pass and whole bytes in the second (white bytes are skipped).
// Areas no source pixel reaches keep the fill colour (1-bit pages: white).
EngineStatus SkwCorr_Shear(const EngineImage& src, const SkewGeometry& g, const Tetragon& use, int32_t W,
                           int32_t H, const uint8_t fill[3], EngineImage* out) {
    const double t = std::tan(g.Angle * ENGINE_PI / 180.0);
    const int64_t interH = int64_t(std::fabs(t) * W + 0.9999) + H;
    if (interH >= ROTATE_MAX_SIDE) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const bool bitonal = src.bits == 1;
    const int32_t n = bitonal ? 0 : src.channels;
    ImageOwner inter, result;
    EngineStatus rc = Image_Alloc(inter.get(), src.bits, src.channels, -1, W, int32_t(interH), src.xDpi, src.yDpi, 1);
    if (rc >= 0) rc = Image_Alloc(result.get(), src.bits, src.channels, -1, W, H, src.xDpi, src.yDpi, 1);
    if (rc < 0) return rc;
    auto paint = [&](EngineImage* im) {
        for (int32_t y = 0; y < im->height; ++y) {
            uint8_t* row = im->rows[y];
            if (bitonal || n == 1) std::memset(row, bitonal ? 0xFF : fill[0], size_t(im->stride));
            else
                for (int32_t x = 0; x < W; ++x) std::memcpy(row + int64_t(x) * n, fill, 3);
        }
    };
    paint(inter.get());
    paint(result.get());

    const int32_t shiftY = TruncInt(g.ShiftY);
    auto copyRow = [&](int32_t r, double acc, double offset) {
        const int32_t j = r - shiftY;
        if (j < 0 || j >= interH || r < 0 || r >= src.height) return;
        int32_t first = 0, last = 0;
        Tetra_RowRange(r, use, &first, &last);
        first = std::clamp(first, 0, src.width - 1);
        last = std::clamp(last, 0, src.width - 1);
        if (r == 0 && first <= 8) first = 8;
        int32_t at = first - TruncInt(acc + offset), len = last - first + 1;
        if (at < 0) {
            first -= at;
            len += at;
            at = 0;
        }
        len = std::min(len, W - 1 - at);
        if (len <= 0) return;
        if (bitonal) CopyBits(src.rows[r], first, inter->rows[j], at, len);
        else std::memcpy(inter->rows[j] + int64_t(at) * n, src.rows[r] + int64_t(first) * n, size_t(len) * n);
    };
    double acc = 0;
    if (g.Angle >= 0) {
        for (int32_t r = TruncInt(use.brY); r >= TruncInt(use.tlY); --r, acc += t) copyRow(r, acc, use.brX - W);
    } else {
        for (int32_t r = TruncInt(use.trY); r <= TruncInt(use.blY); ++r, acc -= t) copyRow(r, acc, use.trX - W);
    }

    // Second pass: column k (1-bit: byte column k) moves up by its shift.
    const double base = g.Angle >= 0 ? 0.0 : -double(TruncInt(W * t));
    const int32_t columns = bitonal ? (W + 7) / 8 : W;
    const int32_t step = bitonal ? 8 : 1;
    std::vector<int32_t> shift(static_cast<size_t>(columns));
    double sk = base;
    for (int32_t k = 0; k < columns; ++k, sk += step * t) shift[size_t(k)] = TruncInt(sk);
    for (int32_t j = 0; j < interH; ++j) {
        const uint8_t* in = inter->rows[j];
        for (int32_t k = 0; k < columns; ++k) {
            const int32_t row = j - shift[size_t(k)];
            if (row < 0 || row >= H) continue;
            if (bitonal) {
                if (in[k] != 0xFF) result->rows[row][k] = in[k];
            } else {
                std::memcpy(result->rows[row] + int64_t(k) * n, in + int64_t(k) * n, size_t(std::min(n, 3)));
            }
        }
    }
    *out = result.release();
    return ENGINE_OK;
}

// The path a page takes by its deskew type: the shear only up to its
// steepest angle, steeper pages resampled.
int32_t PathOf(const SkewGeometry& g) {
    if (g.DeskewType == SKWCORR_SHEAR && std::fabs(g.Angle) > kSteepestShear) return SKWCORR_RESAMPLE;
    return g.DeskewType;
}

// Whether the area outside the page takes the fill colour after the turn.
bool FillsOutsidePage(const SkwCorrSettings& s, const PageDetectResults& r) {
    return s.scannerBkgFillEnabled == 1 &&
           (r.geometry.PageAngle != r.geometry.Angle || s.autoCrop == 0 || r.bands.Preserve_Bands == 1);
}

}  // namespace

EngineStatus CSkwCorr_Enable(int32_t store, int32_t* enabled) {
    *enabled = 1;
    int32_t data = 0, scanner = 0, enable = 1;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc >= 0) rc = ReadInt(data, "qvtscsi_scanner_inuse", 0, &scanner);
    if (rc >= 0) rc = ReadInt(data, "CSkwCor.Enable", 1, &enable);
    if (rc < 0) return rc;
    if (scanner == 0) {
        *enabled = enable;
        return ENGINE_OK;
    }
    int32_t cropDone = 0, deskewDone = 0, format = ENGINE_FORMAT_BITONAL, bits = 1;
    rc = ReadInt(data, "QvtScsi.AutoCrop.Complete", 0, &cropDone);
    if (rc >= 0) rc = ReadInt(data, "QvtScsi.Deskew.Complete", 0, &deskewDone);
    if (rc >= 0) rc = module_store::OutputFormat(data, &format);
    if (rc < 0) return rc;
    AttrImageEntry* entry = nullptr;
    if (Attr_GetImage(data, "Image", &entry) == ENGINE_OK && entry != nullptr) bits = entry->image.bitsPerSample;
    *enabled = enable != 0 &&
               ((bits == 8 && format == ENGINE_FORMAT_BITONAL) || cropDone == 0 || deskewDone == 0);
    return ENGINE_OK;
}

EngineStatus CSkwCorr_LoadSettings(int32_t store, double angle, SkwCorrSettings* s) {
    std::memset(s, 0, sizeof *s);
    int32_t pass = 1, nearest = 40, bilinear = 1500, large = SKWCORR_BILINEAR, scale = 0;
    int32_t format = ENGINE_FORMAT_BITONAL, bw = 300, cg = 300;
    EngineStatus rc = ReadInt(store, "Deskew.ResampleMethod.AngleThreshold.Passthrough", 1, &pass);
    if (rc >= 0) rc = ReadInt(store, "Deskew.ResampleMethod.AngleThreshold.NearestNeighbor", 40, &nearest);
    if (rc >= 0) rc = ReadInt(store, "Deskew.ResampleMethod.AngleThreshold.Bilinear", 1500, &bilinear);
    if (rc >= 0) rc = ReadInt(store, "SkewCorrection.Resample_Method", SKWCORR_BILINEAR, &large);
    if (rc < 0) return rc;
    const double a = std::fabs(angle), p = pass / 100.0, n = nearest / 100.0, b = bilinear / 100.0;
    if (a < p || a > 180.0 - p) s->resampleMethod = SKWCORR_PASS_THROUGH;
    else if (a < n || a > 180.0 - n) s->resampleMethod = SKWCORR_NEAREST;
    else if (a < b || a > 180.0 - b) s->resampleMethod = SKWCORR_BILINEAR;
    else s->resampleMethod = large;

    rc = geometry_settings::ReadGamma(store, s->gammaTable, &s->hasGamma);
    if (rc < 0) return rc;
    rc = ReadInt(store, "CSkwCor.Do_Fast_Rotation.Bool", 0, &s->fastRotation);
    if (rc >= 0) rc = ReadInt(store, "CSkewDetect.do_scale_to_dpi.Bool", 0, &scale);
    if (rc >= 0 && scale == 1) rc = module_store::OutputFormat(store, &format);
    if (rc >= 0 && scale == 1) rc = ReadInt(store, "CSkewDetect.scaled_bw_image_dpi.Int", 300, &bw);
    if (rc >= 0 && scale == 1) rc = ReadInt(store, "CSkewDetect.scaled_cg_image_dpi.Int", 300, &cg);
    if (rc < 0) return rc;
    if (scale == 1)
        s->targetDpi = std::clamp(format == ENGINE_FORMAT_BITONAL ? bw : cg, SKWCORR_MIN_TARGET_DPI,
                                  SKWCORR_MAX_TARGET_DPI);
    rc = ReadInt(store, "CSBkgFil.Enable", 0, &s->scannerBkgFillEnabled);
    if (rc >= 0) rc = ReadInt(store, "CSkwCor.Fill_Color_Scanner_Bkg.Bool", 1, &s->fillWithScannerBkg);
    if (rc >= 0) rc = ReadByte(store, "CSkwCor.Fill_Color_Red.Byte", 0, &s->fillColor.red);
    if (rc >= 0) rc = ReadByte(store, "CSkwCor.Fill_Color_Green.Byte", 0, &s->fillColor.green);
    if (rc >= 0) rc = ReadByte(store, "CSkwCor.Fill_Color_Blue.Byte", 0, &s->fillColor.blue);
    return rc < 0 ? rc : ENGINE_OK;
}

bool CSkwCorr_KeepsSource(const SkwCorrSettings* settings, const PageDetectResults* results,
                          EngineImage source) {
    if (settings == nullptr || results == nullptr || !Image_IsValid(source) || source.xDpi <= 0) return false;
    const SkwCorrSettings& s = *settings;
    const SkewGeometry& g = results->geometry;
    const int32_t target = s.targetDpi > 0 ? std::clamp(s.targetDpi, SKWCORR_MIN_TARGET_DPI, SKWCORR_MAX_TARGET_DPI)
                                           : source.xDpi;
    if (target != source.xDpi || g.RotWidth != source.width || g.RotHeight != source.height) return false;
    if ((source.bits > 1 && s.hasGamma == 1) || FillsOutsidePage(s, *results)) return false;
    const int32_t type = PathOf(g);
    if (type == SKWCORR_SHEAR) return false;
    if (type == SKWCORR_RESAMPLE)
        return IsPlainCopy(g, results->usePage, source.bits) && results->usePage.tlX == 0 &&
               results->usePage.tlY == 0;
    const CropOrigin o = CropOriginOf(g, source.height, source.bits);
    return o.left == 0 && o.top == 0 && o.lastRow >= source.height - 1;
}

EngineStatus CSkwCorr_CorrectImage(const SkwCorrSettings* settings, const PageDetectResults* results,
                                   EngineImage source, EngineImage* out) {
    if (settings == nullptr || results == nullptr || out == nullptr || Image_CheckEmpty(out) != ENGINE_OK ||
        !Image_IsValid(source) || source.xDpi <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const SkwCorrSettings& s = *settings;
    uint8_t fill[3];
    FillBytes(s, *results, fill);

    // The working page at the target resolution, with the geometry scaled along.
    SkewGeometry g = results->geometry;
    Tetragon usePage = results->usePage, page = results->page;
    const int32_t target = s.targetDpi > 0 ? std::clamp(s.targetDpi, SKWCORR_MIN_TARGET_DPI, SKWCORR_MAX_TARGET_DPI)
                                           : source.xDpi;
    ImageOwner scaled;
    double percent = 100.0;
    EngineStatus rc = ToTargetDpi(source, target, &scaled, &percent);
    if (rc < 0) return rc;
    const EngineImage work = scaled.empty() ? source : *scaled;
    if (percent != 100.0) {
        Results_ScalePage(percent, &g);
        Tetra_ScalePercent(percent, &usePage);
        Tetra_ScalePercent(percent, &page);
    }
    const int32_t W = g.RotWidth, H = g.RotHeight;
    if (W < 1 || H < 1 || W >= ROTATE_MAX_SIDE || H >= ROTATE_MAX_SIDE) return Engine_Error(ENGINE_BAD_ARGUMENT);

    const uint8_t* gamma = s.hasGamma == 1 ? s.gammaTable : nullptr;
    const int32_t mode = s.resampleMethod == SKWCORR_BICUBIC ? ROTATE_BICUBIC : ROTATE_BILINEAR;
    const int32_t type = PathOf(g);
    ImageOwner result;
    if (work.bits > 1) {
        if (gamma != nullptr)
            for (uint8_t& b : fill) b = gamma[b];
        if (type == SKWCORR_RESAMPLE && IsPlainCopy(g, usePage, work.bits))
            rc = CopyRect(work, int32_t(usePage.tlX), int32_t(usePage.tlY), W, H, work.height, fill, gamma,
                          result.get());
        else if (type == SKWCORR_RESAMPLE)
            rc = CSkwCorr_RotateResampled(work, result.get(), g.Angle, usePage, W, H, fill, gamma, mode,
                                          s.fastRotation);
        else if (type == SKWCORR_SHEAR)
            rc = SkwCorr_Shear(work, g, usePage, W, H, fill, result.get());
        else
            rc = CropOnly(work, g, W, H, fill, gamma, result.get());
    } else {
        if (type == SKWCORR_RESAMPLE && IsPlainCopy(g, usePage, work.bits))
            rc = CopyRect(work, int32_t(usePage.tlX), int32_t(usePage.tlY), W, H, work.height, fill, nullptr,
                          result.get());
        else if (type == SKWCORR_RESAMPLE)
            rc = CSkwCorr_RotateBitonalResampled(work, result.get(), g.Angle, usePage, W, H, fill, gamma, mode);
        else if (type == SKWCORR_SHEAR)
            rc = SkwCorr_Shear(work, g, usePage, W, H, fill, result.get());
        else
            rc = CropOnly(work, g, W, H, fill, nullptr, result.get());
    }
    if (rc < 0) return rc;
    if (result.empty()) return Engine_Error(ENGINE_BAD_ARGUMENT);   // no colour planes to rotate

    Tetragon carried{};
    Tetra_RotateCorners(g.Angle, g.ShiftX, g.ShiftY, g.DeskewType == SKWCORR_SHEAR ? 1 : 0, page, &carried);
    if (FillsOutsidePage(s, *results)) {
        if (result->bits == 1) CSkwCorr_FillOutsidePageBitonal(fill, result.get(), g.DeskewType, carried);
        else CSkwCorr_FillOutsidePage(fill, result.get(), g.DeskewType, carried);
    }
    if (source.bits == 1 && result->bits > 1) {
        ImageOwner bitonal;
        rc = Convert_ToBitonal(*result, bitonal.get(), kBitonalThreshold);
        if (rc < 0) return rc;
        result = std::move(bitonal);
    }
    *out = result.release();
    return ENGINE_OK;
}
