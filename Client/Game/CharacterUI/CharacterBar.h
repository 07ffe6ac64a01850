#pragma once

#include "DynamicProperty.h"

#include <functional>
#include <map>
#include <string>

namespace CEGUI {
class AnimationInstance;
class EventArgs;
class Window;
} // namespace CEGUI

// The character dialog's row of character buttons, one per character of the role, each with
// the character's face: it keeps each character's last bag and the dialog's current
// character, publishes the characters' appearance info, marks unspent talent points with the
// animated "LevelUp" sign (own dialog only) and scrolls sideways with two arrows. The dialog
// holds it over its "CharacterDialog/CharBar" window; window names and most fired event names
// carry the dialog's prefix ("" or "Other"). Main thread only.
class CharacterBar {
public:
    static constexpr float kButtonWidth = 48.0f;
    static constexpr float kButtonHeight = 36.0f;
    static constexpr float kButtonPitch = 52.0f;
    // The width the arrows count as visible: eight buttons.
    static constexpr float kVisibleWidth = 416.0f;

    // What the bar asks of its dialog: whether the frame shows (selections made while it is
    // hidden change nothing), the refresh of the tabs for the current character, and where
    // the own characters' entries are kept (CharacterDialogServices::keepOwnCharacter).
    struct Hooks {
        std::function<bool()> frameVisible;
        std::function<void()> refreshCurrent;
        std::function<void(double id, const DynamicProperty& entry)> keepOwnCharacter;
    };
    // The windows are the dialog's "CharacterDialog/CharBar", "CharacterDialog/btnLeft",
    // "CharacterDialog/btnRight" and "CharacterDialog/btnAppearance" under the prefix; the
    // arrows and the appearance button may be null (a layout without them).
    CharacterBar(const std::string& prefix, CEGUI::Window* bar, CEGUI::Window* left, CEGUI::Window* right,
                 CEGUI::Window* appearance, Hooks hooks);
    // Stops and destroys the level-up animations and destroys the buttons.
    ~CharacterBar();
    CharacterBar(const CharacterBar&) = delete;
    CharacterBar& operator=(const CharacterBar&) = delete;

    // "UI_UpdateCharData" ("UI_UpdateOtherCharData"), "UI_RemoveChar" and "UI_SetCharPos";
    // each returns 0.
    int onUpdateCharData(const std::string& name, const DynamicProperty& args);
    int onRemoveChar(const std::string& name, const DynamicProperty& args);
    int onSetCharPos(const std::string& name, const DynamicProperty& args);

    // Selects the character's button when the bar has the character; the selection slot does
    // the rest.
    void selectCharacter(double id);
    // The open request's "Position": the character that many entries after the smallest
    // CharID becomes current (refresh, button, "UI_CharacterChanged"). False, and nothing
    // changed, for a position at or past the number of characters.
    bool selectPosition(double position);
    // Enables the arrows for the bar's offset and fires "UI_Cosmos_Center".
    void checkLeftRightButton();

    bool onCharButtonSelected(const CEGUI::EventArgs& args);
    bool onLeftClicked(const CEGUI::EventArgs& args);
    bool onRightClicked(const CEGUI::EventArgs& args);
    bool onAppearanceClicked(const CEGUI::EventArgs& args);

    double getCurrentCharId() const { return currentCharId; }
    const std::map<double, DynamicProperty>& getCharData() const { return charData; }
    // The current character's bag, made empty when it has none.
    DynamicProperty& currentCharData() { return charData[currentCharId]; }
    // The character's button, null when the bar has none.
    CEGUI::Window* getButton(double id) const;
    CEGUI::Window* getBarWindow() const { return bar; }

private:
    struct Entry {
        CEGUI::Window* button = nullptr;
        CEGUI::AnimationInstance* levelUpAnim = nullptr;
        CEGUI::Window* levelUpImage = nullptr;
    };
    void fire(const std::string& eventName, const DynamicProperty& args) const;
    void makeCurrent(double id);
    Entry makeButton(double id, std::size_t index, const std::string& portrait, const std::string& tooltip);
    void destroyEntry(Entry& entry);
    void showLevelUp(Entry& entry, bool on);
    void setOffset(float x);

    std::string prefix;
    bool isOther;
    CEGUI::Window* bar;
    CEGUI::Window* left;
    CEGUI::Window* right;
    Hooks hooks;
    std::map<double, Entry> buttons;
    std::map<double, DynamicProperty> charData;
    double currentCharId = 0.0;
};
