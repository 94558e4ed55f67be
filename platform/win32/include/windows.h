// The Windows subset this system calls, for 64-bit Linux.
#pragma once

#include "win32_types.h"
#include "win32_bitmap.h"
#include "win32_kernel.h"

// Further areas of the subset, each in its own header when present.
#if __has_include("winuser.h")
#include "winuser.h"
#endif
#if __has_include("wingdi.h")
#include "wingdi.h"
#endif
#if __has_include("commdlg.h")
#include "commdlg.h"
#endif
#if __has_include("win32_files.h")
#include "win32_files.h"
#endif
#ifdef __cplusplus
#include "win32_platform.h"
#endif
