/*
 * Walks the result code table and checks each row: its code is unique and within 0 to 255, it has
 * a non-empty meaning, and ResultMeaning and StatusKeyFor return that row's values. The table must
 * hold 13 codes; 2 gets the generic "not a result code" text and -1 is not found.
 */
#include <gtest/gtest.h>
#include <set>
#include "control/result_codes.h"
#include "report/delivery_log.h"

TEST(ResultCodes, EachCodeOnceWithAMeaningAndAnExitCodeThatFitsAByte)
{
    std::set<int> seen;
    for (int i = 0; i < RESULT_CODE_COUNT; ++i) {
        const ResultCodeInfo& row = RESULT_CODES[i];
        EXPECT_TRUE(seen.insert(row.code).second) << row.code;
        EXPECT_TRUE(row.code >= 0 && row.code <= 255) << row.code;
        ASSERT_NE(nullptr, row.meaning);
        EXPECT_STRNE("", row.meaning);
        EXPECT_STREQ(row.meaning, ResultMeaning(row.code));
        EXPECT_EQ(row.statusKey, StatusKeyFor(row.code));
    }
    EXPECT_EQ(13u, seen.size());
    EXPECT_STREQ("not a result code of the mailer", ResultMeaning(2));
    EXPECT_EQ(nullptr, FindResultCode(-1));
}
