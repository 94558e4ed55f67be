// Per-call image options of the encoding methods: "jpegCompression" (bool)
// and "quality" (int) for the length of one call.
#pragma once

#include <optional>

#include "FB/variant.h"

struct SavedImageOptions {
  int rgbCompression = -1;
  int grayCompression = -1;
  int jpegQuality = 0;
};

void ParseImageOptions(const std::optional<FB::VariantMap>& options, SavedImageOptions& saved);
void RestoreImageOptions(const SavedImageOptions& saved);
