// A bitmap a test owns, locked while it lives: the library's owner and view
// together, with the handle and the header at hand for the checks.
#pragma once

#include "scanlib/dib/dib_owner.h"

namespace testsupport {

struct LockedDib {
  explicit LockedDib(HDIB hdib) : owner(hdib), view(hdib), h(hdib), bmi(view.get()) {}
  explicit operator bool() const { return bmi != nullptr; }
  DibOwner owner;  // declared first: the view unlocks before the owner frees
  DibView view;
  HDIB h;
  BITMAPINFOHEADER* bmi;
};

}  // namespace testsupport
