// Palettes for colour images: octree quantisation and the inverse colour map.
//
// The octree files every pixel under the bits of its red, green and blue from
// the most significant down (child index at level L: bit 7 - L of red, green,
// blue, red most significant), leaves at the palette's depth. Nodes come from
// a fixed pool of 3 x (maximum colours). After each pixel, while there are
// more leaves than colours or fewer than 8 free nodes, the most recently made
// inner node of the deepest level still holding inner nodes folds its leaves
// into itself; colours shared by many pixels thus keep their own leaves, rare
// ones merge into their neighbours. Each leaf gives one entry, the mean of
// its pixels.
//
// The inverse map turns a colour into its palette entry with one table read:
// 32 x 64 x 64 cells (5 bits of red, 6 of green and blue, the eye being least
// sensitive to red steps), each holding the entry nearest (least sum of
// absolute differences) to the cell's corner colour.

#include "scanlib/dib/dib_convert.h"
#include "scanlib/dib/dib_read.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct OctNode {
  uint64_t sum[3];
  uint32_t count;
  int child[8];
  int nextReducible;  // next node of the same level's reducible list
  bool leaf;
};

constexpr int kMaxLevels = 8;

}  // namespace

struct DibOctree {
  std::vector<OctNode> pool;
  std::vector<int> freeList;
  int reducible[kMaxLevels];
  int root = -1;
  int leaves = 0;
  int leafDepth = 8;
  int maxColors = 0;

  int Take(bool leaf) {
    int i = freeList.back();
    freeList.pop_back();
    OctNode& n = pool[i];
    memset(&n, 0, sizeof n);
    for (int& c : n.child) c = -1;
    n.nextReducible = -1;
    n.leaf = leaf;
    if (leaf) leaves++;
    return i;
  }

  void PushReducible(int level, int node) {
    pool[node].nextReducible = reducible[level];
    reducible[level] = node;
  }

  // Files one colour; a pixel that needs more nodes than are free is skipped.
  void Add(int r, int g, int b) {
    int node = root;
    int level = 0;
    while (!pool[node].leaf && level < leafDepth) {
      int shift = 7 - level;
      int idx = (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
      if (pool[node].child[idx] < 0) {
        if ((int)freeList.size() < leafDepth - level) return;
        int child = Take(level + 1 == leafDepth);
        pool[node].child[idx] = child;
        if (level + 1 < leafDepth) PushReducible(level + 1, child);
      }
      node = pool[node].child[idx];
      level++;
    }
    OctNode& leaf = pool[node];
    leaf.sum[0] += (uint64_t)r, leaf.sum[1] += (uint64_t)g, leaf.sum[2] += (uint64_t)b;
    leaf.count++;
  }

  // Folds one inner node of the deepest reducible level; false when none is left.
  bool ReduceOne() {
    int level = leafDepth - 1;
    while (level >= 0 && reducible[level] < 0) level--;
    if (level < 0) return false;
    int node = reducible[level];
    OctNode& n = pool[node];
    reducible[level] = n.nextReducible;
    for (int& c : n.child) {
      if (c < 0) continue;
      OctNode& ch = pool[c];
      for (int k = 0; k < 3; k++) n.sum[k] += ch.sum[k];
      n.count += ch.count;
      if (ch.leaf) leaves--;
      freeList.push_back(c);
      c = -1;
    }
    n.leaf = true;
    leaves++;
    return true;
  }

  int Collect(int node, RGBQUAD* out, int n, int max) const {
    const OctNode& nd = pool[node];
    if (nd.leaf) {
      if (nd.count == 0 || n >= max) return n;
      out[n] = RGBQUAD{(BYTE)(nd.sum[2] / nd.count), (BYTE)(nd.sum[1] / nd.count), (BYTE)(nd.sum[0] / nd.count), 0};
      return n + 1;
    }
    for (int c : nd.child)
      if (c >= 0) n = Collect(c, out, n, max);
    return n;
  }
};

void DibOctreeDeleter::operator()(DibOctree* tree) const { delete tree; }

DibOctreePtr DibBuildOctreePalette(const BITMAPINFOHEADER* src, int maxColors, int leafDepth) {
  if (maxColors < 1 || leafDepth < 1 || leafDepth > kMaxLevels) return nullptr;
  DibOctreePtr tree(new (std::nothrow) DibOctree);
  if (!tree) return nullptr;
  int width = DibWidth(src), height = DibHeight(src);
  size_t poolSize = (size_t)maxColors * 3;
  if (poolSize < 16) poolSize = 16;  // room for one full path and the free margin
  std::unique_ptr<BYTE[]> rgb(new (std::nothrow) BYTE[(size_t)width * 3 + 3]);
  if (!rgb) return nullptr;
  try {
    tree->pool.resize(poolSize);
    tree->freeList.reserve(poolSize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (size_t i = poolSize; i-- > 0;) tree->freeList.push_back((int)i);
  for (int& r : tree->reducible) r = -1;
  tree->leafDepth = leafDepth;
  tree->maxColors = maxColors;
  tree->root = tree->Take(false);
  tree->PushReducible(0, tree->root);

  for (int y = 0; y < height; y++) {
    DibReadRowRGB(src, y, rgb.get());
    const BYTE* p = rgb.get();
    for (int x = 0; x < width; x++, p += 3) {
      tree->Add(p[0], p[1], p[2]);
      while (tree->leaves > maxColors || tree->freeList.size() < 8)
        if (!tree->ReduceOne()) break;
    }
  }
  if (tree->leaves > maxColors) return nullptr;
  return tree;
}

int DibOctreeEntries(const DibOctree* tree, RGBQUAD* out, int max) {
  if (!tree || tree->root < 0) return 0;
  return tree->Collect(tree->root, out, 0, max);
}

std::unique_ptr<BYTE[]> DibInverseColorMap(const RGBQUAD* palette, int count) {
  std::unique_ptr<BYTE[]> map(new (std::nothrow) BYTE[kDibInverseMapBytes]);
  if (!map) return nullptr;
  if (count < 1) {
    memset(map.get(), 0, kDibInverseMapBytes);
    return map;
  }
  if (count > 256) count = 256;
  // Distances per axis and entry, so a cell costs one add and compare per entry.
  static thread_local int dr[32][256], dg[64][256], db[64][256];
  for (int i = 0; i < 32; i++) {
    int v = i == 31 ? 255 : 8 * i;
    for (int e = 0; e < count; e++) dr[i][e] = std::abs(palette[e].rgbRed - v);
  }
  for (int j = 0; j < 64; j++) {
    int v = j == 63 ? 255 : 4 * j;
    for (int e = 0; e < count; e++) dg[j][e] = std::abs(palette[e].rgbGreen - v), db[j][e] = std::abs(palette[e].rgbBlue - v);
  }
  int rg[256];
  BYTE* out = map.get();
  for (int i = 0; i < 32; i++) {
    for (int j = 0; j < 64; j++) {
      for (int e = 0; e < count; e++) rg[e] = dr[i][e] + dg[j][e];
      for (int k = 0; k < 64; k++) {
        const int* dk = db[k];
        int best = 0, bestDist = rg[0] + dk[0];
        for (int e = 1; e < count; e++) {
          int d = rg[e] + dk[e];
          if (d < bestDist) bestDist = d, best = e;
        }
        *out++ = (BYTE)best;
      }
    }
  }
  return map;
}
