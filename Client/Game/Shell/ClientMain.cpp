#include "ClientMain.h"

#include "BlockDownloadFile.h"
#include "CharacterManager.h"
#include "Chrome.h"
#include "CommandLine.h"
#include "EventManager.h"
#include "FrameDemand.h"
#include "FramePacer.h"
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "GlobalDefine.h"
#include "InputManager.h"
#include "KestClock.h"
#include "KestUtil.h"
#include "LocalizedText.h"
#include "MainFrameListener.h"
#include "MainWindow.h"
#include "PathDefine.h"
#include "QOREngine.h"
#include "RuntimeDownloadArchiveFactory.h"
#include "TextHelpers.h"
#include "TimerManager.h"
#include "URI2Imageset.h"
#include "UiProbe.h"

#include <OIS.h>
#include <Ogre.h>

#include "AudioManager.h"
#include "MessageProcessor.h"
#include "NetworkThread.h"
#include "UISound.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <locale>
#include <memory>
#include <signal.h>
#include <thread>
#include <vector>

namespace {

// A screen is at rest (drawn at the rest pace) once this long has passed without input or
// anything else asking for frames.
constexpr std::chrono::seconds kRestAfter(2);

// SIGINT and SIGTERM close the game window like its close button, so the settings are
// saved and the teardown runs. A stop that comes before the main loop waits for it.
volatile std::sig_atomic_t gCloseRequested = 0;

void onCloseSignal(int)
{
    gCloseRequested = 1;
}

const char* const kAbsent[] = {
    nullptr,
};

void logLine(const std::string& text)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text, Ogre::LML_NORMAL, false);
    }
}

std::wstring wide(const Kest::AString& s)
{
    return s.getWString();
}

void errorBox(const std::wstring& message)
{
    Kest::showErrorBox(Kest::AString(message));
}

std::wstring wideOf(const std::string& narrow)
{
    return Kest::AString(narrow).getWString();
}

// A refused start says why where the player and the developer look: on standard error,
// and in the engine's log file (the engine that would write it does not exist yet).
void reportRefusal(const std::string& why)
{
    std::fprintf(stderr, "qor: %s\n", why.c_str());
    const Kest::AString root =
        PathDefine::getSingletonPtr() ? PathDefine::getSingleton().rootPath : Kest::AString("./");
    std::ofstream log(Kest::joinPath(root, Kest::AString("Kest.log")).toUtf8(), std::ios::app);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    log << stamp << ": Command line refused: " << why << '\n';
}

// A whole-number setting of its own, not among the settings file's defaults: 0 (keep the
// built-in value) when it is missing, of another type or not positive.
std::size_t optionalCount(const DynamicProperty& config, const char* key)
{
    if (!config.isExist(key) || config.get(key).type() != 1 || config.get(key).getInteger() <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(config.get(key).getInteger());
}

// The setting "WebTrustedKeys": the public keys (base64 SHA-256 digests of their
// SubjectPublicKeyInfo) of servers the installation knows, such as its own sign-on server
// whose authority only "PassportCAFile" names, for the game's browser to trust as well. A
// text of digests apart by commas or spaces; missing or of another type, none.
std::vector<std::string> trustedWebKeys(const DynamicProperty& config)
{
    std::vector<std::string> keys;
    if (!config.isExist("WebTrustedKeys") || config.get("WebTrustedKeys").type() != 3) {
        return keys;
    }
    const std::string text = config.get("WebTrustedKeys").getString();
    std::size_t at = 0;
    while ((at = text.find_first_not_of(", \t", at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(", \t", at);
        keys.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return keys;
}

// Owner key of the "StopGame" subscription: the engine slot.
struct StopGameHandler {
    Kest::QOREngine** slot;
    int onStopGame(const std::string&, const DynamicProperty&)
    {
        if (slot && *slot) {
            (*slot)->StopGame();
        }
        return -1;
    }
};

} // namespace

bool renderFrame(Ogre::Root& root, float scale, unsigned int& referenceMs)
{
    // A scale that is no finite number of at least 0 would make frame times negative or
    // not a number: such a value counts as 1.
    if (!std::isfinite(scale) || scale < 0.0f || (scale > 0.999f && scale < 1.001f)) {
        return root.renderOneFrame();
    }
    const unsigned int now = static_cast<unsigned int>(root.getTimer()->getMilliseconds());
    const unsigned int elapsed = now - referenceMs;
    if (elapsed != 0) {
        referenceMs = now;
    }
    const float seconds = elapsed != 0 ? static_cast<float>(elapsed) / 1000.0f * scale : 0.0f;
    return root.renderOneFrame(seconds);
}

FrameFaults::FrameFaults(std::function<void(const std::string&)> writer) : log(std::move(writer)) {}

void FrameFaults::note(const std::string& what)
{
    ++frames;
    const std::string message = what.substr(0, kMaxMessageChars);
    std::uint64_t* count = nullptr;
    auto it = counts.find(message);
    if (it != counts.end()) {
        count = &it->second;
    } else if (counts.size() < kKinds) {
        count = &counts.emplace(message, 0).first->second;
    } else {
        count = &others;
    }
    ++*count;
    std::uint64_t mark = 1;
    while (mark < *count && mark <= UINT64_MAX / 10) {
        mark *= 10;
    }
    if (mark != *count) {
        return;
    }
    const std::string shown = count == &others ? "other messages, the last: " + message : message;
    const std::string line = *count == 1 ? "Frame error, the game goes on: " + shown
                                         : "Frame error " + std::to_string(*count) + " times: " + shown;
    if (log) {
        log(line);
    } else {
        logLine(line);
    }
}

FramePass runFramePass(Ogre::Root& root, unsigned int& referenceMs, FrameFaults& faults)
{
    try {
        const float scale = GlobalDefine::getSingletonPtr() ? GlobalDefine::getSingleton().timeScale : 1.0f;
        if (!renderFrame(root, scale, referenceMs)) {
            return FramePass::EndLoop;
        }
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->dispatchQueued();
        }
    } catch (const Ogre::FileNotFoundException& e) {
        // The player's settings are saved before the process goes.
        if (GlobalDefine* settings = GlobalDefine::getSingletonPtr()) {
            settings->saveConfig();
        }
        errorBox(L"file not found:\n" + wideOf(e.getFullDescription()));
        return FramePass::ExitNow;
    } catch (const Ogre::RenderingAPIException& e) {
        const std::wstring id =
            e.getSource() == "D3D9GpuProgram::loadFromSource" || e.getSource() == "GLSLProgram::compile"
                ? wide(getText("RENDER_ERROR_DX42"))
                : wide(getText("RENDER_ERROR_UNKNOW"));
        errorBox(id + L"\n" + wideOf(e.getFullDescription()));
        std::fprintf(stderr, "%s\n", e.getFullDescription().c_str());
    } catch (const Ogre::InternalErrorException& e) {
        const std::string& source = e.getSource();
        if (source == "D3D9RenderSystem::_beginFrame" || source == "GLRenderSystem::_beginFrame") {
            std::fprintf(stderr, "%s\n", e.getFullDescription().c_str());
        } else if (source == "KestArchive::load") {
            errorBox(wide(getText("ARCHIVE_ERROR")) + L"\n" + wideOf(e.getFullDescription()));
        } else {
            errorBox(wide(getText("RENDER_ERROR_UNKNOW")) + L"\n" + wideOf(e.getFullDescription()));
            return FramePass::EndLoop;
        }
    } catch (const std::exception& e) {
        // The GUI's exceptions (an unknown font or image named by a text's markup, a window
        // that cannot draw) and any other: the frame is lost, the game is not.
        faults.note(e.what());
    }
    return FramePass::Continue;
}

namespace {

// The GUI data of the installation ("Data/UI/...") in the GUI's resource groups. The splash
// screen runs the skin script that loads the scheme, looks and fonts from there.
void addGuiFolders(Kest::QOREngine& engine)
{
    static const std::pair<const char*, const char*> folders[] = {
        {"schemes", "schemes"}, {"images", "imagesets"},    {"looknfeel", "looknfeels"}, {"fonts", "fonts"},
        {"layouts", "layouts"}, {"scripts", "lua_scripts"}, {"login", "General"},
    };
    const Kest::AString ui = Kest::joinPath(PathDefine::getSingleton().rootPath, Kest::AString("Data/UI/"));
    try {
        for (const auto& [folder, group] : folders) {
            engine.AddGameResourcePath(Kest::AString(ui.getString() + folder), Kest::AString("FileSystem"),
                                       Kest::AString(group), false);
        }
        logLine("GUI folders Ok.");
    } catch (const std::exception& e) {
        logLine(std::string("GUI folders failed: ") + e.what());
    }
}

// The skills' particle templates and sounds of the installation ("Data/Particles",
// "Data/Sounds/Skill") in the default group, which the update screen initialises with the
// others once the lists are current. Without them effects and sounds are skipped by name,
// so a missing folder is logged and the start goes on.
void addEffectFolders(Kest::QOREngine& engine)
{
    const Kest::AString data = Kest::joinPath(PathDefine::getSingleton().rootPath, Kest::AString("Data/"));
    for (const char* folder : {"Particles", "Sounds/Skill"}) {
        try {
            engine.AddGameResourcePath(Kest::AString(data.getString() + folder), Kest::AString("FileSystem"),
                                       Kest::AString(Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME),
                                       false);
        } catch (const std::exception& e) {
            logLine(std::string("Effect folder ") + folder + " not added: " + e.what());
        }
    }
}

// A resource group of folders below the installation root, set up and initialised once.
bool addInstalledGroup(Kest::QOREngine& engine, const std::string& installRoot, const std::string& group,
                       std::initializer_list<const char*> folders)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    if (groups.resourceGroupExists(group)) {
        return true;
    }
    const Kest::AString root(installRoot);
    try {
        groups.createResourceGroup(group);
        for (const char* folder : folders) {
            engine.AddGameResourcePath(Kest::joinPath(root, Kest::AString(folder)),
                                       Kest::AString("FileSystem"), Kest::AString(group), false);
        }
        groups.initialiseResourceGroup(group);
    } catch (const std::exception& e) {
        logLine("Resource group " + group + " failed: " + e.what());
        if (groups.resourceGroupExists(group)) {
            groups.destroyResourceGroup(group);
        }
        return false;
    }
    return true;
}

} // namespace

bool addLoginSceneResources(Kest::QOREngine& engine, const std::string& installRoot)
{
    return addInstalledGroup(engine, installRoot, "Login", {"Content/Login", "Data/Web"});
}

bool addCharacterResources(Kest::QOREngine& engine, const std::string& installRoot)
{
    return addInstalledGroup(engine, installRoot, "Characters", {"Content/Characters"});
}

bool addWorldResources(Kest::QOREngine& engine, const std::string& installRoot)
{
    return addInstalledGroup(engine, installRoot, "World",
                             {"Content/Maps", "Content/Terrain", "Content/StaticGeometry"});
}

const char* const* absentStartupSteps()
{
    return kAbsent;
}

void installCloseSignals()
{
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted waits (the pipe to the browser, the network's) go on as if nothing came.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int clientMain(const std::string& commandLine, Kest::QOREngine** engineSlot, const FrontEnd& frontEnd)
{
    installCloseSignals();
    // 1-2.
    if (!PathDefine::getSingletonPtr()) {
        new PathDefine();
    }
    if (commandLine.empty()) {
        reportRefusal(kEmptyCommandLineRefusal);
        return -1;
    }
    // 3.
    auto* settings = new GlobalDefine(PathDefine::getSingleton().rootPath);
    settings->loadConfig();
    // 4.
    std::string refusal;
    if (!applyCommandLine(commandLine, *settings, isLauncherWindow, &refusal)) {
        reportRefusal(refusal);
        return -1;
    }
    // 5. The engine writes its log into the current folder: the installation root.
    auto* engine = new Kest::QOREngine(true);
    *engineSlot = engine;
    logLine("Kest Engine Create Ok.");
    // 6.
    Ogre::MovableObject::setDefaultQueryFlags(0);
    // 7.
    auto* languages = new LanguageTable(PathDefine::getSingleton().rootPath);
    const PropertyValue& language = settings->config.get("Language");
    languages->setLanguage(language.type() == 3 ? language.getString() : std::string());
    settings->config.set("Language", PropertyValue(languages->getLanguage()));
    // 8.
    try {
        std::locale::global(std::locale(getUserLanguage()));
    } catch (...) {
    }
    // A named global locale also becomes the C library's, but the GUI's files and the
    // settings are parsed with the C functions and need "C" (a decimal comma would misread
    // every number in them); the C++ locale keeps the player's.
    std::setlocale(LC_ALL, "C");
    logLine("Langage Check Ok.");
    // The neighbours of later steps that this build does not have yet.
    for (const char* const* step = kAbsent; *step; ++step) {
        logLine(std::string("Not started (not built yet): ") + *step + ".");
    }
    // 9. The web core.
    const Kest::AString webCache =
        Kest::joinPath(PathDefine::getSingleton().rootPath, Kest::AString("/cache/web/"));
    Kest::makeDirectories(webCache);
    Kest::Chrome::getSingleton().setTrustedKeys(trustedWebKeys(settings->config));
    Kest::Chrome::getSingleton().init("QorGame", getText("WEB_ACCEPT_LANGUAGE").getString(), webCache,
                                      Kest::AString());
    // 11. Images by URI.
    Kest::URI2Imageset& images = Kest::URI2Imageset::getSingleton();
    images.setCachePath(Kest::joinPath(PathDefine::getSingleton().rootPath, Kest::AString("/cache")));
    images.setMaxSize(0x100000);
    logLine("Webbrowser init Ok.");
    // 12.
    const bool debug = settings->isDebugMode();
    const long long fsaa = settings->intSetting("fsaa");
    try {
        engine->SetupRender(false, false, "512 x 256", static_cast<int>(static_cast<std::uint32_t>(fsaa)),
                            true, debug);
    } catch (const Ogre::Exception& e) {
        errorBox(wideOf(e.getFullDescription()));
    }
    logLine("Render setup Ok.");
    // 13.
    auto* events = new EventManager();
    StopGameHandler stopGame{engineSlot};
    events->subscribe("StopGame", engineSlot, MemberCallback(&stopGame, &StopGameHandler::onStopGame), false);
    // 14.
    const Kest::AString title(wide(getText("GAME_TITLE")) + L" - Version " + L"1.1.29217.");
    // 16.
    MainWindow window;
    try {
        window.createMainWindow(title);
        try {
            engine->CreateGameWindow(reinterpret_cast<void*>(window.hwnd),
                                     reinterpret_cast<void*>(window.hwnd));
        } catch (const OIS::Exception&) {
            errorBox(wide(getText("DXINPUT_ERROR")));
            return -1;
        }
        window.renderWindow = &engine->GetWindow();
    } catch (const Ogre::Exception& e) {
        errorBox(wide(getText("DISPLAY_ERROR")) + L"\n" + wideOf(e.getFullDescription()));
        return -1;
    }
    if (engine->getFrameListener()) {
        window.addWindowListener(engine->getFrameListener());
    }
    Platform::setActiveWindow(window.hwnd);
    logLine("Window Create Ok.");
    addGuiFolders(*engine);
    addEffectFolders(*engine);
    addLoginSceneResources(*engine, PathDefine::getSingleton().rootPath.getString());
    addCharacterResources(*engine, PathDefine::getSingleton().rootPath.getString());
    addWorldResources(*engine, PathDefine::getSingleton().rootPath.getString());
    // 17.
    auto* characters = new Kest::CharacterManagerRegistry();
    characters->createManager("Default", engine->getSceneManagerPtr());
    // 18.
    auto* processor = new MessageProcessor();
    processor->setQueueLimits(optionalCount(settings->config, "NetMaxQueuedMessages"),
                              optionalCount(settings->config, "NetMaxQueuedBytes"));
    auto* timers = new TimerManager(&engine->Root());
    auto* audio = new Kest::AudioManager();
    // Devices 0 to 4 in turn until one opens, off the main thread: on a machine without
    // sound the default device's attempts alone take two seconds, and the first frame
    // does not wait for them. Sound starts once a device is open.
    audio->openDeviceInBackground(5);
    auto* uiSound = new UISound();
    // 19.
    audio->setSoundVolume(static_cast<float>(settings->floatSetting("SoundVolume")));
    audio->setMusicVolume(static_cast<float>(settings->floatSetting("MusicVolume")));
    // 20.
    Kest::NetworkThread network;
    network.start();
    logLine("Audio Create Ok.");
    // 21. Navigation maps and scene files are fetched whole before use. The factory only
    // refers to its file types; these live until the engine, and with it the factory, is
    // gone at the end of the teardown.
    Kest::RuntimeDownloadArchiveFactory& onDemand = Kest::RuntimeDownloadArchiveFactory::getSingleton();
    auto navigationMaps = std::make_unique<Kest::BlockDownloadFile>("smap");
    auto sceneFiles = std::make_unique<Kest::BlockDownloadFile>("scene");
    onDemand.addRuntimeType(navigationMaps.get());
    onDemand.addRuntimeType(sceneFiles.get());
    // 23.
    Ogre::Root& root = engine->Root();
    root.getRenderSystem()->_initRenderTargets();
    root.clearEventTimes();
    unsigned int referenceMs = static_cast<unsigned int>(root.getTimer()->getMilliseconds());
    // Where vertical sync holds the frames the swap waits for the display; anywhere else the
    // loop would draw as fast as the processor allows, so it keeps the pace of "MaxFPS".
    const Ogre::RenderSystemCapabilities* capabilities = root.getRenderSystem()->getCapabilities();
    const bool verticalSync =
        verticalSyncHoldsFrames(engine->isVSync() && window.renderWindow->isVSyncEnabled(),
                                capabilities ? capabilities->getDeviceName() : "");
    const int framesPerSecond = verticalSync ? 0 : maxFramesPerSecond(settings->config);
    FramePacer pacer(framesPerSecond);
    const int restRate = restFramesPerSecond(settings->config);
    pacer.setRestRate(restRate);
    if (verticalSync) {
        logLine("Frame pace: vertical sync.");
    } else if (pacer.paces()) {
        logLine("Frame pace: " + std::to_string(framesPerSecond) + " frames a second, " +
                std::to_string(restRate) + " at rest.");
    } else {
        logLine("Frame pace: none.");
    }

    // The first screen shows the game window once its page can be drawn; without one,
    // start-up shows it.
    if (!frontEnd.show) {
        const int width = static_cast<int>(settings->intSetting("Width"));
        const int height = static_cast<int>(settings->intSetting("Height"));
        window.showWindow(width, height);
    }
    if (frontEnd.show) {
        try {
            frontEnd.show();
        } catch (const std::exception& e) {
            // Without its first screen the window stays empty; the log says why.
            logLine(std::string("First screen failed: ") + e.what());
        }
    }
    logLine("Main loop start Ok.");

    long long frames = 0;
    FrameFaults frameFaults;
    // The first screens come up at the full pace.
    FrameDemand::demand();
    // Off unless a driving program asks for it.
    const std::unique_ptr<UiProbe> probe = UiProbe::fromEnvironment();
    for (;;) {
        window.pumpMessages();
        if (gCloseRequested) {
            gCloseRequested = 0;
            Platform::GameWindowEvent close;
            close.type = Platform::GameWindowEvent::CloseRequested;
            window.handleEvent(close);
        }
        const FramePass result = runFramePass(root, referenceMs, frameFaults);
        if (result == FramePass::ExitNow) {
            std::_Exit(-1 & 0xFF);
        }
        if (result == FramePass::EndLoop) {
            break;
        }
        ++frames;
        if (probe) {
            probe->onFrame(std::chrono::steady_clock::now());
        }
        if (frames == 1) {
            logLine("First frame Ok.");
        } else if (frames == 100) {
            logLine("100 frames Ok.");
        }
        if (!window.active) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        const Kest::InputManager* input = Kest::InputManager::getSingletonPtr();
        pacer.endFrame(!FrameDemand::held &&
                       atRest(FramePacer::Clock::now(),
                              input ? input->getLastInput() : FramePacer::Clock::time_point{},
                              FrameDemand::lastDemand, kRestAfter));
    }
    logLine("Main loop end Ok.");
    if (frontEnd.close) {
        frontEnd.close();
    }

    // Teardown.
    if (window.hwnd) {
        window.destroyWindow();
        logLine("Window Destroy Ok.");
    }
    // The archives stay loaded until the engine shuts the rendering library down: its
    // resource groups still hold them, and unloading them here would leave those dangling.
    network.stop();
    delete uiSound;
    delete audio;
    delete timers;
    delete processor;
    delete characters;
    events->unsubscribeAll(engineSlot);
    delete events;
    delete languages;
    delete settings; // saves the settings
    logLine("All clear. Start Destroy Kest Engine.");
    delete engine;
    *engineSlot = nullptr;
    sceneFiles.reset();
    navigationMaps.reset();
    return 0;
}
