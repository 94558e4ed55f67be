// The scan road's page data on an image.
#include "plugin/ScanImageSetup.h"

#include "plugin/ImageAPI.h"
#include "scanlib/log.h"

// Puts what is known of a page on its image as named attributes; the setters keep no state and
// work through registerAttribute alone.
void SetImagePatchCode(ImageAPI& image, char patchCode) {
  // A code of 0 is stored as an empty string, so the attribute exists either way; 'T' becomes "T".
  image.registerAttribute("PatchCode", patchCode ? std::string(1, patchCode) : std::string(), true);
}

void SetImageBarcodes(ImageAPI& image, const FB::VariantList& barcodes) {
  image.registerAttribute("Barcodes", barcodes, true);
}

void SetImagePageSide(ImageAPI& image, int side) { image.registerAttribute("front", side, true); }

void SetImageSheetNumber(ImageAPI& image, int sheet) { image.registerAttribute("sheetNo", sheet, true); }

// Registered without the third argument that the read-only side and sheet number pass.
void SetImageNewSheet(ImageAPI& image, bool newSheet) { image.registerAttribute("newSheet", newSheet); }

void SetImageImprintedText(ImageAPI& image, const std::string& text) {
  // Empty text leaves the attribute absent, not empty.
  if (!text.empty()) image.registerAttribute("imprintedText", text);
}

void SaveImageLocalFile(ImageAPI&, const std::string& format, const FB::VariantMap&) {
  LogPrintf("**local file deliverable '%s' not written: the image cannot save itself yet\n", format.c_str());
}

void PrecomputeImageThumbnail(ImageAPI&, int width, int height) {
  LogPrintf("**thumbnail deliverable %dx%d not made: the image cannot scale itself yet\n", width, height);
}
