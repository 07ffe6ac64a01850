/*
 * Turns screen mouse positions into page pixels, one axis at a time: the other axis goes in as 0
 * and is dropped, and fractions are cut off. Both conversions need a display window that still
 * exists.
 */
#include "CEGUIWebPage.h"

#include <CEGUI/CoordConverter.h>
#include <CEGUI/Window.h>

CEGUIWebPage::CEGUIWebPage(const std::string& name, CEGUI::Window* window)
    : Kest::WebPage(name, 256, 256), displayWindow(window)
{
}

int CEGUIWebPage::convertScreenXToPage(int x)
{
    const CEGUI::Vector2f local =
        CEGUI::CoordConverter::screenToWindow(*displayWindow, CEGUI::Vector2f(static_cast<float>(x), 0.0f));
    return static_cast<int>(local.d_x);
}

int CEGUIWebPage::convertScreenYToPage(int y)
{
    const CEGUI::Vector2f local =
        CEGUI::CoordConverter::screenToWindow(*displayWindow, CEGUI::Vector2f(0.0f, static_cast<float>(y)));
    return static_cast<int>(local.d_y);
}
