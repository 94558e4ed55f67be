// Stroke widths of drawn letters and the line statistics built on them.
#include <gtest/gtest.h>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/recognition/textlines/TextLineFinder.h"
#include "support/TestImage.h"

namespace {

// An "L" and an "O" drawn with the stroke give back that stroke width.
TEST(TextLineStroke, DrawnLettersGiveTheirStroke) {
    for (int stroke : {2, 3, 6}) {
        SCOPED_TRACE(stroke);
        ImageOwner page = test_support::MakeImage(1, 1, 200, 100);
        Image_Fill(page.get(), 0xFF);
        Bits_FillRect(page.get(), 10, 10, 10 + stroke - 1, 60, 0);
        Bits_FillRect(page.get(), 10, 61 - stroke, 40, 60, 0);
        Bits_FillRect(page.get(), 100, 10, 140, 60, 0);
        Bits_FillRect(page.get(), 100 + stroke, 10 + stroke, 140 - stroke, 60 - stroke, 1);
        RunList runs;
        RunList_Init(&runs);
        ASSERT_EQ(RunList_Build(*page, &runs), ENGINE_OK);
        ComponentList list;
        ComponentList_Init(&list);
        ASSERT_EQ(Stats_LabelComponents(*page, INT32_MAX, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart, 1,
                                        &list),
                  ENGINE_OK);
        ASSERT_EQ(list.count, 2);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(CFindText_StrokeWidth(list.items[i], 200, 100), stroke) << i;
        ComponentList_Free(&list);
        RunList_Free(&runs);
    }
}

// A line's stroke is the typical one of its members; marks of 3 x 3 or less
// take no part; specks go only from lines of stroke 3 and more.
TEST(TextLineStroke, LineStatisticsAndSpecks) {
    for (int stroke : {2, 4}) {
        SCOPED_TRACE(stroke);
        LineList list{};
        TextLine* line = TextLine_New();
        ASSERT_NE(line, nullptr);
        LineList_Append(&list, line);
        for (int i = 0; i < 4; ++i) {
            TextComponent c{10 + 30 * i, 10, 30 + 30 * i, 40, i, 200, 0, 0, stroke, i};
            MemberList_InsertByLeft(&line->members, Member_New(c));
        }
        TextComponent speck{200, 20, 202, 20, 9, 3, 0, 0, 9, 9};
        MemberList_InsertByLeft(&line->members, Member_New(speck));
        CFindText_LineStatistics(line, 1);
        EXPECT_EQ(line->stroke, stroke);
        EXPECT_EQ(line->right, 202);
        EXPECT_EQ(line->maxExtent, 31);
        CFindText_DropSpecks(&list, 1);
        EXPECT_EQ(line->members.count, stroke >= 3 ? 4 : 5);
        LineList_Clear(&list);
    }
}

}  // namespace
