#pragma once

#include "AudioFixtures.h"
#include "LoopCheck.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ogre {
class LogManager;
class Root;
} // namespace Ogre

// The rendering library as the audio manager meets it: a root without a render system,
// its log captured, and a folder of sound files made at test time as a resource location
// of the default group.
class OgreAudioEnvironment {
public:
    explicit OgreAudioEnvironment(const std::map<std::string, std::vector<char>>& files);
    ~OgreAudioEnvironment();
    OgreAudioEnvironment(const OgreAudioEnvironment&) = delete;
    OgreAudioEnvironment& operator=(const OgreAudioEnvironment&) = delete;

    const AudioFixtures::TempDir& dir() const { return mDir; }
    std::vector<std::string> logLines() const;
    bool logged(const std::string& text) const;
    std::size_t countLogged(const std::string& text) const;
    void clearLog();
    // Names of the resources opened since the last clear, in order.
    std::vector<std::string> opened() const;
    void clearOpened();

private:
    class Listener;
    class Opened;
    AudioFixtures::TempDir mDir;
    std::unique_ptr<Listener> mListener;
    std::unique_ptr<Opened> mOpened;
    std::unique_ptr<Ogre::LogManager> mLogs;
    std::unique_ptr<Ogre::Root> mRoot;
};

// The sound files the tests play, at 44.1 kHz:
//   click.wav 0.1 s; long.wav 0.5 s; cl.wav, ipu.wav, ipo.wav, io.wav, ic.wav, eqo.wav,
//   sk1.wav 0.05 s each; theme.ogg the loop layout with "KEST=0|a|b|c"; other.ogg 0.4 s
//   with no comment; letters.ogg with "KEST=a|b|c|d"; next.ogg 0.5 s at 3000 Hz;
//   empty.wav and empty.ogg the 5-byte placeholder "empty"; noext a WAV file without an
//   extension; bad.ogg bytes that are no sound.
std::map<std::string, std::vector<char>> standardSounds();
const int kTestRate = 44100;

std::vector<char> toneWav(double seconds, double frequency = 440);
