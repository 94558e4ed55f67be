// One gray copy of an acquired colour page, made once and shared by the blank
// check, the skew search, the crop search and the barcode reader, instead of
// each turning the colour rows to gray again.
//
//   DibGrayCopy                the page's gray, as the gray row reader reads it
//   DibDeskewedCopyWithGray    DIB_DeskewedCopy with the angle from the gray,
//                              the gray straightened alike
//   DibSkewAngleOfGray         that angle alone, searched ahead
//   DibAutoCropWithGray        DIB_AutoCrop with the rectangle from the gray,
//                              the gray cropped alike
//   DibSetPageGray, DibPageGrayFor, DibTakePageGray, DibClearPageGray
//                              this thread's gray of the page it last handed on
//
// Every measure reads a page through the gray row reader, so a bitmap holding
// exactly those levels (8-bit, identity ramp, the page's resolution) gives
// every measure the page's own result. Moving pixels keeps that true: the
// shears of the deskew and the crop move gray and colour pixels alike, and
// the margins the shears fill (where the colour page takes the smaller byte
// of each channel, not of the gray) are read again from the straightened
// colour page.
#pragma once

#include "scanlib/dib/dib.h"

// An 8-bit identity-ramp gray bitmap of the page's gray levels and
// resolution; null when out of memory or for blocks without pixel rows.
HDIB DibGrayCopy(HDIB page);

// As DIB_DeskewedCopy(page, 0), the angle searched on *gray (the page's gray
// copy, same size; without one, on the page): the copy straightened, and
// *gray replaced by its copy straightened alike, so that it is again the
// copy's gray (null when memory ran short for that). With the gray, null
// when no angle stands out (the page is already as straight as the copy
// would be, and nothing is copied) or the page cannot be copied.
// searched: the angle DibSkewAngleOfGray found on that gray, or null to
// search it here.
HDIB DibDeskewedCopyWithGray(HDIB page, HDIB* gray, const double* searched = nullptr);
// The angle DibDeskewedCopyWithGray straightens page by, searched on gray
// (the page's gray copy, same size); false, nothing searched, without such
// a gray (the deskew then searches the page itself).
bool DibSkewAngleOfGray(HDIB page, HDIB gray, double* angle);

// As DIB_AutoCrop(page, options), the rectangle searched on *gray (the page's
// gray copy) unless the options ask for the cheque search: page itself when
// it was cropped in its own block (DibCropInPlace), else a cropped copy, or
// null when nothing is cropped. *gray then holds the cropped page's gray
// (cropped in place, or replaced by a copy; null when that could not be
// made).
HDIB DibAutoCropWithGray(HDIB page, HDIB* gray, int options);

// Hands this thread's page gray over: gray (owned from now on) belongs to
// page. The previous one is freed.
void DibSetPageGray(HDIB page, HDIB gray);
// The gray copy of page set on this thread, borrowed; null for any other page.
HDIB DibPageGrayFor(HDIB page);
// Takes this thread's page gray when it belongs to page (the caller owns it
// from now on, to hand it to another thread with DibSetPageGray); else null.
HDIB DibTakePageGray(HDIB page);
// Frees this thread's page gray.
void DibClearPageGray();
// Frees this thread's page gray when it belongs to page (page is being freed).
void DibForgetPageGray(HDIB page);
