// Log dumps: the start-of-log header, module versions and bitmap headers.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "scanlib/attach.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"

namespace {

// Both separators count, so "C:\twain\scan.ds" gives "scan.ds". A path without one is returned
// whole, and a path that ends in one gives an empty name.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A null module stands for the running program's own file, which is how LogHeader gets the process
// path. A failed lookup gives an empty string, so callers can print the result without a check.
std::string ModulePath(HMODULE module) {
  char path[MAX_PATH] = "";
  if (!GetModuleFileNameA(module, path, MAX_PATH)) return {};
  return path;
}

// The length test comes first: without it, a string shorter than the suffix would make the pointer
// start before the text.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

// The system's description, at most 128 characters.
std::string SystemDescription() {
  utsname name{};
  if (uname(&name) != 0) return "[uname failed]";
  std::string text = std::string(name.sysname) + " " + name.release + " (Build " + name.version + ") " + name.machine;
  return text.substr(0, 128);
}

// The bytes of the colour table or masks that follow a header.
uint64_t PaletteBytes(const BITMAPINFOHEADER& h) {
  // A 40-byte header is followed by three 4-byte masks, 12 bytes; a longer header adds none here.
  if (h.biCompression == BI_BITFIELDS) return h.biSize == 40 ? 12 : 0;
  // Above 8 bits a table is optional, so only the entries the header declares count. The 4ull
  // keeps the product in 64 bits, where a huge biClrUsed cannot wrap.
  if (h.biBitCount > 8) return 4ull * h.biClrUsed;
  // Zero in biClrUsed means a full table: 8 bits give 256 entries, 1024 bytes. LogRows drops a bit
  // count of 0 before it asks.
  return 4ull * (h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount));
}

// Needs biSize to be no larger than blockSize, or the subtraction below wraps, and a bit count of
// 1 to 8. LogDibHeaderInfo checks both before the call.
void LogColorTable(const BITMAPINFOHEADER* header, SIZE_T blockSize) {
  const auto* base = reinterpret_cast<const BYTE*>(header);
  uint64_t claimed = header->biClrUsed ? header->biClrUsed : (1ull << header->biBitCount);
  // Never read entries past the block, whatever the header claims.
  uint64_t fit = (blockSize - header->biSize) / 4;
  uint64_t count = std::min(claimed, fit);
  const auto* table = reinterpret_cast<const RGBQUAD*>(base + header->biSize);
  for (uint64_t i = 0; i < count; ++i) {
    // Long tables show their first and last eight entries. With 256 entries, i jumps from 8 to 248
    // and that entry is printed in the same pass. With 17 it jumps to 9, so only entry 8 is left
    // out.
    if (count > 16 && i == 8) {
      LogText("  ...\n");
      i = count - 8;
    }
    const RGBQUAD& q = table[i];
    LogText("CT[%03d] = %3d,%3d,%3d,%3d\n", static_cast<int>(i), q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved);
  }
}

// Prints a small sample from the middle of the image: up to three rows, and in each a window of
// about 64 bits around the centre column.
void LogRows(const BITMAPINFOHEADER* header, SIZE_T blockSize) {
  const int bits = header->biBitCount;
  static const int kDepths[] = {1, 2, 4, 8, 15, 16, 24, 32, 48, 64};
  // An unlisted depth ends the dump here. This also keeps a bit count of 0 away from the division
  // 64 / bits below.
  if (std::find(std::begin(kDepths), std::end(kDepths), bits) == std::end(kDepths)) return;
  const int64_t width = std::max<int64_t>(0, header->biWidth);
  // Widened to 64 bits before the sign is turned, because the lowest 32-bit height has no positive
  // 32-bit counterpart.
  const int64_t height = header->biHeight < 0 ? -int64_t(header->biHeight) : header->biHeight;
  // Rows are padded to whole 4-byte units: 101 pixels at 24 bits are 2424 bits, which round up to
  // 76 units, 304 bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  const uint64_t dataOffset = header->biSize + PaletteBytes(*header);
  const bool words = bits == 15 || bits == 16 || bits == 48 || bits == 64;
  // For a width of 100 at 24 bits the window covers columns 47 and 48, which become bytes 141 to
  // 146 of the row.
  const int64_t firstColumn = std::max<int64_t>(0, width / 2 - 3);
  const int64_t endColumn = std::min<int64_t>(width / 2 + 64 / bits - 3, width);
  const uint64_t first = (static_cast<uint64_t>(firstColumn) * bits + 7) / 8;
  // endColumn can be zero or negative in a very narrow image, for example -2 for one 64-bit pixel.
  // Cast to unsigned, that would become a huge offset, so it becomes 0.
  const uint64_t end = endColumn > 0 ? (static_cast<uint64_t>(endColumn) * bits + 7) / 8 : 0;
  const auto* base = reinterpret_cast<const BYTE*>(header);
  // A height of 100 gives rows 49, 50 and 51, and a height of 1 gives row 0. Rows are numbered in
  // memory order, whatever the sign of biHeight.
  for (int64_t row = std::max<int64_t>(0, height / 2 - 1); row < height && row < std::max<int64_t>(0, height / 2 - 1) + 3;
       ++row) {
    LogText("row[%d]+%d: ", static_cast<int>(row), static_cast<int>(first));
    uint64_t rowStart = dataOffset + static_cast<uint64_t>(row) * stride;
    // The header's sizes are only claims, so the end of the window is compared with the real block
    // before a byte of the row is read.
    if (rowStart + std::max(end, first) > blockSize) {
      LogText("<bad addr>");
    } else if (words) {
      // Each pair is joined low byte first, so the bytes 34 12 print as 1234. The bound at + 2
      // keeps an odd last byte from pairing with one outside the window.
      for (uint64_t at = first; at + 2 <= end; at += 2)
        LogText("%04X ", base[rowStart + at] | (base[rowStart + at + 1] << 8));
    } else {
      for (uint64_t at = first; at < end; ++at) LogText("%02X ", base[rowStart + at]);
    }
    LogText("\n");
  }
}

}  // namespace

// The version function is called only when the module is loaded too. It returns major times 100
// plus minor: 305 prints as 3.05.
void LogModuleVersion(const char* name, HMODULE module, int (*version)()) {
  LogText("%14s: ", name ? name : "");
  if (module && version) {
    int v = version();
    LogText("%d.%02d from %s\n", v / 100, v % 100, ModulePath(module).c_str());
  } else {
    LogText("Not loaded.\n");
  }
}

void LogHeader() {
  std::string self = ModulePath(LibraryModule());
  std::string process = ModulePath(nullptr);
  // A library built as a .ds file is named itself in the title line; otherwise the title names the
  // program that loaded it.
  std::string shown = EndsWithNoCase(self, ".ds") ? FileNameOf(self) : FileNameOf(process);
  LogText("------ Start of log (%s)------\n", shown.c_str());
  LogText("Product          %s\n", LibraryProductName());
  if (*LibraryVersionText()) LogText("Version          %s\n", LibraryVersionText());
  LogText("NIMBREL version: %s\n", "3.98.27.0");
  LogText("This module:     %s\n", self.c_str());
  LogText("Calling Process: %s\n", process.c_str());
  LogText("PID:             %d\n", static_cast<int>(GetCurrentProcessId()));
  LogText("Logging to:      %s\n", LogTarget());
  time_t now = time(nullptr);
  tm parts{};
  // asctime_r needs room for at least 26 characters. Its text ends in a newline, which is why the
  // two time formats have none.
  char text[64];
  gmtime_r(&now, &parts);
  LogText("Universal time:  %s", asctime_r(&parts, text));
  localtime_r(&now, &parts);
  LogText("Local time:      %s", asctime_r(&parts, text));
  LogText("OS:              %s\n", SystemDescription().c_str());
  LogText("Processors:%7d\n", static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  LogText("\n");
  // Links() holds optional hooks. Without the state hook, the log shows state 1, the state before
  // any session.
  if (Links().logTwainState) Links().logTwainState();
  else LogText("Current State:   %d=%s\n", 1, "Pre-Session");
  LogText("Loaded Libraries:\n");
  if (Links().logLoadedLibraries) Links().logLoadedLibraries();
}

void LogDibHeaderInfo(const BITMAPINFOHEADER* header, SIZE_T blockSize) {
  if (!LogIsActive() || !header) return;
  // The block must hold the size field before that field can be read.
  if (blockSize < sizeof(DWORD)) {
    LogText("Size=? ??invalid\n");
    return;
  }
  LogText("Size=%d ", static_cast<int>(header->biSize));
  // From here on biSize is at least 40 and inside the block, so the header fields read below lie
  // in the block. The colour table code relies on this too.
  if (header->biSize < 40 || header->biSize > blockSize) {
    LogText("??invalid\n");
    return;
  }
  const BITMAPINFOHEADER& h = *header;
  // The resolution fields count pixels per metre, and an inch is 0.0254 m: 3937 gives 99.9998 DPI.
  LogText(" Planes=%d\nWidth=%d  Height=%d  BitCount=%d\nComp=0x%04x  SizeImage=%d\n"
          "XPPM=%d (%g DPI) YPPM=%d (%g DPI)\nClrUsed=%d ClrImp=%d\n",
          h.biPlanes, static_cast<int>(h.biWidth), static_cast<int>(h.biHeight), h.biBitCount,
          static_cast<unsigned>(h.biCompression), static_cast<int>(h.biSizeImage), static_cast<int>(h.biXPelsPerMeter),
          h.biXPelsPerMeter * 0.0254, static_cast<int>(h.biYPelsPerMeter), h.biYPelsPerMeter * 0.0254,
          static_cast<int>(h.biClrUsed), static_cast<int>(h.biClrImportant));
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biSize + 12 <= blockSize) {
      const auto* masks = reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(header) + h.biSize);
      LogText("Masks: 0x%08x 0x%08x 0x%08x\n", static_cast<unsigned>(masks[0]), static_cast<unsigned>(masks[1]),
              static_cast<unsigned>(masks[2]));
    } else {
      LogText("Masks: <bad addr>\n");
    }
  } else if (h.biBitCount <= 8 && h.biBitCount > 0) {
    LogColorTable(header, blockSize);
  }
  // Small codes such as BI_RGB (0) and BI_BITFIELDS (3) leave the second byte zero. A
  // four-character code sets it, and its data has no fixed rows to sample.
  if (h.biCompression & 0xFF00) {
    LogText("[data is compressed]\n");
    return;
  }
  LogRows(header, blockSize);
}

void LogDibHeader(HGLOBAL hdib) {
  LogText("hdib=%p ", static_cast<void*>(hdib));
  SIZE_T size = GlobalSize(hdib);
  // A smaller block cannot hold the basic 40-byte header, so it is reported without being locked.
  if (size >= 40) {
    auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
    if (header) {
      LogScope scope;
      LogDibHeaderInfo(header, size);
      scope.Leave();
      GlobalUnlock(hdib);
    } else {
      LogText(" (lock failed)");
    }
  } else {
    LogText(" invalid: size=%d", static_cast<int>(size));
  }
  LogEndLine();
}
