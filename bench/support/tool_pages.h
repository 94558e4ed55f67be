// The bench page handed to outside tools (ImageMagick, libtiff-tools) so that
// their figures are taken on the same pixels in the same run as ours: the
// page written as a netpbm file in a scratch folder, and a command timed as
// one whole process.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scanlib/dib/dib.h"

// A scratch folder removed with its files when the owner goes.
class BenchScratch {
 public:
  BenchScratch() {
    char pattern[] = "/tmp/bench-tools-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~BenchScratch() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  BenchScratch(const BenchScratch&) = delete;
  BenchScratch& operator=(const BenchScratch&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a 24-bit page as a binary PPM or a 1-bit page as a binary PBM (set
// bits black, as PBM has them); false for any other depth or a failed write.
inline bool BenchWriteNetpbm(HDIB page, const std::string& file) {
  const BITMAPINFOHEADER* bmi = (const BITMAPINFOHEADER*)GlobalLock(page);
  if (!bmi) return false;
  int w = DibWidth(bmi), h = DibHeight(bmi), depth = bmi->biBitCount;
  bool ok = depth == 24 || depth == 1;
  std::FILE* f = ok ? std::fopen(file.c_str(), "wb") : nullptr;
  ok = f != nullptr;
  if (ok) {
    std::fprintf(f, depth == 24 ? "P6\n%d %d\n255\n" : "P4\n%d %d\n", w, h);
    // Entry 0 of a 1-bit page's table is black when its green is 0.
    bool zeroIsBlack = depth == 1 && DibColorTable(bmi)[0].rgbGreen == 0;
    std::vector<BYTE> row(depth == 24 ? (size_t)w * 3 : ((size_t)w + 7) / 8);
    for (int y = 0; y < h && ok; y++) {
      const BYTE* p = DibRowPointer(bmi, y);
      for (size_t i = 0; i < row.size(); i++) {
        if (depth == 24) row[i] = p[i - i % 3 + 2 - i % 3];  // BGR to RGB
        else row[i] = zeroIsBlack ? (BYTE)~p[i] : p[i];
      }
      ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    ok = std::fclose(f) == 0 && ok;
  }
  GlobalUnlock(page);
  return ok;
}

// Runs a shell command with its output thrown away; true when it exits 0.
inline bool BenchRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// True when the program is an executable file.
inline bool BenchHasTool(const char* program) { return access(program, X_OK) == 0; }
