// The page data the scan road puts on an image before the page sees it:
// patch code, barcodes, page side, sheet, new-sheet flag and imprinted text,
// and the deliverables (encrypted local file, thumbnail). One place for every
// such call, so the scan code does not depend on how the image keeps them.
#pragma once

#include <string>

#include "FB/variant.h"

class ImageAPI;

void SetImagePatchCode(ImageAPI& image, char patchCode);
void SetImageBarcodes(ImageAPI& image, const FB::VariantList& barcodes);
// Attribute "front" (read-only).
void SetImagePageSide(ImageAPI& image, int side);
// Attribute "sheetNo" (read-only).
void SetImageSheetNumber(ImageAPI& image, int sheet);
// Attribute "newSheet".
void SetImageNewSheet(ImageAPI& image, bool newSheet);
// Stored; attribute "imprintedText" only when not empty.
void SetImageImprintedText(ImageAPI& image, const std::string& text);
// The encrypted local file in the format with the options; the image keeps
// the id as its localFile.
void SaveImageLocalFile(ImageAPI& image, const std::string& format, const FB::VariantMap& options);
void PrecomputeImageThumbnail(ImageAPI& image, int width, int height);
