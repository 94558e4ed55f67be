// Common dialogs: the open-file dialog. No dialog is ever drawn: the
// responder installed with Win32_SetFileDialogResponder (win32_platform.h)
// answers it; with no responder the dialog reports cancel.
//
// The answer reaches the caller as on Windows: one selected file as its full
// path; several as the folder followed by each file name, every string
// terminated and an empty string ending the series.
#pragma once

#include "win32_types.h"

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of description and patterns, ended by an empty string
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; the dialog writes back the one chosen
  LPWSTR lpstrFile;    // receives the selection
  DWORD nMaxFile;      // characters of lpstrFile
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

// Flags.
#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u

// Extended errors (CommDlgExtendedError); 0 after a cancel.
#define CDERR_DIALOGFAILURE 0xFFFFu
#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define FNERR_SUBCLASSFAILURE 0x3001u
#define FNERR_INVALIDFILENAME 0x3002u
#define FNERR_BUFFERTOOSMALL 0x3003u

#ifdef __cplusplus
extern "C" {
#endif

// TRUE when the user chose files; FALSE after a cancel or a failure, with the
// calling thread's extended error telling which. A selection longer than
// nMaxFile fails with FNERR_BUFFERTOOSMALL and the characters it needs in
// lpstrFile[0].
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
// The extended error of the calling thread's last common dialog.
DWORD CommDlgExtendedError(void);

#ifdef __cplusplus
}
#endif

#define GetOpenFileName GetOpenFileNameW
#define OPENFILENAME OPENFILENAMEW
