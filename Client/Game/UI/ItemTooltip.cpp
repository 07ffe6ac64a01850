/*
 * Lays out and positions a tooltip made of two text panes. A show request first waits on
 * GlyphPages under the left pane as its key; the callback then runs place, which sets the texts,
 * measures them, sizes the panes and the root from the results, and positions the root by the
 * cursor. hide cancels a request that still waits and clears the target. The object owns the root
 * window and destroys it at its own end.
 */
#include "ItemTooltip.h"

#include "GUICompat.h"
#include "GlyphPages.h"
#include "LayoutLoader.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

const char* const ItemTooltip::kLayout = "ItemTooltip.layout";

ItemTooltip::ItemTooltip()
{
    root = loadLayout(kLayout);
    left = Kest::GUICompat::getWindow("ItemTooltip/Left");
    right = Kest::GUICompat::getWindow("ItemTooltip/Right");
    // The destructor destroys the root through this pointer, so the parent must not destroy it
    // first.
    root->setDestroyedByParent(false);
    root->hide();
    // The tooltip stands close to the cursor; letting the mouse through keeps it from taking hover
    // and clicks from the windows beneath.
    root->setMousePassThroughEnabled(true);
    left->setMousePassThroughEnabled(true);
    right->setMousePassThroughEnabled(true);
    root->setAlwaysOnTop(true);
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(root);
    }
}

ItemTooltip::~ItemTooltip()
{
    if (root) {
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        root = nullptr;
    }
}

CEGUI::Sizef ItemTooltip::measureText(CEGUI::Window* textWindow)
{
    float width = 0;
    float height = 20;
    // The parsed text is measured, so markup tags add no width. Two lines of 100 x 16 and 140 x 16
    // give 160 x 52.
    const CEGUI::RenderedString& rendered = textWindow->getRenderedString();
    for (size_t i = 0; i < rendered.getLineCount(); ++i) {
        const CEGUI::Sizef line = rendered.getPixelSize(textWindow, i);
        height += line.d_height;
        width = std::max(width, line.d_width);
    }
    return CEGUI::Sizef(width + 20, height);
}

CEGUI::Vector2f ItemTooltip::placement(const CEGUI::Vector2f& mouse, const CEGUI::Sizef& cursor,
                                       const CEGUI::Sizef& size, const CEGUI::Sizef& display)
{
    float x = mouse.d_x + cursor.d_width;
    float y = mouse.d_y + cursor.d_height;
    // With a display 1024 wide, the mouse at 1000, a cursor image of 32 and a tooltip of 200, 1032
    // + 200 does not fit, so x becomes 1000 - 200 - 5 = 795.
    if (x + size.d_width > display.d_width) {
        x = mouse.d_x - size.d_width - 5;
    }
    if (y + size.d_height > display.d_height) {
        y = mouse.d_y - size.d_height - 5;
    }
    if (x < 0) {
        x = 0;
    }
    if (y < 0) {
        y = 10;
    }
    return CEGUI::Vector2f(x, y);
}

void ItemTooltip::show(CEGUI::Window* showFor, const CEGUI::String& leftText, const CEGUI::String& rightText)
{
    // An item's texts come from the server: the tip shows once their glyph pages are drawn, a
    // few a frame (GlyphPages), and not at all for a window gone meanwhile.
    GlyphPages::shared().whenDrawn(*left, std::string(), {{nullptr, leftText}, {right->getFont(), rightText}},
                                   [this, showFor, leftText, rightText] {
                                       // The window can be destroyed during the wait, so the
                                       // pointer is looked up before it becomes the target. Null
                                       // passes: there is no window to check.
                                       if (!showFor ||
                                           CEGUI::WindowManager::getSingleton().isAlive(showFor)) {
                                           place(showFor, leftText, rightText);
                                       }
                                   });
}

void ItemTooltip::hide()
{
    if (left) {
        // The left pane is the key that show registered under; without this a waiting tip would
        // appear after the hide.
        GlyphPages::shared().cancel(*left);
    }
    if (root) {
        root->hide();
    }
    target = nullptr;
}

void ItemTooltip::place(CEGUI::Window* showFor, const CEGUI::String& leftText, const CEGUI::String& rightText)
{
    // The texts go in before any measuring, because measureText reads the panes' own strings.
    left->setText(leftText);
    right->setText(rightText);
    const CEGUI::Sizef leftSize = measureText(left);
    CEGUI::Sizef rightSize(0, 0);
    if (rightText.empty()) {
        right->hide();
    } else {
        right->show();
        rightSize = measureText(right);
    }
    left->setSize(CEGUI::USize(CEGUI::UDim(0, leftSize.d_width), CEGUI::UDim(0, leftSize.d_height)));
    right->setPosition(CEGUI::UVector2(CEGUI::UDim(0, leftSize.d_width), CEGUI::UDim(0, 0)));
    right->setSize(CEGUI::USize(CEGUI::UDim(0, rightSize.d_width), CEGUI::UDim(0, rightSize.d_height)));
    const CEGUI::Sizef size(leftSize.d_width + rightSize.d_width,
                            std::max(leftSize.d_height, rightSize.d_height));
    root->setSize(CEGUI::USize(CEGUI::UDim(0, size.d_width), CEGUI::UDim(0, size.d_height)));

    CEGUI::GUIContext& context = Kest::GUICompat::context();
    const CEGUI::MouseCursor& cursor = context.getMouseCursor();
    const CEGUI::Image* image = cursor.getImage();
    const CEGUI::Sizef cursorSize = image ? image->getRenderedSize() : CEGUI::Sizef(0, 0);
    const CEGUI::Vector2f at = placement(cursor.getPosition(), cursorSize, size,
                                         CEGUI::System::getSingleton().getRenderer()->getDisplaySize());
    root->setPosition(CEGUI::UVector2(CEGUI::UDim(0, at.d_x), CEGUI::UDim(0, at.d_y)));
    root->show();
    if (CEGUI::Tooltip* standard = context.getDefaultTooltipObject()) {
        // Taking the standard tooltip's target away keeps it from showing together with this one.
        standard->setTargetWindow(nullptr);
    }
    target = showFor;
}
