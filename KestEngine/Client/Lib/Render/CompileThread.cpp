/*
 * Runs light-map tasks on worker threads that are controlled through two static arrays, one task
 * word and one ready flag per slot. start launches a thread and blocks until run has built its
 * collision world. After that, run polls the word every 10 ms and calls the task whose address it
 * finds there. Tasks belong to the caller and must stay alive until the slot is idle again.
 */
#include "CompileThread.h"

#include "OpcodeManager.h"

#include <OgreLogManager.h>

#include <chrono>
#include <exception>

namespace Kest {

std::array<std::atomic<std::uintptr_t>, CompileThread::kSlots> CompileThread::s_taskWords{};
std::array<std::atomic<std::uint8_t>, CompileThread::kSlots> CompileThread::s_readyFlags{};

namespace {

constexpr std::chrono::milliseconds kLook(10);

void logFailure(int slot, const std::string& what)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage("compile worker " + std::to_string(slot) + ": " + what, Ogre::LML_CRITICAL);
    }
}

} // namespace

CompileThread::CompileThread(int slot, Ogre::SceneManager* sceneManager,
                             boost::shared_ptr<MergeableMesh> terrain,
                             std::vector<std::string> staticEntities)
    : mSlot(slot), mSceneManager(sceneManager), mTerrain(std::move(terrain)),
      mStaticEntities(std::move(staticEntities))
{
}

CompileThread::~CompileThread()
{
    if (mThread.joinable()) {
        requestQuit();
        join();
    }
}

void CompileThread::start()
{
    if (mThread.joinable()) {
        return;
    }
    // Both are cleared before the thread exists: a quit word left by an earlier worker would end
    // the new one at once, and a stale ready flag would let start return too early.
    s_taskWords[std::size_t(mSlot)].store(kIdle);
    s_readyFlags[std::size_t(mSlot)].store(0);
    mThread = std::thread([this] { run(); });
    while (s_readyFlags[std::size_t(mSlot)].load() == 0) {
        std::this_thread::sleep_for(kLook);
    }
}

void CompileThread::requestQuit()
{
    s_taskWords[std::size_t(mSlot)].store(kQuit);
}

void CompileThread::join()
{
    if (mThread.joinable()) {
        mThread.join();
    }
}

void CompileThread::post(int slot, Func* task)
{
    // The address shares the word with kIdle and kQuit, so a task must never be null. Posting to a
    // busy slot would overwrite its word.
    s_taskWords[std::size_t(slot)].store(reinterpret_cast<std::uintptr_t>(task));
}

void CompileThread::waitIdle(int slot)
{
    while (!isIdle(slot)) {
        std::this_thread::sleep_for(kLook);
    }
}

void CompileThread::run()
{
    OpcodeManager& collision = OpcodeManager::getSingleton();
    // A worker that cannot build its whole world still reports ready, or the compile would
    // wait for it forever; the log says what its world lacks.
    try {
        collision.init(mSceneManager);
        collision.build(mTerrain, mStaticEntities);
    } catch (const std::exception& e) {
        logFailure(mSlot, std::string("building the collision world failed: ") + e.what());
    }
    s_readyFlags[std::size_t(mSlot)].store(1);

    std::atomic<std::uintptr_t>& word = s_taskWords[std::size_t(mSlot)];
    for (;;) {
        const std::uintptr_t task = word.load();
        if (task == kQuit) {
            break;
        }
        if (task == kIdle) {
            std::this_thread::sleep_for(kLook);
            continue;
        }
        try {
            (*reinterpret_cast<Func*>(task))();
        } catch (const std::exception& e) {
            logFailure(mSlot, std::string("task failed: ") + e.what());
            // The task never reached its last act; hand the slot back for it.
            std::uintptr_t expected = task;
            // Exchanges only if the word still holds this task, so a quit request stored in the
            // meantime is kept.
            word.compare_exchange_strong(expected, kIdle);
        }
    }
    // Runs on the worker's own thread, before the flag tells others that the slot is unserved.
    collision.clear();
    // No worker serves the slot any more: a bake bakes its tasks itself.
    s_readyFlags[std::size_t(mSlot)].store(0);
}

} // namespace Kest
