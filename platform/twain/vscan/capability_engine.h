// The virtual scanner's capability engine: every capability the profile
// declares (over a built-in set a plain flatbed or feeder would answer), with
// the container kinds of a real driver for MSG_GET, MSG_GETCURRENT,
// MSG_GETDEFAULT, MSG_SET and MSG_RESET, and the image layout.
#pragma once

#include <string>
#include <vector>

#include <twain.h>

#include "profile.h"

namespace vscan {

// One item: a number, a frame (left, top, right, bottom) or a text.
struct CapItem {
  double number = 0;
  double frame[4] = {0, 0, 0, 0};
  std::string text;
};

struct CapValue {
  TW_UINT16 cap = 0;
  TW_UINT16 itemType = TWTY_UINT16;
  TW_UINT16 kind = TWON_ONEVALUE;
  std::vector<CapItem> items;     // one value, array, enumeration
  std::vector<CapItem> declared;  // the items as declared, restored by a reset
  double min = 0, max = 0, step = 1;
  CapItem current, defaultValue;
  std::vector<CapItem> refuse;
  bool refuseAll = false;
  TW_UINT16 refuseCc = TWCC_BADVALUE;
  bool nearest = false;
  bool readOnly = false;
  bool noReset = false;
  bool unsupported = false;
};

// Why TWAIN does not allow the container a profile section declares, over
// the built-in capability it changes: an item type TWAIN does not define, a
// container other than the four, or a range of anything but numbers (a range
// keeps each value in a 32-bit field). Empty when the section is allowed.
std::string CapabilityProblem(const CapabilitySpec& spec);

class CapabilityEngine {
 public:
  void Load(const Profile& profile);
  // Answers one DAT_CAPABILITY call; *cc receives the condition.
  TW_UINT16 Handle(TW_UINT16 msg, pTW_CAPABILITY cap, TW_UINT16* cc);
  // DG_IMAGE DAT_IMAGELAYOUT.
  TW_UINT16 Layout(TW_UINT16 msg, pTW_IMAGELAYOUT layout, TW_UINT16* cc);
  // The current value of a numeric capability, or `fallback`.
  double Current(TW_UINT16 cap, double fallback) const;
  bool Supported(TW_UINT16 cap) const;
  // The value text of a MSG_SET container, for the call trace.
  static std::string SetText(const TW_CAPABILITY* cap);

 private:
  CapValue* Find(TW_UINT16 cap);
  const CapValue* Find(TW_UINT16 cap) const;
  std::vector<CapValue> caps_;
  double frame_[4] = {0, 0, 8.5, 11};
};

}  // namespace vscan
