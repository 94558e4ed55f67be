// The image object: makers, script members, the scan road's setters, the
// encodings and the thumbnail.
//
// AsBase64String writes the page into a 64,000-byte buffer first; a larger
// encoding the writer kept whole (PDF, JPEG) is taken from there, else the
// page is written once more into a buffer of exactly the reported size. A
// file-backed image hands out its file's own bytes.
// SaveEncryptedLocalFile keeps the id of the file it wrote and hands it out
// again while the same format is asked and the file still exists.
#include "plugin/ImageAPI.h"

#include <sys/stat.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "plugin/Base64.h"
#include "plugin/CodePages.h"
#include "plugin/ImageOptions.h"
#include "plugin/LocalFileAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/log.h"

namespace {

// Gives page script access to a scanned page or a stored file: its properties, Base64 encodings,
// encrypted local copies and thumbnails. MakeImageFromDib or MakeImageFromFile creates an image,
// the scan road's setters fill it, and SetPending marks it until a script getter calls
// MarkReceived, which tells the scan object it has arrived. The root object is held weakly, so
// script members check it through RequireOwner and fail once it is gone. Encodings and thumbnails
// run under m_dibMutex, and the encoding methods enter ImageOptionsScope before taking it.
std::atomic<int> g_liveImages{0};

// The first buffer of an encoding: most pages fit, so one pass suffices.
constexpr size_t kFirstEncodeBuffer = 64000;
// A writer whose reported size keeps growing is stopped after this many.
constexpr int kMaxEncodePasses = 4;

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
int Elapsed(DWORD start) { return static_cast<int>(GetTickCount() - start); }

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link does not count as the file, even if its target
  // exists.
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- InnerImage ---------------------------------------------------------------------

void InnerImage::Clear() {
  // Takes no lock itself; ImageAPI::Clear holds m_dibMutex around this call. The sheet and side
  // return to -1, and a patch code of 0 reads as an empty string in get_PatchCode.
  m_thumb.reset();
  m_dib.reset();
  m_dibIsThumb = false;
  m_bDiscard = false;
  m_barcodes.clear();
  m_nSheetNo = -1;
  m_nPageSide = -1;
  m_cPatchCode = 0;
  m_sImprintedText.clear();
}

// ---- construction -----------------------------------------------------------------

ImageAPI::ImageAPI(TessivaneAPI* owner, HDIB hdib) : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>") {
  // A weak reference, so an image kept by the page does not keep the root alive. With a null owner
  // it stays empty, and the script members then fail as if the root were gone.
  if (owner) m_owner = owner->weak_from_this();
  int live = ++g_liveImages;
  LogPrintf("ImageAPI::ImageAPI(hdib=0x%p) %d images\n", static_cast<void*>(hdib), live);
  RegisterMembers();
  // Taken last: an image that could not be made leaves the page the caller's.
  m_dib.reset(hdib);
}

ImageAPI::ImageAPI(TessivaneAPI* owner, const std::wstring& path, HDIB thumbnail)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>") {
  if (owner) m_owner = owner->weak_from_this();
  // Set before RegisterMembers, which picks the member list by IsFileBacked().
  m_wsFilename = path;
  int live = ++g_liveImages;
  LogPrintf("ImageAPI::ImageAPI('%ls') %d images\n", path.c_str(), live);
  RegisterMembers();
  // Taken last, as the page above.
  m_thumb.reset(thumbnail);
  m_dibIsThumb = thumbnail != nullptr;
}

ImageAPI::~ImageAPI() {
  Clear();
  int live = --g_liveImages;
  LogPrintf("ImageAPI::~ImageAPI() %d images\n", live);
}

int ImageAPI::LiveCount() { return g_liveImages.load(); }

void ImageAPI::RegisterMembers() {
  // Every script member first checks that the root still exists.
  auto method = [this](const char* name, FB::MethodFunctor fn) {
    // The wrapper keeps its own copy of fn and runs the check first, so a call on an orphaned
    // image throws before it touches any image data.
    registerMethod(name, [this, fn](const FB::VariantList& args) {
      RequireOwner();
      return fn(args);
    });
  };
  auto property = [this](const char* name, FB::PropertyFunctors p) {
    // The original functors are copied out before p is overwritten; otherwise the wrapper would
    // end up calling itself.
    FB::GetterFunctor get = p.get;
    FB::SetterFunctor set = p.set;
    p.get = [this, get] {
      RequireOwner();
      return get();
    };
    // A property without a setter stays without one. Wrapping the empty functor would give it a
    // setter that fails when called.
    if (set)
      p.set = [this, set](const FB::variant& v) {
        RequireOwner();
        set(v);
      };
    registerProperty(name, p);
  };
  // Functors used under two spellings are made once, so both names reach the same method.
  auto asBase64 = FB::make_method(this, &ImageAPI::AsBase64String);
  auto saveLocal = FB::make_method(this, &ImageAPI::SaveEncryptedLocalFile);
  auto thumbnail = FB::make_method(this, &ImageAPI::Thumbnail);
  auto patchCode = FB::make_property(this, &ImageAPI::get_PatchCode, &ImageAPI::set_PatchCode);
  auto barcodes = FB::make_property(this, &ImageAPI::get_Barcodes, &ImageAPI::set_Barcodes);
  method("AsBase64String", asBase64);
  method("SaveEncryptedLocalFile", saveLocal);
  property("Filename", FB::make_property(this, &ImageAPI::get_Filename));
  property("PatchCode", patchCode);
  property("Barcodes", barcodes);
  property("ImprintedText", FB::make_property(this, &ImageAPI::get_ImprintedText));
  method("Thumbnail", thumbnail);
  method("asBase64String", asBase64);
  method("saveEncryptedLocal", saveLocal);
  method("thumbnail", thumbnail);
  property("localFile", FB::make_property(this, &ImageAPI::get_localFile));
  property("discard", FB::make_property(this, &ImageAPI::get_discard, &ImageAPI::set_discard));
  // A file-backed image stops here: it gets no width, height, depth, resolution, side or sheet
  // members, because those describe a scanned page.
  if (IsFileBacked()) {
    property("filename", FB::make_property(this, &ImageAPI::get_Filename));
    return;
  }
  auto width = FB::make_property(this, &ImageAPI::get_Width);
  auto height = FB::make_property(this, &ImageAPI::get_Height);
  auto depth = FB::make_property(this, &ImageAPI::get_BitsPerPixel);
  auto pixelType = FB::make_property(this, &ImageAPI::get_PixelType);
  property("Width", width);
  property("Height", height);
  property("BitsPerPixel", depth);
  property("PixelType", pixelType);
  property("XResolution", FB::make_property(this, &ImageAPI::get_XResolution));
  property("YResolution", FB::make_property(this, &ImageAPI::get_YResolution));
  property("PageSide", FB::make_property(this, &ImageAPI::get_PageSide));
  property("SheetNo", FB::make_property(this, &ImageAPI::get_SheetNo));
  property("patchCode", patchCode);
  property("width", width);
  property("height", height);
  property("bitsPerPixel", depth);
  property("pixelType", pixelType);
  property("dpi", FB::make_property(this, &ImageAPI::get_dpi));
  property("barcodes", barcodes);
}

// Returns null for a null handle or when memory runs out. In the second case the handle still
// belongs to the caller, which must free it; on success the image owns it.
ImageAPIPtr MakeImageFromDib(TessivaneAPI* owner, HDIB hdib) {
  if (!hdib) return nullptr;
  try {
    return std::make_shared<ImageAPI>(owner, hdib);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// An empty path gives null. The thumbnail may be null, and after a null result it remains the
// caller's.
ImageAPIPtr MakeImageFromFile(TessivaneAPI* owner, const std::wstring& path, HDIB thumbnail) {
  if (path.empty()) return nullptr;
  try {
    return std::make_shared<ImageAPI>(owner, path, thumbnail);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- owner and errors --------------------------------------------------------------

std::shared_ptr<TessivaneAPI> ImageAPI::Owner() const {
  // lock() either takes a share that keeps the root alive while the caller holds it or gives null,
  // so the result must be tested before use.
  return std::static_pointer_cast<TessivaneAPI>(m_owner.lock());
}

std::shared_ptr<TessivaneAPI> ImageAPI::RequireOwner() {
  std::shared_ptr<TessivaneAPI> owner = Owner();
  if (owner) return owner;
  LogPrintf("**image 0x%p: its plug-in is gone\n", static_cast<void*>(this));
  // Invalidates the object before throwing, so the script-facing side is shut down as well as this
  // one call refused.
  invalidate();
  throw FB::script_error("The object is no longer valid");
}

void ImageAPI::Error(int code, const char* text) {
  if (auto owner = Owner())
    owner->ScanError(code, text);
  else
    LogPrintf("**image error %d '%s' (no plug-in to report it)\n", code, text);
}

void ImageAPI::ErrorFromLibrary() {
  // Ensures there is a code to report when a writer produced nothing but recorded no error.
  if (TWAIN_LastErrorCode() == 0) TWAIN_RecordError(kErrFailure, "nothing was encoded");
  if (auto owner = Owner()) {
    owner->ScanErrorFromLibrary();
  } else {
    LogPrintf("**image error %d '%s' (no plug-in to report it)\n", TWAIN_LastErrorCode(), TWAIN_LastErrorText());
    // With no root to report to, the recorded error is cleared here so that it does not linger
    // into a later operation.
    TWAIN_ClearError();
  }
}

// Runs f on the page handle while m_dibMutex is held and returns its result. The mutex is
// recursive, so a thread that already holds it may call this. A handle returned from f is no
// longer protected once the call ends.
template <class F>
auto ImageAPI::WithDib(F f) {
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  return f(DibHandle());
}

// ---- hand-shake and lifetime --------------------------------------------------------

void ImageAPI::Clear() {
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  // The saved id and its format are reset together, since SaveEncryptedLocalFile uses them as a
  // pair to decide whether a copy can be reused.
  m_wsFilename.clear();
  m_sLocalFileId.clear();
  m_nLocalFileFormat = -1;
  InnerImage::Clear();
}

void ImageAPI::SetPending(DWORD since) {
  // The time is stored before the flag is raised, because MarkReceived reads it once it has seen
  // the flag.
  m_dwPendingSince = since;
  m_bPending = true;
}

void ImageAPI::MarkReceived() {
  // The exchange lets just one caller through for each SetPending, so several property reads
  // report a single arrival. An image that is not pending returns at once.
  if (!m_bPending.exchange(false)) return;
  std::shared_ptr<TessivaneAPI> owner = Owner();
  // A missing root or scan object skips the report, but the pending flag stays cleared.
  if (owner && owner->GetScan())
    owner->GetScan()->ImageReceived(std::static_pointer_cast<ImageAPI>(shared_from_this()));
  LogPrintf("time in flight: %dms\n", Elapsed(m_dwPendingSince));
}

// ---- page data -----------------------------------------------------------------------

std::string ImageAPI::get_Filename() {
  MarkReceived();
  // The page learns the file's name, never where it lies on the user's disk.
  size_t slash = m_wsFilename.find_last_of(L"/\\");
  // "/home/u/p1.pdf" is handed out as "p1.pdf"; a name without a separator is returned whole.
  return WideToUtf8(slash == std::wstring::npos ? m_wsFilename : m_wsFilename.substr(slash + 1));
}

std::string ImageAPI::get_PatchCode() {
  MarkReceived();
  return m_cPatchCode ? std::string(1, m_cPatchCode) : std::string();
}

// Only the first byte is kept, so "AB" is stored as 'A'; an empty text removes the code.
void ImageAPI::set_PatchCode(const std::string& text) { m_cPatchCode = text.empty() ? 0 : text[0]; }

FB::VariantList ImageAPI::get_Barcodes() {
  MarkReceived();
  return m_barcodes;
}

void ImageAPI::set_Barcodes(const FB::VariantList& list) { m_barcodes = list; }

std::string ImageAPI::get_ImprintedText() {
  MarkReceived();
  return m_sImprintedText;
}

// Unlike get_Filename, reading the id does not count as receipt of the image.
std::string ImageAPI::get_localFile() { return LocalFileId(); }

std::string ImageAPI::LocalFileId() {
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  return m_sLocalFileId;
}

int ImageAPI::LocalFileFormat() {
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  // The format has meaning only together with an id, so -1 is returned while none is stored.
  return m_sLocalFileId.empty() ? -1 : m_nLocalFileFormat;
}

bool ImageAPI::get_discard() {
  MarkReceived();
  return m_bDiscard;
}

// Only records the page's wish; the image data is not released here.
void ImageAPI::set_discard(bool discard) {
  LogPrintf("discard=%s\n", discard ? "true" : "false");
  m_bDiscard = discard;
}

int ImageAPI::get_Width() {
  // Called before the lock is taken, so this getter does not hold m_dibMutex while the scan object
  // handles ImageReceived. The other measurements keep the same order.
  MarkReceived();
  return WithDib([](HDIB h) { return DIB_Width(h); });
}

int ImageAPI::get_Height() {
  MarkReceived();
  return WithDib([](HDIB h) { return DIB_Height(h); });
}

int ImageAPI::get_BitsPerPixel() {
  MarkReceived();
  return WithDib([](HDIB h) { return DIB_Depth(h); });
}

int ImageAPI::get_PixelType() {
  MarkReceived();
  return WithDib([](HDIB h) { return DIB_PixelType(h); });
}

double ImageAPI::get_XResolution() {
  MarkReceived();
  return WithDib([](HDIB h) { return DIB_XResolution(h); });
}

double ImageAPI::get_YResolution() {
  MarkReceived();
  return WithDib([](HDIB h) { return DIB_YResolution(h); });
}

int ImageAPI::get_PageSide() {
  MarkReceived();
  return m_nPageSide;
}

int ImageAPI::get_SheetNo() {
  MarkReceived();
  return m_nSheetNo;
}

FB::VariantList ImageAPI::get_dpi() {
  MarkReceived();
  // Horizontal first, then vertical, both read under one lock so that they describe the same page.
  return WithDib([](HDIB h) { return FB::VariantList{DIB_XResolution(h), DIB_YResolution(h)}; });
}

// ---- the scan road -------------------------------------------------------------------

void ImageAPI::SetPatchCode(char code) { m_cPatchCode = code; }

void ImageAPI::SetBarcodes(FB::VariantList records) { m_barcodes = std::move(records); }

void ImageAPI::SetPageSide(int side) {
  m_nPageSide = side;
  // The attribute carries the side number itself, not a true or false value.
  registerAttribute("front", FB::variant(m_nPageSide), true);
}

void ImageAPI::SetSheetNumber(int sheet) {
  m_nSheetNo = sheet;
  registerAttribute("sheetNo", FB::variant(m_nSheetNo), true);
}

void ImageAPI::SetNewSheet(bool newSheet) { registerAttribute("newSheet", FB::variant(newSheet), false); }

void ImageAPI::SetImprintedText(const std::string& text) {
  m_sImprintedText = text;
  // An empty text still replaces the stored one but registers no attribute.
  if (!text.empty()) registerAttribute("imprintedText", FB::variant(text), false);
}

void ImageAPI::precomputeThumbnail(int width, int height) {
  DWORD start = GetTickCount();
  LogPrintf("ImageAPI::precomputeThumbnail(%d, %d)\n", width, height);
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  // An existing thumbnail is kept, so repeated calls do not scale again. A missing page or a size
  // below 1 leaves m_thumb as it was.
  if (DibHandle() && !m_thumb && width >= 1 && height >= 1)
    m_thumb.reset(DIB_ScaledCopyToFit(DibHandle(), width, height));
  LogPrintf("  => 0x%p [%dms]\n", static_cast<void*>(m_thumb.get()), Elapsed(start));
}

void ImageAPI::SetThumbnail(HDIB thumbnail) {
  // Any other handle becomes this object's responsibility, whether or not it is used.
  if (!thumbnail) return;
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  DibApiOwner given(thumbnail);
  if (!m_thumb) m_thumb = std::move(given);  // one that exists stays; the given one is freed
}

// ---- encodings ------------------------------------------------------------------------

std::string ImageAPI::AsBase64String(const std::string& format, const std::optional<FB::VariantMap>& options) {
  // Fetched for the log line only; the encoding below asks for the handle again under its own
  // lock.
  HDIB logged = WithDib([](HDIB h) { return h; });
  LogPrintf("ImageAPI::AsBase64String('%s', options) hdib=0x%p\n", format.c_str(), static_cast<void*>(logged));
  LogScope logScope;
  DWORD start = GetTickCount();
  std::string result;
  {
    // The options lock before the image's own, as everywhere.
    ImageOptionsScope scope(options);
    std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
    int f = TWAIN_FormatFromExtension(format.c_str(), -1);
    if (IsFileBacked()) {
      // A stored file is never re-encoded: PDF or an unrecognised format returns its bytes as they
      // are, and any other recognised format is an error.
      if (f < 0 || f == kFormatPdf) {
        unsigned char* bytes = nullptr;
        uint64_t n = ReadFileBytes(Owner().get(), m_wsFilename, &bytes);
        if (n > 0 && !Base64Encode(bytes, static_cast<size_t>(n), result))
          Error(kErrMemory, "AsBase64String: out of memory");
        // The file's contents are wiped before the buffer goes back to the heap; n must still be
        // the full count here.
        if (bytes) SecureWipe(bytes, static_cast<size_t>(n));
        std::free(bytes);
      } else {
        Error(kErrFailure, "AsBase64String: invalid format.");
      }
    } else if (f < 0) {
      Error(kErrFailure, "AsBase64String: unrecognized format.");
    } else {
      // If the writer reports 150,000 bytes for the 64,000-byte buffer, the encoding is taken from
      // whole when that holds exactly 150,000 bytes; otherwise size becomes 150,000 and the page
      // is written again.
      size_t size = kFirstEncodeBuffer;
      std::vector<BYTE> whole;
      for (int pass = 0; pass < kMaxEncodePasses; ++pass) {
        void* buffer = std::malloc(size);
        if (!buffer) {
          Error(kErrMemory, "AsBase64String: out of memory.");
          break;
        }
        ClearThreadError();
        int n = DIB_WriteToBufferKeepingWhole(DibHandle(), f, buffer, size, &whole);
        bool done = true;
        // The order of these tests matters: failures go first so that the casts to unsigned types
        // are valid, and the upper limit comes before any growth so that an oversized result is
        // never allocated for.
        if (n <= 0) {
          ErrorFromLibrary();
        } else if (static_cast<uint64_t>(n) > kMaxLocalFileBytes) {
          LogPrintf("**AsBase64String: %d bytes is more than a page can take\n", n);
          Error(kErrMemory, "AsBase64String: out of memory.");
        } else if (static_cast<size_t>(n) > size && whole.size() == static_cast<size_t>(n)) {
          // The writer kept the larger encoding whole: no second encoding.
          if (!Base64Encode(whole.data(), whole.size(), result)) Error(kErrMemory, "AsBase64String: out of memory");
        } else if (static_cast<size_t>(n) > size) {
          size = static_cast<size_t>(n);
          done = false;
        } else if (!Base64Encode(buffer, static_cast<size_t>(n), result)) {
          Error(kErrMemory, "AsBase64String: out of memory");
        }
        std::free(buffer);
        if (done) break;
        // Reached only when the last allowed pass still asked for more room; the result then stays
        // empty.
        if (pass + 1 == kMaxEncodePasses) Error(kErrFailure, "AsBase64String: the writer's size did not settle.");
      }
    }
    logScope.Leave();
    LogPrintf("ImageAPI::AsBase64String => '%.10s...' len=%d [%dms]\n", result.c_str(),
              static_cast<int>(result.size()), Elapsed(start));
  }
  return result;
}

std::string ImageAPI::SaveEncryptedLocalFile(const std::string& format,
                                             const std::optional<FB::VariantMap>& options) {
  HDIB logged = WithDib([](HDIB h) { return h; });
  LogPrintf("ImageAPI::SaveEncryptedLocalFile('%s', options) hdib=0x%p\n", format.c_str(),
            static_cast<void*>(logged));
  LogScope logScope;
  ImageOptionsScope scope(options);
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  DWORD start = GetTickCount();
  std::string result;
  // The shared pointer is held to the end of the call, so the root cannot disappear while local is
  // in use.
  std::shared_ptr<TessivaneAPI> owner = Owner();
  LocalFileAPI* local = owner ? owner->GetLocalFile().get() : nullptr;
  int f = TWAIN_FormatFromExtension(format.c_str(), -1);
  // This also turns an unrecognised format (-1) into PDF, so the format error below can arise only
  // for scanned pages.
  if (IsFileBacked() && f != kFormatPdf) {
    LogPrintf("PDF - overriding format to PDF\n");
    f = kFormatPdf;
  }
  // Stays empty unless an id is stored for this same format. FileExists refuses an empty path, so
  // a first save, or one in another format, goes on to write a new file.
  std::string existing;
  if (f >= 0 && !m_sLocalFileId.empty() && f == m_nLocalFileFormat) PersistentFilePath(m_sLocalFileId, existing);
  if (f < 0) {
    Error(kErrFailure, "SaveEncryptedLocalFile: unrecognized format.");
  } else if (FileExists(existing)) {
    LogPrintf("already saved, returning same file-id.\n");
    result = m_sLocalFileId;
  } else if (!local) {
    LogPrintf("**SaveEncryptedLocalFile: the plug-in is gone\n");
  } else if (IsFileBacked()) {
    unsigned char* bytes = nullptr;
    uint64_t n = ReadFileBytes(owner.get(), m_wsFilename, &bytes);
    if (n > 0) result = local->SaveEncrypted(bytes, static_cast<size_t>(n));
    // The unencrypted copy is wiped once SaveEncrypted has returned.
    if (bytes) SecureWipe(bytes, static_cast<size_t>(n));
    std::free(bytes);
  } else {
    result = local->SaveEncryptedDib(DibHandle(), f);
  }
  // A failed save leaves the earlier id and format in place.
  if (!result.empty()) {
    m_sLocalFileId = result;
    m_nLocalFileFormat = f;
  }
  logScope.Leave();
  LogPrintf("ImageAPI::SaveEncryptedLocalFile => '%s' [%dms]\n", result.c_str(), Elapsed(start));
  return result;
}

FB::variant ImageAPI::Thumbnail(int width, int height) {
  std::lock_guard<std::recursive_mutex> hold(m_dibMutex);
  LogPrintf("ImageAPI::Thumbnail(%d,%d) hdib=0x%p\n", width, height, static_cast<void*>(DibHandle()));
  LogScope scope;
  DWORD start = GetTickCount();
  DibApiOwner n;
  // A size below one pixel makes no thumbnail.
  if (width >= 1 && height >= 1) {
    HDIB thumb = m_thumb.get();
    // One side reaching the request is enough, because a scaled copy to fit is limited by one
    // side. A 100x141 thumbnail serves a request for 100x200, but 200x200 goes to the full page.
    if (thumb && (DIB_Width(thumb) >= width || DIB_Height(thumb) >= height)) {
      LogPrintf("using precomputed thumbnail\n");
      n.reset(DIB_ScaledCopyToFit(thumb, width, height));
    }
    // Also the fallback when scaling the precomputed thumbnail failed.
    if (!n && DibHandle()) {
      LogPrintf("generating thumbnail from full image\n");
      n.reset(DIB_ScaledCopyToFit(DibHandle(), width, height));
    }
  }
  // Remembered for the log, since n no longer holds the handle after release().
  HDIB made = n.get();
  FB::variant result = FB::variant(FB::FBNull{});
  if (n) {
    std::shared_ptr<TessivaneAPI> owner = Owner();
    // The thumbnail becomes an image object of its own with the same root. Ownership is released
    // only after the object exists; if it could not be made, the handle is freed and the result
    // stays null.
    if (ImageAPIPtr image = MakeImageFromDib(owner.get(), n.get())) {
      n.release();  // the image owns it now
      result = FB::variant(image);
    } else {
      n.reset();
    }
  }
  TWAIN_ClearError();  // a failed scaling is a null thumbnail, not an error
  scope.Leave();
  LogPrintf("Thumbnail => 0x%p [%dms]\n", static_cast<void*>(made), Elapsed(start));
  return result;
}
