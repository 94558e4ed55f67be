// The virtual scanner's image transfers: page images from the profile's
// files, the native, memory and file transfers, and the [transfer] section
// of a profile (see PROFILES.md).
#pragma once

#include <windows.h>

#include <atomic>

#include <twain.h>

#include "profile.h"

namespace vscan {

// Answers the triplets of the transfers (DAT_IMAGEINFO, DAT_IMAGENATIVEXFER,
// DAT_SETUPMEMXFER, DAT_IMAGEMEMXFER, DAT_PALETTE8, DAT_SETUPFILEXFER(2),
// DAT_IMAGEFILEXFER) and the capabilities the [transfer] section fixes
// (ICAP_XFERMECH, ICAP_PIXELFLAVOR). False when the triplet is not one of
// them; otherwise rc and cc hold the answer and state the source's new state.
bool TransferTriplet(const Profile& profile, const PageSpec& page, TW_UINT32 sourceId, std::atomic<int>& state,
                     TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16& rc, TW_UINT16& cc);

// Forgets the transfer state of a source that closes.
void ForgetTransfers(TW_UINT32 sourceId);

// A TW_ONEVALUE container of one item in a block the application frees.
HGLOBAL OneValueBlock(TW_UINT16 type, TW_UINT32 item);

}  // namespace vscan
