// The image object's frame.
#include "plugin/ImageAPI.h"

#include <new>

#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/log.h"

namespace {
std::atomic<int> g_liveImages{0};

const BITMAPINFOHEADER* Header(HDIB h, void*& locked) {
  locked = h ? GlobalLock(h) : nullptr;
  return static_cast<const BITMAPINFOHEADER*>(locked);
}
}  // namespace

ImageAPI::ImageAPI(TessivaneAPI* owner, HDIB hdib) : m_hDib(hdib), m_pOwner(owner) {
  int live = ++g_liveImages;
  LogPrintf("ImageAPI::ImageAPI(hdib=0x%p) %d images\n", static_cast<void*>(hdib), live);
  registerProperty("Width", FB::make_property(this, &ImageAPI::get_Width));
  registerProperty("Height", FB::make_property(this, &ImageAPI::get_Height));
  registerProperty("BitsPerPixel", FB::make_property(this, &ImageAPI::get_BitsPerPixel));
}

ImageAPI::~ImageAPI() {
  Clear();
  int live = --g_liveImages;
  LogPrintf("ImageAPI::~ImageAPI() %d images\n", live);
}

int ImageAPI::LiveCount() { return g_liveImages.load(); }

void ImageAPI::Clear() {
  if (m_hDib) DibFree(m_hDib);
  m_hDib = nullptr;
}

void ImageAPI::SetPending(DWORD since) {
  m_dwPendingSince = since;
  m_bPending = true;
}

void ImageAPI::MarkReceived() {
  if (!m_bPending.exchange(false)) return;
  if (m_pOwner && m_pOwner->GetScan())
    m_pOwner->GetScan()->ImageReceived(std::static_pointer_cast<ImageAPI>(shared_from_this()));
  LogPrintf("time in flight: %dms\n", static_cast<int>(GetTickCount() - m_dwPendingSince));
}

int ImageAPI::get_Width() {
  MarkReceived();
  void* p;
  const BITMAPINFOHEADER* h = Header(m_hDib, p);
  int v = h ? DibWidth(h) : 0;
  if (p) GlobalUnlock(m_hDib);
  return v;
}

int ImageAPI::get_Height() {
  MarkReceived();
  void* p;
  const BITMAPINFOHEADER* h = Header(m_hDib, p);
  int v = h ? DibHeight(h) : 0;
  if (p) GlobalUnlock(m_hDib);
  return v;
}

int ImageAPI::get_BitsPerPixel() {
  MarkReceived();
  void* p;
  const BITMAPINFOHEADER* h = Header(m_hDib, p);
  int v = h ? DibDepth(h) : 0;
  if (p) GlobalUnlock(m_hDib);
  return v;
}

ImageAPIPtr MakeImageFromDib(TessivaneAPI* owner, HDIB hdib) {
  if (!hdib) return nullptr;
  try {
    return std::make_shared<ImageAPI>(owner, hdib);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
