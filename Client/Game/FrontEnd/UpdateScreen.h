#pragma once

// The client's first screen: a web page that moves and sizes the game window, picks the
// game server, brings the lists and on-demand archives up to date, prepares the GUI's
// resource groups and starts the game. The page talks to it through the script object
// "Launcher"; the screen answers through the page's own functions. Named apart from the
// updater program, which is a process of its own.

#include "MultiThreadDownload.h"
#include "RuntimeDownloadArchiveFactory.h"
#include "WebPage.h"

#include <OgreFrameListener.h>
#include <OgreResourceBackgroundQueue.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Kest {
class OverlayerWebPage;
}

class UpdateScreen : public Kest::WebPage::ChromeViewListener,
                     public Kest::RuntimeDownloadArchiveFactory::UpdateNoRuntimeTypeFilesListener,
                     public Kest::MultiThreadDownload::Listener,
                     public Ogre::ResourceBackgroundQueue::Listener,
                     public Ogre::FrameListener {
public:
    // The page names of the two pages.
    static const char* const kSplashPage; // "LauncherSplash"
    static const char* const kMainPage;   // "Launcher"

    UpdateScreen();
    ~UpdateScreen() override;
    UpdateScreen(const UpdateScreen&) = delete;
    UpdateScreen& operator=(const UpdateScreen&) = delete;

    // The screen while it is shown (it owns itself), null otherwise.
    static UpdateScreen* current();
    // What "startGame" creates: the next screen. Start-up sets it; without one the game
    // cannot be started from the page.
    static void setNextScreenMaker(std::function<void()> maker);

    // Script commands of the object "Launcher".
    void ignore(Kest::WebView*, const Kest::JSArray&) {}
    void resize(Kest::WebView*, const Kest::JSArray& args);
    void update(Kest::WebView*, const Kest::JSArray& args);
    void logined(Kest::WebView*, const Kest::JSArray& args);
    void selectServer(Kest::WebView*, const Kest::JSArray& args);
    void quit(Kest::WebView*, const Kest::JSArray& args);
    void startGame(Kest::WebView*, const Kest::JSArray& args);
    void startGameWithTicket(Kest::WebView*, const Kest::JSArray& args);
    void moveWindowRel(Kest::WebView*, const Kest::JSArray& args);
    void moveWindow(Kest::WebView*, const Kest::JSArray& args);
    void show(Kest::WebView*, const Kest::JSArray& args);
    void setProperty(Kest::WebView*, const Kest::JSArray& args);
    void processProperty(Kest::WebView*, const Kest::JSArray& args);
    void defrag(Kest::WebView*, const Kest::JSArray& args);
    void openExtWeb(Kest::WebView*, const Kest::JSArray& args);

    // Page events.
    void OnShowCreatedWebView(Kest::WebView* view, const std::string& url) override;
    void OnBeginLoadingFrame(Kest::WebView*, const std::string&) override {}
    void OnFailLoadingFrame(Kest::WebView*, const std::string& url, const std::string& error) override;
    void OnFinishLoadingFrame(Kest::WebView*, const std::string& url) override;

    // The list downloads.
    void onBeginThread(const Kest::MultiThreadDownload::DownloadInfo& task) override;
    void onFinishDownload(const Kest::MultiThreadDownload::DownloadInfo& task) override;
    void onDownloadFailed(const Kest::MultiThreadDownload::DownloadInfo& task) override;
    // The listed files.
    void onUpdateProgress(int percent, int speed, const Kest::AString& fileName,
                          const Kest::AString& message) override;
    void onUpdateFinished() override;
    // The resource groups.
    void operationCompleted(Ogre::BackgroundProcessTicket ticket,
                            const Ogre::BackgroundProcessResult& result) override;

    bool frameStarted(const Ogre::FrameEvent& evt) override;

    // The address the main page opens: the installation's page without servers, the start
    // page of the command line, or the update page. Its origin, when https (or http to
    // this machine), is the one origin besides the installation's pages that gets the
    // bridge.
    std::string mainPageAddress() const;
    // For the tests: what the screen holds.
    const std::string& chosenHost() const { return serverHost; }
    int pendingListCount() const { return pendingLists; }
    std::size_t pendingGroupCount() const { return pendingGroups.size(); }
    Kest::OverlayerWebPage* mainPage() const { return page; }

private:
    class LoadingListener : public Kest::WebPage::ChromeViewListener {
    public:
        void OnFinishLoadingFrame(Kest::WebView*, const std::string& url) override;
    };

    void pushWindowGeometry();
    void pageText(const std::string& text);
    void pageProgress(float value);
    void retryList(const Kest::MultiThreadDownload::DownloadInfo& task, float factor,
                   const std::string& text);
    void enableStart();
    void preloadStartupResources();
    bool launcherMode() const;
    std::string installRoot() const;

    enum class Leaving { No, Start, Quit };

    Kest::OverlayerWebPage* splashPage = nullptr;
    Kest::OverlayerWebPage* page = nullptr;
    bool mainPageLoaded = false;
    std::string loginText;
    std::string serverHost;
    std::string serviceValue;
    std::uint16_t serverPort = 0;
    std::string resourceRoot;
    std::string queryText;
    bool showRequested = false;
    int pendingLists = 0;
    std::set<Ogre::BackgroundProcessTicket> pendingGroups;
    // Completions that came before their ticket was stored.
    std::set<Ogre::BackgroundProcessTicket> earlyCompletions;
    bool startingGroups = false;
    bool groupsStarted = false;
    // The resources have been prepared once: the game may start.
    bool startEnabled = false;
    // The page has heard "startGameButtonEnable" for the update it asked for last.
    bool startAnnounced = false;
    bool shown = false;
    Leaving leaving = Leaving::No;
    // The list downloads not yet done, by name.
    std::set<std::string> listTasks;
    LoadingListener loadingListener;
    std::string listStem;
};

// The names that the start button's preload warms up, in order.
const std::vector<std::string>& getPreloadTable();
