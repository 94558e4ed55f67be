// Pixel-format conversion between bitonal, gray, RGB, palette, CMY and CMYK
// bitmaps of any stored depth, with thresholding, error diffusion and palettes
// built by octree quantisation.
//
//   DibConvert            rows of one locked bitmap into another of the same size
//   DibConvertToNew       the same into a new bitmap of a given type and depth
//   DibPaletteToGray      an 8-bit palette bitmap into an identity-ramp gray one
//   DibBuildOctreePalette, DibOctreeEntries, DibInverseColorMap
#pragma once

#include "scanlib/dib/dib.h"

#include <memory>

// Options flag: error diffusion for gray and palette destinations.
constexpr DWORD kDibConvertDiffuse = 0x10000;
// Options flag: every row through the general three steps, never a direct
// path; the reference the direct paths are held against.
constexpr DWORD kDibConvertRowSteps = 0x20000;

struct DibConvertOptions {
  DWORD flags = 0;
  BYTE threshold = 0;  // bitonal destinations: levels at or above are set; 0 means 128
};

// dst is a new bitmap (its rows are all written); src is never changed. False
// for differing sizes, blocks without pixel data, an unknown depth, a palette
// that cannot be built or a buffer that cannot be allocated. options may be null.
bool DibConvert(BITMAPINFOHEADER* dst, const BITMAPINFOHEADER* src, const DibConvertOptions* options);
// New bitmap of pixel type and depth (normalised as DibCreate does) holding
// src converted; null on failure (nothing is left allocated).
HDIB DibConvertToNew(const BITMAPINFOHEADER* src, int pixelType, int depth, const DibConvertOptions* options);

// Every pixel of an 8-bit bitmap becomes the gray of its entry and the table
// the identity ramp (grown to 256 entries when shorter). False for other
// depths, a stale handle or no memory.
bool DibPaletteToGray(HDIB hdib);

// Octree of the colours of src, leaves leafDepth levels deep (8 for 8-bit,
// 4 for 4-bit palettes), reduced to at most maxColors leaves; null when out of
// memory or when the colours cannot be reduced far enough.
struct DibOctree;
struct DibOctreeDeleter { void operator()(DibOctree* tree) const; };
typedef std::unique_ptr<DibOctree, DibOctreeDeleter> DibOctreePtr;
DibOctreePtr DibBuildOctreePalette(const BITMAPINFOHEADER* src, int maxColors, int leafDepth);
// The leaves in depth-first order (children 0 to 7), each the mean colour of
// its pixels; returns the number written (at most max).
int DibOctreeEntries(const DibOctree* tree, RGBQUAD* out, int max);

// 32 x 64 x 64 cells indexed [red >> 3][green >> 2][blue >> 2], each the
// nearest entry to the cell's corner (255 on each axis's last cell).
constexpr size_t kDibInverseMapBytes = 32 * 64 * 64;
std::unique_ptr<BYTE[]> DibInverseColorMap(const RGBQUAD* palette, int count);
inline size_t DibInverseMapIndex(int red, int green, int blue) {
  return ((size_t)(red >> 3) << 12) | ((size_t)(green >> 2) << 6) | (size_t)(blue >> 2);
}
