#pragma once

#include "EventManager.h"
#include "KestSingleton.h"
#include "ObjectHandles.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The small draggable item windows of every item grid: named "ItemsCollection/" + counter +
// "/" + id, with icon, stack and level labels, bound to the hover descriptions. Clicks
// become "UI_ItemClick" and "UI_ItemDoubleClick"; a window can be locked (greyed, disabled,
// not draggable) until the next server message or until its caller unlocks it. Main
// thread only.
class ItemHelper : public SafeSubscriber, public Kest::Singleton<ItemHelper> {
public:
    ItemHelper();
    ~ItemHelper() override;

    // A new window every call; the caller adds it to its slot. Windows that their slot let
    // go of are destroyed here, on the next call.
    static CEGUI::Window* getItemWindow(const std::string& icon, bool sellMode, double itemId, double count,
                                        double requiredLevel);
    // Shows the item's state now in a window that getItemWindow made for the same item, as a
    // new window would show it: icon, stack, required level and cursor. A redraw keeps its
    // windows this way instead of making them all again. False, with nothing changed, for a
    // window that is being dragged or is locked: those are made anew, as before.
    static bool refreshItemWindow(CEGUI::Window* window, const std::string& icon, bool sellMode, double count,
                                  double requiredLevel);
    // With keep, the lock ends with the next server message (or the destruction of a kept
    // window); without it, with unlockItemWindow.
    void lockItemWindow(CEGUI::Window* window, bool keep);
    static void unlockItemWindow(CEGUI::Window* window);
    void unlockAll();

    // The whole-number form of item ids, counts and levels: up to 17 significant digits.
    static std::string numberText(double value);
    // The live item windows by name.
    static const std::map<std::string, CEGUI::Window*>& registry();
    // The live item window whose handle (ObjectHandles) the click events' "Window" value
    // holds; null for a value that names none (a stale event, or one a script made up).
    static CEGUI::Window* liveItemWindow(const PropertyValue& windowValue);

    int onPacketReceived(const std::string& name, const DynamicProperty& args);

private:
    static bool onItemDropped(const CEGUI::EventArgs& args);
    static bool onItemClick(const CEGUI::EventArgs& args);
    static bool onItemDoubleClick(const CEGUI::EventArgs& args);
    static bool onItemWindowDestroyed(const CEGUI::EventArgs& args);
    bool onLockedWindowDestroyed(const CEGUI::EventArgs& args);

    // Locked windows can outlive the helper; their destruction handlers reach it only
    // through this cell, emptied as it goes.
    std::shared_ptr<ItemHelper*> self;
    std::vector<CEGUI::Window*> lockedWindows;
};

// An item window dropped somewhere other than a slot (the ground, the store page): the bag
// of its "UI_Drag_" + drag kind + "-" + target event, "OrgSlotID" (int, the slot window's
// id), "OrgSlotName" (str), "TarSlotID" (str "0") and "OrgItemID" (flt), read from the item
// window's user string "ID" and its slot's "SlotName" and "DragEventName". False, with
// nothing filled in, when the windows lack one of them or the id is no number.
bool readItemDrop(const CEGUI::EventArgs& args, DynamicProperty& drag, std::string& dragKind);
