// The engine core's download managers: made with the engine in their groups, the on-demand
// archive type registered with its file types, and finished downloads handed to their
// listeners by the main frame listener during a rendered frame.
#include "ArchiveTestSupport.h"
#include "EngineTestSupport.h"

#include "GUIManager.h"
#include "HttpServer.h"
#include "InputManager.h"
#include "MultiThreadDownload.h"
#include "QOREngine.h"
#include "RuntimeDownloadArchiveFactory.h"
#include "URI2Imageset.h"

#include <Ogre.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace EngineTest;
using Kest::AString;
using Kest::MultiThreadDownload;
using Kest::RuntimeDownloadArchiveFactory;

namespace {

// Records each callback with the thread it ran on.
class Recorder : public MultiThreadDownload::Listener {
public:
    void onFinishDownload(const MultiThreadDownload::DownloadInfo& info) override
    {
        events.push_back("finish");
        threads.push_back(std::this_thread::get_id());
        if (info.data)
            body.assign(static_cast<const char*>(info.data), info.received);
    }
    void onDownloadFailed(const MultiThreadDownload::DownloadInfo& info) override
    {
        events.push_back("failed: " + info.error.getString());
        threads.push_back(std::this_thread::get_id());
    }

    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::string body;
};

} // namespace

TEST(EngineDownloads, ManagersAndOnDemandTypesComeAndGoWithTheEngine)
{
    ScratchFolder scratch;
    {
        Kest::QOREngine engine;
        ASSERT_NE(MultiThreadDownload::getSingletonPtr(), nullptr);
        ASSERT_NE(Kest::URI2Imageset::getSingletonPtr(), nullptr);
        ASSERT_NE(RuntimeDownloadArchiveFactory::getSingletonPtr(), nullptr);
        RuntimeDownloadArchiveFactory& factory = engine.getRuntimeDownloadArchiveFactory();
        EXPECT_EQ(&factory, RuntimeDownloadArchiveFactory::getSingletonPtr());

        // The engine's five file types and no others.
        for (const char* type : {"dds", "mesh", "png", "tga", "jpg"}) {
            SCOPED_TRACE(type);
            RuntimeDownloadArchiveFactory::FilePlugin* plugin = factory.getRuntimeTypePlugin(type);
            ASSERT_NE(plugin, nullptr);
            EXPECT_EQ(plugin->getFileType(), type);
        }
        for (const char* type : {"DDS", "wav", "ogg", "material"})
            EXPECT_EQ(factory.getRuntimeTypePlugin(type), nullptr) << type;

        // The web images keep a resource group of their own, made once the root exists.
        EXPECT_FALSE(Ogre::ResourceGroupManager::getSingleton().getResourceGroups().empty());

        // The archive type is known to the rendering library. The location stays open
        // when the engine goes: the rendering library destroys its archive through the
        // factory, which must still be there then.
        std::filesystem::create_directories("Data");
        const std::string base = (std::filesystem::current_path() / "Data" / "pack").string();
        KestTest::writeListFile(base + ".uls", {KestTest::makeRecord("a.dds", KestTest::bytesOf("dds"), 3)});
        KestTest::writeArchive(base, {});
        EXPECT_NO_THROW(engine.AddGameResourcePath(
            AString((std::filesystem::current_path() / "Data" / "pack").string()),
            AString("RuntimeDownloadFilesystem"), AString("OnDemand"), false));
        EXPECT_THROW(engine.AddGameResourcePath(AString("Data"), AString("NoSuchArchiveType"),
                                                AString("OnDemand"), false),
                     Ogre::Exception);
    }
    EXPECT_EQ(MultiThreadDownload::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::URI2Imageset::getSingletonPtr(), nullptr);
    EXPECT_EQ(RuntimeDownloadArchiveFactory::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::GUIManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::InputManager::getSingletonPtr(), nullptr);
}

TEST(EngineDownloads, FinishedDownloadsReachTheirListenersOnlyThroughARenderedFrame)
{
    QorTest::HttpServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    server.setFile("hello.txt", "hello from the frame");

    EngineFixture f(false);
    MultiThreadDownload& downloads = MultiThreadDownload::getSingleton();
    Recorder ok;
    Recorder missing;
    const AString okUrl(server.url("/files/hello.txt"));
    const AString missingUrl(server.url("/files/absent.txt"));
    downloads.add(okUrl, &ok, AString(), AString(), false);
    downloads.add(missingUrl, &missing, AString(), AString(), false);

    // The workers are done, yet nothing is handed over until a frame runs.
    const auto done = [&] {
        const MultiThreadDownload::DownloadInfo* a = downloads.get(okUrl);
        const MultiThreadDownload::DownloadInfo* b = downloads.get(missingUrl);
        return a && b && a->stopped && b->stopped;
    };
    for (int i = 0; i < 500 && !done(); ++i)
        downloads.waitForEvents(20);
    ASSERT_TRUE(done());
    EXPECT_TRUE(ok.events.empty());
    EXPECT_TRUE(missing.events.empty());

    ASSERT_TRUE(f.engine->Root().renderOneFrame());
    ASSERT_EQ(ok.events, std::vector<std::string>{"finish"});
    EXPECT_EQ(ok.body, "hello from the frame");
    ASSERT_EQ(missing.events.size(), 1u);
    EXPECT_EQ(missing.events[0].compare(0, 8, "failed: "), 0) << missing.events[0];
    EXPECT_NE(missing.events[0].find("404"), std::string::npos) << missing.events[0];
    EXPECT_EQ(ok.threads[0], std::this_thread::get_id());
    EXPECT_EQ(missing.threads[0], std::this_thread::get_id());

    // Each event is delivered once.
    ASSERT_TRUE(f.engine->Root().renderOneFrame());
    EXPECT_EQ(ok.events.size(), 1u);
    EXPECT_EQ(missing.events.size(), 1u);
    downloads.removeAll();
}
