/*
 * Runs an Ogre root without a window over a temporary folder of generated sounds, and records the
 * messages it logs and the names of the resources it opens. Two listeners append to plain vectors
 * under their own mutexes, and the query and clear methods take the same locks, so a test may ask
 * while other threads load. The constructor goes from files to log, root and resource location;
 * the destructor detaches each listener before its source dies. The free functions build the sound
 * files in memory.
 */
#include "AudioTestSupport.h"

#include <OgreLog.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>

#include <algorithm>

class OgreAudioEnvironment::Listener : public Ogre::LogListener {
public:
    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel, bool, const Ogre::String&,
                       bool&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(message);
    }
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

class OgreAudioEnvironment::Opened : public Ogre::ResourceLoadingListener {
public:
    void resourceStreamOpened(const Ogre::String& name, const Ogre::String&, Ogre::Resource*,
                              Ogre::DataStreamPtr&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        names.push_back(name);
    }
    mutable std::mutex lock;
    std::vector<std::string> names;
};

OgreAudioEnvironment::OgreAudioEnvironment(const std::map<std::string, std::vector<char>>& files)
    : mListener(std::make_unique<Listener>()), mOpened(std::make_unique<Opened>())
{
    for (const auto& file : files)
        mDir.write(file.first, file.second);
    // Made before the root, because Ogre::Root creates a log manager of its own when none exists;
    // this way the listener also hears the root's startup messages.
    mLogs = std::make_unique<Ogre::LogManager>();
    Ogre::Log* log = mLogs->createLog(mDir.file("ogre.log"), true, false, false);
    log->addListener(mListener.get());
    mRoot = std::make_unique<Ogre::Root>("", "", "");
    Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
        mDir.path(), "FileSystem", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    Ogre::ResourceGroupManager::getSingleton().setLoadingListener(mOpened.get());
}

OgreAudioEnvironment::~OgreAudioEnvironment()
{
    // Ogre holds only raw pointers to both listeners. This one must be detached while the root,
    // which owns the resource group manager, is alive; the log outlives the root, so shutdown
    // messages are still captured.
    Ogre::ResourceGroupManager::getSingleton().setLoadingListener(nullptr);
    mRoot.reset();
    Ogre::LogManager::getSingleton().getDefaultLog()->removeListener(mListener.get());
    mLogs.reset();
}

std::vector<std::string> OgreAudioEnvironment::logLines() const
{
    std::lock_guard<std::mutex> guard(mListener->lock);
    return mListener->lines;
}

bool OgreAudioEnvironment::logged(const std::string& text) const
{
    return countLogged(text) > 0;
}

std::size_t OgreAudioEnvironment::countLogged(const std::string& text) const
{
    // Counts on a copy, so the lock is not held during the search. A line containing the text
    // twice counts once.
    const std::vector<std::string> lines = logLines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

std::vector<std::string> OgreAudioEnvironment::opened() const
{
    std::lock_guard<std::mutex> guard(mOpened->lock);
    return mOpened->names;
}

void OgreAudioEnvironment::clearOpened()
{
    std::lock_guard<std::mutex> guard(mOpened->lock);
    mOpened->names.clear();
}

void OgreAudioEnvironment::clearLog()
{
    std::lock_guard<std::mutex> guard(mListener->lock);
    mListener->lines.clear();
}

std::vector<char> toneWav(double seconds, double frequency)
{
    const std::vector<float> tone =
        AudioFixtures::makeTones({{frequency, static_cast<std::int64_t>(seconds * kTestRate)}}, kTestRate);
    std::vector<std::int16_t> samples;
    // Scaling by 32767 keeps a full-scale 1.0 inside 16 bits, where 32768 would overflow; the cast
    // drops the fraction.
    for (float f : tone)
        samples.push_back(static_cast<std::int16_t>(f * 32767));
    return AudioFixtures::makeWav(samples, 1, kTestRate);
}

std::map<std::string, std::vector<char>> standardSounds()
{
    const LoopCheck::Layout layout = LoopCheck::standardLayout(kTestRate);
    // The three positions after the leading 0 are sample frames at kTestRate, taken from the same
    // layout that shapes the signal, so tag and audio agree.
    const std::string kest = "KEST=0|" + std::to_string(layout.introEnd) + "|" +
                             std::to_string(layout.loopStart) + "|" + std::to_string(layout.loopEnd);
    const std::vector<float> themeSignal = LoopCheck::makeSignal(layout, kTestRate);
    std::map<std::string, std::vector<char>> files;
    files["click.wav"] = toneWav(0.1);
    files["long.wav"] = toneWav(0.5);
    for (const char* ui : {"cl.wav", "ipu.wav", "ipo.wav", "io.wav", "ic.wav", "eqo.wav", "sk1.wav"})
        files[ui] = toneWav(0.05, 1000);
    files["theme.ogg"] = AudioFixtures::makeOgg(themeSignal, kTestRate, {"TITLE=Theme", kest});
    files["other.ogg"] = AudioFixtures::makeOgg(
        AudioFixtures::makeTones({{660, kTestRate * 2 / 5}}, kTestRate), kTestRate, {});
    // The same signal as theme.ogg, so a difference in playback can come only from the comment.
    files["letters.ogg"] = AudioFixtures::makeOgg(themeSignal, kTestRate, {"KEST=a|b|c|d"});
    files["next.ogg"] =
        AudioFixtures::makeOgg(AudioFixtures::makeTones({{3000, kTestRate / 2}}, kTestRate), kTestRate, {});
    files["empty.wav"] = {'e', 'm', 'p', 't', 'y'};
    files["empty.ogg"] = {'e', 'm', 'p', 't', 'y'};
    files["noext"] = toneWav(0.1);
    files["bad.ogg"] = std::vector<char>(64, 'x');
    return files;
}
