/*
 * Shows a guide picture over the main screen and takes it down at the next mouse press. The
 * UI_checkGuideShow event names the type of guide; while the account's count is below the limit,
 * the window is shown and a mouse listener registered. The press hides the window and removes the
 * listener, so presses are taken only while a guide is up. The window itself is loaded on first
 * use and kept for later guides.
 */
#include "GuideUI.h"

#include "GUICompat.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

GuideUI* GuideUI::instance = nullptr;

const char* const GuideUI::kLayout = "Guide.layout";
const char* const GuideUI::kRootName = "Guide";
const char* const GuideUI::kListenerName = "GuideMouse";
const char* const GuideUI::kCountKey = "Guide";

namespace {

// The per-account settings, where the count of battle guides seen is kept; none before an
// account is chosen (a game without settings shows no guide).
DynamicProperty* accountSettings()
{
    GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    return settings ? &settings->roleConfig : nullptr;
}

long long guidesSeen(const DynamicProperty& bag)
{
    // The per-account defaults give "Guide" 0; a file edited by hand may hold another type.
    if (!bag.isExist(GuideUI::kCountKey) || bag.get(GuideUI::kCountKey).type() != MessageFields::Int) {
        return 0;
    }
    return bag.get(GuideUI::kCountKey).getInteger();
}

} // namespace

GuideUI::GuideUI()
{
    subscribeEvent("UI_checkGuideShow", &GuideUI::onCheckGuideShow);
}

GuideUI::~GuideUI()
{
    // A listener left registered could be called after this object is gone. The input manager may
    // have ended first, hence the test.
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(this);
    }
}

int GuideUI::onCheckGuideShow(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Type", MessageFields::String}})) {
        return 0;
    }
    DynamicProperty* bag = accountSettings();
    // The limit stops both types, though only battle guides are counted: with 4 seen, a battle
    // guide still shows and stores 5, and from then on city guides stay off too.
    if (!bag || guidesSeen(*bag) >= kShows) {
        return 0;
    }
    showGuide(args.get("Type").getString());
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->addMouseListener(this, kListenerName, true);
    }
    return 0;
}

void GuideUI::loadWindow()
{
    if (guideWindow) {
        return;
    }
    // A window that already has this name is taken over, not loaded a second time.
    guideWindow = Kest::GUICompat::findWindow(kRootName);
    if (!guideWindow) {
        guideWindow = loadLayout(kLayout);
    }
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(guideWindow);
    }
    guideWindow->hide();
}

void GuideUI::showGuide(const std::string& type)
{
    loadWindow();
    if (type == "City") {
        Kest::GUICompat::getWindow("Guide/CityGuide")->show();
        Kest::GUICompat::getWindow("Guide/BattleGuide")->hide();
    } else if (type == "Battle") {
        Kest::GUICompat::getWindow("Guide/CityGuide")->hide();
        Kest::GUICompat::getWindow("Guide/BattleGuide")->show();
        if (DynamicProperty* bag = accountSettings()) {
            // A missing or non-integer count reads as 0, so the first battle guide stores 1.
            bag->set(kCountKey, PropertyValue(static_cast<Integer>(guidesSeen(*bag) + 1)));
        }
    }
    guideWindow->show();
    // Over the HUD's panels, which were added before it.
    guideWindow->moveToFront();
}

Kest::InputResult GuideUI::mouseMoved(const OIS::MouseEvent&)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult GuideUI::mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    if (guideWindow) {
        guideWindow->hide();
    }
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(kListenerName);
    }
    return Kest::InputResult::Handled;
}

Kest::InputResult GuideUI::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult GuideUI::mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    // A press that arrives as a double click closes the guide in the same way.
    return mousePressed(e, id);
}
