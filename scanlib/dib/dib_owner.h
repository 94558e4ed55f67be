// Owners for bitmaps, so that no caller frees or unlocks one by hand.
//
//   DibOwner: holds an HDIB and frees it (DibFree) when it goes; move-only,
//             release() hands the bitmap on across a C interface.
//   DibView:  keeps a bitmap locked while it lives and gives its header and
//             bits as typed pointers; Unlock() ends the lock early.
#pragma once

#include "scanlib/dib/dib.h"

class DibOwner {
 public:
  DibOwner() = default;
  explicit DibOwner(HDIB hdib) : hdib_(hdib) {}
  ~DibOwner() { reset(); }
  DibOwner(DibOwner&& other) noexcept : hdib_(other.release()) {}
  DibOwner& operator=(DibOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  DibOwner(const DibOwner&) = delete;
  DibOwner& operator=(const DibOwner&) = delete;

  HDIB get() const { return hdib_; }
  explicit operator bool() const { return hdib_ != nullptr; }
  // Gives the bitmap up without freeing it.
  HDIB release() {
    HDIB hdib = hdib_;
    hdib_ = nullptr;
    return hdib;
  }
  // Frees the bitmap held (if any) and holds another.
  void reset(HDIB hdib = nullptr) {
    if (hdib_) DibFree(hdib_);
    hdib_ = hdib;
  }

 private:
  HDIB hdib_ = nullptr;
};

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
