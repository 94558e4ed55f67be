// The library's own barcode engine: patch codes, Code 39 and Interleaved 2 of
// 5 read from scan lines of a gray copy of the page.
//
//   Engine:   CQuorinBarcode
//   Lines:    BarcodeRuns, BuildBarcodeRuns, DecodeBarcodeLine
//
// Rows are sampled every 4 pixels, each line the mean of 4 rows; on a line
// the runs of bars and spaces are cut at a local threshold (the mean of 40
// pixels around each pixel), classified as narrow or wide against the widest
// element of each character, and looked up in the symbology's table; a line
// that starts on paper starts with a space, so the quiet zone before a symbol
// is measured whole. A found symbol is extended up and down while the rows
// keep its mean gray (the darkest rows near the reading line), its top and
// bottom then placed on the rows where the bars begin and end (within a row
// or two of the worked image, also when the bars' edges are soft), and it is
// whitened on later lines so that it is read once. Pages of 400 dpi or more
// are searched reduced to about 200 dpi, very wide ones to at most 2,550
// pixels; the bounds come back in pixels of the page given.
#pragma once

#include "scanlib/barcode/barcode_engine.h"

#include <string>

constexpr int kMaxLinePixels = 5100;
constexpr int kMaxLineElements = 5100;

// The runs of one line.
struct BarcodeRuns {
  int count = 0;
  int start[kMaxLineElements];
  float width[kMaxLineElements];
  unsigned char kind[kMaxLineElements];  // 0 bar, 1 space
  unsigned char extreme[kMaxLineElements];
};

// Cuts a line of n gray pixels (at most 5,100 are used) into runs; false when
// no element was found.
bool BuildBarcodeRuns(const unsigned char* line, int n, BarcodeRuns* runs);

struct LineSymbol {
  int type = 0;
  std::string text;
  int start = 0, end = 0;  // pixel positions on the line
};

// Decodes one line for the requested symbologies at resolution dpi; false
// when the line holds no symbol.
bool DecodeBarcodeLine(const unsigned char* line, int n, int requested, double dpi, BarcodeRuns* runs,
                       LineSymbol* symbol);

class CQuorinBarcode : public CBarcodeEngine {
 public:
  CQuorinBarcode() : CBarcodeEngine("Native", kSymPatchCode | kSymCode39) {}
  int Capabilities() override { return 15; }
  int DibAnalyze(HDIB hdib, int maxCount, int requested, int search) override;
  const char* Text(int index) override { return StoredText(index); }
  int Type(int index) override { return StoredType(index); }

 private:
  // The result of this search (from index `first`) that holds the same
  // symbol as the one just read with bounds b: same type and text, columns
  // overlapping, and starting at most two line steps below its bottom; -1
  // when there is none.
  int SameSymbolAbove(int first, const LineSymbol& symbol, const BarcodeBounds& b) const;
};
