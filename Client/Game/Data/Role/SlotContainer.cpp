/*
 * Builds the windows of one grid cell and turns CEGUI's drops and clicks on them into client
 * events. The container window takes the input; its ID and user strings tell another cell's drop
 * handler where a dragged item came from. A drop within the slot family moves the windows at once
 * and then reports the move, while a drop from another family only locks the item and asks for the
 * change through an event. Events leave through fire, which keeps listeners' exceptions out of
 * CEGUI.
 */
#include "SlotContainer.h"

#include "EngineLog.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"

#include <CEGUI/CEGUI.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace {

// createWindows writes the first two on each container, and onItemDropped reads them back from the
// container the item came from. The ID is read from the item window itself, so whoever builds item
// windows must set it.
const char* const kDragKindKey = "DragEventName";
const char* const kSlotNameKey = "SlotName";
const char* const kItemIdKey = "ID";
// The window ID of the item window inside a container.
constexpr unsigned int kItemWindowId = 1;

// Fires a client event from inside a GUI handler. A listener's failure is logged here:
// it must not unwind through CEGUI's input injection.
void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager* events = EventManager::getSingletonPtr();
    if (!events) {
        return;
    }
    try {
        events->fireEvent(eventName, args);
    } catch (const std::exception& error) {
        events->reportDropped(eventName, args, error.what());
    } catch (...) {
        events->reportDropped(eventName, args, "unknown error");
    }
}

// An item id written in decimal, whole; false when the text is none.
bool parseItemId(const CEGUI::String& text, double& id)
{
    const std::string bytes = ceguiStringToUtf8(text);
    // strtod converts nothing here and leaves end on the terminator, so without this test an empty
    // text would pass as id 0.
    if (bytes.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an older error would otherwise
    // refuse a good id. The end test refuses trailing text: "12x" stops at the x. The id is
    // written even when the result is false.
    errno = 0;
    id = std::strtod(bytes.c_str(), &end);
    return errno == 0 && end && *end == '\0';
}

} // namespace

// The direction counts: kinds "A" and "B" give "UI_Drag_A-B" for a drop from A onto B, and
// "UI_Drag_B-A" for the way back.
std::string SlotContainer::dragEventName(const std::string& originKind, const std::string& targetKind)
{
    return "UI_Drag_" + originKind + "-" + targetKind;
}

SlotContainer::SlotContainer(CEGUI::Window* parent, const std::string& slotName, std::uint32_t slotId,
                             const std::string& moveEvent, const std::string& clickEvent,
                             const std::string& dragKind, const std::string& skinLayout)
    : mSlotName(slotName), mParent(parent), mSkinLayout(skinLayout),
      mItemOffset(CEGUI::UDim(0, 2), CEGUI::UDim(0, 2)), mMoveEvent(moveEvent), mClickEvent(clickEvent),
      mDragKind(dragKind), mSlotID(slotId)
{
    // Needs the names, kind and id set above. If it throws because the name is taken, this
    // object's destructor does not run, so the slot that already has the name keeps its window.
    createWindows();
}

SlotContainer::~SlotContainer()
{
    // Once CEGUI's system is gone there is no window manager left to ask.
    if (!CEGUI::System::getSingletonPtr()) {
        return;
    }
    // By name: an ancestor may have destroyed the windows already.
    if (CEGUI::Window* slot = Kest::GUICompat::findWindow(utf8ToCEGUIString(slotWindowName()))) {
        CEGUI::WindowManager::getSingleton().destroyWindow(slot);
    }
    mSlotWindow = nullptr;
}

std::string SlotContainer::slotWindowName() const
{
    return mSlotName + "/" + std::to_string(mSlotID);
}

void SlotContainer::createWindows()
{
    if (mSlotWindow) {
        return;
    }
    mWindowManager = CEGUI::WindowManager::getSingletonPtr();
    const CEGUI::String slotName = utf8ToCEGUIString(slotWindowName());
    mSlotWindow = Kest::GUICompat::createWindow("DefaultWindow", slotName, mParent);
    mSlotWindow->setClippedByParent(true);
    if (!mSkinLayout.empty()) {
        mSkinRoot = loadLayout(utf8ToCEGUIString(mSkinLayout), slotName);
        mSkinRoot->setMousePassThroughEnabled(true);
        mSkinRoot->setClippedByParent(true);
        mSlotWindow->setWidth(mSkinRoot->getWidth());
        mSlotWindow->setHeight(mSkinRoot->getHeight());
        mSlotWindow->addChild(mSkinRoot);
    } else {
        mSlotWindow->setWidth(CEGUI::UDim(0, 20));
        mSlotWindow->setHeight(CEGUI::UDim(0, 20));
    }
    mContainer = Kest::GUICompat::createWindow("DefaultWindow", slotName + "/Container", mSlotWindow);
    // The container lies over the skin, which also lets the mouse through, so drops and clicks
    // reach the handlers below.
    mContainer->setAlwaysOnTop(true);
    mContainer->setWidth(mSlotWindow->getWidth());
    mContainer->setHeight(mSlotWindow->getHeight());
    mContainer->setClippedByParent(true);
    // onItemDropped reads this ID as the origin or target slot of a drop.
    mContainer->setID(mSlotID);
    mContainer->setUserString(kDragKindKey, utf8ToCEGUIString(mDragKind));
    mContainer->setUserString(kSlotNameKey, utf8ToCEGUIString(mSlotName));
    mSlotWindow->setUsingAutoRenderingSurface(false);

    mContainer->subscribeEvent(CEGUI::Window::EventDragDropItemDropped,
                               CEGUI::Event::Subscriber(&SlotContainer::onItemDropped, this));
    mContainer->subscribeEvent(CEGUI::Window::EventMouseClick,
                               CEGUI::Event::Subscriber(&SlotContainer::onClick, this));
    mContainer->subscribeEvent(CEGUI::Window::EventMouseDoubleClick,
                               CEGUI::Event::Subscriber(&SlotContainer::onDoubleClick, this));
    mContainer->subscribeEvent(CEGUI::Window::EventDragDropItemEnters, [this](const CEGUI::EventArgs&) {
        showHover(true);
        return true;
    });
    mContainer->subscribeEvent(CEGUI::Window::EventDragDropItemLeaves, [this](const CEGUI::EventArgs&) {
        showHover(false);
        return true;
    });
}

// The item must not be null. The window ID marks it as the cell's item, which is how onItemDropped
// finds the one to swap. mItem records this call only; drops move windows without updating it.
void SlotContainer::setItem(CEGUI::Window* item)
{
    item->setID(kItemWindowId);
    mContainer->addChild(item);
    mItem = item;
    item->setPosition(mItemOffset);
    showHover(false);
}

void SlotContainer::showHover(bool show)
{
    if (!mSkinRoot) {
        return;
    }
    // A skin without a child named "Hover" simply shows no highlight.
    if (CEGUI::Window* hover = Kest::GUICompat::findWindow(Kest::GUICompat::fullName(mSkinRoot) + "/Hover")) {
        hover->setVisible(show);
    }
}

bool SlotContainer::onItemDropped(const CEGUI::EventArgs& args)
{
    const auto& drop = static_cast<const CEGUI::DragDropEventArgs&>(args);
    CEGUI::Window* item = drop.dragDropItem;
    CEGUI::Window* origin = item ? item->getParent() : nullptr;
    if (!origin) {
        showHover(false);
        return true;
    }
    const std::string originName = ceguiStringToUtf8(Kest::GUICompat::fullName(origin));
    const std::int64_t originId = origin->getID();
    const std::int64_t targetId = mContainer->getID();

    // Slot window names start with the family, so a matching start of the origin's full name means
    // the same grid.
    if (originName.compare(0, mSlotName.size(), mSlotName) == 0) {
        // The same family: the item moves here, and an item already here goes the other way.
        CEGUI::Window* present = nullptr;
        // Skipping the dragged item matters when it is dropped back on its own slot: it must not
        // be swapped with itself. The move event then carries the same Origin and Target.
        for (std::size_t i = 0; i < mContainer->getChildCount(); ++i) {
            CEGUI::Window* child = mContainer->getChildAtIdx(i);
            if (child->getID() == kItemWindowId && child != item) {
                present = child;
                break;
            }
        }
        // The present item leaves before the new one enters, so the container does not hold two
        // items at once.
        if (present) {
            mContainer->removeChild(present);
        }
        mContainer->addChild(item);
        item->setPosition(mItemOffset);
        item->setAlwaysOnTop(true);
        if (present) {
            origin->addChild(present);
            present->setPosition(mItemOffset);
            present->setAlwaysOnTop(true);
        }
        showHover(false);
        // Fired after the windows have changed places, so listeners find the new arrangement.
        // Dragging from slot 3 to slot 7 gives Origin 3 and Target 7.
        DynamicProperty move;
        move.set("Origin", PropertyValue(originId));
        move.set("Target", PropertyValue(targetId));
        fire(mMoveEvent, move);
        return true;
    }

    // Another family: the item stays and waits, greyed, for the server's answer. A drop from
    // outside the grids' convention is refused before anything changes.
    showHover(false);
    double itemId = 0.0;
    if (!origin->isUserStringDefined(kSlotNameKey) || !origin->isUserStringDefined(kDragKindKey) ||
        !item->isUserStringDefined(kItemIdKey) || !parseItemId(item->getUserString(kItemIdKey), itemId)) {
        Kest::engineLog("SlotContainer: a drop from " + originName + " onto " + slotWindowName() +
                        " carries no slot family, drag kind or item id; ignored");
        return true;
    }
    DynamicProperty drag;
    drag.set("OrgSlotID", PropertyValue(originId));
    drag.set("OrgSlotName", PropertyValue(ceguiStringToUtf8(origin->getUserString(kSlotNameKey))));
    drag.set("TarSlotID", PropertyValue(targetId));
    drag.set("OrgItemID", PropertyValue(itemId));
    // Locked before the event, so listeners already find the item waiting. Without a helper the
    // event still goes out.
    if (ItemHelper* helper = ItemHelper::getSingletonPtr()) {
        helper->lockItemWindow(item, true);
    }
    fire(dragEventName(ceguiStringToUtf8(origin->getUserString(kDragKindKey)), mDragKind), drag);
    return true;
}

namespace {

DynamicProperty clickArgs(std::uint32_t slotId, const char* kind, const CEGUI::EventArgs& args)
{
    // The cast holds only for CEGUI's mouse events, so clickArgs may serve only handlers
    // subscribed to those.
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    DynamicProperty click;
    click.set("SlotID", PropertyValue(static_cast<std::int64_t>(slotId)));
    click.set("Event", PropertyValue(kind));
    click.set("Button", PropertyValue(static_cast<int>(mouse.button)));
    return click;
}

} // namespace

bool SlotContainer::onClick(const CEGUI::EventArgs& args)
{
    // A container disabled itself or through an ancestor fires nothing, yet the click still counts
    // as handled.
    if (!mContainer->isEffectiveDisabled()) {
        fire(mClickEvent, clickArgs(mSlotID, "Click", args));
    }
    return true;
}

// Uses the same client event as onClick; listeners tell the two apart by "Event".
bool SlotContainer::onDoubleClick(const CEGUI::EventArgs& args)
{
    fire(mClickEvent, clickArgs(mSlotID, "DoubleClick", args));
    return true;
}
