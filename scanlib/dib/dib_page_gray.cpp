// The shared gray copy of an acquired page (see dib_page_gray.h).
//
// After the shears, a gray copy sheared alike holds the straightened page's
// gray everywhere but in the margins the shears left behind: a band of
// vMargin rows at the top and bottom and of hMargin columns at either side.
// Those are read again from the straightened colour page, whole rows for the
// top and bottom bands and two spans per row for the side bands.

#include "scanlib/dib/dib_page_gray.h"

#include "scanlib/dib/dib_analysis.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_crop.h"
#include "scanlib/dib/dib_geometry.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The shift of index under the shear of sine s about centre, as BmiSkew
// rounds it.
int Shift(double s, int index, int centre) { return (int)std::floor(s * (index - centre) + 0.5); }

// Reads gray's margin bands again from page (same size), which BmiSkew
// straightened by angle.
bool RefreshSkewMargins(BITMAPINFOHEADER* gray, const BITMAPINFOHEADER* page, double angle) {
  int w = DibWidth(page), h = DibHeight(page);
  double s = std::sin(angle);
  int hm = std::clamp(std::max(std::abs(Shift(s, 0, h / 2)), std::abs(Shift(s, h - 1, h / 2))), 0, w);
  int vm = std::clamp(std::max(std::abs(Shift(s, 0, w / 2)), std::abs(Shift(s, w - 1, w / 2))), 0, h);
  DibRowReader reader;
  if (!DibRowReaderFor(page, kChanGray, &reader)) return false;
  bool spans = page->biBitCount == 24 && !DibIsCmyMarked(page);
  std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[(size_t)w + 1]);
  if (!row) return false;
  for (int y = 0; y < h; y++) {
    BYTE* out = DibRowPointer(gray, y);
    if (y < vm || y >= h - vm) {
      DibReadRow(reader, y, out);
    } else if (hm > 0 && spans) {
      const BYTE* p = DibRowPointer(page, y);
      DibGrayOfRow24(p, hm, out);
      DibGrayOfRow24(p + 3 * (size_t)(w - hm), hm, out + (w - hm));
    } else if (hm > 0) {
      DibReadRow(reader, y, row.get());
      memcpy(out, row.get(), (size_t)hm);
      memcpy(out + (w - hm), row.get() + (w - hm), (size_t)hm);
    }
  }
  return true;
}

// This thread's page gray and the page it belongs to.
struct PageGray {
  HDIB page = nullptr;
  DibOwner gray;
  void Clear() {
    gray.reset();
    page = nullptr;
  }
};

thread_local PageGray t_pageGray;

}  // namespace

HDIB DibGrayCopy(HDIB page) {
  DibView v(page);
  if (!v || !DibHasPixelData(v.get())) return nullptr;
  const BITMAPINFOHEADER* src = v.get();
  DibRowReader reader;
  if (!DibRowReaderFor(src, kChanGray, &reader)) return nullptr;
  DibOwner gray(DibCreateUncleared(8, DibWidth(src), DibHeight(src), TWPT_GRAY));
  DibView g(gray.get());
  if (!g) return nullptr;
  for (int y = 0, h = DibHeight(src); y < h; y++) DibReadRow(reader, y, DibRowPointer(g.get(), y));
  g->biXPelsPerMeter = src->biXPelsPerMeter;
  g->biYPelsPerMeter = src->biYPelsPerMeter;
  g.Unlock();
  return gray.release();
}

bool DibSkewAngleOfGray(HDIB page, HDIB gray, double* angle) {
  DibView v(page), g(gray);
  if (!v || !g || DibWidth(g.get()) != DibWidth(v.get()) || DibHeight(g.get()) != DibHeight(v.get())) return false;
  if (!DibHasPixelData(v.get())) return false;
  *angle = DibTimedSkewAngle(g.get());
  return true;
}

HDIB DibDeskewedCopyWithGray(HDIB page, HDIB* gray, const double* searched) {
  bool matches = false;
  {
    DibView v(page), g(*gray);
    matches = v && g && DibWidth(g.get()) == DibWidth(v.get()) && DibHeight(g.get()) == DibHeight(v.get());
  }
  if (!matches) return DIB_DeskewedCopy(page, 0);
  LogDibEntry("DeskewedCopy(0x%p, %d)\n", page, 0);
  {
    DibView v(page);
    if (!DibHasPixelData(v.get())) return nullptr;
  }
  double angle;
  if (searched) {
    angle = *searched;
  } else {
    DibView g(*gray);
    angle = DibTimedSkewAngle(g.get());
  }
  if (angle <= -9) return nullptr;  // no angle stands out: the page stays as it is
  HDIB copy = DibStraightenedCopy(page, angle);
  if (!copy) return nullptr;
  DibOwner::Replace(gray, DibSkewedCopy(*gray, angle));
  if (*gray) {
    DibView c(copy), g(*gray);
    if (!RefreshSkewMargins(g.get(), c.get(), angle)) {
      // Out of memory for a row: the gray no longer matches and is dropped.
      g.Unlock();
      DibOwner::Replace(gray, nullptr);
    }
  }
  return copy;
}

HDIB DibAutoCropWithGray(HDIB page, HDIB* gray, int options) {
  LogDibEntry("AutoCrop(0x%p, 0x%x)\n", page, options);
  {
    DibView v(page);
    if (!v || !DibHasPixelData(v.get())) return nullptr;
  }
  bool cheque = (options & (kCropCheck | kCropCheckBack)) != 0;
  HDIB measured = !cheque && *gray ? *gray : page;
  int x = 0, y = 0, w = 0, h = 0;
  if (GetCropRect(measured, options, &x, &y, &w, &h) != 1) return nullptr;
  HDIB cropped = DibCropInPlace(page, x, y, w, h) ? page : DIB_RegionCopy(page, x, y, w, h, 0);
  if (cropped && *gray && !DibCropInPlace(*gray, x, y, w, h)) {
    DibOwner::Replace(gray, DIB_RegionCopy(*gray, x, y, w, h, 0));
  }
  return cropped;
}

void DibSetPageGray(HDIB page, HDIB gray) {
  t_pageGray.Clear();
  t_pageGray.page = gray ? page : nullptr;
  t_pageGray.gray.reset(gray);
}

HDIB DibPageGrayFor(HDIB page) { return page && page == t_pageGray.page ? t_pageGray.gray.get() : nullptr; }

HDIB DibTakePageGray(HDIB page) {
  if (!page || page != t_pageGray.page) return nullptr;
  t_pageGray.page = nullptr;
  return t_pageGray.gray.release();
}

void DibClearPageGray() { t_pageGray.Clear(); }

void DibForgetPageGray(HDIB page) {
  if (page && page == t_pageGray.page) t_pageGray.Clear();
}
