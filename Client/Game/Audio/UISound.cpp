/*
 * Turns GUI events, named game events and one server message into sounds. The constructor
 * subscribes the handlers: the GUI library's connections are kept in mGuiConnections, while the
 * game events go through subscribeEvent. A handler that has to choose looks at the window behind
 * the event, by class, full name or user string, and then gives a file name to play(), which
 * passes it to the audio manager. onMouseEnters plays nothing; it fires the event again under the
 * push button namespace.
 */
#include "UISound.h"

#include "AudioManager.h"
#include "GUICompat.h"
#include "KestString.h"

#include <CEGUI/GlobalEventSet.h>
#include <CEGUI/InputEvent.h>
#include <CEGUI/Window.h>
#include <CEGUI/widgets/DragContainer.h>
#include <CEGUI/widgets/PushButton.h>

#include <OgreResourceGroupManager.h>

namespace {

// Server message whose key "1" names a sound to play.
const int kMsgPlaySound = 21;

void play(const std::string& file)
{
    // Without an audio manager the request is dropped, so the interface works before one exists
    // and after it is gone.
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr())
        audio->playSound(file, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
}

CEGUI::Window* windowOf(const CEGUI::EventArgs& args)
{
    // The cast gives null for arguments that carry no window, which is why the handlers test the
    // result before using it.
    const auto* windowArgs = dynamic_cast<const CEGUI::WindowEventArgs*>(&args);
    return windowArgs ? windowArgs->window : nullptr;
}

// The window's full name matched against a pattern with "*" and "?".
bool nameMatches(const CEGUI::Window* window, const char* pattern)
{
    const CEGUI::String name = Kest::GUICompat::fullName(window);
    return Kest::AString(std::string(name.c_str())).wildcardMatch(Kest::AString(pattern));
}

} // namespace

UISound::UISound()
{
    CEGUI::GlobalEventSet& global = CEGUI::GlobalEventSet::getSingleton();
    auto subscribe = [&](const CEGUI::String& eventNamespace, const CEGUI::String& eventName,
                         bool (UISound::*handler)(const CEGUI::EventArgs&)) {
        // A global event's name is its namespace, a slash and the event name, for example
        // "PushButton/Clicked".
        mGuiConnections.push_back(
            global.subscribeEvent(eventNamespace + "/" + eventName, CEGUI::Event::Subscriber(handler, this)));
    };
    subscribe(CEGUI::Window::EventNamespace, CEGUI::Window::EventMouseEntersSurface, &UISound::onMouseEnters);
    subscribe(CEGUI::PushButton::EventNamespace, CEGUI::PushButton::EventClicked, &UISound::onButtonClicked);
    subscribe(CEGUI::DragContainer::EventNamespace, CEGUI::DragContainer::EventDragStarted,
              &UISound::onDragStarted);
    subscribe(CEGUI::DragContainer::EventNamespace, CEGUI::DragContainer::EventDragEnded,
              &UISound::onDragEnded);

    subscribeEvent<UISound>("Sound_InventoryShow", &UISound::onInventoryShow);
    subscribeEvent<UISound>("Sound_InventoryClose", &UISound::onInventoryClose);
    subscribeEvent<UISound>("Logic_EquipChanged", &UISound::onEquipChanged);
    // The message arrives as an event named "_p_" plus its number, here "_p_21".
    subscribeEvent<UISound>("_p_" + std::to_string(kMsgPlaySound), &UISound::onPlaySound);
}

UISound::~UISound()
{
    // Dropping a connection handle does not end its subscription, so each one has to be
    // disconnected explicitly.
    for (CEGUI::Event::Connection& connection : mGuiConnections)
        connection->disconnect();
}

bool UISound::onMouseEnters(const CEGUI::EventArgs& args)
{
    // A missing window and a window of another class both end as null here.
    const auto* button = dynamic_cast<const CEGUI::PushButton*>(windowOf(args));
    if (button && !button->isPushed() && !button->isEffectiveDisabled()) {
        CEGUI::EventArgs forwarded;
        // Only the handled count is carried over; listeners of the forwarded event get no window.
        // Its namespace differs from the one subscribed to, so this handler is not entered again.
        forwarded.handled = args.handled;
        CEGUI::GlobalEventSet::getSingleton().fireEvent(CEGUI::Window::EventMouseEntersSurface, forwarded,
                                                        CEGUI::PushButton::EventNamespace);
    }
    return true;
}

bool UISound::onButtonClicked(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* window = windowOf(args);
    // The inventory button has the inventory's own sound; talent icons have theirs.
    if (window && !nameMatches(window, "GameMainRoot/SystemControlBar/btInventory") &&
        !nameMatches(window, "TalentsCollection/*"))
        play("cl.wav");
    return true;
}

bool UISound::onDragStarted(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* window = windowOf(args);
    if (window && nameMatches(window, "ItemsCollection/*"))
        play("ipu.wav");
    return true;
}

bool UISound::onDragEnded(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* window = windowOf(args);
    if (window && nameMatches(window, "ItemsCollection/*"))
        play("ipo.wav");
    return true;
}

bool UISound::onTalentClicked(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* window = windowOf(args);
    // The string is checked for first because getUserString throws for a name that is not defined.
    if (window && window->isUserStringDefined("TalentEnable") &&
        window->getUserString("TalentEnable") == "True")
        play("sk1.wav");
    return true;
}

int UISound::onInventoryShow(const std::string&, const DynamicProperty&)
{
    play("io.wav");
    return 0;
}

int UISound::onInventoryClose(const std::string&, const DynamicProperty&)
{
    play("ic.wav");
    return 0;
}

int UISound::onEquipChanged(const std::string&, const DynamicProperty&)
{
    play("eqo.wav");
    return 0;
}

int UISound::onPlaySound(const std::string&, const DynamicProperty& args)
{
    // A message without a text in key "1" names no sound; it is passed over.
    if (args.isExist("1") && args.get("1").type() == 3)
        play(args.get("1").getString());
    return 0;
}
