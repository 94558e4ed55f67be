// CSkwDetBands.cpp: filler bands, strips of one colour along the image
// borders that some scanners pad a page with.
//
//   CSkwDet_DetectBands, CSkwDet_RemoveBands, CSkwDet_RestoreBands
//
// A band is measured by testing whole columns (or rows) inwards from a border
// against the colour of the corner pixel; the first column that holds a
// different pixel ends the band, and two more columns are taken with it to
// cover the soft edge between band and page. Only the first byte of a pixel
// is compared (blue, or the gray value). Cutting a band never copies pixels
// out of the image: the row table and each row's bytes are turned in place
// (std::rotate), so the band rows and columns still lie in the block, after
// the visible image, and restoring turns them back.
#include <algorithm>
#include <cstdlib>

#include "engine/geometry/pagedetect/CSkwDetScan.h"

namespace {

// Columns (or rows) next to the far border that are never tested: a band
// must leave at least this much image.
constexpr int32_t kBandKeep = 16;
// Added to the first differing column: the soft edge between band and page.
constexpr int32_t kBandEdge = 2;

bool DeepImage(const EngineImage& image) {
    return (image.bits == 8 || image.bits == 24) && image.rows != nullptr && image.width > 0 &&
           image.height > 0;
}

// Bytes a pixel: colour pixels take three or four (a fourth byte unused).
size_t PixelBytes(const EngineImage& image) { return image.bits == 8 ? 1 : image.channels == 4 ? 4 : 3; }

bool Differs(const EngineImage& image, int32_t x, int32_t y, uint8_t ref, int32_t tolerance) {
    return std::abs(static_cast<int32_t>(image.rows[y][x * PixelBytes(image)]) - ref) > tolerance;
}

// First band width from columns tested in the order given by column(i);
// keeps *width when no tested column differs.
template <typename Column>
void MeasureColumns(const EngineImage& image, uint8_t ref, int32_t tolerance, Column column,
                    int32_t* found, int32_t* width) {
    for (int32_t i = 0; i <= image.width - 1 - kBandKeep; ++i) {
        const int32_t x = column(i);
        for (int32_t y = 0; y < image.height; ++y) {
            if (!Differs(image, x, y, ref, tolerance)) continue;
            if (i == 0) {
                *width = 0;
            } else {
                *found = 1;
                *width = i + kBandEdge;
            }
            return;
        }
    }
}

template <typename Row>
void MeasureRows(const EngineImage& image, uint8_t ref, int32_t tolerance, Row row, int32_t* found,
                 int32_t* width) {
    for (int32_t i = 0; i <= image.height - 1 - kBandKeep; ++i) {
        const int32_t y = row(i);
        for (int32_t x = 0; x < image.width; ++x) {
            if (!Differs(image, x, y, ref, tolerance)) continue;
            if (i == 0) {
                *width = 0;
            } else {
                *found = 1;
                *width = i + kBandEdge;
            }
            return;
        }
    }
}

void TakeColour(const EngineImage& image, int32_t x, int32_t y, ColorBGR* colour) {
    const uint8_t* p = image.rows[y] + static_cast<size_t>(x) * PixelBytes(image);
    colour->blue = p[0];
    if (image.bits == 24) {
        colour->green = p[1];
        colour->red = p[2];
    }
}

// The bands' widths fit inside the image's width and height.
bool BandsFit(const PageBands& bands, int32_t width, int32_t height) {
    const int32_t l = bands.Found_Band_Left, r = bands.Found_Band_Right;
    const int32_t t = bands.Found_Band_Top, b = bands.Found_Band_Bottom;
    if (l < 0 || r < 0 || t < 0 || b < 0) return false;
    return static_cast<int64_t>(l) + r < width && static_cast<int64_t>(t) + b < height;
}

}  // namespace

void CSkwDet_DetectBands(PageBands* bands, int32_t tolerance, EngineImage image) {
    if (bands == nullptr) return;
    bands->Found_Bands = 0;
    if (!DeepImage(image)) {
        bands->Found_Band_Left = bands->Found_Band_Right = 0;
        bands->Found_Band_Top = bands->Found_Band_Bottom = 0;
        return;
    }
    const int32_t w = image.width, h = image.height;
    const uint8_t first = image.rows[0][0];
    if (bands->Found_Band_Left > 0)
        MeasureColumns(image, first, tolerance, [](int32_t i) { return i; }, &bands->Found_Bands,
                       &bands->Found_Band_Left);
    if (bands->Found_Band_Top > 0)
        MeasureRows(image, first, tolerance, [](int32_t i) { return i; }, &bands->Found_Bands,
                    &bands->Found_Band_Top);
    const bool colourTaken = bands->Found_Bands == 1;
    if (colourTaken) TakeColour(image, 0, 0, &bands->Band_Bkg);

    const uint8_t last = image.rows[h - 1][static_cast<size_t>(w - 1) * PixelBytes(image)];
    if (bands->Found_Band_Right > 0)
        MeasureColumns(image, last, tolerance, [w](int32_t i) { return w - 1 - i; },
                       &bands->Found_Bands, &bands->Found_Band_Right);
    if (bands->Found_Band_Bottom > 0)
        MeasureRows(image, last, tolerance, [h](int32_t i) { return h - 1 - i; },
                    &bands->Found_Bands, &bands->Found_Band_Bottom);
    if (!colourTaken && bands->Found_Bands == 1) TakeColour(image, w - 1, h - 1, &bands->Band_Bkg);

    if (bands->Found_Bands == 0) {
        bands->Found_Band_Left = bands->Found_Band_Right = 0;
        bands->Found_Band_Top = bands->Found_Band_Bottom = 0;
    }
}

EngineStatus CSkwDet_RemoveBands(PageBands bands, EngineImage* image) {
    if (image == nullptr) return ENGINE_BAD_ARGUMENT;
    if (!DeepImage(*image) || bands.Found_Bands != 1) return 0;
    if (!BandsFit(bands, image->width, image->height)) return ENGINE_BAD_ARGUMENT;
    const int32_t height = image->height;
    if (bands.Found_Band_Top > 0)
        std::rotate(image->rows, image->rows + bands.Found_Band_Top, image->rows + height);
    if (bands.Found_Band_Left > 0) {
        // The whole stride turns, so the padding bytes stay behind the band
        // pixels and a restore gives back every byte.
        const size_t shift = static_cast<size_t>(bands.Found_Band_Left) * PixelBytes(*image);
        for (int32_t y = 0; y < height; ++y)
            std::rotate(image->rows[y], image->rows[y] + shift, image->rows[y] + image->stride);
    }
    image->width -= bands.Found_Band_Left + bands.Found_Band_Right;
    image->height -= bands.Found_Band_Top + bands.Found_Band_Bottom;
    return 0;
}

EngineStatus CSkwDet_RestoreBands(PageBands bands, EngineImage* image) {
    if (image == nullptr) return ENGINE_BAD_ARGUMENT;
    if (!DeepImage(*image) || bands.Found_Bands != 1) return 0;
    if (bands.Found_Band_Left < 0 || bands.Found_Band_Right < 0 || bands.Found_Band_Top < 0 ||
        bands.Found_Band_Bottom < 0)
        return ENGINE_BAD_ARGUMENT;
    const int64_t width = static_cast<int64_t>(image->width) + bands.Found_Band_Left +
                          bands.Found_Band_Right;
    const int64_t height = static_cast<int64_t>(image->height) + bands.Found_Band_Top +
                           bands.Found_Band_Bottom;
    // A view of a stored image may not count its rows (0); then the caller
    // vouches for the rows the cut hid.
    if (width * static_cast<int64_t>(PixelBytes(*image)) > image->stride ||
        (image->allocatedRows > 0 && height > image->allocatedRows))
        return ENGINE_BAD_ARGUMENT;
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    if (bands.Found_Band_Left > 0) {
        const size_t shift = static_cast<size_t>(bands.Found_Band_Left) * PixelBytes(*image);
        for (int32_t y = 0; y < image->height; ++y)
            std::rotate(image->rows[y], image->rows[y] + image->stride - shift,
                        image->rows[y] + image->stride);
    }
    if (bands.Found_Band_Top > 0)
        std::rotate(image->rows, image->rows + image->height - bands.Found_Band_Top,
                    image->rows + image->height);
    return 0;
}
