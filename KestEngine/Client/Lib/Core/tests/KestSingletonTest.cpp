#include "KestSingleton.h"

#include <gtest/gtest.h>

namespace {

// A polymorphic manager whose singleton base is not its first base, and which asks for
// itself while it is built and torn down, as the engine's managers do. The sanitizer pass
// checks the dynamic type of every conversion to the manager here.
struct Listener {
    virtual ~Listener() = default;
    virtual int kind() const { return 1; }
    int padding = 0;
};

struct Manager : Listener, Kest::Singleton<Manager> {
    Manager() { seenWhileBuilt = Kest::Singleton<Manager>::getSingletonPtr(); }
    ~Manager() override { *seenWhileDestroyed = &Kest::Singleton<Manager>::getSingleton(); }
    int kind() const override { return 2; }

    Manager* seenWhileBuilt = nullptr;
    Manager** seenWhileDestroyed = nullptr;
};

} // namespace

TEST(KestSingleton, RegistersTheWholeObjectFromBuildToTeardown)
{
    ASSERT_EQ(nullptr, Manager::getSingletonPtr());
    Manager* seenWhileDestroyed = nullptr;
    Manager* address = nullptr;
    {
        Manager manager;
        manager.seenWhileDestroyed = &seenWhileDestroyed;
        address = &manager;
        EXPECT_EQ(&manager, manager.seenWhileBuilt);
        EXPECT_EQ(&manager, Manager::getSingletonPtr());
        EXPECT_EQ(&manager, &Manager::getSingleton());
        EXPECT_EQ(2, Manager::getSingleton().kind());
    }
    EXPECT_EQ(address, seenWhileDestroyed);
    EXPECT_EQ(nullptr, Manager::getSingletonPtr());

    // A later object registers afresh.
    Manager again;
    again.seenWhileDestroyed = &seenWhileDestroyed;
    EXPECT_EQ(&again, Manager::getSingletonPtr());
}
