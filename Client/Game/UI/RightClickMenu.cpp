/*
 * Builds one popup out of rows handed in by callers, shows it at the mouse and turns a click on a
 * row into a named event. The calls go beginMenu, then setTitle and addItem, then popup; beginMenu
 * decides whether addItem builds rows or leaves the last ones. While the popup is open the menu
 * listens to the mouse, so that a press outside the rows can hide it. The rows' enter and leave
 * events keep the flag that tells such a press from one on a row.
 */
#include "RightClickMenu.h"

#include "EventManager.h"
#include "GUICompat.h"
#include "LayoutLoader.h"

#include <CEGUI/CEGUI.h>

#include <utility>

const char* const RightClickMenu::kLayout = "RightClickMenu.layout";
const char* const RightClickMenu::kListenerName = "MenuMouse";
const char* const RightClickMenu::kPopupName = "RightClickMenuRoot/Popup/PopupMenus/RightClick";

namespace {

const char* const kTitleColour = "[colour='FF00FFFF']";

RightClickMenu::CompanionMaker& companionMaker()
{
    // Made on first use, so a maker can be set at any time in the program's start; it is empty
    // until then, and calling an empty one would throw.
    static RightClickMenu::CompanionMaker maker;
    return maker;
}

} // namespace

void RightClickMenu::setCompanionMaker(CompanionMaker maker)
{
    companionMaker() = std::move(maker);
}

RightClickMenu::RightClickMenu()
{
    // The window comes first: the maker gets this menu and can already ask it for the popup
    // window.
    createWindow();
    if (companionMaker()) {
        companion = companionMaker()(*this);
    }
}

RightClickMenu::~RightClickMenu()
{
    // The companion builds on the menu, so it goes while the windows still stand.
    companion.reset();
    if (root) {
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        root = nullptr;
    }
    // Without this the input manager could go on calling a destroyed listener.
    stopListening();
}

void RightClickMenu::createWindow()
{
    if (root) {
        return;
    }
    windowManager = CEGUI::WindowManager::getSingletonPtr();
    root = Kest::GUICompat::findWindow("RightClickMenuRoot");
    if (!root) {
        root = loadLayout(kLayout);
    }
    // The sheet does not take the root along when it is destroyed; the destructor here does that.
    root->setDestroyedByParent(false);
    root->setMousePassThroughEnabled(true);
    root->setAlwaysOnTop(true);
    if (CEGUI::Window* sheet = Kest::GUICompat::activeSheet()) {
        sheet->addChild(root);
    }
    popupWindow = Kest::GUICompat::getWindow(kPopupName);
    popupWindow->hide();
}

void RightClickMenu::beginMenu(const std::string& id, bool rebuild)
{
    // On reuse the rows, their events and the context all stay, with whatever keys were set
    // before.
    if (id == menuId && !rebuild) {
        reuseItems = true;
        return;
    }
    reuseItems = false;
    menuId = id;
    itemEvents.clear();
    context = DynamicProperty();
    pointerOverMenu = false;
    // Runs from the last child down, since destroying one shifts the indices above it: three rows
    // go as 2, 1, 0. The title row goes too.
    for (size_t i = popupWindow->getChildCount(); i-- > 0;) {
        windowManager->destroyWindow(popupWindow->getChildAtIdx(i));
    }
}

void RightClickMenu::setTitle(const std::string& title)
{
    // The title does not look at reuseItems, so a reused menu can still show a new name above its
    // old entries.
    const CEGUI::String name = CEGUI::String(kPopupName) + "/PlayerName";
    CEGUI::Window* row = Kest::GUICompat::findWindow(name);
    if (!row || row->getParent() != popupWindow) {
        row = Kest::GUICompat::createWindow("Skined/NonClickMenuItem", name, popupWindow);
        row->subscribeEvent(CEGUI::Window::EventMouseEntersArea,
                            CEGUI::Event::Subscriber(&RightClickMenu::onMouseEntersItem, this));
        row->subscribeEvent(CEGUI::Window::EventMouseLeavesArea,
                            CEGUI::Event::Subscriber(&RightClickMenu::onMouseLeavesItem, this));
    }
    row->setText(utf8ToCEGUIString(kTitleColour + title));
}

void RightClickMenu::addItem(const std::string& text, const std::string& eventName, const std::string& data)
{
    if (reuseItems) {
        return;
    }
    // The child count gives each row its own name: after a title and two entries the next row ends
    // in "/3".
    const CEGUI::String name = CEGUI::String(kPopupName) + "/" +
                               CEGUI::PropertyHelper<std::uint32_t>::toString(
                                   static_cast<std::uint32_t>(popupWindow->getChildCount()));
    CEGUI::Window* row = Kest::GUICompat::createWindow("Skined/MenuItem", name, popupWindow);
    row->setText(utf8ToCEGUIString(text));
    row->setUserString("ItemData", utf8ToCEGUIString(data));
    // Keyed by the name the row reports, because onItemClicked looks it up by the same call.
    itemEvents[ceguiStringToUtf8(row->getName())] = eventName;
    row->subscribeEvent(CEGUI::MenuItem::EventClicked,
                        CEGUI::Event::Subscriber(&RightClickMenu::onItemClicked, this));
    row->subscribeEvent(CEGUI::Window::EventMouseEntersArea,
                        CEGUI::Event::Subscriber(&RightClickMenu::onMouseEntersItem, this));
    row->subscribeEvent(CEGUI::Window::EventMouseLeavesArea,
                        CEGUI::Event::Subscriber(&RightClickMenu::onMouseLeavesItem, this));
}

void RightClickMenu::popup(const CEGUI::MouseEventArgs& args, bool openAbove, float offsetX, float offsetY)
{
    float x = args.position.d_x;
    float y = args.position.d_y;
    CEGUI::Sizef sheet = popupWindow->getRootContainerSize();
    if (CEGUI::Window* active = Kest::GUICompat::activeSheet()) {
        sheet = active->getPixelSize();
    }
    const CEGUI::Sizef size = popupWindow->getPixelSize();
    // On a sheet 1024 wide, a menu of 200 opened at x 900 would end at 1100, so it moves to 700.
    // The offset is added later and has no say in the side chosen.
    if (x + size.d_width > sheet.d_width) {
        x -= size.d_width;
    }
    if (y + size.d_height > sheet.d_height || openAbove) {
        y -= size.d_height;
    }
    x += offsetX;
    y += offsetY;
    popupWindow->setPosition(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, y)));
    popupWindow->show();
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->addMouseListener(this, kListenerName, true);
        listening = true;
    }
}

bool RightClickMenu::onItemClicked(const CEGUI::EventArgs& args)
{
    CEGUI::Window* row = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    context.set("NowItemData", PropertyValue(ceguiStringToUtf8(row->getUserString("ItemData"))));
    context.set("NowItemText", PropertyValue(ceguiStringToUtf8(row->getText())));
    const auto found = itemEvents.find(ceguiStringToUtf8(row->getName()));
    // The handler may rebuild the menu; the event name is taken before it runs.
    const std::string eventName = found != itemEvents.end() ? found->second : std::string();
    // Done before the event fires: a handler that pops the menu up again keeps its new
    // registration.
    stopListening();
    if (!eventName.empty()) {
        // A copy, because a handler that calls beginMenu replaces the context while the event is
        // still being delivered.
        const DynamicProperty fired = context;
        EventManager::getSingleton().fireEvent(eventName, fired);
    }
    return true;
}

bool RightClickMenu::onMouseEntersItem(const CEGUI::EventArgs&)
{
    pointerOverMenu = true;
    return true;
}

bool RightClickMenu::onMouseLeavesItem(const CEGUI::EventArgs&)
{
    pointerOverMenu = false;
    return true;
}

Kest::InputResult RightClickMenu::mouseMoved(const OIS::MouseEvent&)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult RightClickMenu::mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    // A press on a row is left alone here, or the popup would be gone before the row could report
    // its click.
    if (popupWindow->isVisible() && !pointerOverMenu) {
        popupWindow->hide();
        stopListening();
    }
    return Kest::InputResult::NotHandled;
}

Kest::InputResult RightClickMenu::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult RightClickMenu::mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    return mouseReleased(e, id);
}

void RightClickMenu::stopListening()
{
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(this);
    }
    // Cleared even when the input manager is already gone.
    listening = false;
}
