// TessivaneAPI: the root scripting object of one page. It owns the scan,
// TIFF, JPEG and local-file objects, the image list, the localisation map and
// the session tag, and every event of the plug-in is fired on it.
//
//   Script members   AcquireSingleImage, AsBase64String, DeletePage, ClientLog,
//                    Clear, Image, DeleteImage, ImageReceived; AppTitle,
//                    SourceDevice, Localization, DefaultSourceDevice,
//                    ImageCount, InstalledSources, ReadyState, Scan, Tiff,
//                    TwainAvailable, Version, FullVersion, Jpeg, LocalFile,
//                    SymmetricEncryptionKey
//   Images           internalAppendDib, Clear, Images
//   Events           ScanError (by code or by name), ScanErrorFromLibrary,
//                    AcquireFailed, AcquireDone
//   Localisation     LocalizeError, Localize, get_Localization,
//                    set_Localization
//   Plug-in          GetPlugin, GetBrowserWindow, SessionTag
//   Children         GetScan, GetLocalFile
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "FB/BrowserHost.h"
#include "FB/JSAPIAuto.h"
#include "plugin/ImageAPI.h"
#include "plugin/ImageList.h"

class ScanAPI;
class TiffAPI;
class JpegAPI;
class LocalFileAPI;
class Tessivane;

// The largest file a batch encode hands back: its Base64 text must still fit
// a script string.
constexpr uint64_t kMaxBatchFileBytes = uint64_t{1} << 30;

class TessivaneAPI : public FB::JSAPIAuto {
 public:
  TessivaneAPI(std::weak_ptr<Tessivane> plugin, FB::BrowserHostPtr host);
  ~TessivaneAPI() override;

  // Script members.
  bool AcquireSingleImage();
  std::string AsBase64String(const std::string& format, const std::optional<FB::VariantMap>& options);
  void DeletePage(int index);
  void ClientLog(const std::string& text);
  void Clear();
  FB::variant get_Image(int index);
  void DeleteImage(const std::shared_ptr<ImageAPI>& image);
  void ImageReceived(const std::shared_ptr<ImageAPI>& image);
  std::string get_AppTitle();
  void set_AppTitle(const std::string& title);
  std::string get_SourceDevice();
  void set_SourceDevice(const std::string& name);
  FB::VariantMap get_Localization();
  void set_Localization(const FB::VariantMap& map);
  std::string get_DefaultSourceDevice();
  int get_ImageCount();
  FB::VariantList get_InstalledSources();
  int get_ReadyState() { return 4; }
  bool get_TwainAvailable();
  int get_Version() { return 241; }
  FB::VariantList get_FullVersion() { return {1, 141, 1, 0}; }
  std::string get_SymmetricEncryptionKey() { return "write-only"; }
  void set_SymmetricEncryptionKey(std::string text);

  // Internal operations.
  ImageAPIPtr internalAppendDib(HDIB hdib);
  // Appends an image that is fully set up; returns its index.
  int internalAppendImage(const ImageAPIPtr& image);
  ImageList& Images() { return m_image; }
  const std::shared_ptr<ScanAPI>& GetScan() const { return m_scan; }
  const std::shared_ptr<LocalFileAPI>& GetLocalFile() const { return m_localFile; }
  std::shared_ptr<Tessivane> GetPlugin() const;
  HWND GetBrowserWindow();
  const std::string& SessionTag() const { return m_sessionTag; }

  // Events and errors, from any thread. The text of the coded form is in the
  // ANSI code page, that of the named form UTF-8.
  void ScanError(int code, const std::string& text);
  void ScanError(const std::string& name, const std::string& text);
  void ScanErrorFromLibrary();
  void AcquireFailed();
  void AcquireDone();
  std::string LocalizeError(int code, const std::string& libraryText);
  std::string Localize(const std::string& key);

 private:
  void FireScanError(const std::string& message, const std::string& detail);
  bool Lookup(const std::string& key, std::string& translation);

  std::shared_ptr<ScanAPI> m_scan;
  std::shared_ptr<TiffAPI> m_tiff;
  std::shared_ptr<JpegAPI> m_jpeg;
  std::shared_ptr<LocalFileAPI> m_localFile;
  std::weak_ptr<Tessivane> m_plugin;
  FB::BrowserHostPtr m_host;
  std::string m_appTitle;
  std::string m_sessionTag;
  ImageList m_image;
  // The translations as text (values converted when the page sets them), so
  // the background thread reads plain data; guarded by its own mutex.
  mutable std::mutex m_localizationMutex;
  std::map<std::string, std::string> m_localization;
};

using TessivaneAPIPtr = std::shared_ptr<TessivaneAPI>;
