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

// Lists the manager's sources (opening the manager for the listing when it
// was closed, and closing it again after). 1 when the list is complete; 0
// with error 8 when no manager opened or 4 when the manager broke the list
// off. Either way the names read so far are kept and the next name read
// starts from the first.
int TWAIN_GetSourceList();
// Copies the next listed name into a buffer of `size` characters (at least
// 34 by default) and advances; 0 with an empty name at the end.
int TWAIN_GetNextSourceName(char* buffer, size_t size = kSourceNameChars + 1);
// The manager's default source name, in a buffer of the library's kept until
// the next call; empty when no manager opened or it names none.
const char* TWAIN_DefaultSourceName();

// Opens the source of that name (null or empty: the default), first disabling
// an enabled one and closing another that is open, and negotiates the
// library's settings with it. 1 when a source is open; 0 with error 8 (no
// manager), 25 (no such name), 26 or 9 (the open failed) recorded.
// TWAIN_OpenSource is the same with the API entry line.
int TWAIN_OpenSource(const char* name);
int OpenSource(const char* name);
// Opens the manager's default source as OpenSource does; 1 when open, 0 with
// error 8, 9 or 81 (another source was open already) recorded.
int OpenDefaultSource();

// Enables the open (else the default) source for a transfer, showing its
// dialog unless the UI is hidden, and waits until it answers. The window must
// belong to the calling thread (else error 17). 1 when the source is
// enabled (state 5 or 6); 0 with error 19 (cancelled), 17 or 27 (no answer)
// recorded.
int EnableSource(HWND window);
// Enables the source's settings dialog alone; 1 when it is up or was shown,
// 0 when no source could be opened or the dialog did not come up.
int EnableSourceUiOnly(HWND window);
// Shows the settings dialog and waits until the user closes it: 1 when the
// settings were accepted, 0 when the dialog was cancelled, -1 when it never
// came up.
int TWAIN_DoSettingsDialog(HWND window);

// Disables the enabled source (its pending transfers aborted first), then
// pumps the waiting messages; 1 when no source is enabled after, 0 with the
// refusal recorded (error 5).
int TWAIN_DisableSource();
// Closes the open source (disabling it first); 1 when no source is open after.
int TWAIN_CloseSource();
