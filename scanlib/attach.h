// Attaching and detaching the library, its identity, its option switches and
// small helpers shared by several parts of the library.
//
//   Life:      SetLibraryIdentity, NIMBREL_Attach, NIMBREL_Detach
//   Identity:  LibraryProductName, LibraryVersionText, LibraryModuleFileName,
//              LibraryModule, LibraryModuleFolder, LibraryAttachCount,
//              LibraryVersion, LibraryBuild
//   Options:   TWAIN_SetAutoNegate, TWAIN_SetAutoDeskew, TWAIN_SetAutoCrop,
//              TWAIN_SetBlankPageMode, TWAIN_DisableParent, TWAIN_SetHideUI,
//              TWAIN_SetMultiTransfer, TWAIN_SetDefaultScanAnotherPagePrompt,
//              GetLibraryOptions, ResetLibraryOptions
//   Helpers:   GetSystemErrorText, PickLocalizedText
#pragma once

#include <windows.h>

// Stores the identity and performs the first attach.
void SetLibraryIdentity(const char* productName, const char* versionText, const char* moduleFileName);
int NIMBREL_Attach();
int NIMBREL_Detach();

const char* LibraryProductName();
const char* LibraryVersionText();
const char* LibraryModuleFileName();
HMODULE LibraryModule();
// The folder of the library's module, without a trailing separator.
const char* LibraryModuleFolder();
int LibraryAttachCount();
// Whether the library was ever attached in this process.
bool LibraryEverAttached();
int LibraryVersion();  // 398: version 3.98
int LibraryBuild();    // 27

struct LibraryOptions {
  int autoNegate = 1;
  int autoDeskew = 0;
  int autoCropMode = 0;
  int blankPageMode = 0;
  int disableParent = 1;
  int hideUI = 0;
  int multiTransfer = 0;
  int scanAnotherPageDefault = 1;
};
const LibraryOptions& GetLibraryOptions();
// Restores every option but the scan-another-page default answer.
void ResetLibraryOptions();

int TWAIN_SetAutoNegate(int n);
void TWAIN_SetAutoDeskew(int n);
void TWAIN_SetAutoCrop(int n);
void TWAIN_SetBlankPageMode(int n);
int TWAIN_DisableParent(int n);
void TWAIN_SetHideUI(int n);
void TWAIN_SetMultiTransfer(int n);
// Returns the previous answer.
int TWAIN_SetDefaultScanAnotherPagePrompt(int n);

// The same setters without the API entry line, as the INI keywords call them
// (their log text completes the INI line).
int SetAutoNegateOption(int n);
void SetAutoDeskewOption(int n);
void SetAutoCropOption(int n);
void SetBlankPageModeOption(int n);
int SetDisableParentOption(int n);
int SetScanAnotherPageDefaultOption(int n);

// The system's message for an error code, without trailing line ends and
// blanks, at most 511 characters (a copy owned by the calling thread).
const char* GetSystemErrorText(DWORD code);

struct LocalizedText {
  LCID locale;       // primary language identifiers in the low 10 bits
  const char* text;  // null ends a table
};
// The text for the calling thread's locale: an exact match, else the first
// row of the same primary language, else the first row.
const char* PickLocalizedText(const LocalizedText* table);
// The scan-another-page question in the languages the library knows
// (code page 1252).
extern const LocalizedText kScanAnotherPageTexts[];
