// ImageAPI: one page as the web page sees it, owning its bitmap. This is the
// image object's frame: its bitmap, its pending flag for the event
// hand-shake, and its size getters.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "FB/JSAPIAuto.h"
#include "scanlib/dib/dib.h"

class TessivaneAPI;

class ImageAPI : public FB::JSAPIAuto {
 public:
  ImageAPI(TessivaneAPI* owner, HDIB hdib);
  ~ImageAPI() override;

  HDIB Dib() const { return m_hDib; }
  // Frees the bitmap and resets the page data.
  void Clear();
  // The first touch of an image whose event is pending.
  void MarkReceived();
  void SetPending(DWORD since);

  int get_Width();
  int get_Height();
  int get_BitsPerPixel();

  static int LiveCount();

 private:
  HDIB m_hDib = nullptr;
  TessivaneAPI* m_pOwner;
  std::atomic<bool> m_bPending{false};
  DWORD m_dwPendingSince = 0;
};

using ImageAPIPtr = std::shared_ptr<ImageAPI>;

// A DIB-backed image that owns the handle from then on; empty when it cannot
// be made (the handle is then still the caller's).
ImageAPIPtr MakeImageFromDib(TessivaneAPI* owner, HDIB hdib);
