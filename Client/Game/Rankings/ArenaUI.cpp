/*
 * Shows the player's arena group in one dialog and turns its buttons into requests to the server
 * and events for the ranking page. Message 400 drives it: onArenaInfo loads the layout once, hangs
 * it on the active sheet, decides between opening and closing, has openingFault check the fields
 * and lets open fill the windows. The handlers bound in createWindows then send 402, open the
 * ladder or the reward page, or start a rename whose answer returns as an event and leaves as 405.
 * The handlers share root, which stays null until the whole layout is known to be complete, and
 * mayRename, which open sets anew each time.
 */
#include "ArenaUI.h"

#include "ArenaMessages.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "InputBox.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "TextFit.h"
#include "TextFormat.h"
#include "Vizizozuve.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

const char* const ArenaUI::kLayout = "ArenaDialog.layout";
const char* const ArenaUI::kRoot = "ArenaRoot";

namespace {

// These three paths serve twice, to fetch the window in createWindows and to bind its handlers, so
// they have to match the layout exactly.
const char* const kName = "ArenaRoot/RankBack/Front/Rank/NameContainer/Name";
const char* const kChangeName = "ArenaRoot/RankBack/Front/Rank/NameContainer/btnChangeName";
const char* const kRegisterButton = "ArenaRoot/DetailBack/btnRegister";
// Only the start of a path: the row number is appended, so the rows run from ".../MemberList1" to
// ".../MemberList5".
const char* const kMemberRow = "ArenaRoot/RankBack/LogoBack/MemberList";

// The numbers of message 400 that the dialog reads; each is written as a whole number.
const char* const kNumberKeys[] = {
    "GroupClass",  "BattleCount",  "GroupScore",   "ActiveWin",     "ActiveLose", "PassiveWin", "PassiveLose",
    "ActiveWin24", "ActiveLose24", "PassiveWin24", "PassiveLose24", "Score24",    "IsLeader"};
const char* const kTextKeys[] = {"GroupName", "GroupRank", "OverTime"};

void arenaLog(const std::string& line)
{
    Kest::engineLog("[ArenaUI]\t" + line);
}

CEGUI::Window* find(const std::string& name)
{
    return Kest::GUICompat::findWindow(utf8ToCEGUIString(name));
}

// Used while the layout is being checked, so that a missing window stops the loading with its name
// in the error instead of surfacing later as a null pointer.
CEGUI::Window* need(const std::string& name)
{
    CEGUI::Window* w = find(name);
    if (!w) {
        throw std::runtime_error(std::string(ArenaUI::kLayout) + " lacks the window " + name);
    }
    return w;
}

// A count as the dialog shows it: truncated toward zero, and held to a range that a
// 64-bit integer keeps whatever the server sent.
std::int64_t whole(double value)
{
    // The limit lies below 2^53, so a double holds it exactly and the cast cannot overflow: 1e300
    // becomes 1000000000000000 and -2.7 becomes -2. fmin and fmax pass over a NaN operand, so NaN
    // ends up at the upper limit instead of in an undefined cast.
    const double limit = 1e15;
    return static_cast<std::int64_t>(std::trunc(std::fmax(-limit, std::fmin(limit, value))));
}

std::string text(const DynamicProperty& args, const std::string& key)
{
    return args.get(key).getString();
}

void setText(CEGUI::Window* w, const std::string& utf8)
{
    w->setText(utf8ToCEGUIString(utf8));
}

// The players' own names (the group's, its members'), of any length: one that the label cannot
// hold ends in an ellipsis.
void setName(CEGUI::Window* w, const std::string& utf8)
{
    w->setText(TextFit::fitted(*w, utf8ToCEGUIString(utf8)));
}

// Takes the request by value, so key "0", the message number, is written into a copy. Without a
// message processor the request is dropped without a word.
void send(DynamicProperty request, int message)
{
    request.set("0", PropertyValue(message));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

} // namespace

// Only subscribes and fills the picture table; no window exists until createWindows runs. The
// scene's closing and the ladder's closing share one handler, since both just hide the dialog.
ArenaUI::ArenaUI(const CEGUI::String* lastDeactivatedWindow) : lastDeactivated(lastDeactivatedWindow)
{
    classPictures[0.0] = "";
    classPictures[1.0] = "set:qorBattleGeneral image:BraveClassBack";
    classPictures[2.0] = "set:qorBattleGeneral image:HeroClassBack";
    classPictures[3.0] = "set:qorBattleGeneral image:MarsClassBack";
    classPictures[4.0] = "set:qorBattleGeneral image:DragonClassBack";
    classPictures[5.0] = "set:qorBattleGeneral image:MaohClassBack";
    subscribeEvent("_p_" + std::to_string(ArenaMessages::kArenaInfo), &ArenaUI::onArenaInfo);
    subscribeEvent("UI_CloseAllSceneWindow", &ArenaUI::onSceneChange);
    subscribeEvent(ArenaMessages::kLadderClosedEvent, &ArenaUI::onSceneChange);
}

ArenaUI::~ArenaUI()
{
    // The GUI may have been shut down before this object goes, or may have destroyed the window
    // already, so both are checked before root is touched.
    if (root && CEGUI::WindowManager::getSingletonPtr()) {
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        if (windows.isAlive(root)) {
            // The root is taken off its sheet first, so that the sheet keeps no child that is
            // about to be destroyed.
            if (CEGUI::Window* parent = root->getParent()) {
                parent->removeChild(root);
            }
            windows.destroyWindow(root);
        }
    }
}

// The lookup is by the exact number: 3 finds a picture, 3.5 and 9 find nothing and give the same
// empty text as class 0.
std::string ArenaUI::classPicture(double groupClass) const
{
    const auto picture = classPictures.find(groupClass);
    return picture == classPictures.end() ? std::string() : picture->second;
}

void ArenaUI::bindWidget(const char* window, const CEGUI::String& event,
                         bool (ArenaUI::*handler)(const CEGUI::EventArgs&))
{
    Kest::GUIManager::subscribeEventIfObjectExist(window, event, CEGUI::Event::Subscriber(handler, this));
}

// Runs at every message 400 but does its work once. It collects the window pointers first and sets
// root last, so a non-null root means that every window fetched here was found; after a failure
// root is still null and the next message tries again.
void ArenaUI::createWindows()
{
    if (root) {
        return;
    }
    CEGUI::Window* loaded = loadLayout(kLayout);
    try {
        groupName = need(kName);
        labRank = need("ArenaRoot/RankBack/Front/Rank/labRank");
        labLevel = need("ArenaRoot/RankBack/Front/Rank/labLevel");
        rankPicture = need("ArenaRoot/RankBack/Front/Rank");
        btnChangeName = need(kChangeName);
        btnRegister = need(kRegisterButton);
        // This order fixes the indices that open uses for both ladders: 0 and 1 the active side, 2
        // and 3 the passive side, 4 the score.
        const char* const parts[] = {"ActiveWin", "ActivePercent", "PassiveWin", "PassivePercent",
                                     "labAllScore"};
        for (std::size_t i = 0; i < ladder1.size(); ++i) {
            ladder1[i] = need(std::string("ArenaRoot/DetailBack/LadderDetail1/") + parts[i]);
            ladder2[i] = need(std::string("ArenaRoot/DetailBack/LadderDetail2/") + parts[i]);
        }
        labFinishTime = need("ArenaRoot/DetailBack/labFinishTime");
        // The rows are only checked here, not kept. open looks them up again by name and uses the
        // result without a null check, relying on this loop.
        for (int row = 1; row <= ArenaMessages::kMaxMembers; ++row) {
            const std::string rowName = kMemberRow + std::to_string(row);
            need(rowName);
            need(rowName + "/labMemberName");
            need(rowName + "/labMemberLevel");
        }
    } catch (...) {
        // Without this the half-usable layout would stay in the window manager, and its window
        // names would be in the way of the next attempt.
        CEGUI::WindowManager::getSingleton().destroyWindow(loaded);
        throw;
    }
    root = loaded;
    // The sheet the dialog hangs on can be destroyed while this object lives on; the root must
    // outlast it so that onArenaInfo can move it to the next sheet.
    root->setDestroyedByParent(false);

    bindWidget(kRoot, CEGUI::FrameWindow::EventCloseClicked, &ArenaUI::onClose);
    bindWidget(kRoot, CEGUI::Window::EventActivated, &ArenaUI::onActivated);
    bindWidget(kRoot, CEGUI::Window::EventDeactivated, &ArenaUI::onDeactivated);
    bindWidget(kRegisterButton, CEGUI::Window::EventMouseClick, &ArenaUI::onRegister);
    bindWidget(kName, CEGUI::Window::EventMouseEntersArea, &ArenaUI::onNameEnter);
    bindWidget(kChangeName, CEGUI::Window::EventMouseLeavesArea, &ArenaUI::onRenameLeave);
    bindWidget(kChangeName, CEGUI::Window::EventMouseClick, &ArenaUI::onRename);
    bindWidget("ArenaRoot/RankBack/btnRankList", CEGUI::Window::EventMouseClick, &ArenaUI::onRankList);
    bindWidget("ArenaRoot/DetailBack/btnArenaReward", CEGUI::Window::EventMouseClick, &ArenaUI::onReward);
    // Subscribed here, past the early return above, so it happens once. The event is the one
    // onRename gives to its input box.
    subscribeEvent("UI_CHANGE_GROUP_NAME", &ArenaUI::onChangeGroupName);
}

// Checks everything open reads before open changes anything, so a bad message cannot leave the
// dialog half filled. It returns the first fault found: numbers first, then texts, then members.
std::string ArenaUI::openingFault(const DynamicProperty& args)
{
    for (const char* key : kNumberKeys) {
        std::string fault = MessageFields::check(args, {{key, MessageFields::Number}});
        if (!fault.empty()) {
            return fault;
        }
        // NaN and infinity pass as numbers by type, but would make nonsense of the counts and
        // percentages.
        if (!std::isfinite(MessageFields::number(args, key))) {
            return std::string("field \"") + key + "\" is no finite number";
        }
    }
    for (const char* key : kTextKeys) {
        std::string fault = MessageFields::check(args, {{key, MessageFields::String}});
        if (!fault.empty()) {
            return fault;
        }
    }
    int members = 0;
    // Members are numbered from 1 without gaps, and counting ends at the first missing name: with
    // "mn1" and "mn3" only the first one counts. Each name needs its level, "ml" and the same
    // number, as a text.
    while (args.isExist("mn" + std::to_string(members + 1))) {
        ++members;
        const std::string n = std::to_string(members);
        const std::string name = "mn" + n;
        const std::string level = "ml" + n;
        std::string fault = MessageFields::check(
            args, {{name.c_str(), MessageFields::String}, {level.c_str(), MessageFields::String}});
        if (!fault.empty()) {
            return fault;
        }
        // The sixth member is refused because there is no sixth row: open would look up
        // "MemberList6" and use a null pointer.
        if (members > ArenaMessages::kMaxMembers) {
            return "more than " + std::to_string(ArenaMessages::kMaxMembers) + " members";
        }
    }
    return std::string();
}

// Works as a toggle unless the message carries a force key. The order matters: windows first, then
// the sheet, then the decision, and the fields are checked only for an opening, so a closing
// message needs none of them.
int ArenaUI::onArenaInfo(const std::string& name, const DynamicProperty& args)
{
    return MessageFields::contained(name, args, 0, [&] {
        createWindows();
        CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
        // The active sheet changes with the scene. The dialog moves to the new one and is hidden
        // there, so that a message without force keys finds it closed and opens it.
        if (sheet && root->getParent() != sheet) {
            if (CEGUI::Window* parent = root->getParent()) {
                parent->removeChild(root);
            }
            sheet->addChild(root);
            attachedTo = sheet;
            root->hide();
        }
        bool opening;
        // Only the presence of a key counts, not its value, and "ForceOpen" wins if both are
        // there.
        if (args.isExist("ForceOpen")) {
            opening = true;
        } else if (args.isExist("ForceClose")) {
            opening = false;
        } else if (!root->isVisible()) {
            opening = true;
        } else if (root->isActive()) {
            opening = false;
        } else {
            // Visible but not active has two causes. If this dialog was the last window to lose
            // activation, the click that asked for the message probably took it, so the dialog
            // closes; if another window came later, this one is brought to the front instead.
            opening = !lastDeactivated || *lastDeactivated != root->getName();
        }
        if (!opening) {
            root->hide();
            return 0;
        }
        // A message that cannot fill the dialog leaves it as it was.
        const std::string fault = openingFault(args);
        if (!fault.empty()) {
            MessageFields::logDropped(name, args, fault);
            return 0;
        }
        open(args);
        return 0;
    });
}

// Expects createWindows to have succeeded and openingFault to have found nothing; it checks
// neither again. The window is shown only after all its texts are set.
void ArenaUI::open(const DynamicProperty& args)
{
    // Withdrawn before anything else, so that a permission from an earlier message cannot outlast
    // a change of leader or score.
    mayRename = false;
    btnChangeName->hide();

    const std::string group = text(args, "GroupName");
    setName(groupName, group);
    setText(btnChangeName, group);
    setText(labRank, text(args, "GroupRank"));
    const double groupClass = MessageFields::number(args, "GroupClass");
    const std::int64_t classNumber = whole(groupClass);
    // Texts exist for the classes 0 to 5. The fraction is cut first, so 2.9 shows "ARENA_CLASS_2",
    // while 6 or -1 leaves the label blank.
    if (classNumber >= 0 && classNumber <= 5) {
        labLevel->setText(toCEGUIString(getText("ARENA_CLASS_" + std::to_string(classNumber))));
    } else {
        labLevel->setText("");
    }
    setImageProperty(rankPicture, "Image", classPicture(groupClass));
    setText(labFinishTime, text(args, "OverTime"));

    setText(ladder1[4],
            "[font='QOR_Num10']" + std::to_string(whole(MessageFields::number(args, "GroupScore"))));
    setText(ladder2[4], "[font='QOR_Num10']" + std::to_string(whole(MessageFields::number(args, "Score24"))));
    const auto number = [&](const char* key) { return MessageFields::number(args, key); };
    setWinTexts(number("ActiveWin"), number("ActiveLose"), ladder1[0], ladder1[1]);
    setWinTexts(number("PassiveWin"), number("PassiveLose"), ladder1[2], ladder1[3]);
    setWinTexts(number("ActiveWin24"), number("ActiveLose24"), ladder2[0], ladder2[1]);
    setWinTexts(number("PassiveWin24"), number("PassiveLose24"), ladder2[2], ladder2[3]);

    // All rows are hidden first, because the group may have shrunk since the last message: going
    // from four members to two must not leave rows 3 and 4 showing.
    for (int row = 1; row <= ArenaMessages::kMaxMembers; ++row) {
        find(kMemberRow + std::to_string(row))->hide();
    }
    for (int i = 1; args.isExist("mn" + std::to_string(i)); ++i) {
        const std::string rowName = kMemberRow + std::to_string(i);
        setName(find(rowName + "/labMemberName"), text(args, "mn" + std::to_string(i)));
        setText(find(rowName + "/labMemberLevel"), text(args, "ml" + std::to_string(i)));
        find(rowName)->show();
    }

    // Registering needs the leader alone; renaming needs the leader and a score above zero, so a
    // leader with a score of 0 sees the register button but never the rename one.
    if (number("IsLeader") > 0) {
        btnRegister->show();
        mayRename = number("GroupScore") > 0;
    } else {
        btnRegister->hide();
    }

    root->show();
    root->activate();
    closeWindowStack.push_back(root->getName());
}

// Fills one pair of labels, the number of wins and their share of all battles, from the localized
// patterns.
void ArenaUI::setWinTexts(double wins, double losses, CEGUI::Window* count, CEGUI::Window* percent)
{
    count->setText(toCEGUIString(
        Kest::AString(formatTextNarrow(getText("ARENA_WIN_COUNT").getString(), {whole(wins)}))));
    const double total = wins + losses;
    // The share is cut, not rounded: 2 wins and 1 loss give 66. With no battles the division is
    // avoided and the label shows 100.
    const std::int64_t share = total != 0.0 ? whole(wins / total * 100.0) : 100;
    percent->setText(
        toCEGUIString(Kest::AString(formatTextNarrow(getText("ARENA_WIN_PER").getString(), {share}))));
}

// Receives the input box's answer. The new name goes to the server only; the label keeps the old
// one until a later message 400 fills the dialog again.
int ArenaUI::onChangeGroupName(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"input", MessageFields::String}})) {
        return 0;
    }
    DynamicProperty request;
    request.set("1", PropertyValue(args.get("input").getString()));
    send(request, ArenaMessages::kRename);
    return 0;
}

// Can come before the first message 400, when there is no window to hide yet.
int ArenaUI::onSceneChange(const std::string&, const DynamicProperty&)
{
    if (root) {
        root->hide();
    }
    return 0;
}

bool ArenaUI::onClose(const CEGUI::EventArgs&)
{
    if (root) {
        root->hide();
    }
    return true;
}

bool ArenaUI::onActivated(const CEGUI::EventArgs&)
{
    if (root) {
        closeWindowStack.push_back(root->getName());
    }
    return true;
}

bool ArenaUI::onDeactivated(const CEGUI::EventArgs&)
{
    return true;
}

// Needs no check of root, because the button that calls it is bound only after root is set.
bool ArenaUI::onRegister(const CEGUI::EventArgs&)
{
    send(DynamicProperty(), ArenaMessages::kRegister);
    root->hide();
    return true;
}

// The rename button carries the same group name and takes the label's place under the mouse:
// entering the label shows it, and leaving the button, not the label, hides it again.
bool ArenaUI::onNameEnter(const CEGUI::EventArgs&)
{
    if (mayRename) {
        btnChangeName->show();
    }
    return true;
}

bool ArenaUI::onRenameLeave(const CEGUI::EventArgs&)
{
    if (mayRename) {
        btnChangeName->hide();
    }
    return true;
}

// Only opens the box; the rename itself goes on in onChangeGroupName. A failure is logged here, so
// the exception does not travel through the GUI's event code.
bool ArenaUI::onRename(const CEGUI::EventArgs&)
{
    try {
        // The box deletes itself once answered.
        InputBox* box = new InputBox(getText("ARENA_CHANGENAME_TITLE"), getText("ARENA_CHANGENAME_CONTENT"),
                                     Kest::AString());
        box->setEventName("UI_CHANGE_GROUP_NAME");
    } catch (const std::exception& e) {
        arenaLog(std::string("no box to rename the group in: ") + e.what());
    }
    return true;
}

// Asks for page 0 of "ladder1" through an event, so this dialog needs no link to the ranking page.
// No force key is set, so the receiver's own toggle decides whether the ladder opens or closes.
bool ArenaUI::onRankList(const CEGUI::EventArgs&)
{
    DynamicProperty args;
    args.set("type", PropertyValue("ladder1"));
    args.set("page", PropertyValue(0.0));
    if (EventManager* events = getEventManager()) {
        events->fireEvent("UI_OpenRankDialog", args);
    }
    return true;
}

// The setting is tested for presence and type before it is read as a text; an empty result tells
// onReward that there is no page to open.
std::string ArenaUI::rewardAddress()
{
    const GlobalDefine* global = GlobalDefine::getSingletonPtr();
    const char* const setting = ArenaMessages::kRewardHostSetting;
    if (!global || !global->config.isExist(setting) ||
        global->config.get(setting).type() != MessageFields::String) {
        return std::string();
    }
    const std::string host = global->config.get(setting).getString();
    // A host name only: anything that would change where the address leads is refused.
    if (host.empty() || host.find_first_of("/\\?#@ \t\r\n") != std::string::npos) {
        return std::string();
    }
    return "https://" + host + ArenaMessages::kRewardPath;
}

bool ArenaUI::onReward(const CEGUI::EventArgs&)
{
    const std::string address = rewardAddress();
    if (address.empty()) {
        arenaLog("no usable reward host is set (setting \"" + std::string(ArenaMessages::kRewardHostSetting) +
                 "\"); the reward page cannot open.");
        return true;
    }
    if (Vizizozuve* browser = gameBrowser()) {
        browser->openPage(getText("UI_VIZIZOZUVE_OTHERPAGE"), Kest::AString(address), false, "Other");
        browser->showMainPage(true);
    }
    return true;
}
