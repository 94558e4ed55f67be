// Owners for bitmaps, so that no caller frees or unlocks one by hand.
//
//   DibOwner: holds an HDIB and frees it (DibFree) when it goes; move-only,
//             release() hands the bitmap on across a C interface.
//   BasicDibOwner<Free>: the same owner freeing through another function;
//             DibApiOwner (dib_api.h) frees through DIB_Free, whose log line
//             the library's callers above the bitmap code have always written.
//   DibView:  keeps a bitmap locked while it lives and gives its header and
//             bits as typed pointers; Unlock() ends the lock early.
#pragma once

#include "scanlib/dib/dib.h"

template <void (*Free)(HDIB)>
class BasicDibOwner {
 public:
  BasicDibOwner() = default;
  explicit BasicDibOwner(HDIB hdib) : hdib_(hdib) {}
  ~BasicDibOwner() { reset(); }
  BasicDibOwner(BasicDibOwner&& other) noexcept : hdib_(other.release()) {}
  BasicDibOwner& operator=(BasicDibOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  BasicDibOwner(const BasicDibOwner&) = delete;
  BasicDibOwner& operator=(const BasicDibOwner&) = delete;

  HDIB get() const { return hdib_; }
  explicit operator bool() const { return hdib_ != nullptr; }
  // Gives the bitmap up without freeing it.
  HDIB release() {
    HDIB hdib = hdib_;
    hdib_ = nullptr;
    return hdib;
  }
  // Frees the bitmap in a caller's in/out slot (if any) and puts `with` there.
  static void Replace(HDIB* slot, HDIB with) {
    BasicDibOwner replaced(*slot);
    *slot = with;
  }
  // The held handle's own slot, for a C-style in/out parameter whose function
  // may replace the bitmap there (freeing the one it replaces itself).
  HDIB* inout() { return &hdib_; }
  // Frees the bitmap held (if any; an empty owner frees and logs nothing)
  // and holds another.
  void reset(HDIB hdib = nullptr) {
    HDIB old = hdib_;
    hdib_ = hdib;
    if (old) Free(old);
  }

 private:
  HDIB hdib_ = nullptr;
};

using DibOwner = BasicDibOwner<DibFree>;

class DibView {
 public:
  // Locks the bitmap; the view is empty (false) for a null or stale handle.
  explicit DibView(HDIB hdib)
      : hdib_(hdib), bmi_(hdib ? static_cast<BITMAPINFOHEADER*>(GlobalLock(hdib)) : nullptr) {}
  ~DibView() { Unlock(); }
  DibView(const DibView&) = delete;
  DibView& operator=(const DibView&) = delete;

  BITMAPINFOHEADER* get() const { return bmi_; }
  BITMAPINFOHEADER* operator->() const { return bmi_; }
  explicit operator bool() const { return bmi_ != nullptr; }
  // The rows (after header and colour table), or null for an empty view.
  BYTE* bits() const { return bmi_ ? reinterpret_cast<BYTE*>(bmi_) + DibBitsOffset(bmi_) : nullptr; }
  void Unlock() {
    if (bmi_) GlobalUnlock(hdib_);
    bmi_ = nullptr;
  }

 private:
  HDIB hdib_;
  BITMAPINFOHEADER* bmi_;
};
