// The forge dialog's second tab: the character bar, the equipment list and the upgrade panel.
#include "ForgeUI.h"

#include "DescHelper.h"
#include "EngineLog.h"
#include "ForgeMessages.h"
#include "ForgeRequest.h"
#include "GUICompat.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "ItemTooltip.h"
#include "LocalizedText.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "ProfileGenerator.h"
#include "TextFormat.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>

using MessageFields::Number;
using MessageFields::String;

namespace {

const char* const kButtonPrefix = "UpgradeItem/CharBar/rb";
const char* const kEntryPrefix = "Forge/lstItems/item";

// Plain pixels: the scale part of both UDims is 0, so a position does not shift with the size of
// the parent window.
CEGUI::UVector2 pixelsAt(float x, float y)
{
    return CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, y));
}

// The decimal whole part of an id, as list entries and their user strings carry it.
std::string wholeText(double id)
{
    return ItemHelper::numberText(std::trunc(id));
}

} // namespace

// Places are kCharStep apart with a margin of one pixel: index 0 gives x = 1, index 2 gives x =
// 105.
void ForgeUI::placeCharButton(CEGUI::Window* button, float index)
{
    button->setPosition(pixelsAt(kCharStep * index + 1, 1));
}

// Makes a button the first time an id is seen and stores the message's data every time. A known id
// keeps its button, face and tooltip, while its entry in charData is replaced as a whole.
// fillUpgradeList later reads the worn equipment from that entry. With charBar still null the data
// is kept and no button is made.
int ForgeUI::onUpdateCharData(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(
            name, args,
            {{"ID", Number}, {"Delete", Number, true}, {"Avatar", String, true}, {"Name", String, true}})) {
        return 0;
    }
    // A message marked as deleted changes nothing here, neither data nor button; taking a
    // character out is the work of onRemoveChar.
    if (args.isExist("Delete") && MessageFields::number(args, "Delete") > 0) {
        return 0;
    }
    const double id = MessageFields::number(args, "ID");
    if (charBar && charButtons.find(id) == charButtons.end()) {
        std::string face;
        if (args.isExist("Avatar")) {
            const std::string& bytes = args.get("Avatar").getString();
            try {
                DynamicProperty appearance;
                appearance.unmarshalingByteArray(bytes.data(), bytes.size());
                if (ProfileGenerator* portraits = ProfileGenerator::current()) {
                    face = ceguiStringToUtf8(Kest::GUICompat::convertImageReference(
                        utf8ToCEGUIString(portraits->getPortrait(appearance, false) + "_face")));
                }
            } catch (const std::exception& e) {
                // The button stands without a face; the character can still be chosen.
                Kest::engineLog("Forge: no portrait for character " + ItemHelper::numberText(id) + ": " +
                                e.what());
            }
        }
        // The count is taken before the new button joins the map, so the first button gets index
        // 0.
        const auto index = static_cast<float>(charButtons.size());
        auto* button = static_cast<CEGUI::RadioButton*>(Kest::GUICompat::createWindow(
            "Skined/RadioButton2", utf8ToCEGUIString(kButtonPrefix + ItemHelper::numberText(id)), charBar));
        if (!face.empty()) {
            button->setText(
                utf8ToCEGUIString("[image-size='w:40 h:30'][vert-alignment='centre'][image='" + face + "']"));
        }
        if (args.isExist("Name")) {
            button->setTooltipText(utf8ToCEGUIString(args.get("Name").getString()));
        }
        button->setGroupID(1);
        // The window ID records just the place at creation. The character's id travels as text in
        // the user string, from which onCharSelected parses it back.
        button->setID(static_cast<CEGUI::uint>(index));
        button->setUserString("ID", ItemHelper::numberText(id));
        button->setSize(CEGUI::USize(CEGUI::UDim(0, 48), CEGUI::UDim(0, 36)));
        placeCharButton(button, index);
        // The bar grows with its buttons: the third has index 2 and makes it 156 pixels wide,
        // exactly kCharBarView. The maximum size has to grow too, because CEGUI would hold the
        // width at the old maximum.
        const float width = kCharStep * (index + 1);
        charBar->setWidth(CEGUI::UDim(0, width));
        charBar->setMaxSize(CEGUI::USize(CEGUI::UDim(0, width), CEGUI::UDim(0, 37)));
        // Selected before the subscription below, so that onCharSelected does not run for a
        // character added again: it would fill the list before charData holds this message.
        button->setSelected(id == selectedCharId);
        button->subscribeEvent(CEGUI::RadioButton::EventSelectStateChanged,
                               CEGUI::Event::Subscriber(&ForgeUI::onCharSelected, this));
        charButtons[id] = button;
        updateCharBarArrows();
    }
    charData[id] = args;
    return 0;
}

int ForgeUI::onSetCharPos(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"CharID", Number}, {"Index", Number}})) {
        return 0;
    }
    const auto button = charButtons.find(MessageFields::number(args, "CharID"));
    // A position for a character without a button says nothing about the bar.
    if (button != charButtons.end()) {
        placeCharButton(button->second, static_cast<float>(MessageFields::number(args, "Index")));
    }
    return 0;
}

int ForgeUI::onRemoveChar(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ID", Number}})) {
        return 0;
    }
    const double id = MessageFields::number(args, "ID");
    // The iterator is looked up before anything is erased, since either the data or the button
    // alone is enough to make the bar be laid out again.
    const auto button = charButtons.find(id);
    if (charData.erase(id) > 0 || button != charButtons.end()) {
        if (button != charButtons.end()) {
            // The button goes with the character: a character added again gets a new one
            // under the same name.
            CEGUI::WindowManager::getSingleton().destroyWindow(button->second);
            charButtons.erase(button);
        }
        // The map's order decides the places: the remaining buttons are numbered from 0 by rising
        // character id.
        float index = 0;
        for (const auto& [remaining, other] : charButtons) {
            placeCharButton(other, index++);
        }
        updateCharBarArrows();
    }
    if (id == selectedCharId) {
        if (charButtons.empty()) {
            // Nothing is left to choose: the list empties and the panel clears. The id stays,
            // so the character, added again, is chosen again.
            if (upgradeList) {
                onUpgradeInfo("", DynamicProperty());
                upgradeList->resetList();
            }
        } else {
            // Selecting the button raises its state event; while the dialog is visible,
            // onCharSelected then takes over the new id and fills the list.
            static_cast<CEGUI::RadioButton*>(charButtons.begin()->second)->setSelected(true);
        }
    }
    return 0;
}

bool ForgeUI::onCharBarLeft(const CEGUI::EventArgs&)
{
    // The offset is 0 at the left end and negative once scrolled. From -104 a step leads to -52;
    // from -52 or anything nearer the end it leads to exactly 0, which updateCharBarArrows tests
    // for.
    const float x = charBar->getXPosition().d_offset;
    charBar->setXPosition(CEGUI::UDim(0, x < -kCharStep ? x + kCharStep : 0));
    updateCharBarArrows();
    return true;
}

bool ForgeUI::onCharBarRight(const CEGUI::EventArgs&)
{
    const float x = charBar->getXPosition().d_offset;
    const auto n = static_cast<float>(charButtons.size());
    if (x > kCharStep - kCharStep * n) {
        charBar->setXPosition(CEGUI::UDim(0, x - kCharStep));
    }
    updateCharBarArrows();
    return true;
}

void ForgeUI::updateCharBarArrows()
{
    if (!charBar) {
        return;
    }
    // The right arrow works while buttons remain beyond the view. With five buttons the limit is
    // 156 - 260 = -104: enabled at 0 and -52, disabled at -104. With three or fewer the limit is 0
    // or more, so an unscrolled bar has both arrows disabled.
    const float x = charBar->getXPosition().d_offset;
    const auto n = static_cast<float>(charButtons.size());
    leftButton->setEnabled(x != 0);
    rightButton->setEnabled(x > kCharBarView - kCharStep * n);
}

bool ForgeUI::onCharSelected(const CEGUI::EventArgs& args)
{
    auto* button = static_cast<CEGUI::RadioButton*>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    // The event also comes when a button loses its selection, as the others in the group do when
    // one is chosen. Acting on the selected button alone fills the list once per choice.
    if (!root->isVisible() || !button->isSelected()) {
        return true;
    }
    double id = 0.0;
    if (!MessageFields::parseNumber(ceguiStringToUtf8(button->getUserString("ID")), id)) {
        return true;
    }
    selectedCharId = id;
    static_cast<CEGUI::ToggleButton*>(bagButton)->setSelected(false);
    fillUpgradeList();
    return true;
}

bool ForgeUI::onBagSelected(const CEGUI::EventArgs&)
{
    if (!root->isVisible() || !static_cast<CEGUI::ToggleButton*>(bagButton)->isSelected()) {
        return true;
    }
    // Unselecting raises onCharSelected for a button that was chosen, which returns early because
    // the button is no longer selected. The id can therefore be set to 0 afterwards without being
    // overwritten.
    for (const auto& [id, button] : charButtons) {
        static_cast<CEGUI::RadioButton*>(button)->setSelected(false);
    }
    selectedCharId = 0;
    fillUpgradeList();
    return true;
}

// Rebuilds the list from selectedCharId: 0 lists the bag, another value the worn equipment stored
// for that character. The initial -1 leaves the list empty unless charData has such a key. The
// panel is cleared first, because the reset takes away the entry it described.
void ForgeUI::fillUpgradeList()
{
    onUpgradeInfo("", DynamicProperty());
    upgradeList->resetList();
    if (selectedCharId == 0) {
        const auto& categories = ForgeRecipes::categoryTable();
        for (const auto& [id, record] : items.mItems) {
            if (categories.count(record.Type) && record.Deleted == 0 && record.Class == "Equip" &&
                record.Location == "Inventory") {
                addUpgradeListItem(record);
                // Entries in upgradeEntries outlive a list reset, so an item that was worn when
                // last listed still has its old slot here. Clearing it keeps sendUpgrade from
                // naming that slot for an item in the bag.
                upgradeEntries[id].slot.clear();
            }
        }
        return;
    }
    const auto data = charData.find(selectedCharId);
    if (data == charData.end()) {
        return;
    }
    for (const std::string& slot : equipSlots) {
        // A slot's value is a whole item serialised into a string. Slots that are absent, empty or
        // of another kind are skipped before any unpacking.
        const auto found = data->second.find(slot);
        if (found == data->second.end() || std::string(found->second.tag()) != "str" ||
            found->second.getString().empty()) {
            continue;
        }
        // The try block covers one slot at a time: an item that cannot be unpacked is logged and
        // the remaining slots are still listed.
        try {
            DynamicProperty description;
            const std::string& bytes = found->second.getString();
            description.unmarshalingByteArray(bytes.data(), bytes.size());
            const ItemRecord record = ItemData::parseItem(description);
            addUpgradeListItem(record);
            upgradeEntries[record.ID].slot = slot;
        } catch (const std::exception& e) {
            Kest::engineLog("Forge: the " + slot + " of character " + ItemHelper::numberText(selectedCharId) +
                            " is not listed: " + e.what());
        }
    }
}

// Adds one row and records its icon under the item's id. The slot is left to the caller, which
// must set it after this call.
void ForgeUI::addUpgradeListItem(const ItemRecord& record)
{
    auto* entry = static_cast<CEGUI::ItemEntry*>(Kest::GUICompat::createWindow(
        "Skined/ListboxItem", utf8ToCEGUIString(kEntryPrefix + wholeText(record.ID))));
    entry->setProperty("ImageWidth", "32");
    entry->setProperty("ImageHight", "32");
    setImageProperty(entry, "ListImage", record.Icon);
    upgradeEntries[record.ID].icon = record.Icon;
    entry->setText(utf8ToCEGUIString("[vert-alignment='centre'][padding='l:0 t:8 b:0 r:0']" +
                                     ItemData::getQualityColour(record).toUtf8() + record.Name));
    entry->setUserString("ID", wholeText(record.ID));
    // Mouse input that the row does not handle goes on to its parent, so the list still gets it
    // when the pointer is over a row.
    entry->setMouseInputPropagationEnabled(true);
    if (DescHelper* helper = DescHelper::getSingletonPtr()) {
        helper->bindWindow(entry, "NoCompareItem", PropertyValue(record.ID), true);
    }
    upgradeList->addItem(entry);
}

CEGUI::ItemEntry* ForgeUI::selectedUpgradeEntry() const
{
    return upgradeList ? upgradeList->getFirstSelectedItem() : nullptr;
}

// Choosing a row only asks for the item's details; the panel is filled when the answer reaches
// onUpgradeInfo.
bool ForgeUI::onUpgradeItemSelected(const CEGUI::EventArgs&)
{
    double id = 0.0;
    if (CEGUI::ItemEntry* entry = selectedUpgradeEntry()) {
        if (MessageFields::parseNumber(ceguiStringToUtf8(entry->getUserString("ID")), id)) {
            ForgeMessages::send(ForgeMessages::kUpgradeInfo, {{"1", PropertyValue(id)}});
        }
    }
    return true;
}

// Clears the panel, then shows whatever fields the message has. Calls with an empty name and no
// fields come from this class and serve purely to clear it. A null upgradeList means the widgets
// are not bound yet.
int ForgeUI::onUpgradeInfo(const std::string& name, const DynamicProperty& args)
{
    if (!upgradeList) {
        return 0;
    }
    // A value of another kind than the message's would show as something it is not.
    if (!MessageFields::accept(name, args, {{"5", String, true}, {"1", String, true}, {"3", Number, true}})) {
        return 0;
    }
    // Field 3 announces a full description, so the five fields read with it become mandatory.
    // Checking them before the first widget is touched leaves the old panel whole when a message
    // is refused.
    if (args.isExist("3") &&
        !MessageFields::accept(name, args,
                               {{"4", Number}, {"6", String}, {"2", Number}, {"9", String}, {"8", Number}})) {
        return 0;
    }
    setImageProperty(upgradeIcon, "Image", "");
    upgradeTooltip.clear();
    for (CEGUI::Window* label : {costLabel, chanceLabel, upgradeName, upgradeTitle}) {
        label->setText("");
    }
    upgradeFrame->hide();
    repeatFrame->hide();
    // The warning shows for a real message and is hidden again below if field 3 is there; a local
    // clear, with its empty name, leaves it hidden.
    warningLabel->setVisible(!name.empty());
    if (args.isExist("5")) {
        setImageProperty(upgradeIcon, "Image", args.get("5").getString());
    }
    if (args.isExist("1")) {
        upgradeTooltip = args.get("1").getString();
    }
    if (args.isExist("3")) {
        // The chance is a share of a hundred; a bare "80" beside "Chance" read as no measure.
        chanceLabel->setText(
            utf8ToCEGUIString(ItemHelper::numberText(MessageFields::number(args, "3")) + "%"));
        costLabel->setText(utf8ToCEGUIString(ItemHelper::numberText(MessageFields::number(args, "4"))));
        upgradeName->setText(utf8ToCEGUIString(args.get("6").getString()));
        upgradeTitle->setText(utf8ToCEGUIString(formatTextNarrow(
            getText("UI_FORGE_UPGRADE_LEVEL").getString(), {wholeText(MessageFields::number(args, "2"))})));
        failLabel->setText(utf8ToCEGUIString(args.get("9").getString()));
        upgradeFrame->show();
        // Repeating is offered for a least count of up to 10. With 3, a spinner standing at 1 is
        // raised to 3 and one at 5 stays; with 12 the repeat frame remains hidden.
        const double least = MessageFields::number(args, "8");
        if (least <= 10) {
            repeatCount->setMinimumValue(least);
            if (repeatCount->getCurrentValue() < least) {
                repeatCount->setCurrentValue(least);
            }
            repeatFrame->show();
        }
        upgradeButton->enable();
        repeatButton->enable();
        warningLabel->hide();
    }
    // The refill calls this method again with no fields, so field 7 is missing the second time and
    // the recursion ends there. That inner call also clears the panel filled above.
    if (args.isExist("7") && selectedCharId != -1) {
        fillUpgradeList();
    }
    return 0;
}

// Sends the selected item with its owner and slot; nothing goes out without a selected row whose
// id can be parsed. Field 3, the count, is present just for a repeated upgrade.
void ForgeUI::sendUpgrade(bool repeat)
{
    CEGUI::ItemEntry* entry = selectedUpgradeEntry();
    double id = 0.0;
    if (!entry || !MessageFields::parseNumber(ceguiStringToUtf8(entry->getUserString("ID")), id)) {
        return;
    }
    DynamicProperty message;
    message.set("0", PropertyValue(ForgeMessages::kUpgrade));
    message.set("1", PropertyValue(id));
    if (repeat) {
        message.set("3", PropertyValue(repeatCount->getCurrentValue()));
    }
    // For an item from the bag the character id is 0 and the slot is empty, as fillUpgradeList
    // left them.
    message.set("4", PropertyValue(selectedCharId));
    message.set("5", PropertyValue(upgradeEntries[id].slot));
    if (static_cast<CEGUI::ToggleButton*>(autoBuy)->isSelected()) {
        message.set("6", PropertyValue(1.0));
    }
    ForgeMessages::send(message);
    // Both buttons stay disabled until onUpgradeInfo gets a message with field 3, which keeps a
    // second click from sending the request twice.
    upgradeButton->disable();
    repeatButton->disable();
}

bool ForgeUI::onUpgradeClicked(const CEGUI::EventArgs&)
{
    sendUpgrade(false);
    return true;
}

bool ForgeUI::onUpgradeRepeatClicked(const CEGUI::EventArgs&)
{
    sendUpgrade(true);
    return true;
}

bool ForgeUI::onUpgradeIconEnter(const CEGUI::EventArgs&)
{
    // The source is tested before the call because calling an empty std::function throws; the
    // tooltip it gives may also be null.
    if (!upgradeTooltip.empty() && tooltipSource) {
        if (ItemTooltip* tooltip = tooltipSource()) {
            tooltip->show(upgradeIcon, utf8ToCEGUIString(upgradeTooltip), "");
        }
    }
    return true;
}

bool ForgeUI::onUpgradeIconLeave(const CEGUI::EventArgs&)
{
    if (ItemTooltip* tooltip = tooltipSource ? tooltipSource() : nullptr) {
        if (tooltip->root) {
            tooltip->root->hide();
        }
        tooltip->target = nullptr;
    }
    return true;
}

int ForgeUI::onEquipChanged(const std::string& name, const DynamicProperty& args)
{
    if (!upgradeList || !MessageFields::accept(name, args, {{"CharID", Number}})) {
        return 0;
    }
    const double id = MessageFields::number(args, "CharID");
    // With the bag on show, a change to any character's equipment refills the list too, since
    // putting on or taking off an item can change what the bag holds.
    if (id == selectedCharId || selectedCharId == 0) {
        fillUpgradeList();
    }
    return 0;
}

int ForgeUI::onBagChanged(const std::string& name, const DynamicProperty& args)
{
    if (!upgradeList || !MessageFields::accept(name, args, {{"ItemClass", String}})) {
        return 0;
    }
    // Worn equipment is listed from charData, not from the bag, so a bag change matters only while
    // the bag is chosen.
    if (args.get("ItemClass").getString() == "Equip" && selectedCharId == 0) {
        fillUpgradeList();
    }
    return 0;
}
