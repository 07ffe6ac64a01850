/*
 * Gives an entity its marker on the map picture: icon and title are taken from the entity once,
 * while the place follows it. The marker watches the entity but does not move its own window; a
 * position change goes out as an event with the entity's id, by which BigMap finds the marker and
 * sets its area. The window stays hidden until the first such change.
 */
#include "BigMapPlayerCharacter.h"

#include "EventManager.h"
#include "GUICompat.h"
#include "GameEntity.h"
#include "GlyphPages.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "ProfileGenerator.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <OgreLogManager.h>

namespace {

// A missing value and one of another type both come back as empty text, so callers test for
// emptiness alone.
std::string stringOf(const DynamicProperty& props, const char* key)
{
    if (!props.isExist(key) || props.get(key).type() != MessageFields::String) {
        return {};
    }
    return props.get(key).getString();
}

// Without a generator, or for a description it cannot draw, the marker shows no icon.
std::string portraitIcon(const DynamicProperty& props)
{
    ProfileGenerator* portraits = ProfileGenerator::current();
    if (!portraits) {
        return {};
    }
    try {
        return portraits->getPortrait(props, false) + "_icon";
    } catch (const std::exception& e) {
        Ogre::LogManager::getSingleton().logMessage(std::string("BigMapPlayerCharacter: no portrait: ") + e.what());
        return {};
    }
}

} // namespace

BigMapPlayerCharacter::BigMapPlayerCharacter(CEGUI::Window* parent, GameEntity& entity, bool own)
    : mId(entity.getID()), mParent(parent)
{
    entity.attach(this);
    const DynamicProperty& props = entity.getProperties();
    // A picture the server names for the map, else the character's own portrait icon.
    mImage = stringOf(props, "InMap");
    // An "InMap" that is present but empty or no string also rules out the portrait.
    if (mImage.empty() && !props.isExist("InMap") && stringOf(props, "AvatarImg") == "auto") {
        mImage = portraitIcon(props);
    }
    mTitle = stringOf(props, "TitleName");
    if (mTitle.empty()) {
        // BigMap::addMarker has already escaped the own name and put its colour tag in front;
        // escaping it again would show the tag as text.
        mTitle = own ? entity.getName() : escapeChatText(entity.getName());
    }
    createWindow();
}

BigMapPlayerCharacter::~BigMapPlayerCharacter()
{
    // Without the detach the entity would go on notifying a destroyed observer.
    if (Cortex::Observable* watched = getObservable()) {
        watched->detach(this);
    }
    if (mWindow) {
        if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) {
            windows->destroyWindow(mWindow);
        }
    }
}

void BigMapPlayerCharacter::createWindow()
{
    if (mWindow || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    // The id as prefix keeps the window names of different markers apart, and the children are
    // looked up with the same prefix.
    const std::string prefix = std::to_string(mId);
    mWindow = loadLayout("BigMapCharacter.layout", utf8ToCEGUIString(prefix));
    const auto child = [&](const char* name) {
        return Kest::GUICompat::findWindow(utf8ToCEGUIString(prefix + "BigMapCharacterContainer/" + name));
    };
    if (CEGUI::Window* icon = child("Icon")) {
        // Image names come from the server; one the skin lacks is logged and left out.
        setImageProperty(icon, "Image", mImage);
        icon->setMousePassThroughEnabled(true);
    }
    if (CEGUI::Window* name = child("Name")) {
        GlyphPages::shared().setText(*name, utf8ToCEGUIString(mTitle));
        name->setMousePassThroughEnabled(true);
    }
    if (mParent) {
        mParent->addChild(mWindow);
    }
    mWindow->setMousePassThroughEnabled(true);
    mWindow->hide();
}

void BigMapPlayerCharacter::update(int changeBits)
{
    const auto* entity = static_cast<const GameEntity*>(getObservable());
    if (!entity || !(changeBits & GameEntity::PositionChanged)) {
        return;
    }
    DynamicProperty args;
    args.set("x", PropertyValue(static_cast<double>(entity->getPosition().x)));
    // The ground plane of the scene is x and z, so z goes out as the map's y.
    args.set("y", PropertyValue(static_cast<double>(entity->getPosition().z)));
    args.set("id", PropertyValue(Integer(entity->getID())));
    EventManager::getSingleton().fireEvent("UI_ChangeBigMapPos", args);
    if (mWindow && !mWindow->isVisible()) {
        mWindow->show();
    }
}
