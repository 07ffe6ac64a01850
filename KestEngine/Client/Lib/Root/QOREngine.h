#pragma once

#include "EngineContext.h"
#include "KestSingleton.h"
#include "KestString.h"
#include "Window/WindowControl.h"

#include <memory>
#include <optional>
#include <string>

namespace Ogre {
class Camera;
class LogManager;
class OverlaySystem;
class RenderWindow;
class Root;
} // namespace Ogre

namespace Particles {
class ParticleSystemManager;
}

namespace Kest {

class Chrome;
class GUIManager;
class InputManager;
class KestArchiveFactory;
class LightMapManager;
class MainFrameListener;
class MergeableMeshDatabase;
class MultiThreadDownload;
class OpcodeManager;
class Profiler;
class ProxyArchiveFactory;
class RuntimeDownloadArchiveFactory;
class SpriteSetFactory;
class TerraSceneManager;
class TerraLightFactory;
class TerraSceneManagerFactory;
class TextureAtlasGroup;
class URI2Imageset;

// The engine core: owns the engine log and the rendering library's root, creates the
// engine-wide managers in a fixed order, sets up the render system, renders into the game
// window and tears everything down again in reverse groups. One per process, created
// first by the client and destroyed last.
class QOREngine : public Singleton<QOREngine>, public EngineContext {
public:
    static const AString MAIN_VIEW_CARMER;

    // With true, libcurl is initialised for the whole process before anything else.
    explicit QOREngine(bool initCurl = false);
    QOREngine(const QOREngine&) = delete;
    QOREngine& operator=(const QOREngine&) = delete;

    // Loads and configures the render system. Direct3D 9 falls back to OpenGL when its
    // plug-in cannot be loaded. False when already set up or no render system fits.
    virtual bool SetupRender(bool openGL, bool fullScreen, const AString& videoMode, int fsaa, bool vsync,
                             bool allowNVPerfHUD);
    virtual void AddGameResourcePath(const AString& location, const AString& archiveType,
                                     const AString& group, bool recursive);
    // Adds every sub-folder of the folder as a location, in a group named after its path
    // below the folder (or in the default group when groupPerFolder is false).
    virtual void AddGameResourcePathGroupAsDir(const AString& folder, const AString& archiveType,
                                               bool recursive, bool groupPerFolder);
    // Renders into a window the caller created (X11 window ids).
    virtual void CreateGameWindow(void* gameWindow, void* inputWindow);
    // Lets the rendering library create the window. Window icons come from the desktop
    // entry here, so the icon id is not used.
    virtual void CreateGameWindow(const AString& title, unsigned short iconId);
    void* GetWindowHWND() override;
    virtual void StartGame();
    // Switches GUI drawing off and destroys the render window; the next frame ends the loop.
    virtual void StopGame();
    virtual void WireFrameMode(bool wireFrame);
    virtual Ogre::RenderWindow& GetWindow();
    virtual void ShowMainWindow(bool visible);
    virtual bool isMainWindowVisible();
    virtual void FakeFullScreen(bool fullScreen);
    virtual void ShowWindowBoard(bool withFrame);
    virtual long GetMaxTextureWidth();
    virtual bool CreateLight(const AString& name, float x, float y, float z);
    virtual ~QOREngine();

    Ogre::Root& Root() { return *root; }
    TerraSceneManager& SceneManager() { return *sceneManager; }
    bool IsOpenGL() const { return openGL; }
    RuntimeDownloadArchiveFactory& getRuntimeDownloadArchiveFactory() { return *runtimeDownloadFactory; }

    int getScreenWidth();
    int getScreenHeight();

    // Null until the game window exists.
    TerraSceneManager* getSceneManagerPtr() override { return sceneManager; }
    Ogre::Camera* getCamera() { return camera; }
    MainFrameListener* getFrameListener() { return frameListener.get(); }
    Ogre::RenderWindow* getRenderWindowPtr() override { return renderWindow; }
    bool isRenderReady() const { return renderReady; }
    bool isNVPerfHudAllowed() const { return nvPerfHud; }
    bool isVSync() const { return vsync; }
    int getFSAA() const { return fsaa; }

protected:
    void CreateViewportAndCamera();

private:
    void loadPlugin(const std::string& name);
    // Loads a plug-in that this platform may lack; a missing one is logged and skipped.
    bool loadOptionalPlugin(const std::string& name);
    bool pluginExists(const std::string& name) const;
    void finishWindowSetup(void* inputWindow);
    void shutdown();

    // Declared so that, should construction fail half-way, the factories outlive the root
    // that refers to them and the log outlives everything.
    std::unique_ptr<Ogre::LogManager> logManager;
    std::unique_ptr<KestArchiveFactory> archiveFactory;
    std::unique_ptr<ProxyArchiveFactory> proxyArchiveFactory;
    // Kept until the root is gone: the rendering library destroys its on-demand archives
    // through it, and the download manager, which could still call it, is gone by then.
    std::unique_ptr<RuntimeDownloadArchiveFactory> runtimeDownloadFactory;
    // The engine's file types of the on-demand factory; they outlive it.
    struct DownloadPlugins;
    std::unique_ptr<DownloadPlugins> runtimeDownloadPlugins;
    std::unique_ptr<SpriteSetFactory> spriteSetFactory;
    std::unique_ptr<TerraLightFactory> terraLightFactory;
    std::unique_ptr<Particles::ParticleSystemManager> particleManager;
    std::unique_ptr<TerraSceneManagerFactory> terraFactory;
    Ogre::Root* root = nullptr;
    std::unique_ptr<Ogre::OverlaySystem> overlaySystem;
    std::unique_ptr<MergeableMeshDatabase> meshDatabase;
    std::unique_ptr<InputManager> inputManager;
    std::unique_ptr<GUIManager> guiManager;
    std::unique_ptr<MultiThreadDownload> downloadManager;
    std::unique_ptr<URI2Imageset> uriImages;
    std::unique_ptr<TextureAtlasGroup> atlasGroup;
    std::unique_ptr<Profiler> profiler;
    std::unique_ptr<LightMapManager> lightMaps;
    std::unique_ptr<Chrome> webCore;
    std::unique_ptr<MainFrameListener> frameListener;
    // Made with the game window, deleted first at shutdown.
    std::unique_ptr<OpcodeManager> collisionManager;

    Ogre::RenderWindow* renderWindow = nullptr;
    Ogre::Camera* camera = nullptr;
    TerraSceneManager* sceneManager = nullptr;
    bool vsync = false;
    int fsaa = 0;
    bool nvPerfHud = false;
    bool openGL = false;
    void* windowHandle = nullptr;
    bool renderReady = false;
    bool curlInitialised = false;

    // The window's look before FakeFullScreen(true) and before ShowWindowBoard(false);
    // empty until first saved, and kept after a restore.
    std::optional<Platform::WindowStyle> fullScreenSavedStyle;
    Platform::WindowRect fullScreenSavedRect;
    std::optional<Platform::WindowStyle> frameSavedStyle;
};

} // namespace Kest
