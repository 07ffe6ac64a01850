/*
 * Shows the state panel of one character: name, groups, level, life and gear bars, portrait and
 * army flag. The opening event fills the panel and stores the character's id, name, role id and
 * gear maxima; later updates are taken only for that stored id, and they measure gear against the
 * stored maxima. Numbers pass from message field to text, then to a clamped count, and from there
 * to a label and a bar width. An id of 0 means that no character is shown, and closing depends on
 * when it is reset. The panel also announces how much height it takes at the bottom of the screen.
 */
#include "CharDataUI.h"

#include "CharacterRecords.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlyphPages.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "ProfileGenerator.h"
#include "RightClickMenu.h"
#include "TextFit.h"
#include "TextForm.h"
#include "TextHelpers.h"
#include "URI2Imageset.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// The order is part of the contract: bindWidgets stores the window of entry i at widgets[i], and
// the other methods index that array with Widget values. An entry inserted here without the same
// change in the enumeration would shift the ones after it to wrong windows.
const char* const kWidgetNames[] = {
    "CharState/imgChar",
    "CharState/Info/labName",
    "CharState/Info/labLv",
    "CharState/Info/labUnion",
    "CharState/Info/labArmy",
    "CharState/Info/imgArmyFlag",
    "CharState/labRank",
    "CharState/Info/prbHP",
    "CharState/Info/labHP",
    "CharState/Info/prbMP",
    "CharState/Info/labMP",
    "CharState/GearSource/prbGSAtt",
    "CharState/GearSource/labGSAtt",
    "CharState/GearSource/prbGSDef",
    "CharState/GearSource/labGSDef",
    "CharState/GearSource/prbGSMAtt",
    "CharState/GearSource/labGSMAtt",
    "CharState/GearSource/prbGSMDef",
    "CharState/GearSource/labGSMDef",
    "CharState/GearSource/prbGSpd",
    "CharState/GearSource/labGSSpd",
    "CharState/Achievements/img01",
    "CharState/Achievements/img02",
    "CharState/Achievements/img03",
    "CharState/Achievements/img04",
    "CharState/Achievements/img05",
    "CharState/Achievements/img06",
};

// Serves both as the text shown and as the marker for a missing number, which the width functions
// compare against.
const char kNone[] = "--";

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

// The text of a value as the server may send a number: a text as it is, an integer in
// decimal, a real with 17 significant digits.
bool valueText(const DynamicProperty& args, const char* key, std::string& text)
{
    // On failure the text is left as it was. showDetails relies on this: its flag text starts
    // empty and stays empty when the field is missing.
    if (!args.isExist(key)) {
        return false;
    }
    const PropertyValue& value = args.get(key);
    switch (value.type()) {
    case MessageFields::String:
        text = value.getString();
        return true;
    case MessageFields::Int:
        text = std::to_string(value.getInteger());
        return true;
    case MessageFields::Float:
        text = CharacterRecords::idText(value.getDouble());
        return true;
    // Any other type is treated like a missing field.
    default:
        return false;
    }
}

bool parseFloat(const std::string& text, float& out)
{
    double value = 0.0;
    if (!TextForm::parseDouble(text.data(), text.data() + text.size(), value) || !std::isfinite(value)) {
        return false;
    }
    out = static_cast<float>(value);
    // The second check is needed after narrowing: 1e39 is a finite double but too large for a
    // float, and is refused here.
    return std::isfinite(out);
}

// A count as the panel shows it: read as a 32-bit float, cut toward zero to a 32-bit
// integer; "--" when absent or no number.
std::string countText(const DynamicProperty& args, const char* key)
{
    std::string text;
    float value = 0.0f;
    if (!valueText(args, key, text) || !parseFloat(text, value)) {
        return kNone;
    }
    // "12.9" gives 12 and "-3.7" gives -3, while 3000000000 is held at 2147483647. A float cannot
    // hold that maximum exactly, so the upper test is made against 2147483648 with >=; the lower
    // bound itself fits, so that test is strict. Casting a value outside the range would be
    // undefined. A float also has just 24 significant bits, so 16777217 shows as 16777216.
    const float whole = std::trunc(value);
    const float limit = 2147483648.0f;
    const std::int32_t count = whole >= limit   ? std::numeric_limits<std::int32_t>::max()
                               : whole < -limit ? std::numeric_limits<std::int32_t>::min()
                                                : static_cast<std::int32_t>(whole);
    return std::to_string(count);
}

bool numberOf(const std::string& text, float& value)
{
    return text != kNone && parseFloat(text, value);
}

// 118 x value / maximum, no upper limit; the whole width without a maximum. A value that is
// no number, or a maximum that is not above 0, gives an empty bar.
float lifeWidth(const std::string& value, const std::string& maximum)
{
    float v = 0.0f;
    float m = 0.0f;
    // The marker is tested before parsing, because it is no number and would otherwise end in the
    // empty bar below instead of the full one.
    if (maximum == kNone) {
        return CharDataUI::kLifeBarWidth;
    }
    if (!numberOf(value, v) || !numberOf(maximum, m) || m <= 0.0f) {
        return 0.0f;
    }
    // A value of 50 over 200 gives 29.5, and 250 over 200 gives 147.5, wider than the full bar.
    return CharDataUI::kLifeBarWidth * v / m;
}

// 60 x value / maximum, at most 60; empty without a maximum. A value above 0 over a maximum
// of 0 or less is full; nothing over nothing is empty.
float gearWidth(const std::string& value, const std::string& maximum)
{
    float v = 0.0f;
    float m = 0.0f;
    if (maximum == kNone || !numberOf(value, v) || !numberOf(maximum, m)) {
        return 0.0f;
    }
    // Handled before the division, which would otherwise divide by zero.
    if (m <= 0.0f) {
        return v > 0.0f ? CharDataUI::kGearBarWidth : 0.0f;
    }
    // A value of 30 over 120 gives 15; 200 over 100 would give 120 and is cut to 60.
    return std::min(CharDataUI::kGearBarWidth, CharDataUI::kGearBarWidth * v / m);
}

// A CharID cut toward zero to the entity ids' 64-bit integers, held inside their range.
Integer entityId(double charId)
{
    const double limit = 9223372036854775808.0;
    // Written as a negated comparison so that a NaN, which compares false with everything, also
    // ends here and never reaches the cast. The limit is 2 to the 63rd, which a double holds
    // exactly; casting it or more would be undefined, hence the >= below.
    if (!(charId > -limit)) {
        return std::numeric_limits<Integer>::min();
    }
    return charId >= limit ? std::numeric_limits<Integer>::max() : static_cast<Integer>(charId);
}

DynamicProperty selectionEnd(double charId)
{
    DynamicProperty args;
    // The effect is addressed by entity id, so the character's real-valued id is converted the
    // same way as in onHideCharState.
    args.set("ID", PropertyValue(entityId(charId)));
    args.set("EffectClass", PropertyValue("CharacterSelect02"));
    args.set("EffectFile", PropertyValue("CharacterSelect02"));
    args.set("EffectStatus", PropertyValue(6));
    args.set("SourceName", PropertyValue("Client"));
    return args;
}

bool isWebAddress(const std::string& uri)
{
    std::string scheme;
    // Without a colon the whole text is taken as the scheme, and the search below then finds no
    // "://" and refuses it. The cast to unsigned char matters because tolower is undefined for
    // negative values.
    for (char c : uri.substr(0, uri.find(':'))) {
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return uri.find("://") == scheme.size() && (scheme == "http" || scheme == "https");
}

} // namespace

// A row ties the message keys of one gear value to its bar and label. The row number is also the
// index into maxima, so both arrays have to keep the same order.
const std::array<CharDataUI::Gear, 5> CharDataUI::kGears = {{
    {"CharATK", "MaxATK", kAttBar, kAttText},
    {"CharDEF", "MaxDEF", kDefBar, kDefText},
    {"CharMATK", "MaxMATK", kMAttBar, kMAttText},
    {"CharMDEF", "MaxMDEF", kMDefBar, kMDefText},
    {"CharFightPower", "MaxFightPower", kPowerBar, kPowerText},
}};

CharDataUI::CharDataUI(Neighbours givenNeighbours) : neighbours(std::move(givenNeighbours))
{
    initLayout();
    latest = this;
}

CharDataUI::~CharDataUI()
{
    // A newer panel may have taken over this pointer, and destroying an older one must not clear
    // it.
    if (latest == this) {
        latest = nullptr;
    }
    // The root is destroyed even if initLayout found it already loaded, so the panel owns it in
    // both cases.
    if (root && windowManager) {
        windowManager->destroyWindow(root);
    }
}

void CharDataUI::initLayout()
{
    // A second call must not subscribe the handlers again, or one event would be handled twice.
    if (root) {
        return;
    }
    windowManager = CEGUI::WindowManager::getSingletonPtr();
    root = Kest::GUICompat::findWindow("CharState");
    if (!root) {
        root = loadLayout("CharState.layout");
    }
    // Attached before the position is reported at the end, since that calculation uses the
    // parent's pixel height.
    if (CEGUI::Window* screen = mainScreenRootWindow()) {
        screen->addChild(root);
    }
    bindWidgets();
    subscribeEvent("UI_SetCharState", &CharDataUI::onSetCharState);
    subscribeEvent("UI_UpdateCharState", &CharDataUI::onUpdateCharState);
    subscribeEvent("UI_GetStatePos", &CharDataUI::onGetStatePos);
    subscribeEvent("UI_HideCharState", &CharDataUI::onHideCharState);
    subscribeEvent("Logic_MapChanged", &CharDataUI::onHideCharState);
    Kest::GUIManager::subscribeEventIfObjectExist(
        "CharState/imgBack/btnClose", CEGUI::PushButton::EventClicked,
        CEGUI::Event::Subscriber(&CharDataUI::onCloseClicked, this));
    for (const char* clickable : {"CharState/imgChar", "CharState/Info/labName"}) {
        Kest::GUIManager::subscribeEventIfObjectExist(
            clickable, CEGUI::Window::EventMouseClick,
            CEGUI::Event::Subscriber(&CharDataUI::onPortraitClicked, this));
    }
    reportPosition();
}

void CharDataUI::bindWidgets()
{
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        widgets[i] = Kest::GUICompat::findWindow(kWidgetNames[i]);
        // A missing window is logged and its entry stays null. The methods that write to the
        // widgets test for null, so the panel works without that part.
        if (!widgets[i]) {
            Kest::engineLog(std::string("The state panel has no window ") + kWidgetNames[i]);
        }
    }
}

void CharDataUI::setText(Widget widget, const std::string& text)
{
    if (widgets[widget]) {
        // Names of players, unions and armies come from the server at any length; the panel's
        // labels are small, so a long one ends in an ellipsis rather than running over.
        widgets[widget]->setText(TextFit::fitted(*widgets[widget], utf8ToCEGUIString(text)));
    }
}

void CharDataUI::setName(Widget widget, const std::string& name)
{
    CEGUI::Window* label = widgets[widget];
    if (!label) {
        return;
    }
    // The labels read markup: another player's name shows as written, brackets and all. It is
    // measured only once its glyph pages are drawn, a few a frame.
    const CEGUI::String escaped = utf8ToCEGUIString(escapeChatText(name));
    // The callback may run after this method has returned, so it captures the label pointer and
    // the escaped text by value.
    GlyphPages::shared().whenDrawn(*label, std::string(), escaped,
                                   [label, escaped] { label->setText(TextFit::fitted(*label, escaped)); });
}

void CharDataUI::setWidth(Widget widget, float width)
{
    if (widgets[widget]) {
        // The relative part is 0, so the width is in pixels and does not depend on the parent's
        // size.
        widgets[widget]->setWidth(CEGUI::UDim(0, width));
    }
}

void CharDataUI::reportPosition()
{
    DynamicProperty args;
    // The room the chat leaves at the bottom: from the panel's top edge down, its margin below
    // it included, so that the chat's input line stays clear of the panel.
    const float parentHeight = root->getParentPixelSize().d_height;
    const float top = CEGUI::CoordConverter::asAbsolute(root->getYPosition(), parentHeight);
    // With a parent 768 pixels high and the panel's top at 600, the reported room is 168.
    args.set("1", PropertyValue(static_cast<double>(parentHeight - top)));
    fire("UI_CharStatePosChange", args);
}

void CharDataUI::showCharState()
{
    root->setVisible(true);
    reportPosition();
}

void CharDataUI::hideCharState()
{
    root->setVisible(false);
    DynamicProperty args;
    // A hidden panel takes no room, so a height of 0 is reported instead of the one reportPosition
    // would calculate. The stored character id is left alone here; the callers clear it
    // afterwards.
    args.set("1", PropertyValue(0.0));
    fire("UI_CharStatePosChange", args);
    if (neighbours.setStateTarget) {
        neighbours.setStateTarget(0.0, std::string());
    }
}

std::string CharDataUI::formatLargeNumber(const std::string& text)
{
    Integer value = 0;
    if (!TextForm::parseInteger(text.data(), text.data() + text.size(), value)) {
        return kNone;
    }
    // The short form starts above 100000: that number itself stays as it is, while 123456 becomes
    // "12.3W". Text that is no integer, such as the "--" from countText, comes back as "--".
    if (value <= 100000) {
        return text;
    }
    char buffer[500];
    std::snprintf(buffer, sizeof buffer, "%.1fW", static_cast<double>(value) / 10000.0);
    return buffer;
}

// The markup puts a 14 by 14 icon in front and switches the font for the number that levelText
// appends.
const char* const CharDataUI::kLevelMark =
    "[vert-alignment='centre'][image-size='w:14 h:14'][image='qorDefault/LevelIcon'][font='QOR_Num10']";

std::string CharDataUI::levelText(double level)
{
    std::string text = kLevelMark;
    TextForm::appendDouble17(text, level);
    return text;
}

void CharDataUI::showLife(const DynamicProperty& args, const char* valueKey, const char* maxKey, Widget bar,
                          Widget text)
{
    const std::string value = countText(args, valueKey);
    const std::string maximum = countText(args, maxKey);
    setText(text, formatLargeNumber(value) + "/ " + formatLargeNumber(maximum));
    // The bar is calculated from the full counts, not from the shortened label, which could not be
    // parsed. For 123456 of 200000 the label reads "12.3W/ 20.0W" and the bar is about 72.8 wide.
    setWidth(bar, lifeWidth(value, maximum));
}

void CharDataUI::showGear(const DynamicProperty& args, std::size_t gear)
{
    const std::string value = countText(args, kGears[gear].valueKey);
    setText(kGears[gear].text, value);
    // The maximum comes from the stored texts, not from this message, so onSetCharState has to
    // fill maxima[gear] before it calls this.
    setWidth(kGears[gear].bar, gearWidth(value, maxima[gear]));
}

void CharDataUI::setArmyFlag(const std::string& uri)
{
    CEGUI::Window* flag = widgets[kArmyFlag];
    if (!flag) {
        return;
    }
    Kest::URI2Imageset* images = Kest::URI2Imageset::getSingletonPtr();
    // Another player's flag: the client fetches it only from the web, never a file or
    // another scheme the text may name.
    if (uri.empty() || !images || !isWebAddress(uri)) {
        if (!uri.empty()) {
            Kest::engineLog("The state panel shows no army flag from \"" + uri +
                            "\": not an http or https address");
        }
        flag->setProperty("Image", "");
        return;
    }
    flag->setProperty("Image", images->toImageProperty(uri));
}

// With keepAbsent false, group labels and the flag missing from the message are blanked, as for a
// new character; with true they keep what they show, as for a partial update.
void CharDataUI::showDetails(const DynamicProperty& args, bool keepAbsent)
{
    if (args.isExist("Level") && args.get("Level").type() == MessageFields::Float) {
        setText(kLevel, levelText(args.get("Level").getDouble()));
    }
    struct Label {
        const char* key;
        Widget widget;
    };
    for (const Label& label :
         {Label{"UnionName", kUnion}, Label{"ArmyName", kArmy}, Label{"ArenaClass", kRank}}) {
        std::string text;
        if (valueText(args, label.key, text)) {
            setName(label.widget, capCharacters(text, kMaxGroupNameChars));
        } else if (!keepAbsent) {
            setName(label.widget, std::string());
        }
    }
    std::string flag;
    // valueText has to come first, since it fills the flag text. When the field is missing and
    // nothing is to be kept, the text is still empty and clears the flag.
    if (valueText(args, "ArmyFlag", flag) || !keepAbsent) {
        setArmyFlag(flag);
    }
}

void CharDataUI::endSelectionEffect()
{
    // Resetting the id after the event makes a second call do nothing, so the effect is ended once
    // per stored character.
    if (stateCharId != 0.0) {
        fire("Logic_UpdateEffect", selectionEnd(stateCharId));
        stateCharId = 0.0;
    }
}

int CharDataUI::onSetCharState(const std::string&, const DynamicProperty& args)
{
    if (valueText(args, "Name", shownName)) {
        // The name is kept capped but unescaped, because the player menu and the state target
        // receive it as plain text; setName escapes its own copy for the label.
        shownName = capCharacters(shownName, kMaxRoleNameChars);
        setName(kName, shownName);
    } else {
        shownName.clear();
    }
    showDetails(args, false);
    showLife(args, "CharHP", "CharMaxHP", kHpBar, kHpText);
    showLife(args, "CharMP", "CharMaxMP", kMpBar, kMpText);
    for (std::size_t gear = 0; gear < kGears.size(); ++gear) {
        if (!valueText(args, kGears[gear].maxKey, maxima[gear])) {
            // Without a maximum the gear bar stays empty, and the marker also replaces the maximum
            // left by the previous character.
            maxima[gear] = kNone;
        }
        showGear(args, gear);
    }
    std::string image;
    if (valueText(args, "AvatarImg", image) && widgets[kPortrait]) {
        if (image == "auto") {
            ProfileGenerator* generator = ProfileGenerator::current();
            // A portrait that cannot be made is logged and skipped. Letting the exception out
            // would leave the panel half filled and the new character's id unset.
            try {
                if (generator) {
                    setImageProperty(widgets[kPortrait], "Image",
                                     generator->getPortrait(args, false) + "_icon");
                }
            } catch (const std::exception& e) {
                Kest::engineLog(std::string("The state panel has no portrait: ") + e.what());
            }
        } else {
            setImageProperty(widgets[kPortrait], "Image", image);
        }
    }
    // Has to run before the id is overwritten below, because it ends the effect on the character
    // shown until now.
    endSelectionEffect();
    const auto number = [&args](const char* key) {
        // A field that is missing or is no number gives 0, which the rest of the class reads as no
        // character.
        return MessageFields::check(args, {{key, MessageFields::Number}}).empty()
                   ? MessageFields::number(args, key)
                   : 0.0;
    };
    stateCharId = number("CharID");
    shownRoleId = number("RoleID");
    if (neighbours.setStateTarget) {
        neighbours.setStateTarget(stateCharId, shownName);
    }
    showCharState();
    return 0;
}

int CharDataUI::onUpdateCharState(const std::string&, const DynamicProperty& args)
{
    if (!MessageFields::check(args, {{"CharID", MessageFields::Number}}).empty()) {
        return 1;
    }
    const double id = MessageFields::number(args, "CharID");
    // The test for 0 is needed on its own: with no character shown the stored id is also 0, and an
    // update with that id would otherwise match.
    if (id == 0.0 || id != stateCharId) {
        return 1;
    }
    showDetails(args, true);
    // Life needs value and maximum together, because its maximum is not stored between messages.
    // Gear below needs just the value, since its maxima were stored when the panel was opened.
    if (args.isExist("CharHP") && args.isExist("CharMaxHP")) {
        showLife(args, "CharHP", "CharMaxHP", kHpBar, kHpText);
    }
    if (args.isExist("CharMP") && args.isExist("CharMaxMP")) {
        showLife(args, "CharMP", "CharMaxMP", kMpBar, kMpText);
    }
    for (std::size_t gear = 0; gear < kGears.size(); ++gear) {
        if (args.isExist(kGears[gear].valueKey)) {
            showGear(args, gear);
        }
    }
    return 1;
}

int CharDataUI::onGetStatePos(const std::string&, const DynamicProperty&)
{
    reportPosition();
    return 0;
}

int CharDataUI::onHideCharState(const std::string&, const DynamicProperty& args)
{
    const Integer entity = MessageFields::check(args, {{"EntityID", MessageFields::Int}}).empty()
                               ? args.get("EntityID").getInteger()
                               : 0;
    // Without an integer EntityID the entity is 0, so a shown character with a nonzero entity id
    // is hidden only if ForceClose is present. The value of ForceClose is not read; its presence
    // is enough.
    if (entity == entityId(stateCharId) || args.isExist("ForceClose")) {
        hideCharState();
        stateCharId = 0.0;
    }
    return 0;
}

bool CharDataUI::onCloseClicked(const CEGUI::EventArgs&)
{
    // hideCharState leaves the stored id in place, so endSelectionEffect can still name the
    // character whose effect it ends.
    hideCharState();
    endSelectionEffect();
    return true;
}

bool CharDataUI::onPortraitClicked(const CEGUI::EventArgs& args)
{
    // The cast holds because this handler is subscribed to mouse clicks alone, and CEGUI passes
    // MouseEventArgs with those.
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    if (mouse.button != CEGUI::RightButton || stateCharId == 0.0) {
        return true;
    }
    // The menu's rows are built for this player before the popup below opens it.
    if (neighbours.buildPlayerMenu) {
        neighbours.buildPlayerMenu(shownName, kPlayerMenuRows, "CharacterCommonMenu", shownRoleId);
    }
    if (RightClickMenu* menu = RightClickMenu::getSingletonPtr()) {
        menu->popup(mouse);
    }
    return true;
}
