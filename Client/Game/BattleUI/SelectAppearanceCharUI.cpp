/*
 * Builds the character window from its layouts and shows what the controller hands over; button
 * and slot events go straight back to the controller. To fill the grid, call resetGrid, then
 * addSlot and markSlot for each slot, then dropSpareSlots, and finally show. Slots are found by
 * window names made from the character id, so an id may stand in the grid once. Between resetGrid
 * and dropSpareSlots the former slots wait in spareSlots, where addSlot looks before it copies the
 * template.
 */
#include "SelectAppearanceCharUI.h"

#include "BattleSelectMessages.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "SelectAppearanceCharCtrl.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

const char* const kRoot = "SelectAppearanceCharRoot";
const char* const kPanel = "SelectAppearanceCharRoot/SelectAppearanceChar/CharPanel";
// The grid is created in createWindows as a child of kPanel, and resetGrid and addSlot change its
// contents.
const char* const kGrid = "SelectAppearanceCharRoot/SelectAppearanceChar/CharPanel/Container";
const char* const kDetail = "SelectAppearanceCharRoot/SelectAppearanceChar/detailBack/detail";
const char* const kCount = "SelectAppearanceCharRoot/SelectAppearanceChar/labAppearanceCharNum";
const char* const kSlotBackNotSelected = "set:qorBattleGeneral image:CharacterSlotBackNotSelect";
const char* const kSlotBackSelected = "set:qorBattleGeneral image:CharacterSlotBackSelect";
const char* const kSlotHover = "set:qorBattleGeneral image:CharacterSlotHover";

// Throws instead of returning null, so callers can use the result untested. When the controller's
// handlers are the callers, their guard turns the exception into a log line.
CEGUI::Window* required(const CEGUI::String& name)
{
    CEGUI::Window* window = Kest::GUICompat::findWindow(name);
    if (!window) {
        throw std::runtime_error("no window " + std::string(name.c_str()));
    }
    return window;
}

// Without a format, to_chars writes the shortest text that still identifies the double: 12.0 gives
// "12" and -1.0 gives "-1". That takes 24 characters at most, so the buffer cannot run out and the
// error code needs no test.
std::string numberText(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool imageDefined(const std::string& reference)
{
    return !reference.empty() &&
           CEGUI::ImageManager::getSingleton().isDefined(Kest::GUICompat::convertImageReference(reference));
}

} // namespace

SelectAppearanceCharUI::SelectAppearanceCharUI(SelectAppearanceCharCtrl& owner) : controller(owner)
{
    createWindows();
}

SelectAppearanceCharUI::~SelectAppearanceCharUI()
{
    // Destroying the root takes the grid and its slots along. The spares and the template hang on
    // no parent, so they need calls of their own below.
    if (root) {
        if (CEGUI::Window* parent = root->getParent()) {
            parent->removeChild(root);
        }
        windows->destroyWindow(root);
    }
    dropSpareSlots();
    if (slotTemplate) {
        windows->destroyWindow(slotTemplate);
    }
}

void SelectAppearanceCharUI::createWindows()
{
    if (root) {
        return;
    }
    windows = &CEGUI::WindowManager::getSingleton();
    // A root that is already registered is used again, and the layout is read only when there is
    // none.
    root = Kest::GUICompat::findWindow(kRoot);
    if (!root) {
        loadLayout("SelectAppearanceChar.layout");
        root = required(kRoot);
    }
    // This object owns the root: the sheet it gets attached to must not destroy it, or the pointer
    // kept here would dangle.
    root->setDestroyedByParent(false);
    root->hide();

    CEGUI::Window* panel = required(kPanel);
    grid = static_cast<CEGUI::GridLayoutContainer*>(
        Kest::GUICompat::createWindow("GridLayoutContainer", kGrid, panel));
    grid->setGridDimensions(kColumns, 2);
    grid->setMargin(CEGUI::UBox(CEGUI::UDim(0, 1)));
    // Two rows of three slots are 3 * 117 = 351 by 2 * 166 = 332 pixels; resetGrid raises the
    // height when there are more rows.
    grid->setMaxSize(CEGUI::USize(CEGUI::UDim(0, kColumns * kSlotWidth), CEGUI::UDim(0, 2 * kSlotHeight)));

    detail = required(kDetail);
    // The handlers are members of the controller and are called on it directly, so the controller
    // has to outlive these windows.
    const auto bind = [&](const char* button,
                          bool (SelectAppearanceCharCtrl::*handler)(const CEGUI::EventArgs&)) {
        Kest::GUIManager::subscribeEventIfObjectExist(button, CEGUI::PushButton::EventClicked,
                                                      CEGUI::Event::Subscriber(handler, &controller));
    };
    bind("SelectAppearanceCharRoot/SelectAppearanceChar/btnOK", &SelectAppearanceCharCtrl::onOK);
    bind("SelectAppearanceCharRoot/SelectAppearanceChar/btnCancel", &SelectAppearanceCharCtrl::onCancel);
    bind("SelectAppearanceCharRoot/SelectAppearanceChar/btnReset", &SelectAppearanceCharCtrl::onReset);
    grid->subscribeEvent(CEGUI::Window::EventMouseWheel,
                         CEGUI::Event::Subscriber(&SelectAppearanceCharUI::onMouseWheel, this));
}

std::string SelectAppearanceCharUI::slotPrefix(double charId)
{
    return "Char" + numberText(charId);
}

// Throws when no slot of that id exists, so addSlot has to come before markSlot. For id 12 and
// "labName" the name is "Char12CharacterSlot/labName".
CEGUI::Window* SelectAppearanceCharUI::slotWindow(double charId, const char* part) const
{
    return required(utf8ToCEGUIString(slotPrefix(charId) + "CharacterSlot/" + part));
}

void SelectAppearanceCharUI::resetGrid(int rows)
{
    // Spares left from an earlier reset that was not followed through go first, so the map holds
    // one generation of slots.
    dropSpareSlots();
    const Kest::AString pattern("*CharacterSlot*");
    // Going from the last child to the first keeps a removal from making the walk skip a child not
    // yet visited. Children whose names do not match the pattern stay in the grid.
    for (size_t i = grid->getChildCount(); i-- > 0;) {
        CEGUI::Window* child = grid->getChildAtIdx(i);
        const CEGUI::String name = Kest::GUICompat::fullName(child);
        if (Kest::AString(name.c_str()).wildcardMatch(pattern)) {
            grid->removeChild(child);
            const std::string key = ceguiStringToUtf8(name);
            const auto kept = spareSlots.emplace(key, child);
            // A name that is already kept wins, and the second window is destroyed, since nothing
            // would point to it any more.
            if (!kept.second) {
                windows->destroyWindow(child);
            }
        }
    }
    rows = std::max(rows, 2);
    grid->setGridDimensions(kColumns, static_cast<size_t>(rows));
    // Without this the next slot would be placed after the cells filled last time instead of in
    // the first one.
    grid->setNextAutoPositioningIdx(0);
    // The height limit follows the rows: three rows may take 3 * 166 = 498 pixels.
    grid->setMaxSize(CEGUI::USize(CEGUI::UDim(0, kColumns * kSlotWidth),
                                  CEGUI::UDim(0, static_cast<float>(rows) * kSlotHeight)));
}

void SelectAppearanceCharUI::addSlot(const AppearanceChar& character)
{
    const std::string prefix = slotPrefix(character.charId);
    // A kept slot of the same id was set up for the same kind of slot: its bindings stand,
    // and only what it shows is set again.
    CEGUI::Window* slot = takeSpareSlot(prefix + "CharacterSlot");
    const bool fresh = slot == nullptr;
    if (fresh) {
        slot = copySlotLayout(utf8ToCEGUIString(prefix));
    }
    grid->addChild(slot);

    CEGUI::Window* back = slotWindow(character.charId, "CharacterBack");
    CEGUI::Window* figure = slotWindow(character.charId, "Character");
    CEGUI::Window* level = slotWindow(character.charId, "labLevel");
    CEGUI::Window* name = slotWindow(character.charId, "labName");
    CEGUI::Window* hover = slotWindow(character.charId, "CharacterHover");
    CEGUI::Window* check = slotWindow(character.charId, "CheckMark");
    // A slot taken back may still carry the mark of its last showing, so it starts unselected here
    // and the caller sets the mark afterwards.
    setImageProperty(back, "Image", kSlotBackNotSelected);
    // These parts let the mouse through, so that it reaches the hover window, which carries the
    // click, enter and leave handlers.
    figure->setMousePassThroughEnabled(true);
    level->setMousePassThroughEnabled(true);
    name->setMousePassThroughEnabled(true);
    check->hide();
    if (character.charId > 0) {
        back->setMousePassThroughEnabled(true);
        // Without an avatar, a slot taken back has to lose the face it showed before; a fresh copy
        // stays as the layout made it.
        if (!character.avatar.empty()) {
            setImageProperty(figure, "Image", character.avatar);
        } else if (!fresh) {
            setImageProperty(figure, "Image", "");
        }
        level->setText(utf8ToCEGUIString("LV " + numberText(character.level)));
        name->setText(utf8ToCEGUIString(character.name));
        setImageProperty(hover, "HoverImage", kSlotHover);
        setImageProperty(hover, "PushedImage", kSlotHover);
        // The controller's handlers read the id from this string on the window that raised the
        // event.
        hover->setUserString("Id", utf8ToCEGUIString(numberText(character.charId)));
        hover->enable();
        // Subscribing again would run the handlers twice: one click would choose the character and
        // at once take it off.
        if (!fresh) {
            return;
        }
        hover->subscribeEvent(CEGUI::Window::EventMouseWheel,
                              CEGUI::Event::Subscriber(&SelectAppearanceCharUI::onMouseWheel, this));
        hover->subscribeEvent(
            CEGUI::Window::EventMouseClick,
            CEGUI::Event::Subscriber(&SelectAppearanceCharCtrl::onSlotClicked, &controller));
        hover->subscribeEvent(
            CEGUI::Window::EventMouseEntersArea,
            CEGUI::Event::Subscriber(&SelectAppearanceCharCtrl::onSlotEntered, &controller));
        hover->subscribeEvent(CEGUI::Window::EventMouseLeavesArea,
                              CEGUI::Event::Subscriber(&SelectAppearanceCharCtrl::onSlotLeft, &controller));
    } else {
        // The hover window of a blank is disabled, so the background takes the mouse instead and
        // gives the wheel something to turn over.
        back->setMousePassThroughEnabled(false);
        level->setText("");
        name->setText("");
        setImageProperty(hover, "HoverImage", "");
        setImageProperty(hover, "PushedImage", "");
        hover->setUserString("Id", utf8ToCEGUIString(numberText(character.charId)));
        hover->disable();
        if (!fresh) {
            return;
        }
        back->subscribeEvent(CEGUI::Window::EventMouseWheel,
                             CEGUI::Event::Subscriber(&SelectAppearanceCharUI::onMouseWheel, this));
    }
}

CEGUI::Window* SelectAppearanceCharUI::copySlotLayout(const CEGUI::String& prefix)
{
    if (!slotTemplate) {
        // Read as every layout is, with its texts localised; the copies keep those texts.
        slotTemplate =
            windows->loadLayoutFromFile("CharacterSlot.layout", "", &localiseLayoutProperty, nullptr);
    }
    // As a load under the prefix names it: the root's name takes the prefix, and every
    // window is found by the prefix and its path. The layout has no aliases to register.
    CEGUI::Window* slot = slotTemplate->clone(true);
    // The prefix "Char12" makes the root "Char12CharacterSlot", the name by which takeSpareSlot
    // looks for it and which the pattern in resetGrid matches.
    slot->setName(prefix + slot->getName());
    Kest::GUICompat::registerWindowTree(slot);
    return slot;
}

CEGUI::Window* SelectAppearanceCharUI::takeSpareSlot(const std::string& name)
{
    const auto found = spareSlots.find(name);
    if (found == spareSlots.end()) {
        return nullptr;
    }
    CEGUI::Window* slot = found->second;
    // Taking the entry out hands the window to the caller; left in, it would be destroyed by
    // dropSpareSlots while standing in the grid.
    spareSlots.erase(found);
    return slot;
}

void SelectAppearanceCharUI::dropSpareSlots()
{
    for (const auto& [name, slot] : spareSlots) {
        windows->destroyWindow(slot);
    }
    // The destroyed windows' pointers must not stay, because addSlot would put them back into the
    // grid.
    spareSlots.clear();
}

void SelectAppearanceCharUI::markSlot(double charId, bool selected)
{
    setImageProperty(slotWindow(charId, "CharacterBack"), "Image",
                     selected ? kSlotBackSelected : kSlotBackNotSelected);
    slotWindow(charId, "CheckMark")->setVisible(selected);
}

void SelectAppearanceCharUI::setIcons(const std::string* avatars, int count)
{
    for (int i = 0; i < BattleSelectMessages::kMaxAppearanceChars; ++i) {
        CEGUI::Window* icon = required(
            utf8ToCEGUIString("SelectAppearanceCharRoot/AppearanceChar" + std::to_string(i) + "Icon"));
        // Each icon is cleared first, so places from count onwards end up empty: with a count of
        // 2, icons 0 and 1 are filled and the rest are blank. An empty avatar passes neither image
        // test and leaves its place blank too.
        setImageProperty(icon, "Image", "");
        if (i >= count) {
            continue;
        }
        // A face without an icon of its own is shown whole rather than not at all.
        const std::string iconImage = avatars[i] + "_icon";
        if (imageDefined(iconImage)) {
            setImageProperty(icon, "Image", iconImage);
        } else if (imageDefined(avatars[i])) {
            setImageProperty(icon, "Image", avatars[i]);
        }
    }
}

void SelectAppearanceCharUI::setCount(int count)
{
    const std::string gold = "[colour='FFFFDF92']";
    const std::string max = std::to_string(BattleSelectMessages::kMaxAppearanceChars);
    std::string text = gold + getText("UI_APPEARANCE_CHARS_NUM").getString() + " ";
    // A full team is written wholly in gold. Otherwise the number chosen is white and the gold is
    // set again for the slash and the maximum.
    if (count == BattleSelectMessages::kMaxAppearanceChars) {
        text += max + "/" + max;
    } else {
        text += "[colour='FFFFFFFF']" + std::to_string(count) + gold + "/" + max;
    }
    required(kCount)->setText(utf8ToCEGUIString(text));
}

void SelectAppearanceCharUI::show()
{
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    // The comparison with the active sheet also moves the root when the sheet has changed since
    // the last showing. With no sheet the root stays where it is.
    if (sheet && root->getParent() != sheet) {
        sheet->addChild(root);
        attachedTo = sheet;
    }
    root->show();
    root->setAlwaysOnTop(true);
    // In front of the other windows that stand on top, such as the battlefield choice it
    // may be opened from: its shade covers them all.
    root->moveToFront();
    root->setModalState(true);
}

void SelectAppearanceCharUI::hide()
{
    // The modal state is given up before hiding; a hidden window that kept it would hold the input
    // back from the rest of the GUI.
    root->setModalState(false);
    root->hide();
}

void SelectAppearanceCharUI::setDetail(const std::string& text)
{
    detail->setText(utf8ToCEGUIString(buildFormattedText(detail, text)));
    // The lookup comes after the text is built and accepts that there is no such window, unlike
    // the lookups through required.
    if (CEGUI::Window* select =
            Kest::GUICompat::findWindow(std::string(kDetail) + "/KestFormated/Select/1")) {
        select->hide();
    }
}

bool SelectAppearanceCharUI::onMouseWheel(const CEGUI::EventArgs& args)
{
    // The cast gives null when the panel is missing or no scrollable pane, and the wheel turn is
    // then taken without effect.
    if (auto* pane = dynamic_cast<CEGUI::ScrollablePane*>(Kest::GUICompat::findWindow(kPanel))) {
        const float change = static_cast<const CEGUI::MouseEventArgs&>(args).wheelChange;
        // wheelChange is positive when the wheel turns away from the user, so subtracting it moves
        // the view towards the top.
        pane->setVerticalScrollPosition(pane->getVerticalScrollPosition() - change);
    }
    return true;
}
