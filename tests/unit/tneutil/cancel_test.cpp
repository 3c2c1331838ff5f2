/*
 * A short Sleep on a fresh token returns true. After Cancel, a long Sleep in another thread
 * returns false, and so does every later Sleep.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tneutil/cancel.h"

namespace {

TEST(CancelToken, EndsASleepUnderWay)
{
    tneutil::CancelToken token;
    EXPECT_TRUE(token.Sleep(1));
    bool slept = true;
    std::thread sleeper([&] { slept = token.Sleep(3600 * 1000); });
    token.Cancel();
    sleeper.join();
    EXPECT_FALSE(slept);
    EXPECT_TRUE(token.IsCancelled());
    EXPECT_FALSE(token.Sleep(3600 * 1000)) << "and every later one";
}

}  // namespace
