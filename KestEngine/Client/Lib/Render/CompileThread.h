#pragma once

#include <boost/shared_ptr.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace Ogre {
class SceneManager;
}

namespace Kest {

class MergeableMesh;

// One of the four light-map compile workers. Started one after another, each builds its
// own collision world, reports ready and then runs the tasks posted to its slot until it
// is told to quit. A slot's task word is 0 while idle, 1 to quit, or the address of a task;
// the task, not the worker, sets the word back to 0 as its last act.
class CompileThread {
public:
    class Func {
    public:
        virtual ~Func() = default;
        virtual void operator()() = 0;
    };

    static constexpr int kSlots = 4;
    static constexpr std::uintptr_t kIdle = 0;
    static constexpr std::uintptr_t kQuit = 1;

    static std::array<std::atomic<std::uintptr_t>, kSlots> s_taskWords;
    static std::array<std::atomic<std::uint8_t>, kSlots> s_readyFlags;

    // The worker's world is the terrain (the floor's pages as one mesh) and the named
    // static entities of the scene, as the main thread's own world was built from them.
    CompileThread(int slot, Ogre::SceneManager* sceneManager, boost::shared_ptr<MergeableMesh> terrain,
                  std::vector<std::string> staticEntities);
    // Tells a running worker to quit and joins it.
    ~CompileThread();
    CompileThread(const CompileThread&) = delete;
    CompileThread& operator=(const CompileThread&) = delete;

    // Clears the slot, starts the worker and returns once it is ready (10 ms looks).
    void start();
    // Sets the slot's word to quit; join waits for the worker to end.
    void requestQuit();
    void join();
    int slot() const { return mSlot; }

    // Posts a task to an idle slot.
    static void post(int slot, Func* task);
    // Returns once the slot's task word is 0, looking every 10 ms.
    static void waitIdle(int slot);
    static bool isIdle(int slot) { return s_taskWords[std::size_t(slot)].load() == kIdle; }
    // The task's last act: hands the slot back.
    static void finish(int slot) { s_taskWords[std::size_t(slot)].store(kIdle); }

private:
    void run();

    int mSlot;
    Ogre::SceneManager* mSceneManager;
    boost::shared_ptr<MergeableMesh> mTerrain;
    std::vector<std::string> mStaticEntities;
    std::thread mThread;
};

} // namespace Kest
