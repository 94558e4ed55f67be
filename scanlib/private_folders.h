// Per-user private folders for the log file and the log viewer's socket.
#pragma once

#include <string>

// Makes `path` (and its missing parents) a folder; a folder this call creates
// gets mode 0700. With `mustBePrivate`, the final folder must be a real folder
// (no link) owned by this user with no access for others. Returns false when
// the folder is missing or unfit.
bool EnsurePrivateFolder(const std::string& path, bool mustBePrivate);

// The folder of the log file: the setting TESSIVANE_LOG_DIR, else
// $XDG_STATE_HOME/tessivane, else ~/.local/state/tessivane. Empty when none
// can be named.
std::string LogFolderSetting();

// The per-user runtime folder: $XDG_RUNTIME_DIR, else /tmp/tessivane-<uid>
// (created 0700 and checked to be this user's own). Empty when unfit.
std::string PrivateRuntimeFolder();
