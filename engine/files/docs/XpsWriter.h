// XpsWriter.h: the XPS package writer, one raster page per call.
//
//   Entry      XpsWriter_WritePage
//   Parts      XpsWriter_PageText, XpsWriter_FixedDocumentText
//   Adding     XpsWriter_ReadExistingPackage
//
// A package is an Open Packaging ZIP archive of stored members with a fixed
// document sequence, written in this order: "FixedDocSeq.fdseq",
// "[Content_Types].xml", "_rels/.rels", "Documents/1/_rels/FixedDoc.fdoc.rels"
// (with page 1 only), then per page "Documents/1/Pages/_rels/N.fpage.rels",
// "Documents/1/Pages/N.fpage" and its image "Resources/Images/0000000N/PImg00"
// (".jpg", or ".tif" with CCITT group 4 for 1-bit pages), and last
// "Documents/1/FixedDoc.fdoc", rewritten by every call. Every XML part starts
// with the UTF-8 byte order mark.
//
// Pages are sized in the format's units, 1/96 inch: a page of W x H pixels at
// X x Y dpi is W x 96 / X wide and H x 96 / Y high, so readers show it at its
// real size. Each picture region is a path filled with its part of the page
// image, which is stored once per page.
//
// Adding a page reads the package's directory, keeps the fixed document's page
// list as it is and adds the new page (numbered one above the highest listed),
// builds the new tail (page parts, image, fixed document, directory) in memory
// and writes it in one go over the old fixed document and directory. A package
// that cannot be added to is left untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/base/EngineRecords.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/docs/DocStream.h"
#include "engine/files/docs/Zip.h"

// The highest page number a package may reach (its image folders have eight digits).
constexpr int32_t kXpsMaxPage = 99999999;

// 0, -1, -2 (the output cannot be opened), -8 (an existing package that
// cannot be added to), the encoders' errors, or -11 when the output buffer is
// too small (*size then holds the length needed; the buffer is untouched).
// With neither path nor buffer the new one-page package is measured: -11.
EngineStatus XpsWriter_WritePage(const OutputBinarizeParams& params, const uint8_t* preEncoded,
                                 int32_t preEncodedLength, EngineImage page,
                                 const ColorObjectRecord* regions, int32_t regionCount,
                                 const char* path, uint8_t* buffer, int32_t* size, int32_t append);

// The fixed page part of page N (without the byte order mark).
std::string XpsWriter_PageText(const EngineImage& page, const ColorObjectRecord* regions,
                               int32_t regionCount, int32_t pageNumber, const char* extension);
// The fixed document listing the given pages, in that order.
std::string XpsWriter_FixedDocumentText(const std::vector<int32_t>& pages);

// What adding a page needs of an existing package.
struct XpsExistingPackage {
    std::vector<ZipEntry> entries;     // the members before the fixed document
    ZipEndRecord end{};
    std::vector<int32_t> pages;        // the fixed document's page list, in order
    int32_t nextPage = 0;              // the number of the page to add
    int64_t tailOffset = 0;            // where the fixed document's member starts
    int64_t length = 0;                // the package's length
};
// Reads the package in the stream; -8 when its end record is not at its very
// end, its last member is not the fixed document (last in the directory and
// stored after every other member), the fixed document lists no page or a
// page number beyond kXpsMaxPage; -1 no memory. The caller frees
// the entries and the end record (XpsExistingPackage_Free).
EngineStatus XpsWriter_ReadExistingPackage(DocStream* stream, int64_t length, XpsExistingPackage* pkg);
void XpsExistingPackage_Free(XpsExistingPackage* pkg);
