#pragma once

#include "DynamicProperty.h"
#include "InputManager.h"
#include "KestSingleton.h"
#include "View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class SafeSubscriber;

namespace CEGUI {
class EventArgs;
class MouseEventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

// The one context menu of the game screens. A feature begins a menu under an id, adds its
// entries (display text, event name, data) and pops it up at the mouse; a click on an entry
// fires that entry's event at once with context plus "NowItemData" and "NowItemText".
// Reopening the same id without a rebuild shows the rows of the last build unchanged.
// Main thread only.
class RightClickMenu : public View, public Kest::Singleton<RightClickMenu>, public Kest::MouseListener {
public:
    static const char* const kLayout;       // "RightClickMenu.layout"
    static const char* const kListenerName; // "MenuMouse"
    static const char* const kPopupName;    // "RightClickMenuRoot/Popup/PopupMenus/RightClick"

    // What lives as long as the menu and builds on it (the player menu), made by the
    // constructor of each menu; the game names it, since the menu cannot know the features.
    typedef std::function<std::unique_ptr<SafeSubscriber>(RightClickMenu&)> CompanionMaker;
    static void setCompanionMaker(CompanionMaker maker);

    RightClickMenu();
    ~RightClickMenu() override;
    RightClickMenu(const RightClickMenu&) = delete;
    RightClickMenu& operator=(const RightClickMenu&) = delete;

    CEGUI::Window* getRootWindow() override { return root; }

    void beginMenu(const std::string& id, bool rebuild);
    void setTitle(const std::string& title);
    void addItem(const std::string& text, const std::string& eventName, const std::string& data);
    // Opens at the pointer of the event, to its left or above it where the sheet ends
    // (above it always with openAbove), then moved by the offset.
    void popup(const CEGUI::MouseEventArgs& args, bool openAbove = false, float offsetX = 0.0f,
               float offsetY = 0.0f);

    bool onItemClicked(const CEGUI::EventArgs& args);
    bool onMouseEntersItem(const CEGUI::EventArgs& args);
    bool onMouseLeavesItem(const CEGUI::EventArgs& args);

    // The menu never consumes a mouse event.
    Kest::InputResult mouseMoved(const OIS::MouseEvent& e) override;
    Kest::InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;

    CEGUI::Window* getPopupWindow() const { return popupWindow; }
    bool isListening() const { return listening; }

    // Keys of every entry's event; callers may add their own after building the menu.
    DynamicProperty context;

private:
    void createWindow();

    std::unique_ptr<SafeSubscriber> companion;
    void stopListening();

    // The event of each entry row, by the row's window name: two entries with one display
    // text keep their own events.
    std::map<std::string, std::string> itemEvents;
    CEGUI::Window* popupWindow = nullptr;
    CEGUI::WindowManager* windowManager = nullptr;
    CEGUI::Window* root = nullptr;
    bool pointerOverMenu = false;
    std::string menuId;
    bool reuseItems = false;
    bool listening = false;
};
