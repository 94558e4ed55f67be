// ImageAPI: one page as the web page sees it.
//
//   Makers         MakeImageFromDib, MakeImageFromFile
//   Script members AsBase64String, SaveEncryptedLocalFile, Filename,
//                  PatchCode, Barcodes, ImprintedText, Thumbnail (and the
//                  lower-case twins), localFile, discard; a file-backed image
//                  adds filename, a DIB-backed one Width, Height,
//                  BitsPerPixel, PixelType, XResolution, YResolution,
//                  PageSide, SheetNo, dpi and their lower-case twins
//   Scan road      SetPatchCode, SetBarcodes, SetPageSide, SetSheetNumber,
//                  SetNewSheet, SetImprintedText, precomputeThumbnail,
//                  SetThumbnail, SaveEncryptedLocalFile
//   Hand-shake     SetPending, MarkReceived
//
// A DIB-backed image owns its page bitmap; a file-backed image stands for a
// whole PDF file of the user's and holds its path and the shell's thumbnail,
// and its encodings are the file's own bytes. Both carry the page data the
// scan found.
//
// The image refers to its root object without keeping it alive: once the
// root is gone, every script member is the framework's invalid-object error
// and the C++ operations do nothing that needs the root.
//
// The page data is set by the scan road on the background thread before the
// image event is fired, and afterwards only by the page. The bitmaps are
// guarded by the image's own lock, so `Clear` (the root's `DeleteImage`) on
// the browser thread never frees a bitmap that the background thread is
// encoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "FB/JSAPIAuto.h"
#include "scanlib/dib/dib_api.h"

class TessivaneAPI;

// The image data without the scripting: bitmaps and page data.
class InnerImage {
 public:
  // Frees the bitmaps (the thumbnail first) and resets the page data.
  void Clear();

 protected:
  // The page, or a file-backed image's thumbnail.
  HDIB DibHandle() const { return m_dibIsThumb ? m_thumb.get() : m_dib.get(); }

  DibApiOwner m_dib;         // the page of a bitmap-backed image
  DibApiOwner m_thumb;       // the precomputed thumbnail, may be empty
  bool m_dibIsThumb = false;  // a file-backed image: its thumbnail stands for the page
  char m_cPatchCode = 0;    // 0 for none
  FB::VariantList m_barcodes;
  int32_t m_nPageSide = -1;
  int32_t m_nSheetNo = -1;
  std::string m_sImprintedText;
  bool m_bDiscard = false;
};

class ImageAPI : public FB::JSAPIAuto, public InnerImage {
 public:
  // Use the makers; the image then owns the handles.
  ImageAPI(TessivaneAPI* owner, HDIB hdib);
  ImageAPI(TessivaneAPI* owner, const std::wstring& path, HDIB thumbnail);
  ~ImageAPI() override;

  // ---- script members (also callable from C++) ----
  std::string AsBase64String(const std::string& format, const std::optional<FB::VariantMap>& options);
  // The id of the encrypted local file of the image in the format; the same
  // id again when that file was already written. Empty on failure (an error
  // event is fired).
  std::string SaveEncryptedLocalFile(const std::string& format, const std::optional<FB::VariantMap>& options);
  // A new DIB-backed image that fits width x height, or null.
  FB::variant Thumbnail(int width, int height);
  std::string get_Filename();
  std::string get_PatchCode();
  void set_PatchCode(const std::string& text);
  FB::VariantList get_Barcodes();
  void set_Barcodes(const FB::VariantList& list);
  std::string get_ImprintedText();
  std::string get_localFile();
  bool get_discard();
  void set_discard(bool discard);
  int get_Width();
  int get_Height();
  int get_BitsPerPixel();
  int get_PixelType();
  double get_XResolution();
  double get_YResolution();
  int get_PageSide();
  int get_SheetNo();
  FB::VariantList get_dpi();

  // ---- the scan road, before the image event ----
  void SetPatchCode(char code);  // 0 for none
  // Barcode records (maps of "data", "symbology", "bounds", "orientation").
  void SetBarcodes(FB::VariantList records);
  // Store the value and add the read-only attribute "front" / "sheetNo".
  void SetPageSide(int side);
  void SetSheetNumber(int sheet);
  // The writable attribute "newSheet".
  void SetNewSheet(bool newSheet);
  // Stores the text; adds the attribute "imprintedText" when not empty.
  void SetImprintedText(const std::string& text);
  // Makes the thumbnail of at most width x height unless one exists.
  void precomputeThumbnail(int width, int height);
  // Adopts a ready thumbnail (freed with the image); one that exists stays
  // and the given handle is freed.
  void SetThumbnail(HDIB thumbnail);

  // ---- plain reads ----
  HDIB Dib() const { return DibHandle(); }
  HDIB Thumb() const { return m_thumb.get(); }
  bool IsFileBacked() const { return !m_wsFilename.empty(); }
  const std::wstring& Path() const { return m_wsFilename; }
  std::string LocalFileId();
  int LocalFileFormat();
  char PatchCode() const { return m_cPatchCode; }
  int PageSide() const { return m_nPageSide; }
  int SheetNo() const { return m_nSheetNo; }
  bool Discarded() const { return m_bDiscard; }
  // The root, or null once it is gone.
  std::shared_ptr<TessivaneAPI> Owner() const;

  // Frees the bitmaps and resets the page data and the local file.
  void Clear();
  // The first touch of an image whose event is pending.
  void MarkReceived();
  void SetPending(DWORD since);

  static int LiveCount();

 private:
  void RegisterMembers();
  // The root for a script member; the invalid-object script error when it
  // is gone.
  std::shared_ptr<TessivaneAPI> RequireOwner();
  void Error(int code, const char* text);
  void ErrorFromLibrary();
  // The header value of the page under the bitmap lock.
  template <class F>
  auto WithDib(F f);

  std::string m_sLocalFileId;
  int32_t m_nLocalFileFormat = -1;
  DWORD m_dwPendingSince = 0;
  std::weak_ptr<FB::JSAPI> m_owner;
  std::wstring m_wsFilename;
  std::atomic<bool> m_bPending{false};
  std::recursive_mutex m_dibMutex;  // m_dib, m_thumb, m_sLocalFileId
};

using ImageAPIPtr = std::shared_ptr<ImageAPI>;

// A DIB-backed image that owns the handle from then on; empty when it cannot
// be made (the handle is then still the caller's).
ImageAPIPtr MakeImageFromDib(TessivaneAPI* owner, HDIB hdib);
// A file-backed image for the file at the path with the shell's thumbnail
// (may be null), which it owns from then on; empty when it cannot be made.
ImageAPIPtr MakeImageFromFile(TessivaneAPI* owner, const std::wstring& path, HDIB thumbnail);
