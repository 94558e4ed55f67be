// PdfRead.h: the reader that opens an existing PDF document for an
// incremental update.
//
//   Entry          PdfRead_OpenForAppend (the chain of sections, classic
//                  tables and cross-reference streams, read inside it)
//   Objects        PdfRead_ObjectText (also out of object streams),
//                  PdfRead_ParseKids, PdfRead_UpdateModifyDate
//   Small readers  PdfRead_FindIntAfterKey, PdfRead_BracketInts, PdfRead_BracketText,
//                  PdfRead_FindKey, PdfRead_FindInt64AfterKey, PdfRead_PngPredictor,
//                  PdfRead_NextInt, PdfRead_NextInt64, PdfRead_DictionaryEnd
//
// The reader is no general PDF parser: it finds the last "startxref", follows
// the chain of cross-reference sections (classic tables and Flate-compressed
// cross-reference streams, with PNG predictors) back through /Prev, fills the
// writer's cross-reference table, and reads the catalog, the pages tree and
// the structure tree root by their offsets, also out of object streams.
// Documents that name /Encrypt in any section are refused with -18.
//
// Everything read comes from a file or buffer the program did not write, so
// every number is bounded before it is used:
//  - at most kPdfMaxSections sections, none visited twice (a /Prev loop ends);
//  - /Size at most kPdfMaxObjects and at most the document's length in bytes;
//  - a classic subsection's count at most what its bytes can hold;
//  - cross-reference stream widths 0 to 8 with a non-zero row, rows read only
//    inside the inflated data, inflated data at most kPdfMaxInflated bytes;
//  - an object stream's holder must be a plain object (no chains), its
//    offsets increasing and inside the data;
//  - object texts at most kPdfMaxObjectText bytes; /Kids read up to their
//    closing bracket.
// All offsets and sums are 64-bit. Text searches see zero bytes as byte 1.
//
// Notes
//  1. A document whose "startxref" lies more than 1024 bytes before its end,
//     or whose cross-reference data cannot be found, gives -17.
//  2. The XMP modification date is never changed in place: when asked,
//     PdfRead_OpenForAppend returns the metadata object's text with the new
//     date, for the update to write as a new version of the object. Compressed
//     metadata and documents with forms or signatures are left alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/docs/DocStream.h"
#include "engine/files/docs/PdfWriter.h"

constexpr int32_t kPdfMaxObjects = 8388607;          // the format's object number limit
constexpr int32_t kPdfMaxSections = 256;             // cross-reference sections followed
constexpr int64_t kPdfMaxObjectText = 8 << 20;       // bytes of one object's text
constexpr int64_t kPdfMaxInflated = 100000000;       // bytes of one inflated stream
constexpr int32_t kPdfIdCapacity = 256;              // characters of the /ID text

// What the writer needs of an existing document.
struct PdfExistingDocument {
    std::vector<PdfXrefEntry> table;   // /Size + 1000 entries
    int32_t tableSize = 0;             // the newest /Size
    std::vector<int32_t> pages;        // the kids read from the pages tree
    int32_t pageCount = 0;             // /Count of the pages tree
    std::string idText;                // "/ID..." up to, not including, "]"
    int32_t pagesTree = -1, structTreeRoot = -1, root = -1, info = -1, metadata = -1;
    std::string pagesTreeText, catalogText, structTreeText, structKText, parentTreeText;
    int64_t startXref = -1;            // the newest section's offset
    int64_t prev = -1;                 // its own /Prev
    int32_t hybrid = 0;                // 1: its trailer names a /XRefStm as well
    std::string metadataText;          // the metadata object with its new date (empty: none)
};

// Reads the document in the stream. 0; -1 no memory; -10 a stream that does
// not inflate; -17 structure that cannot be found or is out of bounds; -18 an
// encrypted document. A stream of 20 bytes or fewer is an empty document.
// With updateDate 1 and a metadata object that can take it, metadataText is
// that object with its XMP modification date set to `now`.
EngineStatus PdfRead_OpenForAppend(DocStream* stream, PdfExistingDocument* doc, int32_t updateDate,
                                   std::time_t now = std::time(nullptr));

// The text of object `number` from its "obj" line through "endobj" and the
// byte after it; objects in object streams come as "N 0 obj <bytes> endobj".
EngineStatus PdfRead_ObjectText(DocStream* stream, const PdfExistingDocument& doc, int32_t number,
                                std::string* text);
// The first `count` page references between the brackets after "/Kids" (fewer
// when the tree has more levels). -17 without "/Kids", "[" or "]".
EngineStatus PdfRead_ParseKids(std::vector<int32_t>* pages, int32_t count, const std::string& text);
// The metadata object text with the current date over its <xap:ModifyDate>
// slot (20 characters, blanks after); false (text unchanged) when the object
// is compressed or the slot is missing or shorter than 20 bytes.
bool PdfRead_UpdateModifyDate(std::string* text, std::time_t now);

// --- small readers -------------------------------------------------------
// Where `key` occurs as a whole name (the next byte ends the name) at or
// after `from`; npos when it does not.
size_t PdfRead_FindKey(const std::string& text, const char* key, size_t from = 0);
// 1 when the key occurs and an unsigned integer follows it (blanks between);
// the value in *value (64-bit when the integer is larger than int32 allows,
// *value is left unchanged and 0 returned).
int32_t PdfRead_FindIntAfterKey(const std::string& text, const char* key, int32_t* value);
int32_t PdfRead_FindInt64AfterKey(const std::string& text, const char* key, int64_t* value);
// n (1 to 3) integers after the first "[" when a "]" follows; -9 for other n
// or when fewer are found.
EngineStatus PdfRead_BracketInts(const std::string& text, int32_t n, int64_t* values);
// What lies between the first "[" and the next "]"; -9 when it does not fit.
EngineStatus PdfRead_BracketText(const std::string& text, char* out, int32_t capacity);
// Undoes a PNG predictor (tag byte per row, filters 0 to 4) in place; -17 for
// an unknown row tag. Trailing bytes of a partial row are dropped.
EngineStatus PdfRead_PngPredictor(std::vector<uint8_t>* data, int32_t columns);
// The next unsigned decimal number at or after *pos (-1 when none, or when
// it does not fit); *pos moves past it.
int32_t PdfRead_NextInt(const std::string& text, size_t* pos);
int64_t PdfRead_NextInt64(const std::string& text, size_t* pos);
// Index just past the ">>" that closes the dictionary opening at `open`
// ("<<"), skipping strings; npos when it does not close.
size_t PdfRead_DictionaryEnd(const std::string& text, size_t open);
