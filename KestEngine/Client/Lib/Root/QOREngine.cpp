#include "QOREngine.h"

#include "Chrome.h"
#include "EngineLog.h"
#include "GUIManager.h"
#include "InputManager.h"
#include "KestArchiveFactory.h"
#include "KestUtil.h"
#include "LightMapManager.h"
#include "MainFrameListener.h"
#include "MergeableMeshDatabase.h"
#include "MultiThreadDownload.h"
#include "OpcodeManager.h"
#include "Particles/ParticleSystemManager.h"
#include "Profiler.h"
#include "ProxyArchiveFactory.h"
#include "RuntimeDownloadArchiveFactory.h"
#include "RuntimeDownloadPlugins.h"
#include "SpriteSet.h"
#include "TerraLight.h"
#include "TerraSceneManager.h"
#include "TextureAtlasGroup.h"
#include "URI2Imageset.h"

#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <GL/gl.h>
#include <Ogre.h>
#include <Overlay/OgreOverlaySystem.h>
#include <curl/curl.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <sys/stat.h>
#include <vector>

#ifndef QOR_OGRE_PLUGIN_DIR
#error "QOR_OGRE_PLUGIN_DIR must name the rendering library's plug-in folder"
#endif

namespace Kest {

const AString QOREngine::MAIN_VIEW_CARMER("MainViewCamera");

struct QOREngine::DownloadPlugins {
    RuntimeDownloadDDS dds;
    RuntimeDownloadMesh mesh;
    RuntimeDownloadPNG png;
    RuntimeDownloadTGA tga;
    RuntimeDownloadJPG jpg;
};

QOREngine::QOREngine(bool initCurl)
{
    if (initCurl) {
        curl_global_init(CURL_GLOBAL_ALL);
        curlInitialised = true;
    }
    try {
        logManager = std::make_unique<Ogre::LogManager>();
        logManager->createLog("Kest.log", true, true, false);
        // No plug-in, configuration or log file of its own: the engine decides all three.
        root = new Ogre::Root("", "", "");
        // Ogre 1.12 keeps overlays in a component of their own; the overlay web pages need it.
        overlaySystem = std::make_unique<Ogre::OverlaySystem>();
        // Mesh files are read through the root's resource groups, so the one cache of
        // mergeable meshes lives as long as the root.
        meshDatabase = std::make_unique<MergeableMeshDatabase>();

        // Registered before any scene manager exists; kept until the root, and with it the
        // last scene manager that could hold a sprite set, is gone.
        spriteSetFactory = std::make_unique<SpriteSetFactory>();
        root->addMovableObjectFactory(spriteSetFactory.get());
        // Particle effects and their "*.effect" templates; like the sprite sets, kept until
        // the root and its scene managers are gone.
        particleManager = std::make_unique<Particles::ParticleSystemManager>();

        // Every light of a terrain scene is of this type; kept like the sprite sets.
        terraLightFactory = std::make_unique<TerraLightFactory>();
        root->addMovableObjectFactory(terraLightFactory.get());
        terraFactory = std::make_unique<TerraSceneManagerFactory>();
        root->addSceneManagerFactory(terraFactory.get());

        inputManager = std::make_unique<InputManager>();
        guiManager = std::make_unique<GUIManager>();
        downloadManager = std::make_unique<MultiThreadDownload>();
        uriImages = std::make_unique<URI2Imageset>();

        atlasGroup = std::make_unique<TextureAtlasGroup>();
        profiler = std::make_unique<Profiler>();
        lightMaps = std::make_unique<LightMapManager>();
        // The browser itself starts only when the client calls init with its cache folder.
        webCore = std::make_unique<Chrome>();

        archiveFactory = std::make_unique<KestArchiveFactory>();
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(archiveFactory.get());

        runtimeDownloadFactory = std::make_unique<RuntimeDownloadArchiveFactory>();
        runtimeDownloadPlugins = std::make_unique<DownloadPlugins>();
        DownloadPlugins& types = *runtimeDownloadPlugins;
        using FilePlugin = RuntimeDownloadArchiveFactory::FilePlugin;
        for (FilePlugin* plugin : std::initializer_list<FilePlugin*>{&types.dds, &types.mesh, &types.png,
                                                                     &types.tga, &types.jpg}) {
            runtimeDownloadFactory->addRuntimeType(plugin);
        }
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(runtimeDownloadFactory.get());

        proxyArchiveFactory = std::make_unique<ProxyArchiveFactory>();
        Ogre::ArchiveManager::getSingleton().addArchiveFactory(proxyArchiveFactory.get());
    } catch (...) {
        shutdown();
        throw;
    }
}

QOREngine::~QOREngine()
{
    shutdown();
}

void QOREngine::shutdown()
{
    // The collision worlds go first, while the scene manager they were built from is there.
    collisionManager.reset();
    if (frameListener) {
        root->removeFrameListener(frameListener.get());
        frameListener.reset();
    }
    // Input group, in reverse: no download is delivered to anyone after this.
    uriImages.reset();
    downloadManager.reset();
    guiManager.reset();
    inputManager.reset();
    if (renderWindow) {
        // The viewport refers to the main camera, which goes with the scene manager below.
        renderWindow->removeAllViewports();
    }
    if (terraFactory) {
        // Removing the factory destroys the scene managers it made.
        if (root) {
            root->removeSceneManagerFactory(terraFactory.get());
        }
        terraFactory.reset();
        sceneManager = nullptr;
        camera = nullptr;
    }
    // Service group, in reverse. The web core deletes its pages while the rendering library
    // that holds their textures, materials and overlays is still there.
    webCore.reset();
    lightMaps.reset();
    profiler.reset();
    // Removes the atlas materials and textures from their managers.
    atlasGroup.reset();
    meshDatabase.reset();
    overlaySystem.reset();
    delete root;
    root = nullptr;
    renderWindow = nullptr;
    spriteSetFactory.reset();
    terraLightFactory.reset();
    particleManager.reset();
    logManager.reset();
    archiveFactory.reset();
    proxyArchiveFactory.reset();
    // The rendering library destroyed the on-demand archives with the root and the
    // download manager is gone, so nothing calls the factory or its file types any more.
    runtimeDownloadFactory.reset();
    runtimeDownloadPlugins.reset();
    if (curlInitialised) {
        curl_global_cleanup();
        curlInitialised = false;
    }
}

// --- Render set-up ----------------------------------------------------------------------

bool QOREngine::pluginExists(const std::string& name) const
{
    struct stat info {};
    const std::string path = std::string(QOR_OGRE_PLUGIN_DIR) + "/" + name + ".so";
    return stat(path.c_str(), &info) == 0;
}

void QOREngine::loadPlugin(const std::string& name)
{
    root->loadPlugin(std::string(QOR_OGRE_PLUGIN_DIR) + "/" + name);
}

bool QOREngine::loadOptionalPlugin(const std::string& name)
{
    // Asking the rendering library for a library that is not there costs it memory it
    // never frees, so a missing file is recognised first.
    if (!pluginExists(name)) {
        engineLog("Plug-in " + name + " is not installed in " + QOR_OGRE_PLUGIN_DIR + ", skipped.");
        return false;
    }
    loadPlugin(name);
    return true;
}

bool QOREngine::SetupRender(bool useOpenGL, bool fullScreen, const AString& videoMode, int samples,
                            bool verticalSync, bool allowNVPerfHUD)
{
    nvPerfHud = allowNVPerfHUD;
    if (renderReady) {
        return false;
    }
    vsync = verticalSync;
    fsaa = samples;
    std::map<std::string, std::string> options;
    options["Full Screen"] = fullScreen ? "Yes" : "No";

    bool glBranch = useOpenGL;
    std::string sought;
    if (!glBranch) {
        bool loaded = false;
        if (pluginExists("RenderSystem_Direct3D9")) {
            try {
                loadPlugin("RenderSystem_Direct3D9");
                loaded = true;
            } catch (const Ogre::Exception& e) {
                engineLog("RenderSystem_Direct3D9 failed to load: " + e.getDescription());
            }
        } else {
            engineLog("RenderSystem_Direct3D9 is not installed, using OpenGL.");
        }
        if (loaded) {
            if (nvPerfHud) {
                options["Allow NVPerfHUD"] = "Yes";
            }
            options["Floating-point mode"] = "Consistent";
            options["VSync"] = vsync ? "Yes" : "No";
            options["Video Mode"] = videoMode.getString() + " @ 32-bit colour";
            options["FSAA"] = std::to_string(fsaa);
            sought = "Direct3D";
        } else {
            glBranch = true;
        }
    }
    if (glBranch) {
        loadPlugin("RenderSystem_GL");
        options["Video Mode"] = videoMode.getString();
        options["FSAA"] = std::to_string(fsaa);
        sought = "GL";
    }
    loadOptionalPlugin("Plugin_CgProgramManager");
    loadPlugin("Plugin_OctreeSceneManager");
    // Particle effects run on the rendering library's ParticleFX.
    loadPlugin("Plugin_ParticleFX");
    // Image codecs are plug-ins in Ogre 1.12 (older versions had them built in); without
    // one no PNG, JPEG or TGA texture, GUI image or screenshot can be read or written.
    loadPlugin("Codec_STBI");
    openGL = glBranch;

    Ogre::RenderSystem* chosen = nullptr;
    for (Ogre::RenderSystem* system : root->getAvailableRenderers()) {
        if (system->getName().find(sought) != std::string::npos) {
            chosen = system;
            break;
        }
    }
    if (!chosen) {
        return false;
    }
    for (const auto& [name, value] : options) {
        chosen->setConfigOption(name, value);
    }
    root->setRenderSystem(chosen);
    renderReady = true;
    return true;
}

// --- Resource locations -----------------------------------------------------------------

void QOREngine::AddGameResourcePath(const AString& location, const AString& archiveType, const AString& group,
                                    bool recursive)
{
    Ogre::ResourceGroupManager::getSingleton().addResourceLocation(
        location.getString(), archiveType.getString(), group.getString(), recursive);
}

void QOREngine::AddGameResourcePathGroupAsDir(const AString& folder, const AString& archiveType,
                                              bool recursive, bool groupPerFolder)
{
    const std::string base = addTrailingSlash(folder).getString();
    std::vector<FileEntry> folders;
    listFiles(folders, AString(base), AString("*"), true, true, recursive);
    for (const FileEntry& entry : folders) {
        const std::string path = entry.path.getString();
        std::string group = Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME;
        if (groupPerFolder) {
            const std::size_t at = path.find(base);
            group = at == std::string::npos ? path : path.substr(at + base.size());
        }
        AddGameResourcePath(AString(path), archiveType, AString(group), false);
    }
}

// --- Game window ------------------------------------------------------------------------

void QOREngine::CreateGameWindow(void* gameWindow, void* inputWindow)
{
    root->initialise(false, "OGRE Render Window");
    windowHandle = gameWindow;
    Ogre::NameValuePairList params;
    // Ogre 1.12's GLX window neither follows the size of an adopted ("external") window nor
    // reports its id, so it draws into a child window of its own that fills the game
    // window. Key and button events pass through the child to the game window, where the
    // input devices read them.
    params["parentWindowHandle"] = std::to_string(reinterpret_cast<unsigned long>(gameWindow));
    params["vsync"] = vsync ? "Yes" : "No";
    params["FSAA"] = std::to_string(fsaa);
    if (nvPerfHud) {
        params["useNVPerfHUD"] = "true";
    }
    renderWindow = root->createRenderWindow("", 800, 600, false, &params);
    renderWindow->setDeactivateOnFocusChange(false);
    // The game window's size, not the requested one, is the size to draw at.
    renderWindow->windowMovedOrResized();
    finishWindowSetup(inputWindow);
}

void QOREngine::CreateGameWindow(const AString& title, unsigned short)
{
    renderWindow = root->initialise(true, title.getString());
    renderWindow->setDeactivateOnFocusChange(false);
    // The rendering library's window is the game window; it stays hidden until shown.
    unsigned long handle = 0;
    renderWindow->getCustomAttribute("WINDOW", &handle);
    windowHandle = reinterpret_cast<void*>(handle);
    Platform::showWindow(handle, false);
    finishWindowSetup(nullptr);
}

void QOREngine::finishWindowSetup(void* inputWindow)
{
    sceneManager = static_cast<TerraSceneManager*>(
        root->createSceneManager(TerraSceneManagerFactory::FACTORY_TYPE_NAME, "KestSM"));
    sceneManager->addRenderQueueListener(overlaySystem.get());
    // The main thread's collision world; empty until the terrain builds it.
    if (!collisionManager) {
        collisionManager = std::make_unique<OpcodeManager>();
    }
    collisionManager->init(sceneManager);
    Ogre::TextureManager::getSingleton().setDefaultNumMipmaps(5);
    const long maxTextureSize = std::min<long>(GetMaxTextureWidth(), 1024);
    atlasGroup->SetAdapterMaxTextureSize(maxTextureSize);
    lightMaps->setTextureMaxSize(unsigned(maxTextureSize));
    CreateViewportAndCamera();
    if (inputWindow) {
        inputManager->initialize(inputWindow);
    } else {
        inputManager->initialize(renderWindow);
    }
    frameListener = std::make_unique<MainFrameListener>(renderWindow, camera);
    root->addFrameListener(frameListener.get());
    guiManager->Initialize(renderWindow, sceneManager);
}

void QOREngine::CreateViewportAndCamera()
{
    camera = sceneManager->createCamera(MAIN_VIEW_CARMER.getString());
    // Ogre 1.12 places cameras through scene nodes.
    Ogre::SceneNode* node = sceneManager->getRootSceneNode()->createChildSceneNode(
        MAIN_VIEW_CARMER.getString(), Ogre::Vector3(0, 0, 500));
    node->attachObject(camera);
    node->lookAt(Ogre::Vector3(0, 0, -500), Ogre::Node::TS_WORLD);
    camera->setNearClipDistance(5);
    Ogre::Viewport* viewport = renderWindow->addViewport(camera, 0, 0, 0, 1, 1);
    viewport->setBackgroundColour(Ogre::ColourValue(0, 0, 0, 1));
    if (viewport->getActualHeight() > 0) {
        camera->setAspectRatio(static_cast<Ogre::Real>(viewport->getActualWidth()) /
                               static_cast<Ogre::Real>(viewport->getActualHeight()));
    }
}

void* QOREngine::GetWindowHWND()
{
    return windowHandle;
}

void QOREngine::StartGame()
{
    root->startRendering();
}

void QOREngine::StopGame()
{
    if (guiManager && guiManager->getRenderer()) {
        guiManager->getRenderer()->setRenderingEnabled(false);
    }
    if (renderWindow) {
        renderWindow->destroy();
    }
}

void QOREngine::WireFrameMode(bool wireFrame)
{
    camera->setPolygonMode(wireFrame ? Ogre::PM_WIREFRAME : Ogre::PM_SOLID);
}

Ogre::RenderWindow& QOREngine::GetWindow()
{
    return *renderWindow;
}

// --- Window state -----------------------------------------------------------------------

namespace {

unsigned long xid(void* handle)
{
    return reinterpret_cast<unsigned long>(handle);
}

} // namespace

void QOREngine::ShowMainWindow(bool visible)
{
    Platform::showWindow(xid(windowHandle), visible);
    engineLog(visible ? "ShowMainWindow Visable=True." : "ShowMainWindow Visable=False.");
}

bool QOREngine::isMainWindowVisible()
{
    return Platform::isWindowVisible(xid(windowHandle));
}

void QOREngine::FakeFullScreen(bool fullScreen)
{
    const unsigned long window = xid(windowHandle);
    if (fullScreen) {
        Platform::WindowStyle style;
        if (!Platform::getWindowRect(window, fullScreenSavedRect) ||
            !Platform::getWindowStyle(window, style)) {
            return;
        }
        fullScreenSavedStyle = style;
        Platform::setWindowStyle(window, Platform::WindowStyle{false, false});
        int width = 0;
        int height = 0;
        Platform::getScreenSize(window, width, height);
        Platform::moveWindow(window, Platform::WindowRect{0, 0, width, height});
        Platform::showWindow(window, true);
        Platform::setWindowStyle(window, Platform::WindowStyle{false, true});
        return;
    }
    if (fullScreenSavedStyle) {
        // Mapping is not part of an X window's style: a visible window stays visible.
        Platform::setWindowStyle(window, *fullScreenSavedStyle);
        Platform::moveWindow(window, fullScreenSavedRect);
    }
}

void QOREngine::ShowWindowBoard(bool withFrame)
{
    const unsigned long window = xid(windowHandle);
    if (!withFrame) {
        Platform::WindowStyle style;
        if (!Platform::getWindowStyle(window, style)) {
            return;
        }
        frameSavedStyle = style;
        Platform::setWindowStyle(window, Platform::WindowStyle{false, false});
        return;
    }
    if (frameSavedStyle) {
        Platform::setWindowStyle(window, *frameSavedStyle);
    }
}

long QOREngine::GetMaxTextureWidth()
{
    // Ogre 1.12 no longer reports the texture size limit; the GL context of the game
    // window, current on this thread once the window exists, does.
    if (!renderWindow || !openGL) {
        return 0;
    }
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

bool QOREngine::CreateLight(const AString& name, float x, float y, float z)
{
    Ogre::Light* light = sceneManager->createLight(name.getString());
    sceneManager->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(x, y, z))->attachObject(light);
    return true;
}

int QOREngine::getScreenWidth()
{
    return getWorkAreaWidth(xid(windowHandle));
}

int QOREngine::getScreenHeight()
{
    return getWorkAreaHeight(xid(windowHandle));
}

} // namespace Kest
