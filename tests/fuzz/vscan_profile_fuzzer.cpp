// Fuzz target: the virtual scanner's profile reader and its capability
// answers. The input is a profile's text, optionally followed by a line "--"
// and the bytes of an application's container; every capability the profile
// makes is asked for (MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT) and set from
// that container in each of the four container kinds, then reset. Seeds:
// profiles of every section and container kind, and containers of each item
// type.
#include <windows.h>

#include <cstring>
#include <string>

#include <twain.h>

#include "capability_engine.h"
#include "fuzz_support.h"
#include "profile.h"

namespace {

// The capabilities of the built-in set and the profile, each asked once.
void Ask(vscan::CapabilityEngine& engine, TW_UINT16 id, const std::string& container) {
  for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
    TW_CAPABILITY cap{id, TWON_DONTCARE16, nullptr};
    TW_UINT16 cc = 0;
    engine.Handle(msg, &cap, &cc);
    if (cap.hContainer) GlobalFree(cap.hContainer);
  }
  if (!container.empty()) {
    for (TW_UINT16 kind : {TWON_ONEVALUE, TWON_ENUMERATION, TWON_ARRAY, TWON_RANGE}) {
      HGLOBAL h = GlobalAlloc(GHND, container.size());
      if (!h) return;
      std::memcpy(GlobalLock(h), container.data(), container.size());
      GlobalUnlock(h);
      TW_CAPABILITY cap{id, kind, h};
      TW_UINT16 cc = 0;
      vscan::CapabilityEngine::SetText(&cap);
      engine.Handle(MSG_SET, &cap, &cc);
      GlobalFree(h);
    }
  }
  TW_CAPABILITY cap{id, TWON_DONTCARE16, nullptr};
  TW_UINT16 cc = 0;
  engine.Handle(MSG_RESET, &cap, &cc);
  if (cap.hContainer) GlobalFree(cap.hContainer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size), container;
  size_t split = input.find("\n--\n");
  if (split != std::string::npos) {
    container = input.substr(split + 4);
    input.resize(split);
  }
  vscan::Profile profile;
  std::string error;
  if (!vscan::ReadProfileText(input, "fuzz.profile", profile, error)) return 0;
  vscan::CapabilityEngine engine;
  engine.Load(profile);
  for (TW_UINT16 id : {CAP_XFERCOUNT, ICAP_XRESOLUTION, ICAP_BRIGHTNESS, ICAP_FRAMES, ICAP_PIXELTYPE})
    Ask(engine, id, container);
  for (const vscan::CapabilitySpec& c : profile.capabilities) Ask(engine, c.cap, container);
  TW_IMAGELAYOUT layout{};
  TW_UINT16 cc = 0;
  engine.Layout(MSG_GET, &layout, &cc);
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  auto item = [](TW_UINT16 type, TW_UINT32 count, const std::string& items) {
    std::string s(6, '\0');
    std::memcpy(&s[0], &type, 2);
    std::memcpy(&s[2], &count, 4);
    return s + items;
  };
  const std::string identity =
      "[identity]\nProductName = Seed\nManufacturer = Maker\nVersion = 2.1\n"
      "SupportedGroups = DG_CONTROL | DG_IMAGE\n[device]\nPages = 2\nFeeder = yes\nDuplex = yes\n";
  const std::string caps =
      "[capability ICAP_XRESOLUTION]\nContainer = TWON_ENUMERATION\nValues = 100, 200, 300\nCurrent = 200\n"
      "[capability ICAP_BRIGHTNESS]\nMin = -500\nMax = 500\nStep = 10\nNearest = yes\n"
      "[capability 0x8001]\nType = TWTY_FRAME\nContainer = TWON_ARRAY\nValues = 0 0 1 1, 0 0 8.5 11\n"
      "[capability 0x8002]\nType = TWTY_STR32\nContainer = TWON_ONEVALUE\nValue = text\nReadOnly = yes\n"
      "[capability ICAP_PIXELTYPE]\nValues = TWPT_BW, TWPT_GRAY, TWPT_RGB\nRefuse = TWPT_GRAY\n"
      "[fault]\nTriplet = DG_CONTROL DAT_PENDINGXFERS MSG_GET\nCall = 2\nRc = TWRC_FAILURE\nCc = TWCC_PAPERJAM\n";
  std::string uint16 = std::string("\x02\x00", 2);
  bool ok = SeedFile(folder, "identity.profile", identity) && SeedFile(folder, "capabilities.profile", identity + caps);
  ok = ok && SeedFile(folder, "one-value.profile", identity + caps + "\n--\n" + item(TWTY_UINT16, 0, ""));
  ok = ok && SeedFile(folder, "enumeration.profile",
                      identity + caps + "\n--\n" + item(TWTY_UINT16, 2, std::string(8, '\0') + uint16 + uint16));
  ok = ok && SeedFile(folder, "frames.profile",
                      identity + caps + "\n--\n" + item(TWTY_FRAME, 1, std::string(16, '\x01')));
  ok = ok && SeedFile(folder, "text.profile", identity + caps + "\n--\n" + item(TWTY_STR32, 1, "abc"));
  return ok;
}

}  // namespace fuzz
