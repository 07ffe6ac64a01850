// Sound files fetched on demand: the "ogg" and "wav" file types of the on-demand archives,
// registered by the audio manager, with packages served from 127.0.0.1 and the audio
// manager on OpenAL Soft's null output.

#include "ArchiveTestSupport.h"
#include "AudioManager.h"
#include "AudioTestSupport.h"
#include "HttpServer.h"
#include "KestArchive.h"
#include "KestClock.h"
#include "MultiThreadDownload.h"
#include "RuntimeDownloadArchiveFactory.h"
#include "RuntimeDownloadSound.h"

#include <OgreArchiveManager.h>
#include <OgreResourceGroupManager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Kest::AString;
using Kest::AudioManager;
using Kest::MultiThreadDownload;
using Kest::RuntimeDownloadArchiveFactory;
using KestTest::Bytes;

namespace {

const char* const kGroup = "OnDemandSounds";

Bytes toBytes(const std::vector<char>& data)
{
    return Bytes(data.begin(), data.end());
}

std::string readAll(const Ogre::DataStreamPtr& stream)
{
    return stream ? stream->getAsString() : "<null>";
}

// The download manager and the on-demand factory live as long as the rendering library's
// root: it has no way to forget an archive type, and it destroys its archives through it.
class SoundDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static AudioFixtures::TempDir config;
        AudioFixtures::configureOpenAl(config, "");
        sounds = new std::map<std::string, std::vector<char>>(standardSounds());
        downloadManager = new MultiThreadDownload();
        env = new OgreAudioEnvironment(*sounds);
        factory = new RuntimeDownloadArchiveFactory();
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(factory);
    }
    static void TearDownTestSuite()
    {
        MultiThreadDownload::getSingleton().removeAll();
        delete env;
        env = nullptr;
        delete factory;
        factory = nullptr;
        delete downloadManager;
        downloadManager = nullptr;
        delete sounds;
        sounds = nullptr;
    }

    void SetUp() override
    {
        env->clearLog();
        // A refused package shows a box, which would wait for a click.
        Kest::KestArchive::setErrorBoxHandler([this](const std::string& text) { boxes.push_back(text); });
        downloads().setDelayScale(0.01);
        ASSERT_TRUE(server.start()) << server.lastError();
        factory->setRootUrl(AString(server.url("/files/")));
        factory->setCachePath(AString(scratch.file("cache") + "/"));
        audio = std::make_unique<AudioManager>();
        audio->setInitRetryDelay(0ms);
        ASSERT_TRUE(audio->init(0));
    }
    void TearDown() override
    {
        downloads().removeAll();
        Kest::KestArchive::setErrorBoxHandler(nullptr);
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        if (groups.resourceGroupExists(kGroup))
            groups.destroyResourceGroup(kGroup);
        audio.reset();
        server.stop();
    }

    static MultiThreadDownload& downloads() { return MultiThreadDownload::getSingleton(); }

    struct File {
        std::string name;
        Bytes content;
        bool serve = true;
    };

    // An on-demand location whose list names the files and whose packed archive holds
    // none of them yet; the served ones' packages are on the server.
    void addLocation(const std::vector<File>& files)
    {
        std::vector<Kest::ArchiveRecord> records;
        for (const File& f : files) {
            records.push_back(KestTest::makeRecord(f.name, f.content, f.content.size()));
            if (f.serve)
                servePackage(f.name, f.content);
        }
        const std::string base = scratch.file("sounds");
        KestTest::writeListFile(base + ".uls", records);
        KestTest::writeArchive(base, {});
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(base, RuntimeDownloadArchiveFactory::TypeName,
                                                                       kGroup);
    }

    void servePackage(const std::string& name, const Bytes& content)
    {
        server.setFile(name + ".7z", packageOf(name, content));
    }

    std::string packageOf(const std::string& name, const Bytes& content)
    {
        const std::string leaf = name.substr(name.rfind('/') + 1);
        std::filesystem::create_directories(scratch.file("packages"));
        const std::string path = KestTest::writeUpdatePackage(
            scratch.file("packages"), leaf + ".7z", KestTest::makeRecord(name, content, content.size()), content);
        const Bytes package = KestTest::readFile(path);
        return std::string(package.begin(), package.end());
    }

    static Ogre::DataStreamPtr open(const std::string& name)
    {
        return Ogre::ResourceGroupManager::getSingleton().openResource(name, kGroup);
    }

    // Hands the finished downloads over, as the frames do, until `done` holds.
    static bool pump(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const std::int64_t until = Kest::monotonicMs() + timeoutMs;
        while (Kest::monotonicMs() < until) {
            downloads().updateListener();
            if (done())
                return true;
            downloads().waitForEvents(10);
        }
        return done();
    }

    bool hasSource(const std::string& name) const
    {
        const std::vector<std::string> names = audio->getAudioSystem().getSourceNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    static std::map<std::string, std::vector<char>>* sounds;
    static MultiThreadDownload* downloadManager;
    static OgreAudioEnvironment* env;
    static RuntimeDownloadArchiveFactory* factory;
    AudioFixtures::TempDir scratch;
    QorTest::HttpServer server;
    std::unique_ptr<AudioManager> audio;
    std::vector<std::string> boxes;
};

std::map<std::string, std::vector<char>>* SoundDownloadTest::sounds = nullptr;
MultiThreadDownload* SoundDownloadTest::downloadManager = nullptr;
OgreAudioEnvironment* SoundDownloadTest::env = nullptr;
RuntimeDownloadArchiveFactory* SoundDownloadTest::factory = nullptr;

TEST_F(SoundDownloadTest, InitRegistersTheOggThenTheWavFileType)
{
    auto* ogg = dynamic_cast<Kest::RuntimeDownloadOGG*>(factory->getRuntimeTypePlugin("ogg"));
    auto* wav = dynamic_cast<Kest::RuntimeDownloadWAV*>(factory->getRuntimeTypePlugin("wav"));
    ASSERT_NE(ogg, nullptr);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(ogg->getFileType(), "ogg");
    EXPECT_EQ(wav->getFileType(), "wav");
    EXPECT_EQ(factory->getRuntimeTypePlugin("OGG"), nullptr);
    EXPECT_EQ(factory->getRuntimeTypePlugin("mp3"), nullptr);
    // They take the factory's cache folder, now and when it changes.
    EXPECT_EQ(ogg->getCachePath().getString(), scratch.file("cache") + "/");
    factory->setCachePath(AString("/elsewhere/"));
    EXPECT_EQ(wav->getCachePath().getString(), "/elsewhere/");

    // The same two for the whole process: a second manager registers nothing new.
    audio.reset();
    audio = std::make_unique<AudioManager>();
    audio->init(0);
    EXPECT_EQ(factory->getRuntimeTypePlugin("ogg"), ogg);
    EXPECT_EQ(factory->getRuntimeTypePlugin("wav"), wav);
    EXPECT_EQ(ogg->placeholder(), std::vector<unsigned char>({'e', 'm', 'p', 't', 'y'}));
}

TEST_F(SoundDownloadTest, MissingMusicStartsByItselfOnceItsPackageIsIn)
{
    const Bytes theme = toBytes(sounds->at("theme.ogg"));
    addLocation({{"music/ondemand.ogg", theme}});
    const AString url(server.url("/files/music/ondemand.ogg.7z"));

    // Nothing is heard at first: the five placeholder bytes make no source.
    audio->playMusic("music/ondemand.ogg", kGroup);
    EXPECT_EQ(audio->getMusicSource(), nullptr);
    EXPECT_EQ(audio->getMusicName(), "music/ondemand.ogg");
    ASSERT_NE(downloads().get(url), nullptr);

    ASSERT_TRUE(pump([&] { return audio->getMusicSource() != nullptr; }));
    EXPECT_TRUE(audio->getMusicSource()->isPlaying());
    EXPECT_EQ(downloads().get(url), nullptr);
    EXPECT_EQ(readAll(open("music/ondemand.ogg")), std::string(theme.begin(), theme.end()));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("cache/music/ondemand.ogg.7z")));
    EXPECT_TRUE(env->logged("onBeginDownload: " + url.getString()));
    EXPECT_EQ(env->countLogged("onFinishDownload: " + url.getString()), 1u);
}

TEST_F(SoundDownloadTest, ArrivingMusicThatIsNoLongerCurrentStaysSilent)
{
    addLocation({{"music/late.ogg", toBytes(sounds->at("other.ogg"))}});
    const AString url(server.url("/files/music/late.ogg.7z"));
    audio->playMusic("music/late.ogg", kGroup);
    // Another track was chosen meanwhile (it plays at once).
    audio->playMusic("theme.ogg", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    ASSERT_NE(audio->getMusicSource(), nullptr);
    Audio::Source* theme = audio->getMusicSource();

    ASSERT_TRUE(pump([&] { return downloads().get(url) == nullptr; }));
    EXPECT_EQ(audio->getMusicName(), "theme.ogg");
    EXPECT_EQ(audio->getMusicSource(), theme);
}

TEST_F(SoundDownloadTest, AMissingSoundAskedThreeTimesIsFetchedOnce)
{
    const Bytes click = toBytes(sounds->at("click.wav"));
    addLocation({{"sfx/ding.wav", click}});
    const AString url(server.url("/files/sfx/ding.wav.7z"));

    // Until the frames hand the download over, every request gets the placeholder.
    for (int i = 0; i < 3; ++i) {
        Ogre::DataStreamPtr stream = open("sfx/ding.wav");
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->getAsString(), "empty") << i;
    }
    const std::string silent = audio->playSound("sfx/ding.wav", kGroup);
    EXPECT_FALSE(silent.empty());
    EXPECT_FALSE(hasSource(silent));

    ASSERT_TRUE(pump([&] { return downloads().get(url) == nullptr; }));
    EXPECT_EQ(server.requestCount("/files/sfx/ding.wav.7z"), 1u);
    EXPECT_EQ(readAll(open("sfx/ding.wav")), std::string(click.begin(), click.end()));
    const std::string heard = audio->playSound("sfx/ding.wav", kGroup);
    EXPECT_TRUE(hasSource(heard));
}

TEST_F(SoundDownloadTest, FailedDownloadsAreRetriedWithADoublingPause)
{
    const Bytes click = toBytes(sounds->at("click.wav"));
    addLocation({{"sfx/later.wav", click, false}});
    const AString url(server.url("/files/sfx/later.wav.7z"));
    // Two 404s, then the package is there. The pauses are 3000 and 6000 ms, slept at
    // 1/20: the package goes up at once after the second failure, well before the retry.
    downloads().setDelayScale(0.05);
    const std::string package = packageOf("sfx/later.wav", click);
    EXPECT_EQ(open("sfx/later.wav")->getAsString(), "empty");
    ASSERT_NE(downloads().get(url), nullptr);
    std::vector<std::uint32_t> pauses{downloads().get(url)->delay};
    bool served = false;
    ASSERT_TRUE(pump([&] {
        const MultiThreadDownload::DownloadInfo* task = downloads().get(url);
        if (task && (pauses.empty() || pauses.back() != task->delay))
            pauses.push_back(task->delay);
        if (pauses.size() == 3 && !served) {
            server.setFile("sfx/later.wav.7z", package);
            served = true;
        }
        return task == nullptr;
    }));
    EXPECT_EQ(server.requestCount("/files/sfx/later.wav.7z"), 3u);
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{0, 3000, 6000}));
    EXPECT_EQ(env->countLogged("onDownloadFailed: " + url.getString()), 2u);
    EXPECT_EQ(readAll(open("sfx/later.wav")), std::string(click.begin(), click.end()));
}

TEST_F(SoundDownloadTest, APackageThatDoesNotMatchTheListIsFetchedAgain)
{
    const Bytes listed = toBytes(sounds->at("click.wav"));
    addLocation({{"sfx/wrong.wav", listed, false}});
    servePackage("sfx/wrong.wav", toBytes(sounds->at("long.wav")));
    const AString url(server.url("/files/sfx/wrong.wav.7z"));
    EXPECT_EQ(open("sfx/wrong.wav")->getAsString(), "empty");

    ASSERT_TRUE(pump([&] {
        const MultiThreadDownload::DownloadInfo* task = downloads().get(url);
        return task && task->delay == 3000;
    }));
    EXPECT_EQ(open("sfx/wrong.wav")->getAsString(), "empty");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("cache/sfx/wrong.wav.7z")));
    EXPECT_FALSE(boxes.empty());

    servePackage("sfx/wrong.wav", listed);
    ASSERT_TRUE(pump([&] { return downloads().get(url) == nullptr; }));
    EXPECT_EQ(readAll(open("sfx/wrong.wav")), std::string(listed.begin(), listed.end()));
}

// The file types are asked on resource-loading threads while the main thread hands the
// downloads over; their URL tables are shared by both.
TEST_F(SoundDownloadTest, RequestsFromOtherThreadsWhileDownloadsArrive)
{
    std::vector<File> files;
    for (int i = 0; i < 12; ++i)
        files.push_back({"sfx/many" + std::to_string(i) + ".wav", toBytes(sounds->at("sk1.wav"))});
    addLocation(files);
    std::vector<std::thread> loaders;
    std::atomic<int> running{4};
    std::atomic<int> placeholders{0};
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (const File& f : files)
                    if (open(f.name)->size() == 5)
                        ++placeholders;
            --running;
        });
    const auto allIn = [&] {
        for (const File& f : files)
            if (downloads().get(AString(server.url("/files/" + f.name + ".7z"))))
                return false;
        return true;
    };
    const bool finished = pump([&] { return running == 0 && allIn(); });
    for (auto& l : loaders)
        l.join();
    ASSERT_TRUE(finished);
    EXPECT_GT(placeholders.load(), 0);
    // A request that found a file missing just before it went in may fetch it once more;
    // either way every file ends up in the packed archive.
    for (const File& f : files) {
        EXPECT_GE(server.requestCount("/files/" + f.name + ".7z"), 1u) << f.name;
        EXPECT_EQ(readAll(open(f.name)), std::string(f.content.begin(), f.content.end())) << f.name;
    }
}

} // namespace
