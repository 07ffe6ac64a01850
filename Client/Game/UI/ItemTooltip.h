#pragma once

#include <CEGUI/Size.h>
#include <CEGUI/String.h>

namespace CEGUI {
class Window;
}

// The one two-pane tooltip of item, skill and talent descriptions, shown beside the mouse
// cursor on the main screen's root window. Its users hide it themselves: root invisible,
// target null.
class ItemTooltip {
public:
    static const char* const kLayout; // "ItemTooltip.layout"

    // Loads the layout and puts the tooltip on the main screen's root window (on nothing
    // while there is none).
    ItemTooltip();
    virtual ~ItemTooltip();
    ItemTooltip(const ItemTooltip&) = delete;
    ItemTooltip& operator=(const ItemTooltip&) = delete;

    // Fills both panes (markup allowed), sizes them to their texts, and places the tooltip
    // below and right of the cursor, flipped to the other side at the display's edges. An
    // empty right text shows the left pane alone.
    // Texts whose glyph pages are not drawn yet show in the frame that has drawn them
    // (GlyphPages), unless the tooltip is hidden before.
    void show(CEGUI::Window* target, const CEGUI::String& leftText, const CEGUI::String& rightText);
    // Hides the tooltip, and a tip that waits for its glyph pages with it.
    void hide();
    // The widest line + 20 and the sum of the line heights + 20 of the window's text.
    static CEGUI::Sizef measureText(CEGUI::Window* textWindow);
    // Where a tooltip of that size goes for the cursor and cursor image size, on a display
    // of that size.
    static CEGUI::Vector2f placement(const CEGUI::Vector2f& mouse, const CEGUI::Sizef& cursor,
                                     const CEGUI::Sizef& size, const CEGUI::Sizef& display);

    CEGUI::Window* root = nullptr;
    CEGUI::Window* left = nullptr;
    CEGUI::Window* right = nullptr;
    CEGUI::Window* target = nullptr;

private:
    void place(CEGUI::Window* target, const CEGUI::String& leftText, const CEGUI::String& rightText);
};
