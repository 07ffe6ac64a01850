/*
 * Builds the draggable windows that stand for items, keeps them in a registry shared by the whole
 * process, and reports clicks on them as game events. A window enters the registry in
 * getItemWindow and leaves it when its destruction starts, or when a later getItemWindow call
 * finds it without a parent. Locking greys a window and stops its dragging; windows locked with
 * keep are released together by the next packet or by the destruction of one of them. readItemDrop
 * works at the other end of a drag, turning a dropped item and its slot into a property bag.
 */
#include "ItemHelper.h"

#include "DescHelper.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "ObjectHandles.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Colours are alpha, red, green, blue: 7F in each gives a half-transparent, darkened icon, FF the
// image unchanged.
const char* const kIconColoursLocked = "tl:7F7F7F7F tr:7F7F7F7F bl:7F7F7F7F br:7F7F7F7F";
const char* const kIconColoursNormal = "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF";

// Only ever counts up, so two windows for the same item still get different names.
unsigned int itemWindowCounter = 0;
std::map<std::string, CEGUI::Window*> itemWindows;

CEGUI::Window* makeLabel(CEGUI::Window* parent, const std::string& suffix)
{
    CEGUI::Window* label = Kest::GUICompat::createWindow(
        "Skined/TinyLabel", Kest::GUICompat::fullName(parent) + utf8ToCEGUIString(suffix), parent);
    // The mouse passes through the label, so clicks and drags on the text reach the item window
    // below.
    label->setMousePassThroughEnabled(true);
    label->setFont("QOR_Num6");
    return label;
}

const char* itemCursor(bool sellMode)
{
    return sellMode ? "set:qorDefault image:MouseSellCursor" : "set:qorDefault image:MouseTakeCursor";
}

CEGUI::String stackText(double count)
{
    // A single item shows no number; 0 shows "0" and 12 shows "12".
    return count == 1.0 ? CEGUI::String() : utf8ToCEGUIString(ItemHelper::numberText(std::trunc(count)));
}

CEGUI::String levelText(double requiredLevel)
{
    return utf8ToCEGUIString(ItemHelper::numberText(std::trunc(requiredLevel)));
}

// The required level in the item window's top left corner.
CEGUI::Window* makeLevelLabel(CEGUI::Window* item)
{
    CEGUI::Window* level = makeLabel(item, "/ReqLv");
    level->setArea(CEGUI::URect(CEGUI::UDim(0, 1), CEGUI::UDim(0, 1), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    level->setProperty("HorzFormatting", "LeftAligned");
    level->setProperty("VertFormatting", "TopAligned");
    level->setProperty("TextColours", "tl:FFFFF3C8 tr:FFFFF3C8 bl:FFC8B400 br:FFC8B400");
    return level;
}

// Sets an image property only when it names another image: setting it again would redraw
// the window for nothing.
void setImageIfChanged(CEGUI::Window* window, const CEGUI::String& property, const std::string& reference)
{
    // The reference is converted first so that both sides of the comparison are in the same
    // notation.
    if (window->getProperty(property) !=
        Kest::GUICompat::convertImageReference(utf8ToCEGUIString(reference))) {
        setImageProperty(window, property, reference);
    }
}

void setTextIfChanged(CEGUI::Window* window, const CEGUI::String& text)
{
    // CEGUI announces a text change and redraws even when the new text equals the old one.
    if (window->getText() != text) {
        window->setText(text);
    }
}

// The icon is the child with window ID 1.
CEGUI::Window* iconOf(CEGUI::Window* window)
{
    // Only direct children are searched. Callers must expect null for a window that has no such
    // child.
    for (size_t i = 0; i < window->getChildCount(); ++i) {
        if (window->getChildAtIdx(i)->getID() == 1) {
            return window->getChildAtIdx(i);
        }
    }
    return nullptr;
}

void fireItemEvent(const char* name, const CEGUI::EventArgs& args)
{
    CEGUI::Window* window = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    DynamicProperty bag;
    // The number is read back from the user string that getItemWindow stored; text that is not a
    // number gives 0.
    bag.set("ItemID", PropertyValue(std::strtod(window->getUserString("ID").c_str(), nullptr)));
    bag.set("Window", PropertyValue(ObjectHandles::of(window)));
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, bag);
    }
}

} // namespace

// Handlers on locked windows can outlive the helper, so they share this pointer to it instead of
// holding the helper itself.
ItemHelper::ItemHelper() : self(std::make_shared<ItemHelper*>(this))
{
    subscribeEvent("PacketReceived", &ItemHelper::onPacketReceived);
}

// Clearing the shared pointer makes handlers still attached to windows do nothing from here on.
ItemHelper::~ItemHelper()
{
    *self = nullptr;
    lockedWindows.clear();
}

std::string ItemHelper::numberText(double value)
{
    char text[64];
    // 17 significant digits bring any finite double back unchanged through strtod, and whole
    // numbers get no decimal point: 1203 becomes "1203".
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

const std::map<std::string, CEGUI::Window*>& ItemHelper::registry()
{
    return itemWindows;
}

CEGUI::Window* ItemHelper::liveItemWindow(const PropertyValue& windowValue)
{
    // A value of another type is turned away before getInteger reads it.
    if (windowValue.type() != 1) {
        return nullptr;
    }
    const Integer handle = windowValue.getInteger();
    // The handle is matched against registered windows only, so one whose window has left the
    // registry gives null instead of a stale pointer.
    for (const auto& entry : itemWindows) {
        if (ObjectHandles::of(entry.second) == handle) {
            return entry.second;
        }
    }
    return nullptr;
}

// The caller must give the returned window a parent before calling this again, because each call
// first destroys the registered windows that have none.
CEGUI::Window* ItemHelper::getItemWindow(const std::string& icon, bool sellMode, double itemId, double count,
                                         double requiredLevel)
{
    ++itemWindowCounter;
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    for (auto it = itemWindows.begin(); it != itemWindows.end();) {
        if (!it->second->getParent()) {
            CEGUI::Window* orphan = it->second;
            // The entry is erased before the window is destroyed: destruction runs
            // onItemWindowDestroyed, which would otherwise erase this same entry and leave the
            // loop's iterator invalid.
            it = itemWindows.erase(it);
            windows.destroyWindow(orphan);
        } else {
            ++it;
        }
    }

    const std::string idText = numberText(itemId);
    // For example, the seventh window, made for item 1203, is "ItemsCollection/7/1203".
    const std::string name = "ItemsCollection/" + std::to_string(itemWindowCounter) + "/" + idText;
    CEGUI::Window* item = Kest::GUICompat::createWindow("DragContainer", utf8ToCEGUIString(name));
    item->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 32), CEGUI::UDim(0, 32)));

    CEGUI::Window* image =
        Kest::GUICompat::createWindow("Skined/StaticImage", utf8ToCEGUIString(name + "/Icon"), item);
    // iconOf finds the icon by this ID when the window is refreshed, locked or unlocked.
    image->setID(1);
    image->setProperty("FrameEnabled", "False");
    setImageProperty(image, "Image", icon);
    image->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    image->setMousePassThroughEnabled(true);

    item->setProperty("UseFixedDragOffset", "True");
    // 16 is half of the 32-pixel side, so the offset is the middle of the item.
    item->setProperty("FixedDragOffset", "{{0,16},{0,16}}");
    setImageProperty(item, "MouseCursorImage", itemCursor(sellMode));
    setImageProperty(item, "DragCursorImage", "set:qorDefault image:MouseTakePressCursor");
    item->subscribeEvent(CEGUI::Window::EventDragDropItemDropped,
                         CEGUI::Event::Subscriber(&ItemHelper::onItemDropped));

    // The stack label is made even when it stays empty, because refreshItemWindow refuses a window
    // without one. The level label exists only for a level above 0.
    CEGUI::Window* stack = makeLabel(item, "/Stack");
    stack->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    stack->setProperty("HorzFormatting", "RightAligned");
    stack->setProperty("VertFormatting", "BottomAligned");
    stack->setText(stackText(count));
    if (requiredLevel > 0) {
        makeLevelLabel(item)->setText(levelText(requiredLevel));
    }
    // The click events and readItemDrop take the item's number from this string.
    item->setUserString("ID", utf8ToCEGUIString(idText));

    if (DescHelper* descriptions = DescHelper::getSingletonPtr()) {
        descriptions->bindWindow(item, "Item", PropertyValue(itemId), true);
    }
    item->subscribeEvent(CEGUI::Window::EventMouseDoubleClick,
                         CEGUI::Event::Subscriber(&ItemHelper::onItemDoubleClick));
    item->subscribeEvent(CEGUI::Window::EventMouseClick, CEGUI::Event::Subscriber(&ItemHelper::onItemClick));
    item->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                         CEGUI::Event::Subscriber(&ItemHelper::onItemWindowDestroyed));
    itemWindows[name] = item;
    return item;
}

// Updates an item window in place. The item's number and its bound description are not touched, so
// the window must already stand for the same item. False means that nothing was changed.
bool ItemHelper::refreshItemWindow(CEGUI::Window* window, const std::string& icon, bool sellMode,
                                   double count, double requiredLevel)
{
    auto* drag = dynamic_cast<CEGUI::DragContainer*>(window);
    CEGUI::Window* image = iconOf(window);
    // All conditions are tested before the first change, so a refused window is never half
    // updated. A locked window is disabled and is therefore refused too.
    if (!drag || drag->isBeingDragged() || window->isDisabled() || !image || !window->isChild("Stack")) {
        return false;
    }
    setImageIfChanged(image, "Image", icon);
    setImageIfChanged(window, "MouseCursorImage", itemCursor(sellMode));
    setTextIfChanged(window->getChild("Stack"), stackText(count));
    const bool hasLevel = window->isChild("ReqLv");
    if (requiredLevel > 0) {
        // Going from level 0 to 10 makes the label here; going back to 0 destroys it below.
        setTextIfChanged(hasLevel ? window->getChild("ReqLv") : makeLevelLabel(window),
                         levelText(requiredLevel));
    } else if (hasLevel) {
        CEGUI::WindowManager::getSingleton().destroyWindow(window->getChild("ReqLv"));
    }
    return true;
}

bool ItemHelper::onItemDropped(const CEGUI::EventArgs& args)
{
    const CEGUI::DragDropEventArgs& drop = static_cast<const CEGUI::DragDropEventArgs&>(args);
    // An item covers its slot, so a drop onto a filled slot lands on the item. It is fired again
    // on the parent, with the parent as the event's window, so the slot's own handler sees it as a
    // drop on itself.
    if (CEGUI::Window* slot = drop.window->getParent()) {
        CEGUI::DragDropEventArgs slotArgs(slot);
        slotArgs.dragDropItem = drop.dragDropItem;
        slot->fireEvent(CEGUI::Window::EventDragDropItemDropped, slotArgs, CEGUI::Window::EventNamespace);
    }
    return false;
}

bool ItemHelper::onItemClick(const CEGUI::EventArgs& args)
{
    fireItemEvent("UI_ItemClick", args);
    return false;
}

bool ItemHelper::onItemDoubleClick(const CEGUI::EventArgs& args)
{
    fireItemEvent("UI_ItemDoubleClick", args);
    return false;
}

bool ItemHelper::onItemWindowDestroyed(const CEGUI::EventArgs& args)
{
    CEGUI::Window* window = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // The registry is keyed by name, so the window is looked for by pointer. Nothing is found when
    // getItemWindow has already taken the entry out.
    for (auto it = itemWindows.begin(); it != itemWindows.end(); ++it) {
        if (it->second == window) {
            itemWindows.erase(it);
            break;
        }
    }
    return false;
}

// With keep, the window is remembered and unlockAll releases it; without it, the caller has to
// call unlockItemWindow.
void ItemHelper::lockItemWindow(CEGUI::Window* window, bool keep)
{
    if (CEGUI::Window* icon = iconOf(window)) {
        icon->setProperty("ImageColours", kIconColoursLocked);
    }
    window->disable();
    if (auto* drag = dynamic_cast<CEGUI::DragContainer*>(window)) {
        drag->setDraggingEnabled(false);
    }
    if (keep) {
        const std::shared_ptr<ItemHelper*> helper = self;
        // The list holds plain pointers, so it is emptied as soon as one of its windows starts to
        // be destroyed. The other locked windows are released at the same moment.
        window->subscribeEvent(CEGUI::Window::EventDestructionStarted,
                               [helper](const CEGUI::EventArgs& args) {
                                   return *helper && (*helper)->onLockedWindowDestroyed(args);
                               });
        lockedWindows.push_back(window);
    }
}

// Restores the look, dragging and input of one window. It does not take the window off the locked
// list, which unlockAll empties.
void ItemHelper::unlockItemWindow(CEGUI::Window* window)
{
    if (CEGUI::Window* icon = iconOf(window)) {
        icon->setProperty("ImageColours", kIconColoursNormal);
    }
    if (auto* drag = dynamic_cast<CEGUI::DragContainer*>(window)) {
        drag->setDraggingEnabled(true);
    }
    window->enable();
}

void ItemHelper::unlockAll()
{
    // Unlocking can destroy nothing, but a destruction handler can call here again: take
    // the list first.
    std::vector<CEGUI::Window*> locked;
    locked.swap(lockedWindows);
    for (CEGUI::Window* window : locked) {
        unlockItemWindow(window);
    }
}

int ItemHelper::onPacketReceived(const std::string&, const DynamicProperty&)
{
    // The packet's name and contents are not looked at: any packet releases the locked windows.
    unlockAll();
    return 0;
}

bool ItemHelper::onLockedWindowDestroyed(const CEGUI::EventArgs&)
{
    unlockAll();
    return true;
}

// The item's parent is taken as the slot the drag came from, so this must run before the item is
// moved to its new slot. When it returns false, drag and dragKind are as the caller left them.
bool readItemDrop(const CEGUI::EventArgs& args, DynamicProperty& drag, std::string& dragKind)
{
    const auto& drop = static_cast<const CEGUI::DragDropEventArgs&>(args);
    CEGUI::Window* item = drop.dragDropItem;
    CEGUI::Window* slot = item ? item->getParent() : nullptr;
    // The strings are tested for first because CEGUI throws when an undefined user string is read.
    if (!slot || !slot->isUserStringDefined("DragEventName") || !slot->isUserStringDefined("SlotName") ||
        !item->isUserStringDefined("ID")) {
        return false;
    }
    const std::string id = item->getUserString("ID").c_str();
    char* end = nullptr;
    const double itemId = std::strtod(id.c_str(), &end);
    // The whole string must be a number: "12a" stops at the "a" and is refused. An empty string
    // needs its own test, since strtod stops at its end as if all of it had been read.
    if (id.empty() || *end != '\0') {
        Kest::engineLog("[ItemHelper]\tdropped item without a number as its id: " + id);
        return false;
    }
    // Starting from a new bag keeps fields of an earlier drop from surviving in the caller's one.
    drag = DynamicProperty();
    drag.set("OrgSlotID", PropertyValue(static_cast<std::int64_t>(slot->getID())));
    drag.set("OrgSlotName", PropertyValue(std::string(slot->getUserString("SlotName").c_str())));
    drag.set("TarSlotID", PropertyValue("0"));
    drag.set("OrgItemID", PropertyValue(itemId));
    dragKind = slot->getUserString("DragEventName").c_str();
    return true;
}
