// The character dialog's tactics tab: one row per tactics slot of the current character,
// each a condition card and an action card described by the card data, and the requests
// that move or clear a row.
#include "CharactersDlg.h"

#include "CardData.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GlobalDefine.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "RightClickMenu.h"
#include "TacticsEditMessages.h"
#include "Vizizozuve.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const char* const kItemLayout = "TacticsItem.layout";
const char* const kTooltipWindow = "HighSpeedTooltipInGame";
const char* const kNormalColour = "FFFFFFFF";
const char* const kInvalidColour = "FFFA4040";
// The path is already percent-encoded, so tacticsHelpAddress() appends it unchanged.
const char* const kHelpPath = "/index.php/%E7%AD%96%E7%95%A5%E7%B3%BB%E7%BB%9F%E5%85%A5%E9%97%A8";

// A missing key and a value of another type both give the empty string. Callers that must tell
// missing text from present but empty text ask hasText() as well.
std::string textOf(const DynamicProperty& bag, const std::string& key)
{
    const auto it = bag.find(key);
    return it != bag.end() && it->second.type() == MessageFields::String ? it->second.getString()
                                                                         : std::string();
}

// True for a present but empty text too. refreshTactics() relies on this: a card whose parameter
// text is empty is still shown, while one with no parameter text at all falls back to the empty
// card.
bool hasText(const DynamicProperty& bag, const std::string& key)
{
    const auto it = bag.find(key);
    return it != bag.end() && it->second.type() == MessageFields::String;
}

// Accepts both number types the bag may hold. A missing key or any other type counts as 0, which
// refreshTactics() takes as no rows or no rows in use.
double numberOf(const DynamicProperty& bag, const std::string& key)
{
    const auto it = bag.find(key);
    if (it == bag.end()) {
        return 0.0;
    }
    if (it->second.type() == MessageFields::Float) {
        return it->second.getDouble();
    }
    if (it->second.type() == MessageFields::Int) {
        return static_cast<double>(it->second.getInteger());
    }
    return 0.0;
}

// The button's imagery takes the colours: the skin's image buttons tint their image.
void setButtonColour(CEGUI::Window* button, const char* colour)
{
    // All three states change together, otherwise the mark on an invalid card would vanish while
    // the mouse hovers over the button or presses it.
    for (const char* state : {"NormalImageColour", "HoverImageColour", "PushedImageColour"}) {
        button->setProperty(state, colour);
    }
}

// The card id a battle skill's action names: the first piece, before "|", of the first
// element of its parameter vector. Empty when the vector is malformed or has no such piece.
std::string skillCardOf(const std::string& param)
{
    std::vector<PropertyValue> values;
    // A text that cannot be unmarshalled must not stop the refresh halfway through the rows, so
    // every exception ends here and the row shows the empty card.
    try {
        unmarshal(param, values);
    } catch (...) {
        return std::string();
    }
    if (values.empty() || values.front().type() != MessageFields::String) {
        return std::string();
    }
    const std::string first = values.front().getString();
    // Without a "|" find() gives npos and the whole text is the id. For example "77|2" and "77"
    // both give "77", while "|2" gives an empty id.
    return first.substr(0, first.find('|'));
}

// Rows count from 1, so 0 stands for no row: a button without a parent, a parent without "ID", or
// an "ID" that is not a number. showTacticsMenu() opens nothing for 0.
unsigned rowOf(const CEGUI::Window* button)
{
    // The row root carries the row number; the buttons are its children.
    const CEGUI::Window* row = button ? button->getParent() : nullptr;
    if (!row || !row->isUserStringDefined("ID")) {
        return 0;
    }
    return static_cast<unsigned>(std::strtoul(row->getUserString("ID").c_str(), nullptr, 10));
}

// Looks a window up by its full name. The row code uses the result directly, so the item layout
// has to contain every name it asks for.
CEGUI::Window* child(const std::string& name)
{
    return Kest::GUICompat::findWindow(utf8ToCEGUIString(name));
}

} // namespace

// Throws the old rows away and builds new ones, so no row state outlives a refresh. What the click
// handlers need later is stored on the windows as user strings: the row number on the row root,
// read by rowOf(), and the card and its parameter on each button, read by onCardClicked(). Another
// player's dialog has no tactics rows and returns at once.
void CharactersDlg::refreshTactics()
{
    auto* pane = dynamic_cast<CEGUI::ScrollablePane*>(mTacticsPane);
    if (!pane || mIsOther) {
        return;
    }
    const DynamicProperty& bag = bar->currentCharData();
    CEGUI::Scrollbar* scrollbar = pane->getVertScrollbar();
    // Read before the rows are destroyed, since the emptied pane may move the scrollbar.
    const float scrolled = scrollbar ? scrollbar->getScrollPosition() : 0.0f;
    // The new rows take the same names as the old ones, so the old ones go first; otherwise a
    // lookup by name could find a window of the previous build.
    destroyChildrenMatching(const_cast<CEGUI::ScrolledContainer*>(pane->getContentPane()), "*TacticsItem*");

    const double rowsValue = numberOf(bag, "Tactics");
    // The range check comes before the cast, so a negative, huge or NaN value gives no rows
    // instead of an undefined conversion. Fractions are cut off: 3.7 gives 3 rows, 1000 gives
    // none.
    const int rows = rowsValue > 0.0 && rowsValue < 1000.0 ? static_cast<int>(rowsValue) : 0;
    const double used = numberOf(bag, "UsedTactics");
    const std::string charIdText = ItemHelper::numberText(currentCharId());
    const std::string emptyCard = getText("UI_ADD_NEW_TACTICS").getString();
    for (int i = 1; i <= rows; ++i) {
        const std::string n = std::to_string(i);
        // The prefix makes each row's window names distinct. In the own dialog row 3 gets
        // "Tactics3", and its number button is then found as "Tactics3TacticsItem/btID".
        const std::string prefix = mPrefix + "Tactics" + n;
        CEGUI::Window* row = loadLayout(kItemLayout, utf8ToCEGUIString(prefix));
        pane->addChild(row);
        const float height = row->getHeight().d_offset;
        // Rows are stacked by the pixel part of the layout's height, so that height must be given
        // in pixels. With a height of 40, row 1 lies at 0 and row 3 at 80.
        row->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, (i - 1) * height)));
        row->setWidth(CEGUI::UDim(1, 0));
        row->setUserString("ID", n);
        row->setUserString("CharID", utf8ToCEGUIString(charIdText));
        const std::string base = prefix + "TacticsItem/";
        CEGUI::Window* idButton = child(base + "btID");
        CEGUI::Window* condition = child(base + "btCondition");
        CEGUI::Window* action = child(base + "btAction");
        idButton->setText(utf8ToCEGUIString(n));
        // The buttons lie over the pane and receive the wheel in its place, so each one hands it
        // on to the pane's scrollbar.
        for (CEGUI::Window* button : {idButton, condition, action}) {
            button->subscribeEvent(CEGUI::Window::EventMouseWheel,
                                   CEGUI::Event::Subscriber(&CharactersDlg::onTacticsMouseWheel, this));
        }
        idButton->subscribeEvent(CEGUI::Window::EventMouseClick,
                                 CEGUI::Event::Subscriber(&CharactersDlg::onTacticsIdClicked, this));
        condition->subscribeEvent(CEGUI::Window::EventMouseClick,
                                  CEGUI::Event::Subscriber(&CharactersDlg::onConditionClicked, this));
        action->subscribeEvent(CEGUI::Window::EventMouseClick,
                               CEGUI::Event::Subscriber(&CharactersDlg::onActionClicked, this));
        subscribeEvent("UI_Tactics_Up", &CharactersDlg::onTacticsUp);
        subscribeEvent("UI_Tactics_Down", &CharactersDlg::onTacticsDown);
        subscribeEvent("UI_Tactics_Clear", &CharactersDlg::onTacticsClear);
        // The texts and icons lie on top of the buttons. Letting the mouse through makes the
        // button the window of the click, and rowOf() needs that because it expects the row root
        // to be the direct parent.
        for (const char* part : {"btCondition/Text", "btCondition/Icon", "btAction/Text", "btAction/Icon"}) {
            child(base + part)->setMousePassThroughEnabled(true);
        }

        // With 5 rows and 2 used, rows 1 and 2 may show cards and rows 3 to 5 show the empty card
        // even if the bag still has names for them.
        const bool inUse = i <= used;
        // The description of a row's cards also depends on the action of the row above, so that
        // action's name is passed along. Row 1 has no row above and passes an empty name.
        const std::string connector = i > 1 ? textOf(bag, "ActionCardName" + std::to_string(i - 1)) : "";
        // Captures this iteration's locals by reference, so it may only be called within the loop
        // body and must not be kept.
        const auto showCard = [&](CEGUI::Window* button, const std::string& side, const std::string& cardId,
                                  const std::string& param) {
            const CardRecord card = mServices.cards ? mServices.cards->getCard(cardId) : CardRecord();
            // Set beforehand so that missing card data or a failed description leaves a readable
            // text. After a failure the code below still stores the card and its icon, so the card
            // stays clickable with its parameter.
            std::string text = emptyCard;
            if (mServices.cards) {
                try {
                    text = mServices.cards->getCardDesc(connector, card.ID, param);
                } catch (...) {
                    // A parameter text the card data cannot read leaves the card undescribed.
                    Kest::engineLog("tactics row " + n + ": the " + side + " card's parameters are unreadable");
                }
            }
            child(base + "bt" + side + "/Text")->setText(utf8ToCEGUIString(text));
            // The id stored is the one in the card record, not the name looked up, and it is what
            // a later click reports.
            button->setUserString("CardName", utf8ToCEGUIString(card.ID));
            button->setUserString("Param", utf8ToCEGUIString(param));
            setImageProperty(child(base + "bt" + side + "/Icon"), "Image", card.Icon);
        };

        // A row without a card, past the rows in use, or whose card cannot be read shows the
        // empty card and carries no card for the setting dialog.
        const std::string conditionName = textOf(bag, "CondCardName" + n);
        const std::string conditionParamKey = "CondCardParam" + n;
        if (inUse && !conditionName.empty() && hasText(bag, conditionParamKey)) {
            showCard(condition, "Condition", conditionName, textOf(bag, conditionParamKey));
        } else {
            child(base + "btCondition/Text")->setText(utf8ToCEGUIString(emptyCard));
        }

        const std::string actionName = textOf(bag, "ActionCardName" + n);
        const std::string actionParamKey = "ActionCardParam" + n;
        std::string actionCard;
        std::string actionParam;
        if (inUse && !actionName.empty() && hasText(bag, actionParamKey)) {
            // For a battle skill the bag names only a general card, and the actual one sits inside
            // the parameter. If the first element is "77|2", the row shows card "77" with the
            // fixed parameter "VEC:", and a click reports that pair instead of the bag's.
            if (mServices.cards && actionName == mServices.cards->mSkillCardID) {
                actionCard = skillCardOf(textOf(bag, actionParamKey));
                actionParam = "VEC:";
            } else {
                actionCard = actionName;
                actionParam = textOf(bag, actionParamKey);
            }
        }
        // Empty when the row is not in use, has no action or parameter text, or when skillCardOf()
        // found no id.
        if (!actionCard.empty()) {
            showCard(action, "Action", actionCard, actionParam);
        } else {
            child(base + "btAction/Text")->setText(utf8ToCEGUIString(emptyCard));
        }

        for (CEGUI::Window* button : {condition, action}) {
            setButtonColour(button, kNormalColour);
        }
        // The text serves as flag and explanation at once: empty means no mark, anything else
        // colours the button and becomes its tooltip. This is independent of inUse, so a row past
        // those in use is marked too if the bag gives a reason.
        const struct {
            CEGUI::Window* button;
            std::string why;
        } marks[] = {{condition, textOf(bag, "CondCardValid" + n)}, {action, textOf(bag, "ActionCardValid" + n)}};
        for (const auto& mark : marks) {
            if (mark.why.empty()) {
                continue;
            }
            setButtonColour(mark.button, kInvalidColour);
            if (auto* tooltip = dynamic_cast<CEGUI::Tooltip*>(Kest::GUICompat::findWindow(kTooltipWindow))) {
                // Many buttons share one tooltip, but its destruction needs only one subscription.
                // A new one is made only when the tooltip object differs from the one watched,
                // after the connection to the former has been cut.
                if (mWatchedTooltip != tooltip) {
                    if (mTooltipGone.isValid()) {
                        mTooltipGone->disconnect();
                    }
                    // The buttons keep a plain pointer to a window the dialog does not own. This
                    // event is the moment to drop it, before the tooltip is gone.
                    mTooltipGone = tooltip->subscribeEvent(
                        CEGUI::Window::EventDestructionStarted,
                        CEGUI::Event::Subscriber(&CharactersDlg::onSharedTooltipDestroyed, this));
                    mWatchedTooltip = tooltip;
                }
                mark.button->setTooltip(tooltip);
            }
            // Set even when the shared tooltip window was not found, so the reason stays on the
            // button either way.
            mark.button->setTooltipText(utf8ToCEGUIString(mark.why));
        }
    }

    // The pane measures its content again only when its own area changes.
    const CEGUI::URect area = pane->getArea();
    // Both calls must really change the area, hence the detour over a different bottom edge. The
    // true area is restored at once.
    CEGUI::URect flat = area;
    flat.d_max.d_y = CEGUI::UDim(0, 1);
    pane->setArea(flat);
    pane->setArea(area);
    // Comes last because the scrollbar limits a position to the content it knows. Set before the
    // new measurement, the old position could be cut short; with fewer rows than before it ends at
    // the new bottom.
    if (scrollbar) {
        scrollbar->setScrollPosition(scrolled);
    }
}

// Walks the row roots and their direct children, the level at which refreshTactics() sets
// tooltips. Only buttons showing the tooltip that is going away are changed.
bool CharactersDlg::onSharedTooltipDestroyed(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* gone = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    auto* pane = dynamic_cast<CEGUI::ScrollablePane*>(mTacticsPane);
    if (pane) {
        const CEGUI::ScrolledContainer* content = pane->getContentPane();
        for (std::size_t i = 0; i < content->getChildCount(); ++i) {
            CEGUI::Window* row = content->getChildAtIdx(i);
            for (std::size_t j = 0; j < row->getChildCount(); ++j) {
                CEGUI::Window* button = row->getChildAtIdx(j);
                if (button->getTooltip() == gone) {
                    button->setTooltip(nullptr);
                }
            }
        }
    }
    // Forgetting the pointer makes the next refresh subscribe again, even if a new tooltip happens
    // to get the same address.
    mWatchedTooltip = nullptr;
    return true;
}

bool CharactersDlg::onTacticsMouseWheel(const CEGUI::EventArgs& args)
{
    auto* pane = dynamic_cast<CEGUI::ScrollablePane*>(mTacticsPane);
    CEGUI::Scrollbar* scrollbar = pane ? pane->getVertScrollbar() : nullptr;
    if (scrollbar) {
        const float change = static_cast<const CEGUI::MouseEventArgs&>(args).wheelChange;
        // Wheel up is a positive change and has to lower the position, hence the minus. With a
        // step of 20, one notch up moves from 100 to 80. The scrollbar itself limits the result at
        // both ends.
        scrollbar->setScrollPosition(scrollbar->getScrollPosition() - scrollbar->getStepSize() * change);
    }
    return true;
}

// Unlike the card buttons, the number button opens the row menu for whichever mouse button was
// clicked.
bool CharactersDlg::onTacticsIdClicked(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    showTacticsMenu(mouse, rowOf(mouse.window));
    return true;
}

bool CharactersDlg::onConditionClicked(const CEGUI::EventArgs& args)
{
    return onCardClicked(args, "Condition");
}

bool CharactersDlg::onActionClicked(const CEGUI::EventArgs& args)
{
    return onCardClicked(args, "Action");
}

// Shared by both card buttons, with the side passed as "Condition" or "Action". The left button
// announces the card for setting; any other button opens the row menu instead.
bool CharactersDlg::onCardClicked(const CEGUI::EventArgs& args, const char* type)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    const unsigned row = rowOf(mouse.window);
    if (mouse.button != CEGUI::LeftButton) {
        showTacticsMenu(mouse, row);
        return true;
    }
    const CEGUI::Window* button = mouse.window;
    // The unclipped rectangle keeps the button's full size and place, in pixels, even when the row
    // is partly scrolled out of the pane.
    const CEGUI::Rectf rect = button->getUnclippedOuterRect().get();
    DynamicProperty card;
    card.set("Index", PropertyValue(static_cast<double>(row)));
    card.set("CharID", PropertyValue(currentCharId()));
    // refreshTactics() leaves the user strings unset on an empty card, so an empty name here means
    // that the slot has no card yet.
    card.set("CardName", PropertyValue(button->isUserStringDefined("CardName")
                                           ? ceguiStringToUtf8(button->getUserString("CardName"))
                                           : std::string()));
    card.set("Param", PropertyValue(button->isUserStringDefined("Param")
                                        ? ceguiStringToUtf8(button->getUserString("Param"))
                                        : std::string()));
    card.set("Type", PropertyValue(type));
    card.set("X", PropertyValue(static_cast<double>(rect.left())));
    card.set("Y", PropertyValue(static_cast<double>(rect.top())));
    card.set("Height", PropertyValue(static_cast<double>(rect.getHeight())));
    card.set("Width", PropertyValue(static_cast<double>(rect.getWidth())));
    if (EventManager* events = EventManager::getSingletonPtr()) {
        // Both events carry the same values, and "UI_TacticsClick" goes out first, so its handlers
        // have run before the setting is asked for.
        events->fireEvent("UI_TacticsClick", card);
        events->fireEvent("UI_ShowCardSetting", card);
    }
    return true;
}

void CharactersDlg::showTacticsMenu(const CEGUI::MouseEventArgs& args, unsigned row)
{
    RightClickMenu* menu = RightClickMenu::getSingletonPtr();
    if (!menu || row == 0) {
        return;
    }
    // Each item names the event it stands for; the row is not part of the item but travels in the
    // context, where sendRowRequest() expects it as "ID". Items and context are filled in before
    // popup().
    menu->beginMenu("TacticsMenu", true);
    menu->addItem(getText("UI_TACTICS_UP").getString(), "UI_Tactics_Up", "");
    menu->addItem(getText("UI_TACTICS_DOWN").getString(), "UI_Tactics_Down", "");
    menu->addItem(getText("UI_TACTICS_CLEAR").getString(), "UI_Tactics_Clear", "");
    // Replaced as a whole so that no key of a previously shown menu is left in it.
    menu->context = DynamicProperty();
    menu->context.set("ID", PropertyValue(static_cast<double>(row)));
    menu->popup(args, false, 0.0f, 0.0f);
}

// The three row events differ only in the message number. The fields are positional: "0" the
// message number, "1" the current character, "2" the row. Nothing is changed locally, so the rows
// keep their look until refreshTactics() runs again.
void CharactersDlg::sendRowRequest(int number, const DynamicProperty& args) const
{
    // An event without a numeric "ID" ends here and sends nothing, so number() below can count on
    // the field being there.
    if (!MessageFields::accept("row menu", args, {{"ID", MessageFields::Number}})) {
        return;
    }
    DynamicProperty request;
    request.set("0", PropertyValue(number));
    request.set("1", PropertyValue(currentCharId()));
    request.set("2", PropertyValue(MessageFields::number(args, "ID")));
    // Without a connection the request is dropped.
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

int CharactersDlg::onTacticsUp(const std::string&, const DynamicProperty& args)
{
    sendRowRequest(TacticsEditMessages::kRowUp, args);
    return 0;
}

int CharactersDlg::onTacticsDown(const std::string&, const DynamicProperty& args)
{
    sendRowRequest(TacticsEditMessages::kRowDown, args);
    return 0;
}

int CharactersDlg::onTacticsClear(const std::string&, const DynamicProperty& args)
{
    sendRowRequest(TacticsEditMessages::kRowClear, args);
    return 0;
}

bool CharactersDlg::onSaveLoadClicked(const CEGUI::EventArgs&)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent("UI_ShowTacticsSet", DynamicProperty());
    }
    return true;
}

std::string CharactersDlg::tacticsHelpAddress()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    if (!global || !global->config.isExist("WikiHost") ||
        global->config.get("WikiHost").type() != MessageFields::String) {
        return std::string();
    }
    // "/", "?" and "#" would end the host part early and "@" would turn what precedes it into a
    // user name. The setting must not include a scheme either, as its slashes are refused.
    // "host:8080" passes, "host/x" and "user@host" give an empty address.
    const std::string host = global->config.get("WikiHost").getString();
    // A host name only: anything that would change where the address leads is refused.
    if (host.empty() || host.find_first_of("/\\?#@ \t\r\n") != std::string::npos) {
        return std::string();
    }
    return "https://" + host + kHelpPath;
}

bool CharactersDlg::onHelpClicked(const CEGUI::EventArgs&)
{
    const std::string address = tacticsHelpAddress();
    // The click counts as handled even when no page can open; the log line is the only sign.
    if (address.empty()) {
        Kest::engineLog("Tactics: no usable wiki host is set (setting \"WikiHost\"); the help page cannot open.");
        return true;
    }
    // Without a browser the click does nothing. The page is opened before the browser window is
    // shown.
    if (Vizizozuve* browser = gameBrowser()) {
        browser->openPage(getText("UI_WIKI_TITLE"), Kest::AString(address), false, "wiki");
        browser->showMainPage(true);
    }
    return true;
}
