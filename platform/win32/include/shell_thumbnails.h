// The shell's thumbnail of a file: on Windows the shell finds the image
// extractor that the file's thumbnail handler registers and draws the
// thumbnail into a device bitmap. No thumbnail handlers are installed on this
// platform, so every file answers E_NOTIMPL and no bitmap.
#pragma once

#include "win32_types.h"

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL ((HRESULT)0x80004001u)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057u)
#endif

// Extraction flags.
#define IEIFLAG_ASYNC 0x0001u
#define IEIFLAG_CACHE 0x0002u
#define IEIFLAG_ASPECT 0x0004u
#define IEIFLAG_OFFLINE 0x0008u
#define IEIFLAG_ORIGSIZE 0x0040u
#define IEIFLAG_QUALITY 0x0200u

#ifdef __cplusplus
extern "C" {
#endif

// The thumbnail of the file at `path` (UTF-32 here) of about `size` pixels
// and `colorDepth` bits as a device bitmap in *bitmap. *bitmap is null
// whenever the result is not S_OK, which here is always.
HRESULT Shell_ExtractThumbnail(LPCWSTR path, SIZE size, DWORD colorDepth, DWORD flags, HANDLE* bitmap);

#ifdef __cplusplus
}
#endif
