// Calls from the library's frame (attach, detach, log header, error records)
// into parts of the library that are built on top of it. Each part fills in
// its entries when it starts working (the TWAIN session when it loads the
// source manager, the multipage writer when it creates its lock, ...); an
// empty entry means the part is idle or not linked in, and the frame behaves
// as if that part had nothing to report or clean up.
#pragma once

#include "scanlib/log.h"

struct LibraryLinks {
  // TWAIN session.
  int (*twainState)();          // the current TwainState (1 when empty)
  void (*logTwainState)();      // the header's "Current State:" lines
  unsigned (*lastTwrc)();       // return code of the last TWAIN call
  unsigned (*lastTwcc)();       // condition code of the last TWAIN call
  const char* (*twrcName)(unsigned code);
  const char* (*twccName)(unsigned code);
  const char* (*openSourceProductName)();
  // Cleanups of the last detach.
  void (*closeMultipageLock)();
  void (*clearEncryptionKey)();
  void (*removePdfCallbacks)();
  // The header's "Loaded Libraries:" lines, one per sibling library.
  void (*logLoadedLibraries)();
};

// The process-wide entries; write them before the state they report exists.
LibraryLinks& Links();

// Setters of other parts of the library that the frame calls (the log's DIB
// hook at attach, the INI keywords).
void SetDibLogCallback(DibLogCallback callback);
int TWAIN_EnableDuplex(int on);
int TWAIN_SetXferMech(int mechanism);
int TWAIN_SetLazyWriting(int on);
void TWAIN_SetJpegQuality(int quality);
