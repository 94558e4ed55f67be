#include "scanlib/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(ErrorRecords, FirstErrorStaysUntilCleared) {
  std::thread([] {
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
    EXPECT_STREQ(TWAIN_LastErrorText(), "");
    EXPECT_EQ(RecordError(33, "a.bmp"), 0);
    RecordError(57, "second");
    EXPECT_EQ(TWAIN_LastErrorCode(), 33);
    EXPECT_STREQ(TWAIN_LastErrorText(), "File or folder not found: a.bmp");
    TWAIN_ClearError();
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
    EXPECT_STREQ(TWAIN_LastErrorText(), "Success - No error.");
  }).join();
}

}  // namespace
