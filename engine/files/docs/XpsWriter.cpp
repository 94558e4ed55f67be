// XpsWriter.cpp: XPS packages of raster pages, new or with a page added.
//
// The call encodes the page image first, then builds the whole new part of
// the package (for a new package all of it; when adding, everything from the
// old fixed document on) in a memory stream whose offsets count from where it
// will be written, and writes it in one go (DocCommit.h).
#include "engine/files/docs/XpsWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/docs/DocCommit.h"
#include "engine/files/docs/PdfText.h"
#include "engine/files/docs/PdfWriter.h"

namespace {

// Names the published XPS and Open Packaging specifications fix.
constexpr const char* kXpsNamespace = "http://schemas.microsoft.com/xps/2005/06";
constexpr const char* kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kFixedRepresentation = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr const char* kRequiredResource = "http://schemas.microsoft.com/xps/2005/06/required-resource";
constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kXmlHeader = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>";
constexpr const char* kFixedDocName = "Documents/1/FixedDoc.fdoc";
constexpr const char* kPageSource = "<PageContent Source=\"Pages/";
// Room guessed for the parts beyond the page image.
constexpr int64_t kPartsSlack = 65536;

bool IsPicture(const ColorObjectRecord& r) { return r.type >= 4 && r.type <= 6; }

// "%f": six decimals, always with a point.
std::string F(double v) {
    std::string s;
    pdftext::Fixed(s, v, 6);
    return s;
}

struct DosStamp { uint16_t date, time; };

DosStamp Now() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    int year = std::clamp(t.tm_year + 1900, 1980, 2107);
    return {uint16_t((year - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday),
            uint16_t(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2)};
}

// The members written by one call, with the stream they go into.
struct PackageWriter {
    std::vector<ZipEntry>* entries;
    DocStream* stream;
    int64_t base;            // package offset of the stream's position 0
    size_t firstNew;         // entries from here on were written by this call
    DosStamp stamp;

    EngineStatus Add(const std::string& name, const uint8_t* data, size_t length) {
        if (length > UINT32_MAX) return Engine_Error(ENGINE_SHORT_WRITE);
        entries->emplace_back();
        ZipEntries_Clear(&entries->back(), 1);
        int32_t at = int32_t(entries->size()) - 1;
        EngineStatus st = Zip_AddEntry(entries->data(), name.c_str(), stamp.date, stamp.time, data,
                                       uint32_t(length), &at);
        if (st != ENGINE_OK) {
            entries->pop_back();
            return st;
        }
        Zip_WriteLocalFile(&entries->back(), data, stream);
        return ENGINE_OK;
    }
    EngineStatus AddText(const std::string& name, const std::string& text) {
        std::string part = kBom + text;
        return Add(name, reinterpret_cast<const uint8_t*>(part.data()), part.size());
    }
};

std::string RelationshipsHead() {
    return std::string(kXmlHeader) + "\n<Relationships xmlns=\"" + kRelationshipsNamespace + "\">\n";
}

EngineStatus WritePackageParts(PackageWriter& w) {
    std::string seq = std::string("<FixedDocumentSequence xmlns=\"") + kXpsNamespace + "\">\n" +
                      "<DocumentReference Source=\"/Documents/1/FixedDoc.fdoc\"/>\r\n</FixedDocumentSequence>\n";
    static const char* kTypes[][2] = {
        {"rels", "application/vnd.openxmlformats-package.relationships+xml"},
        {"xml", "application/xml"},
        {"fdseq", "application/vnd.ms-package.xps-fixeddocumentsequence+xml"},
        {"fpage", "application/vnd.ms-package.xps-fixedpage+xml"},
        {"fdoc", "application/vnd.ms-package.xps-fixeddocument+xml"},
        {"ttf", "application/vnd.ms-opentype"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"odttf", "application/vnd.ms-package.obfuscated-opentype"},
    };
    std::string types = std::string(kXmlHeader) + "\n<Types xmlns=\"" + kContentTypesNamespace + "\">\n";
    for (const auto& t : kTypes)
        types += std::string("<Default Extension=\"") + t[0] + "\" ContentType=\"" + t[1] + "\" />\n";
    types += "</Types>";
    std::string rels = RelationshipsHead() + "<Relationship Type=\"" + kFixedRepresentation +
                       "\" Target=\"FixedDocSeq.fdseq\" Id=\"rQvt1\" />\n</Relationships>";
    std::string docRels = RelationshipsHead() + "</Relationships>";
    EngineStatus st = w.AddText("FixedDocSeq.fdseq", seq);
    if (st == ENGINE_OK) st = w.AddText("[Content_Types].xml", types);
    if (st == ENGINE_OK) st = w.AddText("_rels/.rels", rels);
    if (st == ENGINE_OK) st = w.AddText("Documents/1/_rels/FixedDoc.fdoc.rels", docRels);
    return st;
}

std::string ImageName(int32_t page, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%08d/PImg00.%s", page, extension);
    return name;
}

// The page image as JPEG (the band's quality, or the caller's JPEG) or, for
// 1-bit pages, TIFF with group 4.
EngineStatus EncodePage(const OutputBinarizeParams& params, const uint8_t* preEncoded, int32_t preEncodedLength,
                        const EngineImage& page, PdfWorkBuffer* work, const uint8_t** data, int32_t* length) {
    if (page.bits == 1) {
        EngineStatus st = PdfWriter_EncodeInto(work, IMAGE_FILE_TIFF, 90, page, length);
        *data = work->bytes.data();
        return st;
    }
    if (preEncoded && preEncodedLength > 0) {
        *data = preEncoded;
        *length = preEncodedLength;
        return ENGINE_OK;
    }
    int32_t quality = params.bands[OutputParams_BandFor(page.xDpi)].quality;
    EngineStatus st = PdfWriter_EncodeInto(work, IMAGE_FILE_JPEG, quality, page, length);
    *data = work->bytes.data();
    return st;
}

// The page's parts, its image, the fixed document, the directory and the end record.
EngineStatus WriteTail(PackageWriter& w, const EngineImage& page, const ColorObjectRecord* regions,
                       int32_t regionCount, int32_t pageNumber, const std::vector<int32_t>& listed,
                       const uint8_t* image, int32_t imageLength, const ZipEndRecord* oldEnd) {
    const char* extension = page.bits == 1 ? "tif" : "jpg";
    EngineStatus st = ENGINE_OK;
    if (pageNumber == 1 && listed.empty()) st = WritePackageParts(w);
    std::string rels = RelationshipsHead() + "<Relationship Type=\"" + kRequiredResource +
                       "\" Target=\"../../../Resources/Images/" + ImageName(pageNumber, extension) +
                       "\" Id=\"rQvt00\" />\n</Relationships>";
    std::string n = std::to_string(pageNumber);
    if (st == ENGINE_OK) st = w.AddText("Documents/1/Pages/_rels/" + n + ".fpage.rels", rels);
    if (st == ENGINE_OK)
        st = w.AddText("Documents/1/Pages/" + n + ".fpage",
                       XpsWriter_PageText(page, regions, regionCount, pageNumber, extension));
    if (st == ENGINE_OK) st = w.Add("Resources/Images/" + ImageName(pageNumber, extension), image, size_t(imageLength));
    std::vector<int32_t> pages = listed;
    pages.push_back(pageNumber);
    if (st == ENGINE_OK) st = w.AddText(kFixedDocName, XpsWriter_FixedDocumentText(pages));
    if (st != ENGINE_OK) return st;

    // Offsets of the members written now count from where the tail goes.
    for (size_t i = w.firstNew; i < w.entries->size(); ++i) {
        int64_t at = w.base + (*w.entries)[i].localHeaderOffset;
        if (at > int64_t(UINT32_MAX)) return Engine_Error(ENGINE_SHORT_WRITE);
        (*w.entries)[i].localHeaderOffset = uint32_t(at);
    }
    if (w.entries->size() > 0xFFFF) return Engine_Error(ENGINE_CANNOT_OPEN);
    int64_t directory = DocStream_Tell64(w.stream);
    for (const ZipEntry& e : *w.entries) Zip_WriteCentralDirectory(&e, w.stream);
    int64_t directorySize = DocStream_Tell64(w.stream) - directory;
    if (w.base + directory > int64_t(UINT32_MAX)) return Engine_Error(ENGINE_SHORT_WRITE);
    Zip_WriteEndRecord(int32_t(w.entries->size()), uint32_t(directorySize), uint32_t(w.base + directory),
                       oldEnd ? oldEnd->comment : nullptr, oldEnd ? oldEnd->commentLength : 0, w.stream);
    return ENGINE_OK;
}

// The page number after "Pages/" of every page listed, in order.
std::vector<int64_t> ListedPages(const uint8_t* data, uint32_t length) {
    std::string t(reinterpret_cast<const char*>(data), length);
    std::vector<int64_t> pages;
    for (size_t at = t.find(kPageSource); at != std::string::npos; at = t.find(kPageSource, at + 1)) {
        size_t p = at + std::strlen(kPageSource);
        int64_t v = 0;
        size_t digits = 0;
        for (; p < t.size() && t[p] >= '0' && t[p] <= '9' && digits < 12; ++p, ++digits) v = v * 10 + (t[p] - '0');
        pages.push_back(digits ? v : -1);
    }
    return pages;
}

bool NameIs(const char* name, const char* wanted) { return name && strcasecmp(name, wanted) == 0; }

// Where the end record of a package in memory starts: the memory stream's
// data ends at its last non-zero byte, which cuts the zero bytes that end an
// end record, so the record is searched in the last 22 bytes.
int64_t MemoryPackageLength(const DocStream& s) {
    for (int64_t at = int64_t(s.usedSize) - 4; at >= 0 && at >= int64_t(s.usedSize) - ZIP_END_RECORD_BYTES; --at) {
        const uint8_t* p = s.buffer + at;
        if (p[0] == 0x50 && p[1] == 0x4b && p[2] == 5 && p[3] == 6) {
            int64_t end = at + ZIP_END_RECORD_BYTES;
            return end <= s.capacity ? end : -1;
        }
    }
    return -1;
}

EngineStatus WritePageImpl(const OutputBinarizeParams& params, const uint8_t* preEncoded, int32_t preEncodedLength,
                           const EngineImage& page, const ColorObjectRecord* regions, int32_t regionCount,
                           const char* path, uint8_t* buffer, int32_t* size, int32_t append) {
    const int32_t capacity = size ? *size : 0;
    if (path && !*path) path = nullptr;

    PdfWorkBuffer work;
    const uint8_t* image = nullptr;
    int32_t imageLength = 0;
    EngineStatus st = EncodePage(params, preEncoded, preEncodedLength, page, &work, &image, &imageLength);
    if (st != ENGINE_OK) return st;

    // The existing package, when adding to one.
    DocStream out{};
    XpsExistingPackage pkg;
    bool adding = false;
    if (append && path) {
        struct stat info;
        if (stat(path, &info) == 0) {
            DocStream_Open(path, "rb+", &out, nullptr, 0);
            if (!out.isOpen) return Engine_Error(ENGINE_CANNOT_CREATE);
            DocStream_Seek64(&out, 0, 2);
            int64_t length = DocStream_Tell64(&out);
            if (length > 0) {
                adding = true;
                st = XpsWriter_ReadExistingPackage(&out, length, &pkg);
            } else {
                DocStream_Close(&out);
            }
        } else if (errno != ENOENT) {
            return Engine_Error(ENGINE_CANNOT_CREATE);
        }
    } else if (append && buffer && DocStream_Open(nullptr, "rb+", &out, buffer, capacity) > 0) {
        adding = true;
        int64_t length = MemoryPackageLength(out);
        if (length < 0) {
            st = Engine_Error(ENGINE_CANNOT_OPEN);
        } else {
            out.usedSize = int32_t(length);
            st = XpsWriter_ReadExistingPackage(&out, length, &pkg);
        }
    }
    DocBytes tail;
    int64_t base = 0;
    if (st == ENGINE_OK) {
        int32_t pageNumber = adding ? pkg.nextPage : 1;
        std::vector<int32_t> listed(pkg.pages.begin(), pkg.pages.end());
        base = adding ? pkg.tailOffset : 0;
        int64_t guess = kPartsSlack + imageLength + 100 * int64_t(pkg.entries.size() + 10);
        tail.resize(size_t(std::min<int64_t>(guess, INT32_MAX)));
        const size_t kept = pkg.entries.size();
        for (int attempt = 0; attempt < 2; ++attempt) {
            DocStream mem{};
            DocStream_Open(nullptr, "wb", &mem, tail.data(), int32_t(tail.size()));
            std::vector<ZipEntry> entries(pkg.entries.begin(), pkg.entries.end());
            PackageWriter w{&entries, &mem, base, kept, Now()};
            st = WriteTail(w, page, regions, regionCount, pageNumber, listed, image, imageLength, adding ? &pkg.end : nullptr);
            // Only the names of the members written now belong to this copy.
            ZipEntries_Free(entries.data() + kept, int32_t(entries.size() - kept));
            if (st != ENGINE_OK) break;
            tail.resize(size_t(mem.usedSize));
            if (!mem.overflow) break;
        }
    }
    if (st == ENGINE_OK) {
        if (adding && out.file) {
            DocBytes oldTail(size_t(pkg.length - base));
            DocStream_Seek64(&out, base, 0);
            if (!oldTail.empty() && DocStream_Read(oldTail.data(), 1, oldTail.size(), &out) != oldTail.size())
                st = Engine_Error(ENGINE_CANNOT_OPEN);
            else
                st = DocCommit_File(out.file, base, tail, oldTail);
        } else if (adding) {
            st = DocCommit_Memory(buffer, capacity, out.usedSize, base, tail, size);
        } else if (path) {
            FILE* f = std::fopen(path, "wb");
            if (!f) {
                st = Engine_Error(ENGINE_CANNOT_CREATE);
            } else {
                size_t written = tail.empty() ? 0 : std::fwrite(tail.data(), 1, tail.size(), f);
                if (std::fclose(f) != 0 || written != tail.size()) st = Engine_Error(ENGINE_SHORT_WRITE);
            }
        } else {
            st = DocCommit_Memory(buffer, capacity, 0, 0, tail, size);
        }
    }
    if (DocStream_Close(&out) != 0 && st == ENGINE_OK) st = Engine_Error(ENGINE_SHORT_WRITE);
    if (st == ENGINE_OK && path && size) *size = 0;
    XpsExistingPackage_Free(&pkg);
    return st;
}

}  // namespace

std::string XpsWriter_PageText(const EngineImage& page, const ColorObjectRecord* regions, int32_t regionCount,
                               int32_t pageNumber, const char* extension) {
    const double ux = 96.0 / (page.xDpi > 0 ? page.xDpi : 96), uy = 96.0 / (page.yDpi > 0 ? page.yDpi : 96);
    std::string s = std::string("<FixedPage xmlns=\"") + kXpsNamespace + "\"\n";
    s += "Width=\"" + F(page.width * ux) + "\" Height=\"" + F(page.height * uy) + "\" xml:lang=\"en-US\">\n";
    s += "<Canvas>\n<Canvas.RenderTransform>\n<MatrixTransform Matrix=\"" + F(1) + ",0,0," + F(1) +
         ",0,0\"/>\n</Canvas.RenderTransform>\n";
    for (int32_t i = 0; i < regionCount; ++i) {
        const ColorObjectRecord& r = regions[i];
        if (!IsPicture(r) || r.right < r.left || r.bottom < r.top) continue;
        // Page units are 1/96 inch; the region covers its pixels' whole extent.
        const double l = r.left * ux, t = r.top * uy, rt = (r.right + 1) * ux, b = (r.bottom + 1) * uy;
        s += "<Path Data=\"M " + F(l) + "," + F(t) + " L " + F(l) + "," + F(b) + " L " + F(rt) + "," + F(b) + " L " +
             F(rt) + "," + F(t) + " Z\">\n";
        s += "<Path.Fill>\n";
        s += "<ImageBrush ImageSource=\"/Resources/Images/" + ImageName(pageNumber, extension) + "\"\n";
        s += "TileMode=\"None\"\n";
        // The image's own units are 1/96 inch at its resolution as well: the
        // region's part of the one page image.
        s += "Viewbox=\"" + F(l) + "," + F(t) + "," + F(rt - l) + "," + F(b - t) + "\"\n";
        s += "ViewboxUnits=\"Absolute\"\n";
        s += "Viewport=\"" + F(l) + "," + F(t) + "," + F(rt - l) + "," + F(b - t) + "\"\n";
        s += "ViewportUnits=\"Absolute\"/>\n";
        s += "</Path.Fill>\n</Path>\n";
    }
    s += "</Canvas>\n</FixedPage>\n";
    return s;
}

std::string XpsWriter_FixedDocumentText(const std::vector<int32_t>& pages) {
    std::string s = std::string("<FixedDocument xmlns=\"") + kXpsNamespace + "\">\n";
    for (int32_t p : pages) s += kPageSource + std::to_string(p) + ".fpage\">\n</PageContent>\n";
    s += "</FixedDocument>";
    return s;
}

EngineStatus XpsWriter_ReadExistingPackage(DocStream* stream, int64_t length, XpsExistingPackage* pkg) {
    if (!stream || !pkg) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (length < ZIP_END_RECORD_BYTES) return Engine_Error(ENGINE_CANNOT_OPEN);
    pkg->length = length;
    ZipEndRecord_Clear(&pkg->end);
    DocStream_Seek64(stream, length - ZIP_END_RECORD_BYTES, 0);
    EngineStatus st = Zip_ReadEndRecord(&pkg->end, stream);
    if (st != ENGINE_OK) return st;
    // A comment would move the end record from the package's last 22 bytes.
    if (pkg->end.commentLength != 0 || int64_t(pkg->end.directoryOffset) + pkg->end.directorySize > length ||
        pkg->end.totalEntries == 0)
        return Engine_Error(ENGINE_CANNOT_OPEN);
    try {
        pkg->entries.resize(pkg->end.totalEntries);
    } catch (const std::bad_alloc&) {
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    ZipEntries_Clear(pkg->entries.data(), int32_t(pkg->entries.size()));
    DocStream_Seek64(stream, pkg->end.directoryOffset, 0);
    st = Zip_ReadCentralDirectory(int32_t(pkg->entries.size()), pkg->entries.data(), stream);
    if (st != ENGINE_OK) return st;
    ZipEntry& last = pkg->entries.back();
    if (!NameIs(last.name, kFixedDocName) || last.localHeaderOffset >= pkg->end.directoryOffset)
        return Engine_Error(ENGINE_CANNOT_OPEN);
    // The new tail is written over everything from the fixed document on: a
    // member stored after it would lose its data while still listed.
    for (size_t i = 0; i + 1 < pkg->entries.size(); ++i)
        if (pkg->entries[i].localHeaderOffset >= last.localHeaderOffset) return Engine_Error(ENGINE_CANNOT_OPEN);
    ZipEntry doc{};
    ZipEntries_Clear(&doc, 1);
    DocStream_Seek64(stream, last.localHeaderOffset, 0);
    st = Zip_ReadLocalFile(&doc, stream);
    std::vector<int64_t> listed;
    if (st == ENGINE_OK) listed = ListedPages(doc.data, doc.uncompressedSize);
    ZipEntries_Free(&doc, 1);
    if (st != ENGINE_OK) return st;
    int64_t highest = 0;
    for (int64_t p : listed) {
        if (p < 1 || p >= kXpsMaxPage) return Engine_Error(ENGINE_CANNOT_OPEN);
        highest = std::max(highest, p);
        pkg->pages.push_back(int32_t(p));
    }
    if (listed.empty()) return Engine_Error(ENGINE_CANNOT_OPEN);
    // The next number whose page part does not exist yet.
    int32_t next = int32_t(highest) + 1;
    for (bool taken = true; taken && next <= kXpsMaxPage;) {
        taken = false;
        std::string name = "Documents/1/Pages/" + std::to_string(next) + ".fpage";
        for (const ZipEntry& e : pkg->entries) taken |= NameIs(e.name, name.c_str());
        if (taken) ++next;
    }
    if (next > kXpsMaxPage) return Engine_Error(ENGINE_CANNOT_OPEN);
    pkg->nextPage = next;
    pkg->tailOffset = last.localHeaderOffset;
    ZipEntries_Free(&last, 1);
    pkg->entries.pop_back();
    return ENGINE_OK;
}

void XpsExistingPackage_Free(XpsExistingPackage* pkg) {
    if (!pkg) return;
    ZipEntries_Free(pkg->entries.data(), int32_t(pkg->entries.size()));
    pkg->entries.clear();
    ZipEndRecord_Free(&pkg->end);
}

EngineStatus XpsWriter_WritePage(const OutputBinarizeParams& params, const uint8_t* preEncoded,
                                 int32_t preEncodedLength, EngineImage page,
                                 const ColorObjectRecord* regions, int32_t regionCount,
                                 const char* path, uint8_t* buffer, int32_t* size, int32_t append) {
    if (!Image_IsValid(page) || (regionCount > 0 && !regions)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    try {
        return WritePageImpl(params, preEncoded, preEncodedLength, page, regions, std::max(regionCount, 0), path,
                             buffer, size, append);
    } catch (const std::bad_alloc&) {
        return Engine_Error(ENGINE_NO_MEMORY);
    }
}
