/*
 * Turns character messages into a row of radio buttons and keeps two maps keyed by CharID: the
 * last bag and the button entry. An update stores the bag, announces the appearance info and, for
 * a CharID not stored yet, adds a button; a removal takes these away and closes the gap. The
 * current character changes through the first update, a selected button, a requested position or a
 * removal. Both maps run in CharID order, which decides what a position means and how the row is
 * laid out after a removal, while a new button goes to the end.
 */
#include "CharacterBar.h"

#include "CharacterRecords.h"
#include "EngineLog.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "ProfileGenerator.h"

#include <CEGUI/CEGUI.h>

#include <cmath>

namespace {

const char kButtonName[] = "CharacterDialog/CharBar/rb";

// An empty answer from check means the key can be read as a number; otherwise the caller's
// fallback stands in, so optional keys need no check of their own.
double numberOr(const DynamicProperty& bag, const char* key, double fallback)
{
    return MessageFields::check(bag, {{key, MessageFields::Number}}).empty() ? MessageFields::number(bag, key)
                                                                             : fallback;
}

// Same pattern as numberOr, with the empty string as the fixed fallback.
std::string textOr(const DynamicProperty& bag, const char* key)
{
    return MessageFields::check(bag, {{key, MessageFields::String}}).empty() ? bag.get(key).getString()
                                                                             : std::string();
}

// Both scale parts are 0, so the point is in plain pixels and does not move when the parent is
// resized.
CEGUI::UVector2 pixels(float x, float y)
{
    return CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, y));
}

} // namespace

// Only the exact prefix "Other" makes this the bar of another player's dialog. The slots hold this
// object's address, so it has to stay alive and in place while the windows can still fire.
CharacterBar::CharacterBar(const std::string& givenPrefix, CEGUI::Window* barWindow,
                           CEGUI::Window* leftButton, CEGUI::Window* rightButton, CEGUI::Window* appearance,
                           Hooks givenHooks)
    : prefix(givenPrefix), isOther(givenPrefix == "Other"), bar(barWindow), left(leftButton),
      right(rightButton), hooks(std::move(givenHooks))
{
    if (left) {
        left->subscribeEvent(CEGUI::PushButton::EventClicked,
                             CEGUI::Event::Subscriber(&CharacterBar::onLeftClicked, this));
    }
    if (right) {
        right->subscribeEvent(CEGUI::PushButton::EventClicked,
                              CEGUI::Event::Subscriber(&CharacterBar::onRightClicked, this));
    }
    // In the other player's dialog the appearance button gets no handler from the bar.
    if (appearance && !isOther) {
        appearance->subscribeEvent(CEGUI::PushButton::EventClicked,
                                   CEGUI::Event::Subscriber(&CharacterBar::onAppearanceClicked, this));
    }
}

// The entries hold raw window pointers, so the button windows and CEGUI's managers must still
// exist when this runs. The bar window and the arrows belong to the dialog and are left alone.
CharacterBar::~CharacterBar()
{
    for (auto& entry : buttons) {
        destroyEntry(entry.second);
    }
}

// The name goes out exactly as given; callers add the prefix where an event belongs to one dialog.
void CharacterBar::fire(const std::string& eventName, const DynamicProperty& args) const
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

CEGUI::Window* CharacterBar::getButton(double id) const
{
    const auto found = buttons.find(id);
    return found == buttons.end() ? nullptr : found->second.button;
}

// Works in a fixed order: check the message, store the bag, settle the current character, announce
// the appearance info, then add or refresh the button. The early returns come before the first
// change, so a dropped message leaves the stored state as it was.
int CharacterBar::onUpdateCharData(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ID", MessageFields::Number}})) {
        return 0;
    }
    const double id = MessageFields::number(args, "ID");
    if (numberOr(args, "Delete", 0.0) > 0) {
        return 0;
    }
    // The looks are checked before anything is kept: a character without them is dropped
    // whole rather than shown half.
    DynamicProperty avatar;
    if (!MessageFields::accept(name, args, {{"Avatar", MessageFields::String}})) {
        return 0;
    }
    // The looks travel as a marshalled bag inside a string. Unpacking throws on malformed bytes,
    // which drops the message here instead of letting the exception reach the event manager.
    try {
        const std::string& bytes = args.get("Avatar").data();
        avatar.unmarshalingByteArray(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        MessageFields::logDropped(name, args,
                                  std::string("the looks are no property bag (") + e.what() + ")");
        return 0;
    }

    // Has to be read before the next line, because that assignment inserts the id and would make
    // every character look known.
    const bool isNew = charData.count(id) == 0;
    charData[id] = args;
    // 0 stands for no current character, so the first one to arrive takes the place. Listeners of
    // this event run before its button exists, and getButton still returns null for it.
    if (currentCharId == 0.0) {
        currentCharId = id;
        DynamicProperty changed;
        changed.set("CharID", PropertyValue(id));
        fire(prefix + "UI_CharacterChanged", changed);
    }

    std::string portrait;
    if (ProfileGenerator* generator = ProfileGenerator::current()) {
        try {
            portrait = generator->getPortrait(avatar, false);
        } catch (const std::exception& e) {
            // The button shows without a face; the character is there all the same.
            Kest::engineLog("No portrait of character " + CharacterRecords::idText(id) + ": " + e.what());
        }
    }
    // Name and level come from the unpacked looks, the detail from the message itself. This goes
    // out for known characters too, so listeners follow later changes.
    DynamicProperty info;
    info.set("CharId", PropertyValue(id));
    info.set("Name", PropertyValue(textOr(avatar, "Name")));
    info.set("Level", PropertyValue(numberOr(avatar, "Level", 0.0)));
    info.set("Avatar", PropertyValue(portrait));
    info.set("Detail", PropertyValue(textOr(args, "Detail")));
    fire(prefix + "LOGIC_UpdateAppearanceCharInfo", info);
    if (!isOther && hooks.keepOwnCharacter) {
        hooks.keepOwnCharacter(id, info);
    }

    if (isNew && bar) {
        // The count before insertion is the new button's index. With two buttons present, n is 2,
        // the button lands at x = 105 and the bar grows to 3 * 52 = 156 pixels.
        const std::size_t n = buttons.size();
        Entry entry = makeButton(id, n, portrait, textOr(avatar, "Name"));
        const float width = (n + 1) * kButtonPitch;
        // The maximum is raised before the width, since CEGUI clamps a window's size to its
        // maximum.
        bar->setMaxSize(CEGUI::USize(CEGUI::UDim(0, width), CEGUI::UDim(0, 37)));
        bar->setWidth(CEGUI::UDim(0, width));
        buttons[id] = entry;
        checkLeftRightButton();
        // Selecting fires onCharButtonSelected at once, so the entry must already be in the map.
        // With the frame visible this refreshes the dialog and fires the change event again.
        if (id == currentCharId) {
            static_cast<CEGUI::RadioButton*>(entry.button)->setSelected(true);
        }
    }
    // The button can be absent even now, as a bar without a window makes none.
    if (!isOther) {
        const auto found = buttons.find(id);
        if (found != buttons.end()) {
            showLevelUp(found->second, numberOr(args, "SkillLeftPoint", 0.0) != 0.0);
        }
    }
    if (id == currentCharId && hooks.refreshCurrent) {
        hooks.refreshCurrent();
    }
    return 0;
}

// Needs a bar window, which the caller checks. The returned entry is not registered yet; the
// caller puts it in the map.
CharacterBar::Entry CharacterBar::makeButton(double id, std::size_t index, const std::string& portrait,
                                             const std::string& tooltip)
{
    const std::string idText = CharacterRecords::idText(id);
    const CEGUI::String buttonName = utf8ToCEGUIString(prefix + kButtonName + idText);
    Entry entry;
    entry.button = Kest::GUICompat::createWindow("Skined/RadioButton2", buttonName, bar);
    // Without a portrait the button keeps no image text, but it is still named, placed and
    // selectable.
    if (!portrait.empty()) {
        const CEGUI::String face =
            Kest::GUICompat::convertImageReference(utf8ToCEGUIString(portrait + "_face"));
        entry.button->setText("[image-size='w:40 h:30'][vert-alignment='centre'][image='" + face + "']");
    }
    entry.button->setTooltipText(utf8ToCEGUIString(tooltip));
    // A shared group makes CEGUI deselect the other buttons in the bar when one is selected.
    static_cast<CEGUI::RadioButton*>(entry.button)->setGroupID(1);
    entry.button->setID(static_cast<CEGUI::uint>(index));
    // onCharButtonSelected parses this text back into the CharID, so it has to remain a readable
    // number.
    entry.button->setUserString("ID", utf8ToCEGUIString(idText));
    entry.button->subscribeEvent(CEGUI::RadioButton::EventSelectStateChanged,
                                 CEGUI::Event::Subscriber(&CharacterBar::onCharButtonSelected, this));
    if (!isOther) {
        entry.levelUpImage =
            Kest::GUICompat::createWindow("Skined/StaticImage", buttonName + "/levelup", entry.button);
        entry.levelUpImage->setProperty("FrameEnabled", "False");
        entry.levelUpImage->setProperty("BackgroundEnabled", "False");
        // Lets clicks on the sign reach the button underneath.
        entry.levelUpImage->setMousePassThroughEnabled(true);
        entry.levelUpImage->setSize(CEGUI::USize(CEGUI::UDim(0, 10), CEGUI::UDim(0, 18)));
        // Measured from the button's right edge: starting 15 pixels in and 10 wide, the sign
        // leaves 5 pixels free.
        entry.levelUpImage->setPosition(CEGUI::UVector2(CEGUI::UDim(1, -15), CEGUI::UDim(0, 0)));
        CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
        // If the skin lacks the animation, levelUpAnim stays null, and showLevelUp and
        // destroyEntry skip it.
        if (animations.isAnimationPresent("LevelUp")) {
            entry.levelUpAnim = animations.instantiateAnimation("LevelUp");
            entry.levelUpAnim->setTargetWindow(entry.levelUpImage);
        } else {
            Kest::engineLog("The skin has no animation \"LevelUp\": the level-up sign stands still");
        }
    }
    entry.button->setPosition(pixels(index * kButtonPitch + 1, 1));
    entry.button->setSize(CEGUI::USize(CEGUI::UDim(0, kButtonWidth), CEGUI::UDim(0, kButtonHeight)));
    return entry;
}

// Entries of the other player's dialog have no sign image, so the call does nothing for them.
void CharacterBar::showLevelUp(Entry& entry, bool on)
{
    if (!entry.levelUpImage) {
        return;
    }
    entry.levelUpImage->setVisible(on);
    if (entry.levelUpAnim) {
        if (on) {
            entry.levelUpAnim->start();
        } else {
            entry.levelUpAnim->stop();
        }
    }
}

void CharacterBar::destroyEntry(Entry& entry)
{
    // The animation goes first because it targets the sign image, which is destroyed along with
    // its parent button.
    if (entry.levelUpAnim) {
        entry.levelUpAnim->stop();
        CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(entry.levelUpAnim);
        entry.levelUpAnim = nullptr;
    }
    if (entry.button) {
        // Gone at once, not at the next frame: the same character may come back before it.
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        if (CEGUI::Window* parent = entry.button->getParent()) {
            parent->removeChild(entry.button);
        }
        // destroyWindow only moves the window to the dead pool; cleanDeadPool frees it. The
        // pointers are cleared afterwards, so a second call on the same entry does nothing.
        windows.destroyWindow(entry.button);
        windows.cleanDeadPool();
        entry.button = nullptr;
        entry.levelUpImage = nullptr;
    }
}

int CharacterBar::onRemoveChar(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ID", MessageFields::Number}})) {
        return 0;
    }
    const double id = MessageFields::number(args, "ID");
    if (charData.count(id)) {
        const auto found = buttons.find(id);
        if (found != buttons.end()) {
            destroyEntry(found->second);
            buttons.erase(found);
        }
        charData.erase(id);
        DynamicProperty removed;
        removed.set("CharId", PropertyValue(id));
        fire(prefix + "LOGIC_RemoveAppearanceCharInfo", removed);
        // Closes the gap in CharID order: with 5, 8 and 9 stored, removing 5 puts 8 at x = 1 and 9
        // at x = 53. This also replaces positions set through onSetCharPos.
        std::size_t i = 0;
        for (const auto& entry : charData) {
            if (CEGUI::Window* button = getButton(entry.first)) {
                button->setPosition(pixels(i * kButtonPitch + 1, 1));
            }
            ++i;
        }
    }
    // Comes after the erase, so begin() is the smallest CharID left and cannot be the removed one.
    if (id == currentCharId) {
        // With nobody left there is no current character.
        currentCharId = charData.empty() ? 0.0 : charData.begin()->first;
        if (currentCharId != 0.0) {
            if (hooks.refreshCurrent) {
                hooks.refreshCurrent();
            }
            DynamicProperty changed;
            changed.set("CharID", PropertyValue(currentCharId));
            fire(prefix + "UI_CharacterChanged", changed);
        }
    }
    return 0;
}

int CharacterBar::onSetCharPos(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"CharID", MessageFields::Number}, {"Index", MessageFields::Number}})) {
        return 0;
    }
    // A position for a character the bar does not show moves nothing.
    if (CEGUI::Window* button = getButton(MessageFields::number(args, "CharID"))) {
        // Index counts from 0, so index 3 gives x = 3 * 52 + 1 = 157.
        button->setPosition(
            pixels(static_cast<float>(MessageFields::number(args, "Index")) * kButtonPitch + 1, 1));
    }
    return 0;
}

void CharacterBar::selectCharacter(double id)
{
    if (CEGUI::Window* button = getButton(id)) {
        static_cast<CEGUI::RadioButton*>(button)->setSelected(true);
    }
}

// The fraction is cut off, so 2.7 picks the third character. With three characters, 3 is refused,
// and the negated comparison also refuses NaN.
bool CharacterBar::selectPosition(double position)
{
    const double steps = std::trunc(position);
    if (!(steps >= 0) || steps >= static_cast<double>(charData.size())) {
        return false;
    }
    auto entry = charData.begin();
    std::advance(entry, static_cast<std::size_t>(steps));
    // Set directly, because the selection slot ignores changes while the frame is hidden. With the
    // frame visible the slot may run as well, and listeners then get the change event twice.
    makeCurrent(entry->first);
    selectCharacter(entry->first);
    DynamicProperty changed;
    changed.set("CharID", PropertyValue(currentCharId));
    fire(prefix + "UI_CharacterChanged", changed);
    return true;
}

void CharacterBar::makeCurrent(double id)
{
    currentCharId = id;
    if (hooks.refreshCurrent) {
        hooks.refreshCurrent();
    }
}

bool CharacterBar::onCharButtonSelected(const CEGUI::EventArgs& args)
{
    const auto& windowArgs = static_cast<const CEGUI::WindowEventArgs&>(args);
    auto* button = static_cast<CEGUI::RadioButton*>(windowArgs.window);
    // CEGUI raises this event for the button losing the selection too, and only the one gaining it
    // may go on. A missing frameVisible hook counts as a hidden frame.
    if (!button->isSelected() || !hooks.frameVisible || !hooks.frameVisible()) {
        return true;
    }
    double id = 0.0;
    if (!MessageFields::parseNumber(button->getUserString("ID").c_str(), id)) {
        return true;
    }
    makeCurrent(id);
    DynamicProperty changed;
    changed.set("CharID", PropertyValue(id));
    fire(prefix + "UI_CharacterChanged", changed);
    return true;
}

// Requires a bar window; both arrow handlers check for it first. The arrows are re-evaluated after
// the move, as their state depends on the offset.
void CharacterBar::setOffset(float x)
{
    bar->setPosition(pixels(x, 0));
    checkLeftRightButton();
}

bool CharacterBar::onLeftClicked(const CEGUI::EventArgs&)
{
    if (bar) {
        const float x = bar->getPosition().d_x.d_offset;
        // The offset is 0 or negative when scrolled. From -104 it goes to -52; from -52 or closer
        // it snaps to 0, so the row never passes its left end.
        setOffset(x < -kButtonPitch ? x + kButtonPitch : 0.0f);
    }
    return true;
}

bool CharacterBar::onRightClicked(const CEGUI::EventArgs&)
{
    if (bar) {
        const float x = bar->getPosition().d_x.d_offset;
        const float n = static_cast<float>(buttons.size());
        // With ten buttons the limit is 52 - 520 = -468, where the last button stands at the left
        // edge. The arrow's own limit in checkLeftRightButton is reached earlier.
        setOffset(x > kButtonPitch - kButtonPitch * n ? x - kButtonPitch : x);
    }
    return true;
}

void CharacterBar::checkLeftRightButton()
{
    if (bar) {
        const float x = bar->getPosition().d_x.d_offset;
        const float n = static_cast<float>(buttons.size());
        if (left) {
            left->setEnabled(x != 0.0f);
        }
        if (right) {
            // Stays enabled while buttons lie beyond the visible width. Ten buttons give 416 - 520
            // = -104, so two steps from 0 disable it; with eight or fewer it is disabled at offset
            // 0.
            right->setEnabled(x > kVisibleWidth - kButtonPitch * n);
        }
    }
    // Sent without the prefix, and also when there is no bar window.
    DynamicProperty center;
    center.set("whoCall", PropertyValue("checkLeftRightButton_Call"));
    fire("UI_Cosmos_Center", center);
}

bool CharacterBar::onAppearanceClicked(const CEGUI::EventArgs&)
{
    fire("UI_ShowSelectAppearanceCharUI", DynamicProperty());
    return true;
}
