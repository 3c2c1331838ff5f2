// The process-wide module bracket and the session bracket, with a fake module.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cryptoki_bracket.h"
#include "fake_module.h"

namespace {

// Nested brackets share one initialisation: the inner bracket only adds a holder, so Initialize
// runs once and Finalize waits until the outer bracket ends.
TEST(CryptokiBracket, FirstInitialisesLastFinalises) {
    fake::Module module;
    {
        CryptokiBracket outer;
        ASSERT_TRUE(outer.ok());
        {
            CryptokiBracket inner;
            EXPECT_TRUE(inner.ok());
            EXPECT_EQ(CryptokiBracket::holders(), 2u);
        }
        EXPECT_EQ(module.count("Finalize"), 0) << "an inner bracket ended the outer one's work";
    }
    EXPECT_EQ(module.count("Initialize"), 1);
    EXPECT_EQ(module.count("Finalize"), 1);
    EXPECT_EQ(CryptokiBracket::holders(), 0u);
}

// A module that was initialised outside any bracket is reported as ok, but the bracket leaves it
// initialised when it ends.
TEST(CryptokiBracket, AlreadyInitialisedIsNoFailureAndIsLeftInitialised) {
    fake::Module module;
    module.state().initialised = true;  // someone outside the brackets initialised it
    {
        CryptokiBracket bracket;
        EXPECT_TRUE(bracket.ok());
    }
    EXPECT_EQ(module.count("Finalize"), 0);
}

TEST(CryptokiBracket, FailedInitialiseHoldsNothing) {
    fake::Module module;
    module.state().results["Initialize"] = CKR_DEVICE_ERROR;
    {
        CryptokiBracket bracket;
        // A failed Initialize adds no holder, so ending this bracket finalises nothing; result()
        // carries the module's error code.
        EXPECT_FALSE(bracket.ok());
        EXPECT_EQ(bracket.result(), CKR_DEVICE_ERROR);
        EXPECT_EQ(CryptokiBracket::holders(), 0u);
    }
    EXPECT_EQ(module.count("Finalize"), 0);
}

TEST(CryptokiBracket, FinalizeUnlessHeldWaitsForTheLastHolder) {
    fake::Module module;
    {
        CryptokiBracket bracket;
        // FinalizeUnlessHeld returns false while any bracket is held, and finalises once the
        // holder count is zero.
        EXPECT_FALSE(FinalizeUnlessHeld());
        EXPECT_EQ(module.count("Finalize"), 0);
    }
    EXPECT_TRUE(FinalizeUnlessHeld());
}

// Many brackets on two threads at once: the module is initialised whenever one is held,
// and it ends finalised exactly as often as it was initialised.
TEST(CryptokiBracket, TwoThreadsNeverFinaliseUnderEachOther) {
    fake::Module module;
    std::atomic<int> notInitialised{0};
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            CryptokiBracket bracket;
            // Reads the fake's state under its lock while the other thread's bracket may be
            // starting or ending.
            std::lock_guard<std::mutex> hold(module.state().lock);
            if (!bracket.ok() || !module.state().initialised)
                ++notInitialised;
        }
    };
    std::thread worker(work);
    // The main thread runs the same loop as the worker, so the two keep taking and ending brackets
    // at the same time.
    work();
    worker.join();
    EXPECT_EQ(notInitialised.load(), 0);
    EXPECT_EQ(module.count("Initialize"), module.count("Finalize"));
    EXPECT_FALSE(module.state().initialised);
}

TEST(SessionBracket, ClosesAnOpenSessionOnce) {
    fake::Module module;
    TokenSession s;
    {
        // The bracket refers to s, so it sees the handle and open state set after the bracket was
        // made.
        SessionBracket close(s);
        s.handle = 42;
        s.closed = false;
    }
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(module.state().closedSessions, std::vector<CK_SESSION_HANDLE>{42});
    {
        // s.closed is still true from the first bracket, so CloseSession stays at one call.
        SessionBracket close(s);  // nothing open: nothing to close
    }
    EXPECT_EQ(module.count("CloseSession"), 1);
}

}  // namespace
