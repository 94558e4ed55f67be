#include "scanlib/attach.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(SystemErrorText, TrailingLineEndsAreRemoved) {
  EXPECT_STREQ(GetSystemErrorText(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
  EXPECT_STREQ(GetSystemErrorText(ERROR_MOD_NOT_FOUND), "The specified module could not be found.");
  EXPECT_STREQ(GetSystemErrorText(999999), "");
}

TEST(LocalizedText, ExactLocaleThenLanguageThenFirstRow) {
  const LocalizedText exact[] = {{0x0407, "de"}, {0x0809, "en-GB"}, {0x0409, "en-US"}, {0, nullptr}};
  const LocalizedText language[] = {{0x0407, "de"}, {0x0809, "en-GB"}, {0, nullptr}};
  const LocalizedText none[] = {{0x0407, "de"}, {0x040C, "fr"}, {0, nullptr}};
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_STREQ(PickLocalizedText(exact), "en-US");
  EXPECT_STREQ(PickLocalizedText(language), "en-GB");
  EXPECT_STREQ(PickLocalizedText(none), "de");
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "Would you like to scan more pages?");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "M\xf6" "chten Sie noch Seiten scannen?");
  setenv("LC_ALL", "sv_SE", 1);
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "Forts\xe4tta skanna?");
  setenv("LC_ALL", "C", 1);
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "Would you like to scan more pages?");
  unsetenv("LC_ALL");
}

TEST(LibraryOptions, SettersCheckTheirRanges) {
  ResetLibraryOptions();
  EXPECT_EQ(TWAIN_SetAutoNegate(5), 1);
  TWAIN_SetAutoCrop(3);
  TWAIN_SetAutoCrop(-1);  // refused
  TWAIN_SetBlankPageMode(2);  // refused
  TWAIN_SetHideUI(7);
  EXPECT_EQ(TWAIN_SetDefaultScanAnotherPagePrompt(0), 1);
  EXPECT_EQ(TWAIN_SetDefaultScanAnotherPagePrompt(2), 0);
  const LibraryOptions& o = GetLibraryOptions();
  EXPECT_EQ(o.autoNegate, 1);
  EXPECT_EQ(o.autoCropMode, 3);
  EXPECT_EQ(o.blankPageMode, 0);
  EXPECT_EQ(o.hideUI, 1);
  ResetLibraryOptions();
  EXPECT_EQ(o.autoCropMode, 0);
  EXPECT_EQ(o.hideUI, 0);
  EXPECT_EQ(o.scanAnotherPageDefault, 2);  // the default answer survives
  EXPECT_EQ(LibraryVersion(), 398);
  EXPECT_EQ(LibraryBuild(), 27);
}

}  // namespace
