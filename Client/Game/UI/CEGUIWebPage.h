#pragma once

#include "WebPage.h"

#include <string>

namespace CEGUI {
class Window;
}

// An engine web page shown by a GUI window: the mouse reaches the page where the player
// sees it, in coordinates from the window's top-left corner. The page is made at 256 x 256;
// its owner sizes it to the window.
class CEGUIWebPage : public Kest::WebPage {
public:
    CEGUIWebPage(const std::string& name, CEGUI::Window* displayWindow);

    int convertScreenXToPage(int x) override;
    int convertScreenYToPage(int y) override;

    CEGUI::Window* getDisplayWindow() const { return displayWindow; }
    // A page taken up again by a new owner shows in the new owner's window.
    void setDisplayWindow(CEGUI::Window* window) { displayWindow = window; }

private:
    // Not owned: the window belongs to the GUI.
    CEGUI::Window* displayWindow;
};
