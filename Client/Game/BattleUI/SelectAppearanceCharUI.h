#pragma once

#include <CEGUI/String.h>

#include <map>
#include <string>

namespace CEGUI {
class EventArgs;
class GridLayoutContainer;
class Window;
class WindowManager;
} // namespace CEGUI

class SelectAppearanceCharCtrl;

// One candidate for the battle: a character of the role, or an empty slot (id 0 or below).
struct AppearanceChar {
    double charId = 0.0;
    std::string name;
    double level = 0.0;
    // A GUI image reference; the icon row shows the image of this name followed by "_icon".
    std::string avatar;
    // Tagged text for the formatted-text builder.
    std::string detail;
};

// The modal window of the characters that appear in battle: a grid of character slots and
// the chosen characters' icons in a row. Main thread only.
class SelectAppearanceCharUI {
public:
    static constexpr int kColumns = 3;
    static constexpr float kSlotWidth = 117.0f;
    static constexpr float kSlotHeight = 166.0f;

    explicit SelectAppearanceCharUI(SelectAppearanceCharCtrl& controller);
    virtual ~SelectAppearanceCharUI();
    SelectAppearanceCharUI(const SelectAppearanceCharUI&) = delete;
    SelectAppearanceCharUI& operator=(const SelectAppearanceCharUI&) = delete;

    // Empties the grid and gives it room for this many rows of three. The slots it held
    // are kept aside: a slot added again under the same id takes its windows back.
    void resetGrid(int rows);
    void addSlot(const AppearanceChar& character);
    // Destroys the slots that the grid held before its reset and did not take back.
    void dropSpareSlots();
    void markSlot(double charId, bool selected);
    // The icons of the chosen characters, in order; at most five.
    void setIcons(const std::string* avatars, int count);
    void setCount(int count);
    // Attaches the root to the GUI's sheet on first use and shows it on top, modal.
    void show();
    void hide();
    void setDetail(const std::string& detail);

    // The window name prefix of a slot: "Char" and the id in its shortest form.
    static std::string slotPrefix(double charId);

    CEGUI::Window* getRootWindow() const { return root; }
    CEGUI::GridLayoutContainer* getGrid() const { return grid; }

    bool onMouseWheel(const CEGUI::EventArgs& args);

private:
    void createWindows();
    CEGUI::Window* slotWindow(double charId, const char* part) const;
    // A fresh copy of the slot layout, its windows named under the prefix.
    CEGUI::Window* copySlotLayout(const CEGUI::String& prefix);
    // The kept slot whose root window has that name, taken out of the spares; null when
    // there is none.
    CEGUI::Window* takeSpareSlot(const std::string& name);

    CEGUI::WindowManager* windows = nullptr;
    SelectAppearanceCharCtrl& controller;
    CEGUI::Window* root = nullptr;
    CEGUI::GridLayoutContainer* grid = nullptr;
    CEGUI::Window* detail = nullptr;
    CEGUI::Window* attachedTo = nullptr;
    // The slot layout as read once, attached to nothing and registered under no name: every
    // slot is a copy of it, since reading the file again for each of fifty slots costs a
    // third of the grid's building.
    CEGUI::Window* slotTemplate = nullptr;
    // The slots of the grid before its last reset, by prefix, attached to nothing until
    // they are added again or dropped: building and destroying fifty slots was most of
    // the time the window took to show again.
    std::map<std::string, CEGUI::Window*> spareSlots;
};
