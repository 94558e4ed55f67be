// The request-and-answer table of extended image information.
#include "scanlib/twain/ext_image_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/containers.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/twain_memory.h"
#include "scanlib/twain/twain_names.h"

namespace {

// The vendor item that some Kodak drivers answer instead of the endorser text.
constexpr TW_UINT16 kKodakEndorsedText = 0x8015;
// Items up to this many bytes are kept in TW_INFO.Item itself.
constexpr size_t kInlineItemBytes = 4;
// One process-wide table holds the codes to ask for and, after a retrieval, the source's answers
// to them. Codes are enabled first, RetrieveExtendedImageInfo then hands the whole table to the
// source, and the readers look an entry up by its code. A short answer sits in the entry itself, a
// longer one in a block whose handle the entry holds until the next retrieval or until the entry
// is reused. Functions that touch the table take a SessionHold, and since they call each other,
// those holds nest.
constexpr size_t kTextSize = 1025;

#pragma pack(push, 2)
// Laid out like TW_EXTIMAGEINFO but with room for kMaxExtendedInfos entries, so its address can be
// passed to the source in place of that structure.
struct InfoTable {
  // Counts the slots ever used, including switched-off ones with InfoID 0; no function here lowers
  // it.
  TW_UINT32 NumInfos;
  TW_INFO Info[kMaxExtendedInfos];
};
#pragma pack(pop)
static_assert(offsetof(InfoTable, Info) == offsetof(TW_EXTIMAGEINFO, Info), "TW_EXTIMAGEINFO layout");

InfoTable& Table() {
  // Entries never move, so a pointer from Find stays good while further codes are enabled.
  static InfoTable* table = new InfoTable{};
  return *table;
}

TW_INFO* Find(int code) {
  InfoTable& t = Table();
  // Zero marks a free slot and must not be found as a code.
  if (code == 0) return nullptr;
  for (TW_UINT32 i = 0; i < t.NumInfos; ++i)
    if (t.Info[i].InfoID == code) return &t.Info[i];
  return nullptr;
}

size_t AnswerBytes(const TW_INFO& e) {
  int size = TwtyItemSize(e.ItemType);
  // Two UINT16 items make 4 bytes and stay in the entry, three make 6 and need a block. A type
  // without a known size counts as 0 bytes, so its Item is never treated as a handle.
  return static_cast<size_t>(e.NumItems) * static_cast<size_t>(size > 0 ? size : 0);
}

bool InHandle(const TW_INFO& e) { return AnswerBytes(e) > kInlineItemBytes; }

// The items of an answer that can be read: all of them when they are kept
// in TW_INFO.Item, else as many whole items as the source's block holds (a
// source may claim more items than its block has room for, or answer a text
// in a block shorter than the text type). An item past these is absent.
TW_UINT16 ReadableItems(const TW_INFO& e) {
  if (!InHandle(e)) return e.NumItems;
  // A block of the manager's has no size to ask: its items count as claimed.
  uint64_t block = e.Item ? TwainBlockSize(reinterpret_cast<TW_HANDLE>(e.Item)) : 0;
  // The item size cannot be zero here, since InHandle needs a product above 4. A 10-byte block
  // that claims four UINT32 items gives 10 / 4 = 2; a null handle gives 0.
  uint64_t fit = block / static_cast<uint64_t>(TwtyItemSize(e.ItemType));
  return static_cast<TW_UINT16>(std::min<uint64_t>(fit, e.NumItems));
}

// BOOL lies within this range and counts as numeric, so ExtendedInfoText has to handle it before
// its default case.
bool NumericType(int type) { return type >= TWTY_INT8 && type <= TWTY_FIX32; }


const uint8_t* InlineBytes(const TW_INFO& e) { return reinterpret_cast<const uint8_t*>(&e.Item); }

}  // namespace

int TWAIN_IsExtendedInfoSupported() {
  LogTwainEntry("IsExtendedInfoSupported ");
  // The result of the set is ignored: the value read back decides. Asking therefore also switches
  // the feature on where the source allows it.
  SetCapOneValue(ICAP_EXTIMAGEINFO, TWTY_BOOL, 1);
  return GetCapBool(ICAP_EXTIMAGEINFO, 0);
}

int TWAIN_EnableExtendedInfo(int code, int on) {
  SessionHold hold;
  LogTwainEntry("EnableExtendedInfo(0x%s, %d)\n", PointerText(reinterpret_cast<void*>(static_cast<uintptr_t>(code))).c_str(), on);
  InfoTable& t = Table();
  TW_INFO* e = Find(code);
  if (!on) {
    if (!e) return 0;
    // Only the code is cleared; the slot becomes free for another one.
    e->InfoID = 0;
    return 1;
  }
  // A code that is already enabled keeps its present answer.
  if (e) return 1;
  // Free slots are reused before the table grows, so only codes enabled at the same time count
  // toward the limit.
  for (TW_UINT32 i = 0; i < t.NumInfos && !e; ++i)
    if (t.Info[i].InfoID == 0) e = &t.Info[i];
  if (!e) {
    if (t.NumInfos >= kMaxExtendedInfos) {
      RecordError(kErrFailure, "too many x-infos enabled");
      return 0;
    }
    e = &t.Info[t.NumInfos++];
  }
  // A reused entry may still hold an answer of its former code.
  if (InHandle(*e) && e->Item) TwainFree(reinterpret_cast<TW_HANDLE>(e->Item));
  *e = TW_INFO{};
  e->InfoID = static_cast<TW_UINT16>(code);
  return 1;
}

int TWAIN_ExtendedInfoItemCount(int code) {
  SessionHold hold;
  TW_INFO* e = Find(code);
  return e ? ReadableItems(*e) : 0;
}

double ExtendedInfoValue(int code, int index) {
  SessionHold hold;
  if (code < TWEI_BARCODEX || index < 0) {
    RecordError(kErrParameter, "getting x-info");
    return -1;
  }
  TW_INFO* e = Find(code);
  // An enabled code without an answer is no error, so nothing is recorded.
  if (!e || e->NumItems == 0) return -1;
  if (!NumericType(e->ItemType)) {
    RecordError(kErrFailure, "type mismatch reading x-info");
    return -1;
  }
  // Tested against the readable items, not the claimed ones, so the offset below stays inside the
  // block where its size is known.
  if (index >= ReadableItems(*e)) return -1;
  size_t offset = static_cast<size_t>(index) * TwtyItemSize(e->ItemType);
  if (!InHandle(*e)) return TwainItemNumber(InlineBytes(*e) + offset, e->ItemType);
  HGLOBAL h = reinterpret_cast<HGLOBAL>(e->Item);
  auto* p = static_cast<const uint8_t*>(TwainLock(h));
  if (!p) {
    RecordError(kErrFailure, "GlobalLock(xinfo.Item)");
    return -1;
  }
  double v = TwainItemNumber(p + offset, e->ItemType);
  TwainUnlock(h);
  return v;
}

int TWAIN_ExtendedInfoInt(int code, int index) {
  // The cast drops the fraction, so 2.9 becomes 2, unlike the rounding readers of the containers.
  int v = static_cast<int>(ExtendedInfoValue(code, index));
  LogTwainEntry("ExtendedInfoInt(0x%s,%d) => %d\n",
                PointerText(reinterpret_cast<void*>(static_cast<uintptr_t>(code))).c_str(), index, v);
  return v;
}

int ExtendedInfoText(int code, int index, char* buffer, size_t size) {
  SessionHold hold;
  // Set before any return, so a failure leaves an empty text.
  if (size > 0) buffer[0] = 0;
  TW_INFO* e = Find(code);
  if (!e || index < 0 || index >= ReadableItems(*e) || size == 0) return 0;
  const uint8_t* base = InlineBytes(*e);
  HGLOBAL h = nullptr;
  if (InHandle(*e)) {
    LogPrintf("treating item(0x%s) as handle...\n", PointerText(reinterpret_cast<void*>(e->Item)).c_str());
    h = reinterpret_cast<HGLOBAL>(e->Item);
    base = static_cast<const uint8_t*>(h ? TwainLock(h) : nullptr);
    if (!base) {
      LogPrintf("**null pointer\n");
      return 0;
    }
  }
  const uint8_t* p = base + static_cast<size_t>(index) * TwtyItemSize(e->ItemType);
  int ok = 1;
  auto copy = [&](size_t most) {
    size_t n = strnlen(reinterpret_cast<const char*>(p), most);
    // size is at least 1 by now, so the subtraction cannot wrap; a longer text is cut to fit.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, p, n);
    buffer[n] = 0;
  };
  switch (e->ItemType) {
    case TWTY_BOOL: {
      int v = static_cast<int>(TwainItemNumber(p, TWTY_BOOL));
      std::snprintf(buffer, size, "%s(%d)", v ? "TRUE" : "FALSE", v);
      break;
    }
    case TWTY_FRAME: {
      TW_FRAME f;
      std::memcpy(&f, p, sizeof f);
      std::snprintf(buffer, size, "%s", FrameText(f).c_str());
      break;
    }
    case TWTY_STR32: copy(32); break;
    case TWTY_STR64: copy(64); break;
    case TWTY_STR128: copy(128); break;
    case TWTY_STR255: copy(255); break;
    case TWTY_STR1024: copy(1023); break;
    default:
      if (NumericType(e->ItemType)) {
        std::snprintf(buffer, size, "%g", TwainItemNumber(p, e->ItemType));
      } else {
        LogPrintf("unknown item type(%d)\n", e->ItemType);
        std::snprintf(buffer, size, "%s", "<value of unknown type>");
        // The buffer holds a placeholder, but the result is 0, so TWAIN_ExtendedInfoString answers
        // with an empty text.
        ok = 0;
      }
  }
  // Done after the switch because p points into the locked block.
  if (h) TwainUnlock(h);
  if (ok) LogPrintf(" => TRUE, '%.80s'\n", buffer);
  return ok;
}

const char* TWAIN_ExtendedInfoString(int code, int index) {
  // One buffer serves all callers, and the next call overwrites it.
  static char text[kTextSize];
  LogTwainEntry("ExtendedInfoString(0x%s, %d) ",
                PointerText(reinterpret_cast<void*>(static_cast<uintptr_t>(code))).c_str(), index);
  if (!ExtendedInfoText(code, index, text, sizeof text)) {
    LogEndLine();
    text[0] = 0;
  }
  return text;
}

void FreeExtendedInfoAnswers() {
  SessionHold hold;
  InfoTable& t = Table();
  for (TW_UINT32 i = 0; i < t.NumInfos; ++i) {
    TW_INFO& e = t.Info[i];
    if (InHandle(e) && e.Item) {
      HGLOBAL h = reinterpret_cast<HGLOBAL>(e.Item);
      // A handle that does not lock is not freed, only forgotten.
      if (TwainLock(h)) {
        TwainUnlock(h);
        TwainFree(h);
      }
    }
    // Clearing both members prevents a second free and makes the readers see no answer. InfoID
    // stays, so the code is asked for again next time.
    e.Item = 0;
    e.NumItems = 0;
  }
}

int RetrieveExtendedImageInfo() {
  SessionHold hold;
  InfoTable& t = Table();
  LogPrintf("RetrieveExtendedImageInfo");
  bool any = false;
  for (TW_UINT32 i = 0; i < t.NumInfos && !any; ++i) any = t.Info[i].InfoID != 0;
  if (!any) {
    LogPrintf(" - nothing to do\n");
    return 0;
  }
  if (Session().cancelRequest) {
    LogPrintf(" - aborting, skip it.\n");
    return 0;
  }
  LogEndLine();
  // Must come before the request, as the source overwrites Item and the old handles would be lost.
  FreeExtendedInfoAnswers();
  TW_INFO* vendor = nullptr;
  // The vendor code is added only when the caller has not enabled it, so the exchange below never
  // takes away an entry the caller asked for.
  if (Find(TWEI_ENDORSEDTEXT) && std::strstr(Session().sourceIdentity.Manufacturer, "Eastman Kodak") &&
      !Find(kKodakEndorsedText) && TWAIN_EnableExtendedInfo(kKodakEndorsedText, 1))
    vendor = Find(kKodakEndorsedText);
  int ok = CallSource(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, &t);
  if (vendor) {
    TW_INFO* endorsed = Find(TWEI_ENDORSEDTEXT);
    if (endorsed && endorsed->NumItems == 0) {
      endorsed->InfoID = 0;
      // The vendor entry takes over the standard code, so readers asking for TWEI_ENDORSEDTEXT
      // find its answer, and the empty entry becomes a free slot.
      vendor->InfoID = TWEI_ENDORSEDTEXT;
    }
  }
  return ok;
}
