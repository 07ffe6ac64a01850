#include "ListItems.h"

#include <CEGUI/CEGUI.h>

#include <cmath>

namespace CEGUI {

ListboxWordWrapItem::ListboxWordWrapItem(const String& text)
    : ListboxTextItem(text, 0, nullptr, false, true),
      formatter(std::make_unique<RenderedStringWordWrapper<LeftAlignedRenderedString>>(d_renderedString))
{
}

Sizef ListboxWordWrapItem::getPixelSize() const
{
    const auto* list = dynamic_cast<const Listbox*>(getOwnerWindow());
    if (!list || !getFont()) {
        return Sizef(0, 0);
    }
    if (!d_renderedStringValid) {
        parseTextString();
        const Sizef area = list->getListRenderArea().getSize();
        formatter->setRenderedString(d_renderedString);
        formatter->format(list, Sizef(area.d_width - 4, area.d_height));
        pixelSize = Sizef(formatter->getHorizontalExtent(list), formatter->getVerticalExtent(list) - 2);
    }
    return pixelSize;
}

void ListboxWordWrapItem::draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
                               const Rectf* clipper) const
{
    if (d_selected && d_selectBrush) {
        d_selectBrush->render(buffer, targetRect, clipper, getModulateAlphaColourRect(d_selectCols, alpha));
    }
    const Font* font = getFont();
    if (!font) {
        return;
    }
    Rectf textClip = clipper ? *clipper : targetRect;
    textClip.d_max.d_y += 2;
    Vector2f position(targetRect.d_min);
    position.d_y += std::round((font->getLineSpacing() - font->getFontHeight()) * 0.5f);
    if (!d_renderedStringValid) {
        getPixelSize();
    }
    ColourRect modulated(0xFFFFFFFF);
    modulated.modulateAlpha(alpha);
    formatter->draw(getOwnerWindow(), buffer, position, &modulated, &textClip);
}

void QorTreeItem::draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
                       const Rectf* clipper) const
{
    // The tree's geometry is in its own coordinates: its left edge is at x = 0.
    Rectf content(targetRect);
    content.d_min.d_x = 10.0f;
    Rectf clip = clipper ? *clipper : targetRect;
    clip.d_min.d_x = 0;
    if (d_iconImage) {
        const float side = targetRect.getHeight();
        const Rectf iconRect(content.d_min, Sizef(side, side));
        d_iconImage->render(buffer, iconRect, &clip,
                            getModulateAlphaColourRect(ColourRect(0xFFFFFFFF), alpha));
        content.d_min.d_x += side;
    }
    if (d_selected && d_selectBrush) {
        d_selectBrush->render(buffer, content, &clip, getModulateAlphaColourRect(d_selectCols, alpha));
    }
    const Font* font = getFont();
    if (!font) {
        return;
    }
    Vector2f position(content.d_min);
    position.d_y -= (font->getLineSpacing() - font->getBaseline()) * 0.5f;
    if (!d_renderedStringValid) {
        parseTextString();
    }
    ColourRect modulated(0xFFFFFFFF);
    modulated.modulateAlpha(alpha);
    for (size_t line = 0; line < d_renderedString.getLineCount(); ++line) {
        d_renderedString.draw(d_owner, line, buffer, position, &modulated, &clip, 0.0f);
        position.d_y += d_renderedString.getPixelSize(d_owner, line).d_height;
    }
}

} // namespace CEGUI
