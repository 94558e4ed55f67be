// PdfWriter.h: the engine's PDF writer, one raster page per call.
//
//   Entry            PdfWriter_WritePage
//   Document objects PdfWriter_WriteDocumentObjects, PdfWriter_BuildXmpPacket,
//                    PdfWriter_RandomHex, PdfWriter_SrgbProfile
//   Page             PdfWriter_Open, PdfWriter_WritePageContent,
//                    PdfWriter_BuildDrawOps, PdfWriter_PlanImages
//   Images           PdfWriter_WriteImages, PdfWriter_WriteColorImage,
//                    PdfWriter_WriteBitonalImage, PdfWriter_FindTiffStrip,
//                    PdfWriter_EncodeJpeg2000
//   Closing          PdfWriter_UpdateInPlace, PdfWriter_WritePagesXrefTrailer,
//                    PdfWriter_WriteXrefEntry, PdfWriter_RewritePagesTree
//   Appending        PdfWriter_AppendPage (PdfAppend.cpp, over the reader of
//                    PdfRead.h), PdfWriter_EmitExisting
//
// A new document gets, in file order: the header, 1 catalog, 2 outlines, 4 to
// 6 the XMP packet, sRGB profile and structure tree root (PDF/A) or three
// empty objects, 7 the font, then per page the page object N, its resources
// N + 1, its content stream N + 2 and its image objects, then 3 the pages
// tree, one classic cross-reference table, the trailer and "%%EOF". Images
// are named "ImK" and their index; a 1-bit image takes two object numbers (a
// placeholder, then the image).
//
// Numbers are written in the C locale whatever the host process has set, so
// a decimal comma never reaches a document. Object texts are built in
// growable buffers and offsets are 64-bit.
//
// PDF/A documents claim conformance level B (ISO 19005-1): the header, the
// uncompressed XMP packet, the output intent with its sRGB profile and the
// trailer's /ID are there, and they never carry JPEG 2000 or soft masks: the
// writer turns both off whatever the caller passed (mask mode 2 becomes 1).
// Level A would need a tagged logical structure (figures with marked content
// and alternate text, a parent tree, a language); the pages carry none, so
// the catalog neither claims level A nor marks the document as tagged.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/docs/DocStream.h"

struct PdfXrefEntry {
    int64_t offset;       // byte offset of the object's first line
    int32_t generation;
    char type;            // 'n' or 'f'; 0 for entries no section defined
    int32_t section;      // 0 newest section or this update, 1, 2 ... older, -1 nowhere
};

// What every writing step of one call shares.
struct PdfWriterState {
    std::vector<PdfXrefEntry> table;   // indexed by object number, grows as needed
    int32_t nextObject = 1;            // number of the next object; count of used entries
    std::vector<int32_t> pages;        // page object numbers
    int32_t pageCount = 0;             // includes the page just written
    int32_t pagesTree = 3;
    int32_t root = 1;
    int32_t firstNew = 0;              // first object number this call writes (the old /Size)
    int64_t existingStartXref = -1;    // "startxref" of the existing document
    int64_t existingPrev = -1;         // that section's own /Prev
    std::string idText;                // existing trailer's "/ID..." text, without "]"
    std::string pagesTreeText;         // existing pages tree object text
    int32_t inPlace = 0;
    int32_t appending = 0;             // 1: an update of an existing document
    int32_t info = -1;                 // the existing trailer's /Info object
    int64_t base = 0;                  // document offset of the stream's position 0
    std::vector<int32_t> rewritten;    // existing objects written again by this update
    int64_t byteCount = 0;             // bytes this call produced
    double scaleX = 1, scaleY = 1;     // points per pixel
};

// Appends one object's text: records its offset under nextObject, increments
// nextObject and writes it.
void PdfWriter_EmitObject(PdfWriterState* st, DocStream* stream, const std::string& text);
// Writes a new version of existing object `number` (an update's pages tree
// or metadata) and lists it among the rewritten objects.
void PdfWriter_EmitExisting(PdfWriterState* st, DocStream* stream, int32_t number,
                            const std::string& text);

// --- document objects ------------------------------------------------------
// Sets the scale; for a new document (page count 0) writes the header and
// objects 1 to 7; then appends the page object.
void PdfWriter_WriteDocumentObjects(DocStream* stream, double pageWidth, double pageHeight,
                                    int32_t xDpi, int32_t yDpi, PdfWriterState* st, int32_t pdfA,
                                    int32_t jpeg2000);
// The XMP packet of a PDF/A document with its create and modify dates (UTC).
std::string PdfWriter_BuildXmpPacket(std::time_t now);
// 16 lower-case hexadecimal digits; form 2 "8-4-4", form 3 "4-12", else bare.
std::string PdfWriter_RandomHex(int32_t form);
// The sRGB display profile (ICC version 2) of the output intent.
const std::vector<uint8_t>& PdfWriter_SrgbProfile();

// --- the page --------------------------------------------------------------
struct PdfImagePlan {
    std::vector<int32_t> objects;       // object number of ImK<i>
    std::vector<int32_t> regionImage;   // name index drawn for each region (-1 none)
    int32_t whitePage = 0;              // the white-page flag used for the page
};

struct PdfPageInput {
    OutputBinarizeParams params;
    int32_t singleImage = 1;
    const uint8_t* preEncoded = nullptr;
    int32_t preEncodedLength = 0;
    EngineImage page{};
    double pageWidth = 0, pageHeight = 0;
    const uint8_t* background = nullptr;   // blue, green, red
    ColorLayer* layers = nullptr;
    int32_t layerCount = 0;
    const ColorObjectRecord* regions = nullptr;
    int32_t regionCount = 0;
};

// Names and object numbers of the page's images, from the first image number.
PdfImagePlan PdfWriter_PlanImages(const PdfPageInput& in, int32_t firstImage);
// The page's content operators (uncompressed).
std::string PdfWriter_BuildDrawOps(const PdfPageInput& in, const PdfImagePlan& plan,
                                   double scaleX, double scaleY);
// Resources, content stream and image objects of the page object `pageObject`.
EngineStatus PdfWriter_WritePageContent(const PdfPageInput& in, PdfWriterState* st,
                                        DocStream* stream, int32_t pageObject);

// Writes one page: a new document, or a page added to the existing document
// when append is 1 (and the output holds one). Results: 0; -1 no memory; -2
// the output cannot be opened or created; -10, -17 and -18 an existing
// document that does not inflate, cannot be read or is encrypted (it is then
// left untouched); the encoders' codes; -11 when the output buffer overflowed
// (*size then holds the length needed). *size receives the document's length
// in memory (0 for a file). With neither path nor buffer the whole document
// is measured: -11 and *size.
EngineStatus PdfWriter_WritePage(const OutputBinarizeParams& params, int32_t singleImage,
                                 const uint8_t* preEncoded, int32_t preEncodedLength,
                                 EngineImage page, double pageWidth, double pageHeight,
                                 const uint8_t* background, ColorLayer* layers, int32_t layerCount,
                                 const ColorObjectRecord* regions, int32_t regionCount,
                                 const char* path, uint8_t* buffer, int32_t* size, int32_t append,
                                 int32_t* bytesWritten);

// Adds the page to the existing document in the output (append). The update
// is built in memory and written in one go (DocCommit.h). Returns
// kPdfNoDocument when the output holds no document (a file that does not
// exist or is empty, memory holding no data), for the caller to write a new
// one. An output of 1 to 20 bytes holds no document either but is someone's
// data: -17, and it is left as it was.
constexpr EngineStatus kPdfNoDocument = 1;
EngineStatus PdfWriter_AppendPage(const PdfPageInput& in, const char* path, uint8_t* buffer,
                                  int32_t* size, int32_t* bytesWritten);

// --- images ----------------------------------------------------------------
// A growable work buffer of the image encoders; growing leaves the new bytes
// unset, so only what an encoder writes is ever touched.
struct PdfWorkBuffer {
    DocBytes bytes;
    int32_t capacity() const { return int32_t(bytes.size()); }
};

// Encodes the image through the file layer (type and quality as there) into
// the work buffer, which starts at the raw image's size plus room for headers
// when empty and grows once to the length the encoder asks for.
EngineStatus PdfWriter_EncodeInto(PdfWorkBuffer* work, int32_t type, int32_t quality,
                                  const EngineImage& image, int32_t* length);
EngineStatus PdfWriter_WriteImages(const PdfPageInput& in, PdfWriterState* st, DocStream* stream);
// isLayer: a colour layer's image (full-resolution chroma when masked, the
// layers' JPEG 2000 switch); hasMask: the mask is the object just before.
EngineStatus PdfWriter_WriteColorImage(const OutputBinarizeParams& params, EngineImage image,
                                       const uint8_t* preEncoded, int32_t preEncodedLength,
                                       int32_t quality, double rate, int32_t jpeg2000,
                                       DocStream* stream, PdfWorkBuffer* work, PdfWriterState* st,
                                       int32_t hasMask, int32_t isLayer);
EngineStatus PdfWriter_WriteBitonalImage(const OutputBinarizeParams& params, DocStream* stream,
                                         EngineImage image, PdfWriterState* st, int32_t isMask);
// Offset and byte count of the single strip of a TIFF; -10 when the first
// directory is not one this writer made or the strip lies outside the data.
EngineStatus PdfWriter_FindTiffStrip(const uint8_t* tiff, int32_t length, uint32_t* offset,
                                     uint32_t* byteCount);
// JP2 of an 8- or 24-bit image at rate (a fraction of the uncompressed size;
// lossless at 1 and above). 0, -1 no encoder, -2 no stream, -10 coding
// failed, -11 *length (capacity in, length out) too small; a null output
// only measures.
EngineStatus PdfWriter_EncodeJpeg2000(EngineImage image, uint8_t* output, int32_t* length,
                                      double rate);
float PdfWriter_ColorComponent(uint8_t byte);

// --- closing ---------------------------------------------------------------
int32_t PdfWriter_UpdateInPlace(const PdfWriterState& st);
EngineStatus PdfWriter_WritePagesXrefTrailer(DocStream* stream, PdfWriterState* st, int32_t pdfA);
void PdfWriter_WriteXrefEntry(DocStream* stream, PdfWriterState* st, int32_t first, int32_t count);
// The existing pages tree text with page object `newPage` added to its /Kids
// and /Count set to `count`; -17 when "/Count", "/Kids" or the brackets of the
// kids are missing.
EngineStatus PdfWriter_RewritePagesTree(const std::string& text, int32_t newPage, int32_t count,
                                        std::string* out);
