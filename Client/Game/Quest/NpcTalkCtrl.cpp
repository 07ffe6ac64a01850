/*
 * Carries a conversation between the server and the talk dialog in both directions. A click on a
 * negative id becomes a request, a page that arrives becomes a Dialog, and the dialog's answers
 * come back as an event that ends in choose(). The int that choose() returns travels back through
 * the event to the dialog: anything but 0 closes the page. The link between the two is the "NpcID"
 * put into the dialog's data, which must be there before the player answers.
 */
#include "NpcTalkCtrl.h"

#include "GUICompat.h"
#include "KestString.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "NpcTalkDialog.h"
#include "TalkMessages.h"
#include "WindowUtils.h"

#include <CEGUI/widgets/FrameWindow.h>

#include <cstdint>
#include <exception>
#include <sstream>
#include <vector>

using MessageFields::Int;
using MessageFields::Number;
using MessageFields::String;

NpcTalkCtrl* NpcTalkCtrl::instance = nullptr;
// Dialog builds its names from this prefix: "Npc" + "TalkWindow" is kWindow and "Npc" +
// "Dialog_Selected" is kSelectedEvent. The three constants must change together.
const char* const NpcTalkCtrl::kDialogName = "Npc";
const char* const NpcTalkCtrl::kWindow = "NpcTalkWindow";
const char* const NpcTalkCtrl::kSelectedEvent = "NpcDialog_Selected";

namespace {

// Writes the message number under "0" into the caller's bag. Without a message processor the
// request is dropped silently.
void sendRequest(DynamicProperty& request, int number)
{
    request.set("0", PropertyValue(number));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

// Blanks in a row count as one, so "move 10  town" gives three words and no empty one.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

} // namespace

NpcTalkCtrl::NpcTalkCtrl(MapName map) : currentMap(std::move(map))
{
    subscribeEvent("Logic_EntityClicked", &NpcTalkCtrl::onEntityClicked);
    subscribeEvent("_p_" + std::to_string(TalkMessages::kTalkPage), &NpcTalkCtrl::onNpcTalk);
    subscribeEvent("Logic_NpcTalkSelected", &NpcTalkCtrl::onNpcTalkSelected);
    subscribeEvent("UI_ForceCloseNpcTalk", &NpcTalkCtrl::onForceClose);
}

NpcTalkCtrl::~NpcTalkCtrl()
{
    // A newer controller may already be published; destroying an older one must not clear its
    // pointer.
    if (instance == this) {
        instance = nullptr;
    }
}

int NpcTalkCtrl::onEntityClicked(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        // A click without an entity id is no click on an NPC; the scene's controller, which
        // every click is for, reports it.
        if (!MessageFields::check(args, {{"EntityID", Int}}).empty()) {
            return 0;
        }
        const std::int64_t id = args.get("EntityID").getInteger();
        // Id -17 asks for a page; 0 and 17 send nothing.
        if (id < 0) {
            DynamicProperty request;
            request.set("1", PropertyValue(static_cast<double>(id)));
            sendRequest(request, TalkMessages::kStartTalk);
        }
        return 0;
    });
}

int NpcTalkCtrl::onNpcTalk(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        if (!MessageFields::accept(name, args, {{"1", Number}, {"2", String}, {"3", String}})) {
            return 0;
        }
        const std::string& text = args.get("3").getString();
        if (!Dialog::shouldOpen(text)) {
            return 0;
        }
        // The dialog deletes itself once it is answered or closed; one that built no window
        // (a text whose markup it could not use) is ours to delete.
        auto* dialog = new Dialog(kDialogName, args.get("2").getString(), text);
        // The opener reads the root window right after construction, since the constructor cannot
        // return a failure.
        if (!dialog->getRootWindow()) {
            delete dialog;
            return 0;
        }
        // The dialog copies its data into each event it fires, so the id comes back with the
        // choice. A page still open under this prefix was closed by the constructor above and
        // reported with its own id.
        dialog->data.add("NpcID", PropertyValue(MessageFields::number(args, "1")));
        if (!isSubscribedEvent(kSelectedEvent)) {
            subscribeEvent(kSelectedEvent, &NpcTalkCtrl::onNpcTalkSelected);
        }
        return 0;
    });
}

int NpcTalkCtrl::onNpcTalkSelected(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 1, [&] { return choose(name, args); });
}

// Walking is tried first because it needs no "NpcID"; what is not a move goes to the server.
int NpcTalkCtrl::choose(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Cmd", String, true}})) {
        return 1;
    }
    // A page closed by its close button reports no "Cmd". The command is then empty, is no move,
    // and the server gets a request without "Cmd".
    const std::string command = args.isExist("Cmd") ? args.get("Cmd").getString() : std::string();
    if (Kest::AString(command).wildcardMatch(Kest::AString("move * * *"))) {
        const std::vector<std::string> move = words(command);
        // Guards move[3] below. In "move 120 85 harbor" the words 1 and 2 are the position and
        // word 3 is the map; words after that are ignored.
        if (move.size() < 4) {
            return 0;
        }
        const std::string map = currentMap ? currentMap() : std::string();
        // Without a map function the map is empty, which no word can equal, so the player gets the
        // notice. The map is compared before the position is read: a bad position on another map
        // gives the notice too.
        if (move[3] != map) {
            DynamicProperty notice;
            notice.set("message", PropertyValue("[font='DroidSansFallback14'][colour='FFFF3C3C']" +
                                                getText("UI_QUEST_NOTONTHISMAP").toUtf8()));
            notice.set("name", PropertyValue(""));
            notice.set("link", PropertyValue(""));
            notice.set("id", PropertyValue(0.0));
            notice.set("type", PropertyValue("System"));
            getEventManager()->fireEvent("UI_Announce", notice);
            return 1;
        }
        double x = 0.0;
        double y = 0.0;
        if (!MessageFields::parseNumber(move[1], x) || !MessageFields::parseNumber(move[2], y)) {
            MessageFields::logDropped(name, args, "the move command \"" + command + "\" has no position");
            return 1;
        }
        DynamicProperty walk;
        walk.set("wx", PropertyValue(x));
        walk.set("wy", PropertyValue(y));
        getEventManager()->fireEvent("Move", walk);
        return 1;
    }
    if (!MessageFields::accept(name, args, {{"NpcID", Number}})) {
        return 1;
    }
    // "Cmd" and the input fields travel under their own keys.
    DynamicProperty request = args;
    // The id moves from "NpcID" to "1": {"Cmd": "buy", "NpcID": -17} leaves as {"0": 92, "1": -17,
    // "Cmd": "buy"}.
    request.remove("NpcID");
    request.set("1", PropertyValue(MessageFields::number(args, "NpcID")));
    sendRequest(request, TalkMessages::kTalkChoice);
    return 1;
}

int NpcTalkCtrl::onForceClose(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        if (CEGUI::Window* open = Kest::GUICompat::findWindow(kWindow)) {
            CEGUI::WindowEventArgs close(open);
            // Firing the close event instead of destroying the window lets the dialog report its
            // end and delete itself.
            open->fireEvent(CEGUI::FrameWindow::EventCloseClicked, close, CEGUI::FrameWindow::EventNamespace);
        }
        return 0;
    });
}
