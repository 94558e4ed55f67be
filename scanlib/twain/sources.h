// Sources: listing the data sources the manager knows, naming the default,
// opening one by name or the default, enabling it with or without its own
// dialog, its settings dialog alone, disabling and closing.
//
//   Listing:   TWAIN_GetSourceList, TWAIN_GetNextSourceName,
//              TWAIN_DefaultSourceName
//   Opening:   TWAIN_OpenSource (OpenSource), OpenDefaultSource
//   Enabling:  EnableSource, EnableSourceUiOnly, TWAIN_DoSettingsDialog
//   Closing:   TWAIN_DisableSource, TWAIN_CloseSource (DisableSource and
//              CloseSource live with the session's steps)
//
// Names are compared on their first 32 characters without regard to case.
// Only names the manager lists are ever compared with a caller's name; no
// name is used to build a path.
#pragma once

#include <windows.h>

#include <cstddef>

// Up to this many names are kept by the listing.
constexpr int kMaxSourceNames = 50;
// Characters of a listed name; callers' buffers hold one more.
constexpr int kSourceNameChars = 33;

int TWAIN_GetSourceList();
// Copies the next listed name into a buffer of `size` characters (at least
// 34 by default) and advances; 0 with an empty name at the end.
int TWAIN_GetNextSourceName(char* buffer, size_t size = kSourceNameChars + 1);
const char* TWAIN_DefaultSourceName();

int TWAIN_OpenSource(const char* name);
int OpenSource(const char* name);
int OpenDefaultSource();

int EnableSource(HWND window);
int EnableSourceUiOnly(HWND window);
int TWAIN_DoSettingsDialog(HWND window);

int TWAIN_DisableSource();
int TWAIN_CloseSource();
