// The bitmap owners: which release writes the log line callers above the
// bitmap code have always written, and the in/out slot replacement.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_owner.h"
#include "tests/scanlib/log_file_test.h"

namespace {

using DibOwners = LogFileTest;

std::string FreeLine(HDIB h, long inUse) {
  char line[96];
  std::snprintf(line, sizeof line, "DIB_Free(%p)  in use: %ld\n", static_cast<void*>(h), inUse);
  return line;
}

TEST_F(DibOwners, OnlyTheApiOwnerLogsItsReleaseAndEmptyOwnersReleaseNothing) {
  LONG start = DibsInUse();
  HDIB h = DibCreate(8, 4, 4, TWPT_GRAY);
  size_t mark = Logged().size();
  { DibApiOwner page(h); }
  EXPECT_EQ(LoggedSince(mark), FreeLine(h, start));
  EXPECT_EQ(DibsInUse(), start);

  mark = Logged().size();
  { DibOwner page(DibCreate(8, 4, 4, TWPT_GRAY)); }
  {
    DibApiOwner empty;
    DibOwner alsoEmpty;
    DibApiOwner handedOn(DibCreate(8, 4, 4, TWPT_GRAY));
    DibOwner(handedOn.release()).reset();
  }
  EXPECT_EQ(LoggedSince(mark), "");
  EXPECT_EQ(DibsInUse(), start);
}

TEST_F(DibOwners, ReplaceFreesWhatTheSlotHeldAndInOutKeepsWhatAFunctionPutThere) {
  LONG start = DibsInUse();
  HDIB slot = DibCreate(8, 4, 4, TWPT_GRAY);
  HDIB next = DibCreate(1, 4, 4, TWPT_BW);
  HDIB old = slot;
  size_t mark = Logged().size();
  DibApiOwner::Replace(&slot, next);
  EXPECT_EQ(slot, next);
  EXPECT_EQ(LoggedSince(mark), FreeLine(old, start + 1));
  DibOwner::Replace(&slot, nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(DibsInUse(), start);

  DibOwner held(DibCreate(8, 4, 4, TWPT_GRAY));
  DibOwner::Replace(held.inout(), DibCreate(1, 2, 2, TWPT_BW));
  EXPECT_EQ(DibsInUse(), start + 1);
  EXPECT_EQ(DIB_Depth(held.get()), 1);
  held.reset();
  EXPECT_EQ(DibsInUse(), start);
}

}  // namespace
