#pragma once

#include <CEGUI/FormattedRenderedString.h>
#include <CEGUI/LeftAlignedRenderedString.h>
#include <CEGUI/RenderedStringWordWrapper.h>
#include <CEGUI/widgets/ListboxTextItem.h>
#include <CEGUI/widgets/TreeItem.h>

#include <memory>

namespace CEGUI {

// A list box row whose text wraps to the width of its list (chat lines). Its size is
// worked out when its text changes, for the list's width at that moment.
class ListboxWordWrapItem : public ListboxTextItem {
public:
    explicit ListboxWordWrapItem(const String& text);

    Sizef getPixelSize() const override;
    void draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
              const Rectf* clipper) const override;

private:
    mutable Sizef pixelSize{0, 0};
    std::unique_ptr<RenderedStringWordWrapper<LeftAlignedRenderedString>> formatter;
};

// A tree row with its own drawing: icon and text from 10 pixels off the tree's left
// edge whatever its depth. (CEGUI 0.8's tree sets a row's expand button area itself, after
// drawing it, through a setter a row cannot override: rows with children keep that area.)
class QorTreeItem : public TreeItem {
public:
    using TreeItem::TreeItem;

    void draw(GeometryBuffer& buffer, const Rectf& targetRect, float alpha,
              const Rectf* clipper) const override;
};

} // namespace CEGUI
