/*
 * Installs a two-entry resource table, checks that a lookup must match both type and id and
 * returns that entry's byte span, then puts the earlier table back.
 */
#include "platform/Resource.h"

#include <gtest/gtest.h>

namespace {

const unsigned char kBytes[] = {1, 2, 3};
const platform::ResourceEntry kTable[] = {{"DAT", 7, kBytes, sizeof kBytes}, {"PNG", 7, kBytes, 1}};

TEST(Resource, FindsByTypeAndId) {
    auto previous = platform::SetResourceTable(kTable);
    EXPECT_EQ(platform::FindResource("DAT", 7).size(), 3u);
    EXPECT_EQ(platform::FindResource("PNG", 7).size(), 1u);
    EXPECT_TRUE(platform::FindResource("GIF", 7).empty());
    EXPECT_TRUE(platform::FindResource("DAT", 8).empty());
    platform::SetResourceTable(previous);
}

}  // namespace
