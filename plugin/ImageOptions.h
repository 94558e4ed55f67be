// Per-call image options of the encoding methods: "jpegCompression" (bool)
// and "quality" (int) for the length of one call.
//
//   ParseImageOptions, RestoreImageOptions   save, apply and put back
//   ImageOptionsScope                        both around one encoding, under
//                                            the encode-options lock
//   EncodeOptionsLock                        the process-wide lock itself
//
// The TIFF compression and the JPEG quality are process-wide settings of the
// scanning library. A call that changes them for one encoding holds the
// encode-options lock from the change to the restore, and so does every
// lasting change and every encoding that must see the lasting values (the
// scan object's deliverables), so no encoding on another thread ever runs
// with another call's temporary values.
#pragma once

#include <mutex>
#include <optional>

#include "FB/variant.h"

struct SavedImageOptions {
  int rgbCompression = -1;
  int grayCompression = -1;
  int jpegQuality = 0;
};

void ParseImageOptions(const std::optional<FB::VariantMap>& options, SavedImageOptions& saved);
void RestoreImageOptions(const SavedImageOptions& saved);

// Recursive, so an encoding inside another's scope on the same thread does
// not wait for itself.
std::recursive_mutex& EncodeOptionsLock();

// Takes the lock, applies the options; the destructor restores the settings
// and releases the lock, on every path out of the call.
class ImageOptionsScope {
 public:
  explicit ImageOptionsScope(const std::optional<FB::VariantMap>& options);
  ~ImageOptionsScope();
  ImageOptionsScope(const ImageOptionsScope&) = delete;
  ImageOptionsScope& operator=(const ImageOptionsScope&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> m_hold;
  SavedImageOptions m_saved;
};
