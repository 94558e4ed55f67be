// Fuzz target: the engine's readers of documents it appends to: a PDF opened
// for appending (cross-reference tables and streams, object streams, the
// pages tree rewritten with one page more), an XPS package read for adding a
// page, and the ZIP records under it walked member by member. Seeds: PDFs of
// other producers (ImageMagick, Ghostscript, qpdf's object streams,
// linearized, encrypted) and the engine's own XPS packages.
#include <string>
#include <vector>

#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/docs/DocDrivers.h"
#include "engine/files/docs/DocStream.h"
#include "engine/files/docs/XpsWriter.h"
#include "engine/files/docs/Zip.h"
#include "fuzz/pdf_append/PdfAppendFuzzEntry.h"
#include "fuzz_support.h"

namespace {

// Inputs above this are not read: the formats' offsets are 32-bit here and
// the fuzzer's inputs are far smaller.
constexpr size_t kMaxInput = 1u << 24;
// Members walked at most in one archive.
constexpr uint16_t kMaxMembers = 64;

// A reading stream over bytes (a block of their own, so that a read past
// them is seen); false when it cannot open.
bool OpenOver(std::vector<uint8_t>& bytes, DocStream& s) {
  s = DocStream{};
  if (DocStream_Open(nullptr, "rb", &s, bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size())) < 0 ||
      !s.isOpen)
    return false;
  s.usedSize = int32_t(bytes.size());
  return true;
}

void ReadXps(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  DocStream s;
  if (!OpenOver(bytes, s)) return;
  XpsExistingPackage pkg;
  XpsWriter_ReadExistingPackage(&s, int64_t(bytes.size()), &pkg);
  XpsExistingPackage_Free(&pkg);
}

void WalkZip(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  DocStream s;
  if (!OpenOver(bytes, s)) return;
  ZipEndRecord end{};
  DocStream_Seek(&s, -ZIP_END_RECORD_BYTES, 2);
  if (Zip_ReadEndRecord(&end, &s) == 0 && end.totalEntries <= kMaxMembers) {
    std::vector<ZipEntry> dir(end.totalEntries);
    ZipEntries_Clear(dir.data(), int32_t(dir.size()));
    DocStream_Seek(&s, int32_t(end.directoryOffset), 0);
    if (Zip_ReadCentralDirectory(int32_t(dir.size()), dir.data(), &s) == 0) {
      for (const ZipEntry& e : dir) {
        ZipEntry local{};
        DocStream_Seek(&s, int32_t(e.localHeaderOffset), 0);
        Zip_ReadLocalFile(&local, &s);
        ZipEntries_Free(&local, 1);
      }
    }
    ZipEntries_Free(dir.data(), int32_t(dir.size()));
  }
  ZipEndRecord_Free(&end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  pdffuzz::OpenForAppend(data, size);
  ReadXps(data, size);
  WalkZip(data, size);
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  const std::string out = Quoted(folder);
  // ImageMagick's policy refuses its "PDF" coder; the same coder writes as "PDFA".
  bool ok = SeedTool("cd " + out + " && /usr/bin/convert -seed 1 -size 32x24 gradient:red-blue xc:green -density 72 "
                     "PDFA:imagemagick.pdf") &&
            SeedTool("cd " + out + " && gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o ghostscript.pdf "
                     "imagemagick.pdf") &&
            SeedTool("cd " + out + " && qpdf --object-streams=generate imagemagick.pdf object-streams.pdf") &&
            SeedTool("cd " + out + " && qpdf --linearize imagemagick.pdf linearized.pdf") &&
            SeedTool("cd " + out + " && qpdf --encrypt u o 128 --use-aes=y -- imagemagick.pdf encrypted.pdf");
  // The engine's own XPS packages of one and of two pages.
  const std::string pgm = "P5 6 4 255\n" + std::string(24, '\x80');
  EngineImage page{};
  page.channels = 3;
  int32_t pages = 0;
  char metadata[64] = "", message[256] = "";
  if (ReadImageFromBufferByType(reinterpret_cast<const uint8_t*>(pgm.data()), pgm.size(), &page, 0, &pages, metadata,
                                sizeof metadata, message, sizeof message) != 0)
    return false;
  std::vector<uint8_t> xps(1 << 16, 0);
  for (int32_t append : {0, 1}) {
    int32_t size = int32_t(xps.size());
    ok = ok && WriteXpsDocumentImage(page, 0, 75, 0, 0, 0, 0, 0, nullptr, 0, nullptr, xps.data(), &size, append) == 0;
    ok = ok && size > 0 && SeedFile(folder, append ? "two-pages.xps" : "one-page.xps", xps.data(), size_t(size));
  }
  FreeImageFileRecord(&page);
  return ok;
}

}  // namespace fuzz
