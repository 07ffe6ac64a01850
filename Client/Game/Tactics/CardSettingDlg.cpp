/*
 * Shows one card with its adjustable parameters and sends the result when the user is done. show
 * turns the card's setting text into a line with live widgets, through replaceElements, makeInput
 * and makeSelect; commit walks those widgets, checks their values and fires one event if something
 * differs from the row. The row's present card and parameters come from setRowCard and are what
 * commit compares against, so they must be set before it runs. Enter, the close button and a press
 * outside lead to commit, while Escape drops the changes.
 */
#include "CardSettingDlg.h"

#include "CardData.h"
#include "CardSelectDlg.h"
#include "DescHelper.h"
#include "EngineLog.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "KestString.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "QOREngine.h"
#include "TextFormat.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/falagard/WidgetLookManager.h>
#include <OgreRenderWindow.h>

#include <algorithm>
#include <cmath>
#include <functional>

const char* const CardSettingDlg::kLayout = "CardEdit.layout";

namespace {

const char* const kSettingsName = "CardEdit/RightFrame/Info";
// The least height of a number box set into the settings' text.
constexpr float kInputHeight = 20.0f;
// Widgets made for one card get names below "Set". show clears the previous card's widgets by that
// pattern and commit picks out its inputs by it, so a new kind of widget has to keep the prefix.
const char* const kWidgetName = "CardEdit/RightFrame/Info/Set/";
const char* const kCardBackName = "CardEdit/LeftFrame/Info/CardBack";
const char* const kSelectionBrush = "qorDefault/ComboboxSelectionBrush";
const char* const kHandCursor = "qorDefault/MouseHandCursor";
// The layout's card side, the gap before the setting text and the room kept for the close
// button on the right.
constexpr float kCardSideWidth = 80.0f;
constexpr float kFrameGap = 6.0f;
constexpr float kCloseButtonRoom = 22.0f;
// The card choice list stands this far under the dialog.
constexpr float kListGap = 2.0f;

CEGUI::String cegui(const std::string& text)
{
    return utf8ToCEGUIString(text);
}

std::string utf8(const CEGUI::String& text)
{
    return ceguiStringToUtf8(text);
}

std::string localized(const std::string& id)
{
    return getText(id).getString();
}

// The element id: the parameter's 1-based position, a positive whole number.
bool parseId(const std::string& text, std::size_t& id)
{
    double value = 0.0;
    // "2" gives 2, while "0", "2.5" and "1001" are refused. The upper limit also keeps the cast
    // below within range. A refusal leaves id as the caller set it.
    if (!MessageFields::parseNumber(text, value) || value < 1.0 || value > 1000.0 ||
        value != std::floor(value)) {
        return false;
    }
    id = static_cast<std::size_t>(value);
    return true;
}

// Replaces each element of the tag whose fields the maker accepts by what it returns; an
// element it refuses (an empty answer) stays in the text as it was.
std::string replaceElements(const std::string& text, const std::string& tag,
                            const std::function<std::string(const std::vector<std::string>&)>& make)
{
    std::string out;
    std::size_t from = 0;
    for (;;) {
        // The search works on the remaining text, so start counts from there and the position
        // moves on by start + length. In "ab" followed by a 10 character element, start is 2 and
        // the next search begins at 12. Text that was put in is not searched again, so the loop
        // ends even if the markup resembled the tag.
        const std::string rest = text.substr(from);
        std::size_t start = 0;
        std::size_t length = 0;
        std::vector<std::string> fields;
        if (!findTaggedElement(rest, tag, start, length, fields)) {
            return out + rest;
        }
        out += rest.substr(0, start);
        const std::string markup = make(fields);
        out += markup.empty() ? rest.substr(start, length) : markup;
        from += start + length;
    }
}

std::string windowMarkup(const CEGUI::Window* window)
{
    // CEGUI's text markup draws the named window in the line of text at this spot.
    return "[window='" + utf8(window->getName()) + "']";
}

float textWidth(const CEGUI::Window* window, const std::string& text)
{
    const CEGUI::Font* font = window->getFont();
    return font ? font->getTextExtent(cegui(text)) : 0.0f;
}

void setColours(CEGUI::Window* button)
{
    button->setProperty("NormalImageColour", "FFDFDFDF");
    button->setProperty("HoverImageColour", "FFFFFFFF");
    button->setProperty("PushedImageColour", "FFBFBFBF");
}

CEGUI::Sizef screenSize()
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    if (engine && engine->getRenderWindowPtr()) {
        return CEGUI::Sizef(static_cast<float>(engine->getRenderWindowPtr()->getWidth()),
                            static_cast<float>(engine->getRenderWindowPtr()->getHeight()));
    }
    return Kest::GUICompat::context().getSurfaceSize();
}

// The text of a parameter value: strings as they are, numbers as the server writes them;
// "" past the end.
std::string valueText(const std::vector<PropertyValue>& values, std::size_t id)
{
    // Ids count from 1, so id 1 reads values[0]. The test for 0 keeps id - 1 from wrapping round
    // to a huge index.
    if (id == 0 || id > values.size()) {
        return std::string();
    }
    const PropertyValue& value = values[id - 1];
    if (value.type() == MessageFields::String) {
        return value.getString();
    }
    if (value.type() == MessageFields::Float) {
        // A whole number loses its decimals, 3.0 becoming "3", while 2.5 stays "2.5". commit
        // compares this text with what stands in the box, so its form decides what counts as a
        // change.
        return formatTextNarrow("%g", {FormatArg(value.getDouble())});
    }
    if (value.type() == MessageFields::Int) {
        return std::to_string(value.getInteger());
    }
    return std::string();
}

void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

} // namespace

CardSettingDlg::CardSettingDlg() = default;

CardSettingDlg::~CardSettingDlg()
{
    // The global event set outlives the dialog and would go on calling the handlers of a destroyed
    // object.
    for (CEGUI::Event::Connection* connection : {&mMouseDownConnection, &mKeyDownConnection}) {
        if (connection->isValid()) {
            (*connection)->disconnect();
        }
    }
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    if (mRoot && windows && windows->isAlive(mRoot)) {
        windows->destroyWindow(mRoot);
    }
}

void CardSettingDlg::initLayout()
{
    if (mRoot) {
        return;
    }
    mRoot = loadLayout(kLayout);
    // The dialog is a child of a screen root that gets replaced. Without this, the old root would
    // take the dialog down with it and mRoot would dangle.
    mRoot->setDestroyedByParent(false);
    attach();
    mInfo = Kest::GUICompat::getWindow("CardEdit/LeftFrame/Info");
    mCardBack = Kest::GUICompat::getWindow(kCardBackName);
    mSettings = Kest::GUICompat::getWindow(kSettingsName);
    // The card back and the arrow lie over mInfo. Letting the mouse through them makes a click
    // there reach mInfo, whose handler opens the card list.
    mCardBack->setMousePassThroughEnabled(true);
    Kest::GUICompat::getWindow("CardEdit/LeftFrame/Info/imgDownArrow")->setMousePassThroughEnabled(true);
    Kest::GUICompat::getWindow("CardEdit/btnClose")
        ->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&CardSettingDlg::onCloseClicked, this));
    CEGUI::GlobalEventSet& global = CEGUI::GlobalEventSet::getSingleton();
    mMouseDownConnection =
        global.subscribeEvent(CEGUI::Window::EventNamespace + "/" + CEGUI::Window::EventMouseButtonDown,
                              CEGUI::Event::Subscriber(&CardSettingDlg::onGlobalMouseDown, this));
    mKeyDownConnection = global.subscribeEvent(CEGUI::Window::EventNamespace + "/" + CEGUI::Window::EventKeyDown,
                                               CEGUI::Event::Subscriber(&CardSettingDlg::onGlobalKeyDown, this));
    mInfo->subscribeEvent(CEGUI::Window::EventMouseClick, CEGUI::Event::Subscriber(&CardSettingDlg::onInfoClicked, this));
    mRoot->setVisible(false);
}

void CardSettingDlg::attach()
{
    // The main screen's root is made anew with each scene; the dialog goes with the newest.
    CEGUI::Window* parent = mainScreenRootWindow();
    if (!parent) {
        parent = Kest::GUICompat::activeSheet();
    }
    // Adding the dialog to a new parent takes it from the old one; when the parent is unchanged
    // nothing is done.
    if (parent && mRoot->getParent() != parent) {
        parent->addChild(mRoot);
    }
}

bool CardSettingDlg::isVisible() const
{
    return mRoot && mRoot->isVisible();
}

void CardSettingDlg::hide()
{
    if (mRoot) {
        mRoot->setVisible(false);
    }
}

void CardSettingDlg::setRowCard(const std::string& cardName, const std::string& param)
{
    // Records what the row holds now, not what the dialog shows: show keeps its own card name, and
    // commit compares the two.
    mRowCard = cardName;
    mRowParams.clear();
    if (param.empty()) {
        return;
    }
    try {
        unmarshal(param, mRowParams);
    } catch (...) {
        // A row whose parameters cannot be read has none: every shown value is a change.
        mRowParams.clear();
        Kest::engineLog("card setting: the row's parameters are unreadable");
    }
}

void CardSettingDlg::place(float x, float y, float width, float height)
{
    const CEGUI::Sizef screen = screenSize();
    const float dialogHeight = mRoot->getPixelSize().d_height;
    // The minimum is applied before the right edge is tested, so the test uses the final width. A
    // final width of 300 at x 900 on a screen 1024 wide moves x to 724.
    width = std::max(width, kMinWidth);
    if (x + width > screen.d_width) {
        x = screen.d_width - width;
    }
    // The left side is where the dialog's bottom edge would be after the centring below. With a
    // dialog 120 high, an area 40 high and a screen of 768, y may be up to 688; beyond that y
    // becomes 672, which puts the bottom edge at 752.
    if (y + (dialogHeight + height) / 2 > screen.d_height) {
        y = screen.d_height - 96;
    }
    // Centres the dialog on the given area vertically. For y 300, an area 40 high and a dialog 120
    // high the top is 300 - 40 = 260, and both centres lie at 320.
    mRoot->setPosition(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, y - (dialogHeight - height) / 2)));
    mRoot->setWidth(CEGUI::UDim(0, width));
}

void CardSettingDlg::fitCaption(const std::string& caption)
{
    // The words under the card differ in width from one language to another: the card's
    // side grows to hold them in its own font, and the setting text moves over.
    const CEGUI::WidgetLookFeel& look =
        CEGUI::WidgetLookManager::getSingleton().getWidgetLook(mInfo->getLookNFeel());
    const CEGUI::String area =
        mInfo->getProperty("FrameEnabled") == "true" ? "WithFrameTextRenderArea" : "NoFrameTextRenderArea";
    // What the look takes up beside its text area: a window 80 wide with a text area of 68 gives
    // 12. Both figures are measured at the present width, so the difference is the part to add to
    // the caption. A look without that area adds nothing.
    const float sides = look.isNamedAreaDefined(area)
                            ? mInfo->getPixelSize().d_width -
                                  look.getNamedArea(area).getArea().getPixelRect(*mInfo).getWidth()
                            : 0.0f;
    // A caption of 90 with 12 for the sides gives 102; a short one keeps the layout's 80. Rounding
    // up stops a fraction of a pixel from breaking the line.
    const float width = std::max(kCardSideWidth, std::ceil(textWidth(mInfo, caption) + sides));
    CEGUI::Window* left = mInfo->getParent();
    CEGUI::Window* right = mSettings->getParent();
    left->setWidth(CEGUI::UDim(0, width));
    right->setXPosition(CEGUI::UDim(0, left->getXPosition().d_offset + width + kFrameGap));
    // The offset repeats the frame's new x position, so the right edge stays put however wide the
    // card's side gets, and the room for the close button remains.
    right->setWidth(CEGUI::UDim(1, -(left->getXPosition().d_offset + width + kFrameGap) - kCloseButtonRoom));
}

CEGUI::Window* CardSettingDlg::makeInput(unsigned k, const std::vector<std::string>& fields,
                                         const std::vector<PropertyValue>& values)
{
    CEGUI::Window* box =
        Kest::GUICompat::createWindow("Skined/Editbox", cegui(kWidgetName + std::to_string(k)), mSettings);
    // Fields are id, least value, greatest value and default. show has checked that there are four
    // and that the id is valid. They are kept on the box as text, and commit reads them from
    // there.
    box->setUserString("ID", cegui(fields[0]));
    box->setUserString("Min", cegui(fields[1]));
    box->setUserString("Max", cegui(fields[2]));
    std::size_t id = 0;
    parseId(fields[0], id);
    // A card opened with fewer values than it has parameters shows the defaults for the rest: with
    // two values, id 3 takes its fourth field.
    const std::string text = id <= values.size() ? valueText(values, id) : fields[3];
    box->setText(cegui(text));
    const float width = std::max(textWidth(box, text) + 5, 60.0f);
    // This first size is needed for the measurement below, since the look's text area is worked
    // out from the box's present size.
    box->setSize(CEGUI::USize(CEGUI::UDim(0, width), CEGUI::UDim(0, kInputHeight)));
    // The line must stand whole in the look's text area, descenders and all: the box grows by
    // what its font needs beyond that area.
    CEGUI::WidgetLookManager& looks = CEGUI::WidgetLookManager::getSingleton();
    if (box->getFont() && looks.isWidgetLookAvailable(box->getLookNFeel())) {
        const CEGUI::WidgetLookFeel& look = looks.getWidgetLook(box->getLookNFeel());
        if (look.isNamedAreaDefined("TextArea")) {
            // The part of the height lost to borders. If the text area is 14 of the 20 pixels, the
            // frame takes 6, and a font 17 high makes the box 23; a font of 12 leaves it at 20.
            const float frame =
                kInputHeight - look.getNamedArea("TextArea").getArea().getPixelRect(*box).getHeight();
            const float height = std::max(kInputHeight, std::ceil(box->getFont()->getFontHeight() + frame));
            box->setSize(CEGUI::USize(CEGUI::UDim(0, width), CEGUI::UDim(0, height)));
        }
    }
    box->show();
    return box;
}

CEGUI::Window* CardSettingDlg::makeSelect(unsigned k, const std::vector<std::string>& fields,
                                          const std::vector<PropertyValue>& values)
{
    // The holder is what the line of text makes room for. The list itself is 100 high to include
    // its drop-down part, which would push the lines apart if it stood in the text directly.
    // commit expects the list as the holder's first child.
    CEGUI::Window* holder =
        Kest::GUICompat::createWindow("DefaultWindow", cegui(kWidgetName + std::to_string(k)), mSettings);
    auto* combo = static_cast<CEGUI::Combobox*>(Kest::GUICompat::createWindow(
        "Skined/Combobox", cegui(kWidgetName + std::string("Combo") + std::to_string(k)), holder));
    combo->setReadOnly(true);
    // commit sends the position of the chosen item, so the items must stay in the order of the
    // fields.
    combo->setSortingEnabled(false);
    // The opened list reaches below its 22 pixel holder and would be cut off there.
    combo->setClippedByParent(false);
    combo->setUserString("ID", cegui(fields[0]));
    std::size_t id = 0;
    parseId(fields[0], id);
    const std::string shown = id <= values.size() ? valueText(values, id) : fields[1];
    float widest = 0.0f;
    // Field 0 is the id; the choices start at 1, so the first item is position 1.
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string text = localized("UI_CARD_DESC_" + fields[i]);
        // The list takes ownership and deletes the item, which is CEGUI's default for list items.
        auto* item = new CEGUI::ListboxTextItem(cegui(text));
        item->setSelectionBrushImage(kSelectionBrush);
        combo->addItem(item);
        widest = std::max(widest, textWidth(combo, text));
    }
    // Set through the same text lookup as the items, so that commit can find the chosen item by
    // comparing texts.
    combo->setText(cegui(localized("UI_CARD_DESC_" + shown)));
    const float w = widest + 30;
    combo->setSize(CEGUI::USize(CEGUI::UDim(0, w), CEGUI::UDim(0, 100)));
    holder->setSize(CEGUI::USize(CEGUI::UDim(0, w), CEGUI::UDim(0, 22)));
    combo->show();
    return holder;
}

void CardSettingDlg::show(const std::string& cardName, const std::string& type, const std::string& param, float x,
                          float y, float width, float height)
{
    initLayout();
    attach();
    // Four zeros mean that the caller has no area to offer, as when a card is picked from the
    // choice list, and the dialog stays where it was.
    if (x != 0.0f || y != 0.0f || width != 0.0f || height != 0.0f) {
        place(x, y, width, height);
    }
    // Must come before new widgets are made: their numbers start again at 1, so the names of the
    // previous card's widgets would clash, and commit would read leftovers as parameters.
    destroyChildrenMatching(mCardBack, "CardEdit/LeftFrame/Info/Set*");
    destroyChildrenMatching(mSettings, "CardEdit/RightFrame/Info/Set*");

    std::vector<PropertyValue> values;
    if (!param.empty()) {
        try {
            unmarshal(param, values);
        } catch (...) {
            // Values read before the failure are dropped too, so the widgets show the defaults
            // throughout rather than a mixture.
            values.clear();
        }
    }
    mCardName = cardName;
    CardData* cards = CardData::current();
    const CardRecord card = cards ? cards->getCard(cardName) : CardRecord();

    CEGUI::Window* icon = Kest::GUICompat::createWindow(
        "Skined/ImageButton", cegui("CardEdit/LeftFrame/Info/Set/Card_" + cardName), mCardBack);
    icon->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 32), CEGUI::UDim(0, 32)));
    for (const char* image : {"NormalImage", "HoverImage", "PushedImage"}) {
        setImageProperty(icon, image, card.Icon);
    }
    setColours(icon);
    setImageProperty(icon, "MouseCursorImage", kHandCursor);
    // Like the card back below it, the icon must let the click through to mInfo.
    icon->setMousePassThroughEnabled(true);

    mInfo->setUserString("ID", cegui(card.ID));
    // Kept for onInfoClicked, which asks for cards of this same type.
    mInfo->setUserString("Type", cegui(type));
    if (!cardName.empty()) {
        if (DescHelper* descriptions = DescHelper::getSingletonPtr()) {
            descriptions->bindWindow(mInfo, "Card", PropertyValue(card.ID), false);
        }
    }
    const std::string caption = localized("UI_TACTICS_CHANGE_CARD");
    // Comes before the text is set, so that the caption is laid out in a side already wide enough
    // for it.
    fitCaption(caption);
    mInfo->setText(cegui("[vert-alignment='centre']\n" + windowMarkup(mCardBack) + "\n" + caption + "\n" +
                         windowMarkup(Kest::GUICompat::getWindow("CardEdit/LeftFrame/Info/imgDownArrow")) +
                         "\n"));

    // Inputs are numbered first, then the drop-down lists.
    unsigned k = 0;
    std::string text = cards ? cards->getCardSetting(cardName) : std::string();
    text = replaceElements(text, "input", [&](const std::vector<std::string>& fields) {
        std::size_t id = 0;
        // An input needs id, least, greatest and default. An empty answer leaves the element in
        // the text as written.
        if (fields.size() < 4 || !parseId(fields[0], id)) {
            return std::string();
        }
        return windowMarkup(makeInput(++k, fields, values));
    });
    // A second pass over the text that already holds the inputs' markup. k runs on from the first
    // pass: after two inputs the first list is number 3, so no two widgets share a name.
    text = replaceElements(text, "select", [&](const std::vector<std::string>& fields) {
        std::size_t id = 0;
        // An id and at least two choices are needed.
        if (fields.size() < 3 || !parseId(fields[0], id)) {
            return std::string();
        }
        return windowMarkup(makeSelect(++k, fields, values));
    });
    mSettings->setText(cegui("[vert-alignment='centre']" + text));
    mRoot->setVisible(true);
    mRoot->activate();
}

void CardSettingDlg::commit()
{
    // Callers may come here after the dialog has closed; a hidden dialog must not send its old
    // values again.
    if (!isVisible()) {
        return;
    }
    if (mCardName.empty()) {
        hide();
        return;
    }
    // Another card than the row's is a change in itself, even when its parameters look the same.
    bool changed = mCardName != mRowCard;
    CardData* cards = CardData::current();
    const CardRecord card = cards ? cards->getCard(mCardName) : CardRecord();
    DynamicProperty table;
    // A skill is not read for parameters; it is sent as a parameter itself further down, so for a
    // skill the name alone decides whether something changed.
    if (card.Class != "Skill") {
        for (std::size_t i = 0; i < mSettings->getChildCount(); ++i) {
            CEGUI::Window* widget = mSettings->getChildAtIdx(i);
            if (!Kest::AString(utf8(Kest::GUICompat::fullName(widget))).wildcardMatch(Kest::AString(std::string(kSettingsName) + "/Set*"))) {
                continue;
            }
            std::size_t id = 0;
            // The window type tells the two kinds apart: makeSelect's holder is a "DefaultWindow",
            // makeInput's box a "Skined/Editbox".
            if (widget->getType() == "DefaultWindow") {
                auto* combo = widget->getChildCount() > 0 ? dynamic_cast<CEGUI::Combobox*>(widget->getChildAtIdx(0))
                                                         : nullptr;
                if (!combo || !parseId(utf8(combo->getUserString("ID")), id)) {
                    continue;
                }
                // The row stores the key of the choice, so it goes through the text lookup before
                // it is compared with the shown text. An id beyond the row's parameters gives an
                // empty text, and a list showing something then counts as changed.
                const std::string rowText =
                    id <= mRowParams.size() ? localized("UI_CARD_DESC_" + valueText(mRowParams, id)) : std::string();
                if (utf8(combo->getText()) != rowText) {
                    changed = true;
                }
                // What is sent is the 1-based place of the choice: the third item gives 3. If two
                // items read alike the first one counts, and if none matches, 1 is sent.
                double position = 1.0;
                for (std::size_t item = 0; item < combo->getItemCount(); ++item) {
                    if (combo->getListboxItemFromIndex(item)->getText() == combo->getText()) {
                        position = static_cast<double>(item + 1);
                        break;
                    }
                }
                table.set(std::to_string(id), PropertyValue(position));
            } else if (widget->getType() == "Skined/Editbox") {
                if (!parseId(utf8(widget->getUserString("ID")), id)) {
                    continue;
                }
                double low = 0.0;
                double high = 0.0;
                MessageFields::parseNumber(utf8(widget->getUserString("Min")), low);
                MessageFields::parseNumber(utf8(widget->getUserString("Max")), high);
                double value = 0.0;
                // Text that is no number becomes 0, in the box as well, and then goes through the
                // limits like a typed 0: with a least value of 1 it is refused.
                if (!MessageFields::parseNumber(utf8(widget->getText()), value)) {
                    value = 0.0;
                    widget->setText("0");
                }
                const char* refusal = nullptr;
                double bound = 0.0;
                if (value < low) {
                    refusal = "UI_TACTICS_CARDSET_REACHLOW";
                    bound = low;
                } else if (high > low && value > high) {
                    // The upper limit counts only when it lies above the lower one. With 1 and 10,
                    // 11 is refused; with 0 and 0 there is no upper limit and 11 passes.
                    refusal = "UI_TACTICS_CARDSET_REACHHIG";
                    bound = high;
                }
                if (refusal) {
                    // One refused value ends the whole commit: the values gathered so far are
                    // dropped, no event is fired and the row keeps what it had. The message
                    // receives the limit first, then the entered value.
                    new MsgBox(getText("UI_MSGBOX_SYSTEMPROMPT"), Kest::AString(formatTextWide(getText(refusal).getWString(), {FormatArg(bound), FormatArg(value)}, 1024)), 0);
                    hide();
                    return;
                }
                // Compared as text, so "5.0" against a stored 5 counts as a change although the
                // number is equal. A parameter the row does not have compares as empty.
                if (utf8(widget->getText()) != valueText(mRowParams, id)) {
                    changed = true;
                }
                table.set(std::to_string(id), PropertyValue(value));
            }
        }
    }
    if (!changed) {
        hide();
        return;
    }
    if (card.Class == "Skill") {
        // A skill goes out as the first parameter of the template card: a skill named "A" gives
        // "1" = "A|0", with the template's id as "CardName". The comparison with mCardName above
        // must therefore come before this swap.
        table.set("1", PropertyValue(mCardName + "|0"));
        table.set("CardName", PropertyValue(cards ? cards->mSkillCardID : std::string()));
    } else {
        table.set("CardName", PropertyValue(mCardName));
    }
    fire("UI_TacticsCardSettingOK", table);
    hide();
}

bool CardSettingDlg::onGlobalKeyDown(const CEGUI::EventArgs& args)
{
    if (!isVisible()) {
        return false;
    }
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    switch (key.scancode) {
    case CEGUI::Key::Return:
    case CEGUI::Key::NumpadEnter:
        commit();
        // Returning true marks the key as handled. While the dialog is hidden the handler returns
        // false, so these keys keep their use elsewhere.
        return true;
    case CEGUI::Key::Escape:
        hide();
        return true;
    default:
        return false;
    }
}

bool CardSettingDlg::onGlobalMouseDown(const CEGUI::EventArgs& args)
{
    if (!isVisible()) {
        return false;
    }
    const CEGUI::Window* target = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // A press without a window gives an empty name, which matches neither pattern and so counts as
    // outside.
    const Kest::AString name(utf8(target ? Kest::GUICompat::fullName(target) : CEGUI::String()));
    // The choice list is a separate window but part of the same task: a press in it must not
    // commit the card that is about to be replaced.
    if (!name.wildcardMatch(Kest::AString("CardEdit*")) && !name.wildcardMatch(Kest::AString("CardSelectTacticsTab*"))) {
        commit();
    }
    return false;
}

bool CardSettingDlg::onCloseClicked(const CEGUI::EventArgs&)
{
    if (!mCardName.empty()) {
        // Closing this way keeps the changes, unlike Escape. The hide that follows covers a dialog
        // without a card and does no harm after a commit that has already hidden it.
        commit();
    }
    hide();
    return true;
}

bool CardSettingDlg::onInfoClicked(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* clicked = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    const CEGUI::Rectf rect = clicked->getUnclippedOuterRect().get();
    DynamicProperty select;
    select.set("Type", PropertyValue(utf8(mInfo->getUserString("Type"))));
    select.set("X", PropertyValue(static_cast<double>(rect.left())));
    // The list drops from the point it is given; dropped from the card's own top it lay over
    // the value boxes beside the card, so its tabs hid the first digit of a value. It drops
    // from under the whole dialog instead.
    const float dialogBottom = mRoot->getUnclippedOuterRect().get().bottom();
    // The list adds its own drop of 50 to the given y, so that much is taken off first. A dialog
    // ending at 400 sends 400 + 2 - 50 = 352, and the list stands at 402. Near the bottom of the
    // screen CardSelectDlg::listTop still moves it up.
    select.set("Y", PropertyValue(static_cast<double>(
                        std::max(rect.top(), dialogBottom + kListGap - CardSelectDlg::kDropOffset))));
    fire("UI_Show_Card_Select", select);
    return true;
}
