// Texts and one-line log dumps of TWAIN containers and records.
#include <windows.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "scanlib/log.h"
#include "scanlib/twain/twain_names.h"

namespace {

// Turns TWAIN containers and records into log text. The text builders return strings, and the Log
// functions read a record through its pointer and hand the result to LogPrintf. A container goes
// through ContainerText, which picks a layout by container format and calls ListItemText for each
// item shown of an array or enumeration. No state is kept here between calls. A null record writes
// nothing, except that a missing container or memory-transfer setup is written as NULL.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
  // Longer results are cut to 1199 characters plus the terminator. The returned string copies the
  // text before the buffer goes away.
  char text[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Five significant digits: 300 gives "300", 0.123456 gives "0.12346" and 1234567 gives
// "1.2346E+06".
std::string G5(double v) { return Format("%0.5G", v); }

// Relies on the numeric order of the item types: the integers, bool and fix32 come before
// TWTY_FRAME, while frames, strings and handles start at it. Frames are therefore read through
// CONTAINER_StringValue as well.
bool IsTextItem(int itemType) { return itemType >= TWTY_FRAME; }

// One item of an array or enumeration as the log writes it.
std::string ListItemText(int capability, CapContainer* c, int index, int itemType) {
  // The text test comes first, so the hexadecimal form for CAP_SUPPORTEDCAPS applies to numeric
  // items only. Two digits are a minimum there: 0x0103 is written as 0x103.
  if (IsTextItem(itemType)) return "\"" + std::string(CONTAINER_StringValue(c, index)) + "\"";
  if (capability == CAP_SUPPORTEDCAPS) return Format("0x%02x", CONTAINER_IntValue(c, index));
  return G5(CONTAINER_FloatValue(c, index));
}

// Lists with more than this many items show only the first and last eight.
constexpr int kFullListItems = 16;
// Twice this value must not exceed kFullListItems, or head and tail would overlap. With 17 items
// the list shows indexes 0 to 7 and 9 to 16.
constexpr int kShownAtEachEnd = 8;

}  // namespace

std::string PointerText(const void* p) { return Format("%016" PRIXPTR, reinterpret_cast<uintptr_t>(p)); }

std::string FrameText(const TW_FRAME& f) {
  return Format("{%g, %g, %g, %g}", Fix32ToDouble(f.Left), Fix32ToDouble(f.Top), Fix32ToDouble(f.Right),
                Fix32ToDouble(f.Bottom));
}

std::string ContainerText(int capability, CapContainer* c) {
  if (!IsValidContainer(c)) return "NULL";
  int count = CONTAINER_ItemCount(c);
  int type = CONTAINER_Format(c);
  int itemType = CONTAINER_ItemType(c);
  switch (type) {
    case TWON_ONEVALUE:
      // The capability plays no part for a single value, so a numeric one is written in decimal
      // even for CAP_SUPPORTEDCAPS.
      if (itemType < TWTY_FRAME) return G5(CONTAINER_FloatValue(c, 0));
      return "\"" + std::string(CONTAINER_StringValue(c, 0)) + "\"";
    case TWON_RANGE: {
      // Only fix32 ranges need the fractional readers; other item types are read as integers. This
      // form writes current and default even when they are equal, as in "(50 To 600 By 1 =300
      // 300*)".
      if (itemType == TWTY_FIX32)
        return "(" + G5(CONTAINER_FloatMinValue(c)) + " To " + G5(CONTAINER_FloatMaxValue(c)) + " By " +
               G5(CONTAINER_FloatStepSize(c)) + " =" + G5(CONTAINER_FloatCurrentValue(c)) + " " +
               G5(CONTAINER_FloatDefaultValue(c)) + "*)";
      int current = CONTAINER_IntCurrentValue(c), def = CONTAINER_IntDefaultValue(c);
      // Equal values share one number that carries both marks: "(0 To 100 By 5 =50*)". With a
      // default of 40 the text is "(0 To 100 By 5 =50 40*)".
      if (current == def)
        return Format("(%d To %d By %d =%d*)", CONTAINER_IntMinValue(c), CONTAINER_IntMaxValue(c),
                      CONTAINER_IntStepSize(c), current);
      return Format("(%d To %d By %d =%d %d*)", CONTAINER_IntMinValue(c), CONTAINER_IntMaxValue(c),
                    CONTAINER_IntStepSize(c), current, def);
    }
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
      bool isEnum = type == TWON_ENUMERATION;
      // An array has neither a current nor a default item; -1 matches no index, so the "=" and "*"
      // marks are left out.
      int current = isEnum ? CONTAINER_CurrentIndex(c) : -1;
      int def = isEnum ? CONTAINER_DefaultIndex(c) : -1;
      std::string text = isEnum ? "{" : "[";
      for (int i = 0; i < count; ++i) {
        if (i == current) text += "=";
        text += ListItemText(capability, c, i, itemType);
        if (i == def) text += "*";
        if (i < count - 1) text += ",";
        // Skips the middle of a long list. With 20 items, i becomes 11 after index 7 and the
        // loop's increment moves it to 12, so 12 to 19 follow. The comma after item 7 is already
        // written, which gives ",..,". A current or default item in the gap is not marked.
        if (count > kFullListItems && i == kShownAtEachEnd - 1) {
          text += "..,";
          i = count - kShownAtEachEnd - 1;
        }
      }
      return text + (isEnum ? "}" : "]");
    }
  }
  return Format("<format %d?>", type);
}

void LogContainer(int capability, CapContainer* container) {
  // Passed through "%s" because strings in the container may hold percent signs, which would be
  // read as conversions in a format.
  LogPrintf("%s", ContainerText(capability, container).c_str());
}

void LogIdentity(const TW_IDENTITY* id) {
  if (!id) return;
  LogPrintf("Open Source:     \"%s\"  Version %u-%u  Vendor: \"%s\"\n", id->ProductName, id->Version.MajorNum,
            id->Version.MinorNum, id->Manufacturer);
}

void LogImageMemXfer(const TW_IMAGEMEMXFER* mx) {
  if (!mx) return;
  // The casts through int32_t show unsigned 32-bit fields as signed, so the "don't care" value
  // 0xFFFFFFFF reads -1 whatever the width of long.
  LogPrintf("MXB: Memory.Flags: 0x%x Comp: %u, BytesPerRow: %ld, BytesWritten: %ld\n"
            "     Columns: %ld, Rows: %ld, XOffset: %ld, YOffset: %ld\n",
            mx->Memory.Flags, mx->Compression, static_cast<long>(static_cast<int32_t>(mx->BytesPerRow)),
            static_cast<long>(static_cast<int32_t>(mx->BytesWritten)),
            static_cast<long>(static_cast<int32_t>(mx->Columns)), static_cast<long>(static_cast<int32_t>(mx->Rows)),
            static_cast<long>(static_cast<int32_t>(mx->XOffset)),
            static_cast<long>(static_cast<int32_t>(mx->YOffset)));
}

void LogSetupMemXfer(const TW_SETUPMEMXFER* setup) {
  if (!setup) {
    LogPrintf("NULL");
    return;
  }
  LogPrintf("SETUPMEMXFER[ MinBufSize: %d MaxBufSize:%d Preferred:%d ]", static_cast<int>(setup->MinBufSize),
            static_cast<int>(setup->MaxBufSize), static_cast<int>(setup->Preferred));
}

void LogFrame(const TW_FRAME* frame) {
  if (frame) LogPrintf("%s", FrameText(*frame).c_str());
}

void LogImageLayout(const TW_IMAGELAYOUT* layout) {
  if (!layout) return;
  LogEndLine();
  LogPrintf("{ %s DN(%d) PN(%d) FN(%d) }", FrameText(layout->Frame).c_str(), static_cast<int>(layout->DocumentNumber),
            static_cast<int>(layout->PageNumber), static_cast<int>(layout->FrameNumber));
}

void LogUserInterface(const TW_USERINTERFACE* ui) {
  if (!ui) return;
  LogEndLine();
  LogPrintf("   ui.ShowUI  = %d\n", ui->ShowUI);
  LogPrintf("   ui.hParent = 0x%s\n", PointerText(ui->hParent).c_str());
  LogPrintf("   ui.ModalUI = %s\n", ui->ModalUI ? "TRUE" : "FALSE");
}

void LogEvent(const TW_EVENT* event) {
  if (!event || !event->pEvent) return;
  // The record's pEvent is untyped; it must point to a Windows MSG.
  const MSG* m = static_cast<const MSG*>(event->pEvent);
  // The window, message, wParam and lParam in Windows' %p widths.
  LogPrintf("   Event(%08" PRIXPTR " %04x %04" PRIXPTR " %08" PRIXPTR ")\n", reinterpret_cast<uintptr_t>(m->hwnd),
            m->message, static_cast<uintptr_t>(m->wParam), static_cast<uintptr_t>(m->lParam));
}

void LogSetupFileXfer(const TW_SETUPFILEXFER* sfx) {
  if (!sfx) return;
  LogEndLine();
  // The precision stops reading after 255 characters, even if the field has no terminator.
  LogPrintf("   sfx.FileName = \"%.255s\"\n", sfx->FileName);
  LogPrintf("   sfx.Format   = %d\n", sfx->Format);
}

void LogImageInfo(const TW_IMAGEINFO* info) {
  if (!info) return;
  LogPrintf("INFO: ImageWidth:  %4ld, ImageLength: %4ld\n      XRes: %g, YRes: %g\n"
            "      PixelType: %d  Planar: %d, Compression: %u\n"
            "      BitsPerPixel: %2d, SamplesPerPixel: %d, BitsPerSample: [%d, %d, %d, %d]\n",
            static_cast<long>(info->ImageWidth), static_cast<long>(info->ImageLength),
            Fix32ToDouble(info->XResolution), Fix32ToDouble(info->YResolution), info->PixelType, info->Planar,
            info->Compression, info->BitsPerPixel, info->SamplesPerPixel, info->BitsPerSample[0],
            info->BitsPerSample[1], info->BitsPerSample[2], info->BitsPerSample[3]);
}

void LogExtImageInfo(const TW_EXTIMAGEINFO* info) {
  if (!info) return;
  LogPrintf("TW_EXTIMAGEINFO:\n");
  LogScope logScope;
  // Info is a variable-length tail of the record, so the caller's block must really hold NumInfos
  // entries.
  for (TW_UINT32 i = 0; i < info->NumInfos; ++i) {
    const TW_INFO& e = info->Info[i];
    // Unused entries are passed over, but i still counts them, so the logged number is the entry's
    // position in the record.
    if (e.InfoID == 0 || e.NumItems == 0) continue;
    // Three names can stand in one call because each name function has its own buffer. Item is
    // written as a raw number and not followed, even where it holds a handle.
    LogPrintf("[%d] %-22s %8s %14s NumItems:%u Item:%8" PRIXPTR "\n", static_cast<int>(i), TweiName(e.InfoID),
              TwtyName(e.ItemType), TwrcName(e.ReturnCode), e.NumItems, static_cast<uintptr_t>(e.Item));
  }
}
