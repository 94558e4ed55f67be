// LocalFileAPI: the root's "LocalFile" object, and the persistent folder of
// encrypted local files that it and the image objects write.
//
//   Script members  AsBase64String, FromBase64String, List, Remove,
//                   RemoveAll, GlobalPurgeByAge
//   Writing         SaveEncrypted (bytes from the page or a user's file, an
//                   untrusted "U" file), SaveEncryptedDib (a bitmap encoded by
//                   the plug-in, a trusted "T" file),
//                   GenerateLocalPersistentFilename
//   Folder and ids  GetPersistentFolder, PersistentFilePath, IsValidFileId,
//                   IsTrustedFileId, SessionFilePattern
//   Reading         ReadFileBytes, FileAgeHours
//
// The persistent folder is "Telvo/Tessivane/Persistent" in the per-user data
// folder ($XDG_DATA_HOME, else ~/.local/share); it and any folder made on the
// way are created 0700 and its files 0600. Without a per-user data folder
// nothing is written or read (error 47): there is no fallback to a relative
// or shared folder.
//
// A file id is "%c%s-%u.elf": "T" or "U", the root's session tag, a hyphen,
// a per-root counter. An id from the page names a file only when it has
// exactly that form, so no id can reach outside the folder; a "T" id is
// trusted because the page cannot name or rename files in the folder.
//
// The files are encrypted with the page's symmetric key (AES-128-CBC, zero
// IV, SHA-1 derived key, no MAC) as the encrypted files have always been, so
// existing files stay readable; the scheme is kept, not extended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FB/JSAPIAuto.h"
#include "scanlib/dib/dib.h"

class TessivaneAPI;

// The largest file read into memory or handed to the page (a 32-bit script
// string must hold its Base64 text with room to spare).
constexpr uint64_t kMaxLocalFileBytes = uint64_t{1} << 30;
// The most the persistent folder may hold before FromBase64String refuses
// more bytes from pages.
constexpr uint64_t kDefaultFolderQuotaBytes = uint64_t{4} << 30;
constexpr size_t kMaxFolderFiles = 100000;

class LocalFileAPI : public FB::JSAPIAuto {
 public:
  explicit LocalFileAPI(TessivaneAPI* root);
  ~LocalFileAPI() override;

  // ---- script members ----
  std::string AsBase64String(const std::string& id, const std::optional<std::string>& format,
                             const std::optional<FB::VariantMap>& options);
  std::string FromBase64String(const std::string& text);
  FB::VariantList List();
  bool Remove(const std::string& id);
  void RemoveAll();
  void GlobalPurgeByAge(double hours);

  // ---- writing, from either thread ----
  // The id of a new untrusted file holding the bytes encrypted; empty after
  // firing the error.
  std::string SaveEncrypted(const void* bytes, size_t length);
  // The id of a new trusted file holding the bitmap encoded in the format
  // and encrypted; empty after firing the error. What the scan object calls
  // to keep a page as an encrypted local file.
  std::string SaveEncryptedDib(HDIB hdib, int format);
  // Reserves a new name (the file is created empty, 0600, and must not
  // exist): its id, with the full path in `path`; empty when none can be
  // made (the folder cannot be made, or the name is taken).
  std::string GenerateLocalPersistentFilename(bool untrusted, std::string& path);
  // "?<tag>-*.elf": this root's files of both letters.
  std::string SessionFilePattern() const;

  // The folder quota for bytes from pages (tests lower it).
  static void SetFolderQuota(uint64_t bytes);

 private:
  bool WithinQuota(const std::string& folder, uint64_t adding);
  void Error(int code, const std::string& text);
  void ErrorFromLibrary();

  TessivaneAPI* m_pRoot;  // owns this object
  std::atomic<uint32_t> m_uCounter{1};
};

// The persistent folder, ending in "/", made if missing; false when there is
// no per-user data folder or it cannot be made private.
bool GetPersistentFolder(std::string& folder);
// False for an id that is not of the system's own form.
bool IsValidFileId(const std::string& id);
bool PersistentFilePath(const std::string& id, std::string& path);
bool IsTrustedFileId(const std::string& id);

// Reads the whole file into a new buffer (the caller wipes and frees it with
// free()): its length, or 0 for an empty file or a failure (fired on the
// root when one is given: 45 cannot open or read, 35 too large or no
// memory). `noFollow` refuses a symbolic link as the last part.
uint64_t ReadFileBytes(TessivaneAPI* root, const std::wstring& path, unsigned char** out, bool noFollow = false);
uint64_t ReadFileBytesA(TessivaneAPI* root, const std::string& path, unsigned char** out, bool noFollow);

// True when the file's last write lies more than `hours` ago; a last write
// in the future counts as older than any limit.
bool FileAgeHours(const std::string& name, int64_t mtimeSeconds, int64_t mtimeNanoseconds, double hours);
