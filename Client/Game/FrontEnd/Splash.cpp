#include "Splash.h"

#include "AudioManager.h"
#include "DownloadTip.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "GlobalDefine.h"
#include "GlyphPages.h"
#include "InputManager.h"
#include "KestUtil.h"
#include "Login.h"
#include "MainWindow.h"
#include "QOREngine.h"
#include "URI2Imageset.h"
#include "Window/WindowControl.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreLogManager.h>
#include <OgreOverlay.h>
#include <OgreOverlayContainer.h>
#include <OgreOverlayManager.h>
#include <OgrePass.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <list>
#include <vector>

const char* const Splash::kOverlayName = "QORSplashOverlays/LogoOverLay";
const char* const Splash::kFailedSkinText = "UI load failed, may be imageset wrong. ";

namespace {

// The logo in the overlay script format of this Ogre version, which names the kind first:
// a backing square with the logo over it, both 1024 pixels wide until the first
// layout scales them to the window.
const char kLogoScript[] = "overlay QORSplashOverlays/LogoOverLay\r\n"
                           "{\r\n"
                           "\tzorder 600\r\n"
                           "\tcontainer Panel(QORSplashOverlays/LogoBackContainer)\r\n"
                           "\t{\r\n"
                           "\t\tmetrics_mode pixels\r\n"
                           "\t\tleft 0\r\n"
                           "\t\ttop 0\r\n"
                           "\t\twidth 1024\r\n"
                           "\t\theight 1024\r\n"
                           "\t\tmaterial Splash/Splash_LogoBack\r\n"
                           "\t\tuv_coords 0 0 1 1\r\n"
                           "\t\tcontainer Panel(QORSplashOverlays/LogoContainer)\r\n"
                           "\t\t{\r\n"
                           "\t\t\tmetrics_mode pixels\r\n"
                           "\t\t\tleft 0\r\n"
                           "\t\t\ttop 0\r\n"
                           "\t\t\twidth 1024\r\n"
                           "\t\t\theight 1024\r\n"
                           "\t\t\tmaterial Splash/Splash_Logo\r\n"
                           "\t\t\tuv_coords 0 0 1 1\r\n"
                           "\t\t}\r\n"
                           "\t}\r\n"
                           "}\r\n";

const char* const kFallbackSkin = "qorDefault";

Splash* gCurrent = nullptr;

// The overlay manager keeps elements apart from their overlay: they go one by one, the
// children first, so that a later splash can parse the script again.
void destroyElement(Ogre::OverlayManager& overlays, Ogre::OverlayElement* element)
{
    if (element->isContainer()) {
        std::vector<Ogre::OverlayElement*> children;
        for (const auto& child : static_cast<Ogre::OverlayContainer*>(element)->getChildren()) {
            children.push_back(child.second);
        }
        for (Ogre::OverlayElement* child : children) {
            destroyElement(overlays, child);
        }
    }
    overlays.destroyOverlayElement(element);
}

// The skin script loads the scheme, the looks and the fonts: the line marks the end of the
// longest step between the update screen and the login screen.
void logSkin(const std::string& skin)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage("GUI skin " + skin + " Ok.", Ogre::LML_CRITICAL, false);
    }
}

Kest::QOREngine& engine()
{
    return Kest::QOREngine::getSingleton();
}

} // namespace

Splash* Splash::current()
{
    return gCurrent;
}

Splash::Splash()
{
    try {
        if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
            audio->playMusic("MainTheme.ogg", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        }
        Ogre::RenderWindow& window = engine().GetWindow();
        Ogre::Root::getSingleton().addFrameListener(this);
        // The game window tells its listeners of resizes and the close.
        if (MainWindow* gameWindow = MainWindow::getSingletonPtr()) {
            gameWindow->addWindowListener(this);
        }
        gCurrent = this;

        Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
        if (!overlays.getByName(kOverlayName)) {
            Ogre::DataStreamPtr stream(new Ogre::MemoryDataStream(const_cast<char*>(kLogoScript),
                                                                  sizeof kLogoScript - 1, false, true));
            overlays.parseScript(stream, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        }
        buildFadeSequence();
        for (const std::string& name : overlayNames) {
            if (Ogre::Overlay* overlay = overlays.getByName(name)) {
                overlay->show();
            }
        }
        Kest::InputManager::getSingleton().addMouseListener(this, "SplashMouse", false);
        if (GlobalDefine::getSingleton().launcherWindow == 0) {
            placeWindow();
        }
        windowResized(&window);

        // Web pictures show this one while they download.
        Ogre::TexturePtr loading = Ogre::TextureManager::getSingleton().load(
            "webPicLoading.dds", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
            Ogre::MIP_DEFAULT, 1.0f, Ogre::PF_UNKNOWN, false);
        if (Kest::URI2Imageset* images = Kest::URI2Imageset::getSingletonPtr()) {
            images->setLoadingPic(loading);
        }
        if (!loadSkin()) {
            return;
        }
        agreementLeft = Login::agreementToAsk();
        // From here on the GUI draws its own pointer over the window.
        if (MainWindow* gameWindow = MainWindow::getSingletonPtr()) {
            gameWindow->guiCursor = true;
        }

        // This GUI's tooltips have no fade time: they show and hide at once.
        CEGUI::Tooltip* itemTip = static_cast<CEGUI::Tooltip*>(
            CEGUI::WindowManager::getSingleton().createWindow("Skined/Itemtip", "Itemtip"));
        itemTip->setHoverTime(0.0f);
        itemTip->setDisplayTime(0.0f);
        if (CEGUI::Tooltip* tip =
                CEGUI::System::getSingleton().getDefaultGUIContext().getDefaultTooltipObject()) {
            tip->setHoverTime(0.2f);
            tip->setDisplayTime(10.0f);
        }
    } catch (...) {
        // A screen half built must leave no listener behind.
        release();
        throw;
    }
}

Splash::~Splash()
{
    release();
}

void Splash::release()
{
    gCurrent = nullptr;
    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    for (const std::string& name : overlayNames) {
        if (Ogre::Overlay* overlay = overlays.getByName(name)) {
            const std::list<Ogre::OverlayContainer*> containers = overlay->get2DElements();
            overlays.destroy(overlay);
            for (Ogre::OverlayContainer* container : containers) {
                destroyElement(overlays, container);
            }
        }
    }
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(this);
    }
    if (MainWindow* gameWindow = MainWindow::getSingletonPtr()) {
        gameWindow->removeWindowListener(this);
    }
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->removeFrameListener(this);
    }
}

void Splash::finish()
{
    if (Kest::GUIManager* gui = Kest::GUIManager::getSingletonPtr()) {
        if (gui->getRenderer()) {
            gui->getRenderer()->setRenderingEnabled(true);
        }
    }
    finished = true;
}

void Splash::buildFadeSequence()
{
    overlayNames.clear();
    alphaSequences.clear();
    overlayNames.emplace_back(kOverlayName);
    std::vector<float> alphas;
    alphas.reserve(3 * kPhaseTicks);
    for (int i = 0; i < kPhaseTicks; ++i) {
        alphas.push_back(static_cast<float>(i) / kFadeDivisor);
    }
    alphas.insert(alphas.end(), kPhaseTicks, 1.0f);
    for (int i = 0; i < kPhaseTicks; ++i) {
        alphas.push_back((kFadeDivisor - static_cast<float>(i)) / kFadeDivisor);
    }
    alphaSequences.push_back(std::move(alphas));
}

// The window where the player left it, unless the updater's window holds the game.
void Splash::placeWindow()
{
    GlobalDefine& settings = GlobalDefine::getSingleton();
    engine().ShowWindowBoard(true);
    const auto gameWindow =
        static_cast<Platform::WindowId>(reinterpret_cast<std::uintptr_t>(engine().GetWindowHWND()));
    Platform::WindowRect rect;
    Platform::getWindowRect(gameWindow, rect);
    rect.x = static_cast<int>(settings.intSetting("Left"));
    rect.y = static_cast<int>(settings.intSetting("Top"));
    if (!settings.isDebugMode()) {
        rect.width = static_cast<int>(settings.intSetting("Width"));
        rect.height = static_cast<int>(settings.intSetting("Height"));
    }
    Platform::moveWindow(gameWindow, rect);
    if (settings.intSetting("Fullscreen") != 0) {
        engine().FakeFullScreen(true);
    } else if (settings.textSetting("WinStyle") == "Max") {
        Platform::WindowStyle style;
        Platform::getWindowStyle(gameWindow, style);
        style.maximized = true;
        Platform::setWindowStyle(gameWindow, style);
    }
}

// The skin the player chose, or the default one when it fails; the fallback is kept. False
// when not even the default skin loads.
bool Splash::loadSkin()
{
    DynamicProperty& config = GlobalDefine::getSingleton().config;
    Kest::GUIScriptModule* script = Kest::GUIManager::getSingleton().getScriptModule();
    if (!script) {
        return false;
    }
    // The name becomes a file name: letters, digits and "_" only, or it counts as failing.
    const std::string skin = GlobalDefine::getSingleton().textSetting("Skin");
    const bool plain =
        !skin.empty() && skin.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_") == std::string::npos;
    try {
        if (plain) {
            script->executeStartupScriptFile(skin + ".lua", "");
            logSkin(skin);
            return true;
        }
    } catch (...) {
        // Falls back below.
    }
    Kest::showErrorBox(Kest::AString(kFailedSkinText));
    config.set("Skin", PropertyValue(std::string(kFallbackSkin)));
    try {
        script->executeStartupScriptFile(std::string(kFallbackSkin) + ".lua", "");
        logSkin(kFallbackSkin);
        return true;
    } catch (...) {
        // Without any skin no screen can be built: say so and close the game.
        Kest::showErrorBox(Kest::AString(kFailedSkinText));
        engine().StopGame();
        return false;
    }
}

Kest::InputResult Splash::mouseMoved(const OIS::MouseEvent&)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult Splash::mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    finish();
    return Kest::InputResult::Handled;
}

Kest::InputResult Splash::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult Splash::mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

// A first start asks for the agreement, whose other language can hold a few dozen glyph
// pages of some 20 ms each: they are drawn here a few a frame while the logo shows, rather
// than all in the login screen's first frame.
bool Splash::frameStarted(const Ogre::FrameEvent&)
{
    if (!agreementLeft.empty()) {
        const CEGUI::Font* font = Kest::GUICompat::context().getDefaultFont();
        if (!font || GlyphPages::shared().ready(*font, agreementLeft)) {
            agreementLeft.clear();
        }
    }
    return true;
}

// Whole ticks at a fixed rate whatever the frame rate: a slow frame skips ticks.
bool Splash::frameRenderingQueued(const Ogre::FrameEvent& evt)
{
    accumulated += evt.timeSinceLastFrame;
    const int n = static_cast<int>(accumulated * kTicksPerSecond);
    if (n > 0) {
        ticks += n;
        accumulated -= static_cast<float>(n) / kTicksPerSecond;
    }
    int r = ticks;
    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    for (std::size_t i = 0; i < overlayNames.size(); ++i) {
        const std::vector<float>& alphas = alphaSequences[i];
        if (r >= static_cast<int>(alphas.size())) {
            r -= static_cast<int>(alphas.size());
            continue;
        }
        if (Ogre::Overlay* overlay = overlays.getByName(overlayNames[i])) {
            for (Ogre::OverlayContainer* container : overlay->get2DElements()) {
                applyOverlayAlpha(container, alphas[static_cast<std::size_t>(r)]);
            }
        }
        return true;
    }
    if (r > 0) {
        finish();
    }
    return true;
}

bool Splash::frameEnded(const Ogre::FrameEvent&)
{
    if (!finished) {
        return true;
    }
    delete this;
    new Login(Kest::AString(), false);
    try {
        new DownloadTip();
    } catch (const std::exception& e) {
        // Without its window the tip is left out; downloads go on unseen.
        std::fprintf(stderr, "qor: no download tip: %s\n", e.what());
    }
    return true;
}

void Splash::applyOverlayAlpha(Ogre::OverlayElement* element, float alpha)
{
    if (element->isContainer()) {
        for (const auto& child : static_cast<Ogre::OverlayContainer*>(element)->getChildren()) {
            applyOverlayAlpha(child.second, alpha);
        }
    }
    const Ogre::MaterialPtr& material = element->getMaterial();
    if (!material) {
        return;
    }
    Ogre::Technique* technique = material->getTechnique(0);
    Ogre::Pass* pass = technique ? technique->getPass(0) : nullptr;
    Ogre::TextureUnitState* unit =
        pass && pass->getNumTextureUnitStates() > 0 ? pass->getTextureUnitState(0) : nullptr;
    if (unit) {
        unit->setAlphaOperation(Ogre::LBX_MODULATE, Ogre::LBS_TEXTURE, Ogre::LBS_MANUAL, 1.0f, alpha, 0.0f);
    }
}

void Splash::fitOverlayElement(Ogre::OverlayElement* element, float scale)
{
    element->setDimensions(scale * kReferenceSize, scale * kReferenceSize);
    if (element->isContainer()) {
        for (const auto& child : static_cast<Ogre::OverlayContainer*>(element)->getChildren()) {
            fitOverlayElement(child.second, scale);
        }
    }
}

// The logo covers the window as a centred square; the longer side decides its size.
void Splash::windowResized(Ogre::RenderWindow* window)
{
    const float w = static_cast<float>(window->getWidth());
    const float h = static_cast<float>(window->getHeight());
    const float d = std::max(w, h);
    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    for (const std::string& name : overlayNames) {
        Ogre::Overlay* overlay = overlays.getByName(name);
        if (!overlay) {
            continue;
        }
        for (Ogre::OverlayContainer* container : overlay->get2DElements()) {
            fitOverlayElement(container, d / kReferenceSize);
            container->setPosition((w - d) * 0.5f, (h - d) * 0.5f);
        }
    }
}

bool Splash::windowClosing(Ogre::RenderWindow*)
{
    return true;
}
