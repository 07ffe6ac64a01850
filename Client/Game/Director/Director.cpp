#include "Director.h"

#include "AudioManager.h"
#include "BattleController.h"
#include "CityController.h"
#include "EngineLog.h"
#include "FrameDemand.h"
#include "MainUIController.h"
#include "MainWindow.h"
#include "MessageFields.h"
#include "SceneNeighbours.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreRoot.h>

namespace {

CEGUI::Window* rootWindowOf(const std::vector<std::unique_ptr<Controller>>& stack)
{
    return stack.empty() ? nullptr : stack.front()->getRootWindow();
}

// The dialogs of the main screen: its frame windows (dialogs, notices, message boxes, the
// browser) and the panels that stand for a dialog without a frame. The HUD's own parts (bars,
// chat, minimap, the battle's strip and banner, the state panel, tooltips) are none of them.
bool isDialog(const CEGUI::Window& window)
{
    static const char* const framelessDialogs[] = {"CardEdit", "CardSelectTacticsTab", "LoginGift"};
    if (dynamic_cast<const CEGUI::FrameWindow*>(&window)) {
        return true;
    }
    for (const char* name : framelessDialogs) {
        if (window.getName() == name) {
            return true;
        }
    }
    return false;
}

} // namespace

Director::Director()
{
    controllerStack.push_back(std::make_unique<MainUIController>());
    subscribeEvent("_p_" + std::to_string(kSceneReady), &Director::onSceneReady);
    // Notices, tooltips and dialogs open on the main screen.
    setMainScreenRootWindowSource([this] { return rootWindowOf(controllerStack); });
    const std::string missing = sceneNeighbours().missing();
    if (!missing.empty()) {
        Kest::engineLog("Director: not there yet: " + missing + ".");
    }
}

Director::~Director()
{
    setMainScreenRootWindowSource(nullptr);
    // The main screen first, then the scene.
    for (auto& controller : controllerStack) {
        controller.reset();
    }
    controllerStack.clear();
}

void Director::start()
{
    controllerStack.front()->init(DynamicProperty());
}

void Director::switchToCity(const DynamicProperty& args)
{
    if (!args.isExist("1")) {
        return;
    }
    // A table that cannot make a city is refused while the old scene still stands.
    const std::string fault = CityController::checkArgs(args);
    if (!fault.empty()) {
        MessageFields::logDropped("city switch", args, fault);
        return;
    }
    switchTo(std::make_unique<CityController>(), args);
}

void Director::switchToBattle(const DynamicProperty& args)
{
    switchTo(std::make_unique<BattleController>(), args);
}

void Director::switchTo(std::unique_ptr<Controller> next, const DynamicProperty& args)
{
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        audio->stopAllSounds();
        audio->playMusic("", Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }
    // Back before the loading screen comes: what closes at a change of scene closes then.
    bringDialogsBack();
    const SceneNeighbours& neighbours = sceneNeighbours();
    if (neighbours.showLoading) {
        neighbours.showLoading(rootWindowOf(controllerStack));
    }
    loading = true;
    // A new scene comes up at the full pace.
    FrameDemand::demand();
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->guiCursor = false;
    }
    if (CEGUI::System* gui = CEGUI::System::getSingletonPtr()) {
        gui->getDefaultGUIContext().getMouseCursor().hide();
    }
    // The loading screen is on screen before the old scene goes and the new one loads.
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->renderOneFrame();
    }
    popSceneController();
    // Code run by init already sees the new scene's name (the scene kind sent to the server).
    currentControllerName = next->getName();
    // A battle or a replay is followed from its loading to its end; the city may rest.
    FrameDemand::held = currentControllerName == "BattleController";
    try {
        next->init(args);
    } catch (const std::exception& e) {
        // The half-built scene goes with its subscriptions; the main screen stays alone
        // until the next switch, and no scene is current.
        MessageFields::logDropped("scene switch", args,
                                  currentControllerName + " failed to start: " + e.what());
        currentControllerName.clear();
        return;
    }
    controllerStack.push_back(std::move(next));
    if (FrameDemand::held) {
        setDialogsAside();
    }
}

void Director::setDialogsAside()
{
    CEGUI::Window* root = rootWindowOf(controllerStack);
    if (!root) {
        return;
    }
    const CEGUI::Window* modal = nullptr;
    if (CEGUI::System* gui = CEGUI::System::getSingletonPtr()) {
        modal = gui->getDefaultGUIContext().getModalWindow();
    }
    for (std::size_t i = 0; i < root->getChildCount(); ++i) {
        CEGUI::Window* child = root->getChildAtIdx(i);
        if (!child->isVisible() || !isDialog(*child)) {
            continue;
        }
        if (child == modal) {
            // A hidden box must not hold the battle's input.
            child->setModalState(false);
            modalSetAside = child;
        }
        child->hide();
        setAside.push_back({child, child->getNamePath().c_str()});
    }
}

void Director::bringDialogsBack()
{
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    for (const auto& [dialog, path] : setAside) {
        // A dialog that went while the battle showed stays gone.
        if (!windows || !windows->isAlive(dialog) || dialog->getNamePath().c_str() != path) {
            continue;
        }
        dialog->show();
        if (dialog == modalSetAside && CEGUI::System::getSingletonPtr() &&
            !CEGUI::System::getSingleton().getDefaultGUIContext().getModalWindow()) {
            dialog->setModalState(true);
        }
    }
    setAside.clear();
    modalSetAside = nullptr;
}

void Director::popSceneController()
{
    if (controllerStack.size() > 1) {
        controllerStack.pop_back();
    }
}

int Director::onSceneReady(const std::string& name, const DynamicProperty& args)
{
    // A battle's scene is ready when its field shows, which the battle tells itself: the
    // server's word that it is ready (its answer to the scene kind) comes as soon as the scene
    // is built, before the fighters stand on it, and would show open sea and lone bars.
    if (loading && currentControllerName == "BattleController" && !BattleController::fieldShown()) {
        return 0;
    }
    FrameDemand::demand();
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->guiCursor = true;
    }
    // A loading screen that fails to go costs this message, not the client; the next
    // switch shows it afresh.
    try {
        const SceneNeighbours& neighbours = sceneNeighbours();
        if (loading && neighbours.hideLoading) {
            neighbours.hideLoading(rootWindowOf(controllerStack));
        }
    } catch (const std::exception& e) {
        MessageFields::logDropped(name, args, std::string("the loading screen: ") + e.what());
    }
    loading = false;
    return 0;
}
