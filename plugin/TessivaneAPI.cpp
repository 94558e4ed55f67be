// The root scripting object: construction, script members, the image list's
// members and the batch encode.
#include "plugin/TessivaneAPI.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "plugin/Base64.h"
#include "plugin/ImageOptions.h"
#include "plugin/JpegAPI.h"
#include "plugin/LocalFileAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/SessionTag.h"
#include "plugin/Tessivane.h"
#include "plugin/TiffAPI.h"
#include "scanlib/barcode/barcode_engine.h"
#include "scanlib/encryption.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/log.h"
#include "scanlib/twain/session.h"

namespace {

// A batch encode starts with this many bytes per page, so that a batch is
// usually written with one allocation and one pass.
constexpr size_t kBytesPerPageGuess = 50000;
// A writer that keeps asking for more is stopped after this many passes.
constexpr int kMaxWritePasses = 4;

}  // namespace

TessivaneAPI::TessivaneAPI(std::weak_ptr<Tessivane> plugin, FB::BrowserHostPtr host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_plugin(std::move(plugin)), m_host(std::move(host)) {
  m_sessionTag = UniqueSessionTag();
  LogPrintf("TessivaneAPI::TessivaneAPI() sessionid='%s'\n", m_sessionTag.c_str());
  LogScope scope;
  m_localization["importFilesPrompt"] = "Choose Files to Import";
  m_scan = std::make_shared<ScanAPI>(this);
  m_tiff = std::make_shared<TiffAPI>(this);
  m_jpeg = std::make_shared<JpegAPI>(this);
  m_localFile = std::make_shared<LocalFileAPI>(this);

  registerMethod("AcquireSingleImage", FB::make_method(this, &TessivaneAPI::AcquireSingleImage));
  registerMethod("AsBase64String", FB::make_method(this, &TessivaneAPI::AsBase64String));
  registerMethod("DeletePage", FB::make_method(this, &TessivaneAPI::DeletePage));
  registerMethod("ClientLog", FB::make_method(this, &TessivaneAPI::ClientLog));
  registerMethod("Clear", FB::make_method(this, &TessivaneAPI::Clear));
  registerMethod("Image", FB::make_method(this, &TessivaneAPI::get_Image));
  registerMethod("DeleteImage", FB::make_method(this, &TessivaneAPI::DeleteImage));
  registerMethod("ImageReceived", FB::make_method(this, &TessivaneAPI::ImageReceived));
  registerProperty("AppTitle", FB::make_property(this, &TessivaneAPI::get_AppTitle, &TessivaneAPI::set_AppTitle));
  registerProperty("SourceDevice",
                   FB::make_property(this, &TessivaneAPI::get_SourceDevice, &TessivaneAPI::set_SourceDevice));
  registerProperty("Localization",
                   FB::make_property(this, &TessivaneAPI::get_Localization, &TessivaneAPI::set_Localization));
  registerProperty("DefaultSourceDevice", FB::make_property(this, &TessivaneAPI::get_DefaultSourceDevice));
  registerProperty("ImageCount", FB::make_property(this, &TessivaneAPI::get_ImageCount));
  registerProperty("InstalledSources", FB::make_property(this, &TessivaneAPI::get_InstalledSources));
  registerProperty("ReadyState", FB::make_property(this, &TessivaneAPI::get_ReadyState));
  registerProperty("Scan", [this] { return FB::variant(m_scan); });
  registerProperty("Tiff", [this] { return FB::variant(m_tiff); });
  registerProperty("TwainAvailable", FB::make_property(this, &TessivaneAPI::get_TwainAvailable));
  registerProperty("Version", FB::make_property(this, &TessivaneAPI::get_Version));
  registerProperty("FullVersion", FB::make_property(this, &TessivaneAPI::get_FullVersion));
  registerProperty("Jpeg", [this] { return FB::variant(m_jpeg); });
  registerProperty("LocalFile", [this] { return FB::variant(m_localFile); });
  registerProperty("SymmetricEncryptionKey",
                   FB::make_property(this, &TessivaneAPI::get_SymmetricEncryptionKey,
                                     &TessivaneAPI::set_SymmetricEncryptionKey));

  BARCODE_SelectEngine(1);
}

TessivaneAPI::~TessivaneAPI() {
  LogPrintf("~TessivaneAPI - plugin instance destruction.\n");
  // The scan thread stops first: its deliverables use the local-file object.
  if (m_scan) m_scan->shutdown();
  Clear();
  // The page may still hold the children: they refuse every script call from
  // now on instead of reaching a root that is gone.
  for (FB::JSAPI* child : {static_cast<FB::JSAPI*>(m_localFile.get()), static_cast<FB::JSAPI*>(m_jpeg.get()),
                           static_cast<FB::JSAPI*>(m_tiff.get())})
    if (child) child->invalidate();
  m_localFile.reset();
  m_jpeg.reset();
  m_tiff.reset();
  m_scan.reset();
}

bool TessivaneAPI::AcquireSingleImage() {
  LogPrintf("AcquireSingleImage()\n");
  // While a scan runs the acquisition is refused, and the pages that scan has
  // delivered stay in the list.
  if (m_scan->WaitForIdle()) Clear();
  return m_scan->SingleImage();
}

void TessivaneAPI::DeletePage(int index) {
  LogPrintf("DeletePage(%d)\n", index);
  m_image.DeletePage(index);
}

void TessivaneAPI::ClientLog(const std::string& text) {
  // The page's text is data of the line, never a format.
  LogAppLine(text.c_str());
}

void TessivaneAPI::Clear() {
  LogPrintf("Clear() (%d images)\n", m_image.Count());
  try {
    m_image.clear();
  } catch (...) {
    LogPrintf("Exception in m_image.clear()\n");
  }
}

FB::variant TessivaneAPI::get_Image(int index) {
  LogPrintf("get_Image(%d)\n", index);
  ImageAPIPtr image = m_image.At(index);
  if (!image) {
    ScanError(kErrFailure, "get_Image");
    return FB::variant(FB::FBNull{});
  }
  image->MarkReceived();
  return FB::variant(image);
}

void TessivaneAPI::DeleteImage(const std::shared_ptr<ImageAPI>& image) {
  LogPrintf("DeleteImage(0x%p)\n", static_cast<void*>(image.get()));
  image->Clear();
  m_image.Erase(image.get());
}

void TessivaneAPI::ImageReceived(const std::shared_ptr<ImageAPI>& image) { image->MarkReceived(); }

std::string TessivaneAPI::get_AppTitle() { return m_appTitle; }

void TessivaneAPI::set_AppTitle(const std::string& title) {
  m_appTitle = title;
  // The library shows a box when a second, different title arrives; the page
  // must not put its text in a modal box, so the change is only logged and
  // the new title replaces the old one quietly.
  std::string current = GetAppTitle();
  if (!current.empty() && !title.empty() && current != title && current != "Application") {
    LogPrintf("AppTitle changed from '%s' to '%s'\n", current.c_str(), title.c_str());
    TWAIN_SetAppTitle("");
  }
  TWAIN_SetAppTitle(title.c_str());
}

std::string TessivaneAPI::get_SourceDevice() { return m_scan->get_Source(); }
void TessivaneAPI::set_SourceDevice(const std::string& name) { m_scan->set_Source(name); }
std::string TessivaneAPI::get_DefaultSourceDevice() { return m_scan->get_DefaultSource(); }
int TessivaneAPI::get_ImageCount() { return m_image.Count(); }
FB::VariantList TessivaneAPI::get_InstalledSources() { return m_scan->EnumerateSources(); }
bool TessivaneAPI::get_TwainAvailable() { return TWAIN_IsAvailable() == 1; }

void TessivaneAPI::set_SymmetricEncryptionKey(std::string text) {
  LogPrintf("set_SymmetricEncryptionKey(...)\n");
  LogScope logScope;
  TWAIN_SetEncryptionAlgorithm(kEncryptAes128);
  unsigned char* key = nullptr;
  size_t n = Base64Decode(text, &key);
  TWAIN_SetSymmetricEncryptionKey(key, static_cast<int>(n));
  if (key) {
    SecureWipe(key, n);
    std::free(key);
  }
  SecureWipe(text);
}

ImageAPIPtr TessivaneAPI::internalAppendDib(HDIB hdib) {
  LogPrintf("internalAppendDib(0x%p)\n", static_cast<void*>(hdib));
  ImageAPIPtr image = MakeImageFromDib(this, hdib);
  if (!image) {
    LogPrintf("**memory allocation failed.\n");
    return nullptr;
  }
  internalAppendImage(image);
  return image;
}

int TessivaneAPI::internalAppendImage(const ImageAPIPtr& image) {
  int index = m_image.Append(image);
  LogPrintf("=> added m_image[%d], hdib=0x%p\n", index, static_cast<void*>(image->Dib()));
  return index;
}

std::shared_ptr<Tessivane> TessivaneAPI::GetPlugin() const {
  std::shared_ptr<Tessivane> plugin = m_plugin.lock();
  if (!plugin) throw FB::script_error("The plugin is invalid");
  return plugin;
}

HWND TessivaneAPI::GetBrowserWindow() {
  LogPrintf("GetBrowserWindow()\n");
  LogScope scope;
  HWND result = nullptr;
  // The background thread asks too: a plug-in that is gone answers no window
  // rather than an exception on that thread.
  try {
    result = GetPlugin()->BrowserRootWindow();
  } catch (const FB::script_error& e) {
    LogPrintf("**GetBrowserWindow: %s\n", e.what());
  }
  scope.Leave();
  LogPrintf("GetBrowserWindow => 0x%p\n", static_cast<void*>(result));
  return result;
}

std::string TessivaneAPI::AsBase64String(const std::string& format, const std::optional<FB::VariantMap>& options) {
  LogPrintf("AsBase64String('%s', ...)\n", format.c_str());
  ImageOptionsScope scope(options);
  LogScope logScope;
  std::string result;
  int fileFormat = TWAIN_FormatFromExtension(format.c_str(), -1);
  if (fileFormat < 0) {
    ScanError(kErrFailure, "AsBase64String: unrecognized format.");
  } else {
    std::vector<HDIB> handles(kMaxBatchImages);
    std::vector<ImageAPIPtr> keepAlive;  // holds the bitmaps while they are written
    int n = m_image.CollectDibs(handles.data(), keepAlive);
    // At least one byte, so an empty batch reaches the writer's own error.
    size_t size = std::max<size_t>(1, static_cast<size_t>(n) * kBytesPerPageGuess);
    void* buffer = std::malloc(size);
    bool outOfMemory = buffer == nullptr, settled = false;
    for (int pass = 0; buffer && pass < kMaxWritePasses; ++pass) {
      int count = DIB_WriteArrayToBuffer(handles.data(), n, fileFormat, buffer, size);
      if (count >= 1 && static_cast<uint64_t>(count) > kMaxBatchFileBytes) {
        LogPrintf("**AsBase64String: %d bytes is more than a page can take\n", count);
        outOfMemory = true;
        break;
      }
      if (count >= 1 && static_cast<size_t>(count) > size) {
        std::free(buffer);
        size = static_cast<size_t>(count);
        buffer = std::malloc(size);
        outOfMemory = buffer == nullptr;
        continue;
      }
      settled = true;
      if (count < 1)
        ScanErrorFromLibrary();
      else if (!Base64Encode(buffer, static_cast<size_t>(count), result))
        ScanError(kErrMemory, "AsBase64String: out of memory.");
      break;
    }
    std::free(buffer);
    if (outOfMemory) {
      result.clear();
      ScanError(kErrMemory, "AsBase64String: out of memory.");
    } else if (!settled) {
      ScanError(kErrFailure, "AsBase64String: the writer's size did not settle.");
    }
  }
  return result;
}
