/*
 * Checks that CleanupStack destroys whatever is still pushed when it goes out of scope, bottom
 * entry first, passing over null entries. Pop and PopAll release entries without destroying them,
 * while PopAndDestroyAll destroys every entry at once and leaves nothing for the destructor.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tneutil/cleanupstack.h"

namespace {

// Notes its id in `destroyed` when it goes.
struct Tracked : tneutil::CTNEObject {
    Tracked(std::vector<int>& destroyed, int id) : destroyed(destroyed), id(id) {}
    ~Tracked() override { destroyed.push_back(id); }
    std::vector<int>& destroyed;
    int id;
};

TEST(CleanupStack, DestroysBottomFirstAndSkipsNulls) {
    std::vector<int> destroyed;
    // Declared after destroyed, so it is destroyed first and its destructor can still push onto
    // the vector; this happens after the check, so 3 never appears there.
    const auto kept = std::make_unique<Tracked>(destroyed, 3);
    {
        tneutil::CleanupStack stack;
        stack.Push(new Tracked(destroyed, 1));
        stack.Push(nullptr);
        stack.Push(new Tracked(destroyed, 2));
        stack.Push(kept.get());
        stack.Pop();  // no longer owned
    }
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

TEST(CleanupStack, PopAllReleasesAndPopAndDestroyAllDestroys) {
    std::vector<int> destroyed;
    auto released = std::make_unique<Tracked>(destroyed, 1);
    {
        tneutil::CleanupStack stack;
        stack.Push(released.get());
        // released stays owned by its unique_ptr, which deletes it at the end of the test.
        stack.PopAll();
        stack.Push(new Tracked(destroyed, 2));
        stack.Push(new Tracked(destroyed, 3));
        stack.PopAndDestroyAll();
        EXPECT_EQ(destroyed, (std::vector<int>{2, 3}));
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 3})) << "an emptied stack destroys nothing more";
}

}  // namespace
