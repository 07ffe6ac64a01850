/*
 * Gathers the candidate characters, the commander's id and the saved team from LOGIC events, and
 * lets the player edit a copy of that team in the window. show copies serverList into selection
 * and has the view build its grid; slot clicks change selection, and refresh then redraws the icon
 * row and the count. OK sends selection and closes, Cancel closes without sending, and Reset runs
 * show again. None of the buttons writes to serverList, which changes when the next
 * LOGIC_SetAppearanceCharID arrives.
 */
#include "SelectAppearanceCharCtrl.h"

#include "BattleSelectMessages.h"
#include "EngineLog.h"
#include "LayoutLoader.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MessageProcessor.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>

SelectAppearanceCharCtrl* SelectAppearanceCharCtrl::instance = nullptr;

namespace {

// Texts fixed in the program, as the announcements of the full team and the commander.
const char* const kTeamFull = "出战人数已满";
const char* const kCommanderStays = "指挥官必须参战";

bool contains(const std::vector<double>& ids, double id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Runs an event handler inside the guard every handler has: a failure is one log line.
template <typename Body> int guardedEvent(const std::string& name, const DynamicProperty& args, Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        MessageFields::logDropped(name, args, e.what());
    }
    return 0;
}

} // namespace

SelectAppearanceCharCtrl::SelectAppearanceCharCtrl()
{
    // The view must exist before the first subscription, because show and onForceHide use it
    // without testing the pointer.
    view = std::make_unique<SelectAppearanceCharUI>(*this);
    subscribeEvent("LOGIC_UpdateAppearanceCharInfo", &SelectAppearanceCharCtrl::onUpdateCharInfo);
    subscribeEvent("LOGIC_RemoveAppearanceCharInfo", &SelectAppearanceCharCtrl::onRemoveCharInfo);
    subscribeEvent("LOGIC_SetSelfCharID", &SelectAppearanceCharCtrl::onSetSelfCharId);
    subscribeEvent("LOGIC_SetAppearanceCharID", &SelectAppearanceCharCtrl::onSetAppearanceChars);
    subscribeEvent("UI_ShowSelectAppearanceCharUI", &SelectAppearanceCharCtrl::show);
    subscribeEvent("UI_ForceHideSelectAppearanceCharUI", &SelectAppearanceCharCtrl::onForceHide);
}

SelectAppearanceCharCtrl::~SelectAppearanceCharCtrl()
{
    // The view goes first, since the subscribers on its windows point at this controller.
    view.reset();
    candidates.clear();
    serverList.clear();
    selection.clear();
}

template <typename Body> bool SelectAppearanceCharCtrl::guarded(const char* what, Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        Kest::engineLog(std::string("Appearance characters: ") + what + " failed: " + e.what());
    }
    // The result is true after a failure too, so CEGUI counts the event as handled and does not
    // pass it on to parent windows.
    return true;
}

int SelectAppearanceCharCtrl::onUpdateCharInfo(const std::string& name, const DynamicProperty& args)
{
    return guardedEvent(name, args, [&] {
        using namespace MessageFields;
        if (!accept(name, args,
                    {{"CharId", Number},
                     {"Name", String},
                     {"Level", Number},
                     {"Avatar", String},
                     {"Detail", String}})) {
            return;
        }
        AppearanceChar character;
        // The negated comparison below also refuses NaN, which fails every comparison and as a map
        // key would break the ordering of candidates.
        character.charId = number(args, "CharId");
        // Slots of ids 0 and below are the empty ones.
        if (!(character.charId > 0.0) || !std::isfinite(character.charId)) {
            logDropped(name, args, "\"CharId\" is no character id");
            return;
        }
        character.name = args.get("Name").getString();
        character.level = number(args, "Level");
        character.avatar = args.get("Avatar").getString();
        character.detail = args.get("Detail").getString();
        // A second message for the same id replaces the whole record. A grid already on screen
        // keeps its old slot until show runs again.
        candidates[character.charId] = std::move(character);
    });
}

int SelectAppearanceCharCtrl::onRemoveCharInfo(const std::string& name, const DynamicProperty& args)
{
    return guardedEvent(name, args, [&] {
        if (MessageFields::accept(name, args, {{"CharId", MessageFields::Number}})) {
            // An unknown id is a no-op. The id stays in serverList and selection if it was there,
            // and the next show gives it a slot without name or face.
            candidates.erase(MessageFields::number(args, "CharId"));
        }
    });
}

int SelectAppearanceCharCtrl::onSetSelfCharId(const std::string& name, const DynamicProperty& args)
{
    return guardedEvent(name, args, [&] {
        if (MessageFields::accept(name, args, {{"SelfCharID", MessageFields::Number}})) {
            // Until this arrives commanderId is 0, which no clickable slot carries, so every
            // chosen character can be taken off.
            commanderId = MessageFields::number(args, "SelfCharID");
        }
    });
}

int SelectAppearanceCharCtrl::onSetAppearanceChars(const std::string& name, const DynamicProperty& args)
{
    return guardedEvent(name, args, [&] {
        if (!MessageFields::accept(name, args, {{"AppearanceChars", MessageFields::String}})) {
            return;
        }
        std::vector<PropertyValue> elements;
        // unmarshal reports a malformed text by throwing a std::string, which the std::exception
        // guard around this body would not catch.
        try {
            unmarshal(args.get("AppearanceChars").getString(), elements);
        } catch (const std::string& e) {
            MessageFields::logDropped(name, args, "\"AppearanceChars\" is no list: " + e);
            return;
        }
        // The row of icons and the server hold five characters at most, each once.
        std::vector<double> list;
        bool trimmed = false;
        for (const PropertyValue& element : elements) {
            // An element that is neither a float nor an integer becomes 0 and so falls to the id
            // test below. The elements 7, 7, "x", 3 leave the list 7, 3 and set trimmed.
            const double id = element.type() == MessageFields::Float ? element.getDouble()
                              : element.type() == MessageFields::Int
                                  ? static_cast<double>(element.getInteger())
                                  : 0.0;
            if (!(id > 0.0) || !std::isfinite(id) || contains(list, id) ||
                list.size() >= static_cast<std::size_t>(BattleSelectMessages::kMaxAppearanceChars)) {
                trimmed = true;
                continue;
            }
            list.push_back(id);
        }
        if (trimmed) {
            MessageFields::logDropped(name, args,
                                      "\"AppearanceChars\" kept as " + std::to_string(list.size()) +
                                          " distinct ids (no more than five, no repeats, no ids below 1)");
        }
        // The list is replaced in one step, after the checks, so a message dropped above leaves
        // the former team in place. The selection being edited is not touched.
        serverList = std::move(list);
    });
}

int SelectAppearanceCharCtrl::show(const std::string& name, const DynamicProperty& args)
{
    return guardedEvent(name, args, [&] {
        // Starting from the server's list discards clicks that were not sent, which is what makes
        // Reset work through this method.
        selection = serverList;
        int count = static_cast<int>(candidates.size());
        for (double id : selection) {
            count += candidates.count(id) ? 0 : 1;
        }
        // Chosen ids without a record need slots as well, so they are counted on top of the
        // candidates. With 7 candidates and 1 such id, count is 8 and (8 + 2) / 3 gives 3 rows.
        view->resetGrid(std::max(2, (count + 2) / 3));
        for (double id : selection) {
            const auto found = candidates.find(id);
            AppearanceChar character;
            if (found != candidates.end()) {
                character = found->second;
            } else {
                // The server names a character that has not been described yet: its slot
                // shows the id's place without a face, and can be taken off.
                character.charId = id;
            }
            view->addSlot(character);
            view->markSlot(id, true);
        }
        int shown = static_cast<int>(selection.size());
        // The chosen characters stand first, in team order; the rest follow by ascending id, the
        // order of the map.
        for (const auto& [id, character] : candidates) {
            if (!contains(selection, id)) {
                view->addSlot(character);
                view->markSlot(id, false);
                ++shown;
            }
        }
        // Blanks fill the grid to six slots at least and to whole rows beyond that: 4 shown get 2
        // blanks, 7 get 2, and 9 get none. This agrees with the row count given to resetGrid.
        int empty = 0;
        if (shown < 6) {
            empty = 6 - shown;
        } else if (shown % 3 != 0) {
            empty = 3 - shown % 3;
        }
        for (int i = 1; i <= empty; ++i) {
            AppearanceChar blank;
            // Blanks count down from -1, so their window names differ from one another and from
            // those of the characters, and addSlot makes them unclickable.
            blank.charId = -i;
            view->addSlot(blank);
            view->markSlot(blank.charId, false);
        }
        // This has to wait until the last addSlot: any earlier, it would destroy slots that could
        // still be taken back.
        view->dropSpareSlots();
        refresh();
        view->show();
    });
}

int SelectAppearanceCharCtrl::onForceHide(const std::string& name, const DynamicProperty& args)
{
    return guardedEvent(name, args, [&] {
        // Unlike close, this does not fire UI_OnSelectAppearanceCharUIHide.
        if (view->getRootWindow()) {
            view->hide();
        }
    });
}

// Has to follow each change of selection, since the view keeps no copy of the team. A character
// without a record passes an empty avatar, which leaves its place in the row blank rather than
// moving the others up.
void SelectAppearanceCharCtrl::refresh()
{
    std::string avatars[BattleSelectMessages::kMaxAppearanceChars];
    int count = 0;
    for (double id : selection) {
        if (count == BattleSelectMessages::kMaxAppearanceChars) {
            break;
        }
        const auto found = candidates.find(id);
        avatars[count++] = found != candidates.end() ? found->second.avatar : std::string();
    }
    view->setIcons(avatars, count);
    view->setCount(static_cast<int>(selection.size()));
}

void SelectAppearanceCharCtrl::announce(const std::string& text)
{
    DynamicProperty announcement;
    announcement.set("message", PropertyValue(text));
    getEventManager()->fireEvent("UI_Announce", announcement);
}

void SelectAppearanceCharCtrl::close()
{
    // Hiding comes before the event, so a listener finds the window gone and its modal hold on the
    // input released.
    view->hide();
    getEventManager()->fireEvent("UI_OnSelectAppearanceCharUIHide", DynamicProperty());
}

bool SelectAppearanceCharCtrl::onOK(const CEGUI::EventArgs&)
{
    return guarded("OK", [&] {
        DynamicProperty message;
        message.set("0", PropertyValue(BattleSelectMessages::kAppearanceChars));
        // Key "0" holds the message number and the ids follow from "1" in team order: a selection
        // of 12, 5 is sent as "1" = 12 and "2" = 5.
        for (std::size_t i = 0; i < selection.size(); ++i) {
            message.set(std::to_string(i + 1), PropertyValue(selection[i]));
        }
        // The window closes even when there is no processor to send through.
        if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
            processor->send(message);
        }
        close();
    });
}

bool SelectAppearanceCharCtrl::onCancel(const CEGUI::EventArgs&)
{
    return guarded("Cancel", [&] { close(); });
}

bool SelectAppearanceCharCtrl::onReset(const CEGUI::EventArgs&)
{
    // show takes nothing from the arguments but what its log line needs, so an empty set will do,
    // and it brings its own guard.
    show("UI_ShowSelectAppearanceCharUI", DynamicProperty());
    return true;
}

bool SelectAppearanceCharCtrl::onSlotClicked(const CEGUI::EventArgs& args)
{
    return guarded("a slot click", [&] {
        const CEGUI::Window* slot = static_cast<const CEGUI::WindowEventArgs&>(args).window;
        double id = 0.0;
        // The id is the text that addSlot stored on the hover window, the one that carries this
        // handler. Ids of 0 and below belong to blanks and end here.
        if (!MessageFields::parseNumber(ceguiStringToUtf8(slot->getUserString("Id")), id) || !(id > 0.0)) {
            return;
        }
        // A click toggles: an unchosen character joins at the end of the team if there is room, a
        // chosen one leaves unless it is the commander. Refused clicks change nothing and are
        // announced.
        const auto chosen = std::find(selection.begin(), selection.end(), id);
        if (chosen == selection.end()) {
            if (selection.size() < static_cast<std::size_t>(BattleSelectMessages::kMaxAppearanceChars)) {
                selection.push_back(id);
                view->markSlot(id, true);
                refresh();
            } else {
                announce(kTeamFull);
            }
        } else if (id != commanderId) {
            selection.erase(chosen);
            view->markSlot(id, false);
            refresh();
        } else {
            announce(kCommanderStays);
        }
    });
}

bool SelectAppearanceCharCtrl::onSlotEntered(const CEGUI::EventArgs& args)
{
    return guarded("a slot's detail", [&] {
        const CEGUI::Window* slot = static_cast<const CEGUI::WindowEventArgs&>(args).window;
        double id = 0.0;
        if (!MessageFields::parseNumber(ceguiStringToUtf8(slot->getUserString("Id")), id)) {
            return;
        }
        // Blank ids need no test here, because candidates holds positive ids alone. Without a
        // record the former detail stays on screen.
        const auto found = candidates.find(id);
        if (found != candidates.end()) {
            view->setDetail(found->second.detail);
        }
    });
}

bool SelectAppearanceCharCtrl::onSlotLeft(const CEGUI::EventArgs&)
{
    // The detail text is left standing until the mouse enters another slot with a record.
    return true;
}
