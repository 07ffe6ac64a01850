#pragma once

#include <CEGUI/UDim.h>
#include <CEGUI/Vector.h>

#include <cstdint>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

// One cell of an item grid: a slot window with an optional skin, a drop container on top
// and at most one item window in it. It turns CEGUI's drops and clicks into client events
// whose names its owner gives:
//   - an item of the same slot family dropped here moves (or swaps) and fires the move event
//     {"Origin", "Target"} (int);
//   - an item of another family stays where it was, is locked until the next server message
//     and fires "UI_Drag_<origin kind>-<this kind>" {"OrgSlotID" int, "OrgSlotName" str,
//     "TarSlotID" int, "OrgItemID" flt};
//   - clicks fire the click event {"SlotID" int, "Event" "Click" or "DoubleClick",
//     "Button" int}.
// Its windows carry the drag convention of every item grid: the container's window ID is the
// slot id and its user strings "DragEventName" and "SlotName" name the kind and the family.
// Main thread only.
class SlotContainer {
public:
    // Builds the windows; throws CEGUI's already-exists exception when the family already
    // has a slot of that id.
    SlotContainer(CEGUI::Window* parent, const std::string& slotName, std::uint32_t slotId,
                  const std::string& moveEvent, const std::string& clickEvent, const std::string& dragKind,
                  const std::string& skinLayout);
    // Destroys the slot window with everything in it; a window that is already gone (an
    // ancestor destroyed it) is passed over.
    ~SlotContainer();
    SlotContainer(const SlotContainer&) = delete;
    SlotContainer& operator=(const SlotContainer&) = delete;

    // Does nothing once the windows stand.
    void createWindows();
    // Puts an item window into the (empty) container at the item offset.
    void setItem(CEGUI::Window* item);

    bool onItemDropped(const CEGUI::EventArgs& args);
    bool onClick(const CEGUI::EventArgs& args);
    bool onDoubleClick(const CEGUI::EventArgs& args);
    void showHover(bool show);

    // The full name of the slot window: family, "/" and slot id.
    std::string slotWindowName() const;

    CEGUI::WindowManager* mWindowManager = nullptr;
    // The slot family: the name prefix shared by the slots of one grid.
    std::string mSlotName;
    CEGUI::Window* mParent = nullptr;
    CEGUI::Window* mSlotWindow = nullptr;
    CEGUI::Window* mSkinRoot = nullptr;
    CEGUI::Window* mContainer = nullptr;
    std::string mSkinLayout;
    CEGUI::UVector2 mItemOffset;
    std::string mMoveEvent;
    std::string mClickEvent;
    std::string mDragKind;
    std::uint32_t mSlotID = 0;
    // The item window last set (not owned); its owner clears this when it empties the slot.
    CEGUI::Window* mItem = nullptr;

    // The client event of a drop between two kinds: "UI_Drag_" + origin kind + "-" + target kind.
    static std::string dragEventName(const std::string& originKind, const std::string& targetKind);
};
