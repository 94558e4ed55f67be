// The shell's thumbnails: this platform has no thumbnail handlers.
#include <windows.h>

#include "shell_thumbnails.h"

extern "C" HRESULT Shell_ExtractThumbnail(LPCWSTR path, SIZE size, DWORD, DWORD, HANDLE* bitmap) {
  if (!bitmap) return E_INVALIDARG;
  *bitmap = nullptr;
  if (!path || !*path || size.cx <= 0 || size.cy <= 0) return E_INVALIDARG;
  return E_NOTIMPL;
}
