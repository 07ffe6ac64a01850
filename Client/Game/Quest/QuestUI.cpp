/*
 * Keeps the player's quests in a map by their LuaFile text, mirrors them as items of a list
 * window, and shows the selected one as formatted text or in an embedded web page. Quest updates,
 * list clicks and automatic selection all end in showQuestDetail, which rebuilds the view only
 * when the detail text changed. Choices clicked in the text, the page's doSelect and the scripts'
 * doSelect all pass through runQuestCommand, which turns a command into a move, a script run or an
 * event for the server. The windows are built on first use by loadQuestDialog, so the entry points
 * call it before they touch the list. Widget pointers may stay null when the layout lacks a
 * window, and the code tests them for that reason.
 */
#include "QuestUI.h"

#include "CEGUIWebPage.h"
#include "Chrome.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "QuestRules.h"
#include "ServerScriptRunner.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreResourceGroupManager.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

const char* const QuestUI::kLayout = "QuestDialog.layout";
const char* const QuestUI::kPageName = "Quest/Info";
const char* const QuestUI::kImageset = "Quest/Info/Imageset";
const char* const QuestUI::kTemplate = "QuestPage.html";
const char* const QuestUI::kTrackList = "QuestTrack/List";

namespace {

// These names must match the layout. The patterns given to emptyFormatted spell the textInfo and
// textAward names out again, so a renamed window has to be changed in both places.
const char* const kRootName = "QuestDialog";
const char* const kListName = "QuestDialog/lstQuest";
const char* const kTextInfo = "QuestDialog/textInfo";
const char* const kWebInfo = "QuestDialog/webInfo";
const char* const kTextAward = "QuestDialog/textAward";
const char* const kDeleteButton = "QuestDialog/btDelete";
const char* const kScriptObject = "Kest";
const char* const kLoading = "Loading...";

void questLog(const std::string& line)
{
    Kest::engineLog("[QuestUI]\t" + line);
}

// Without an event manager the event is dropped silently, so callers cannot tell whether anyone
// heard it.
void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

// A number for a user string: 17 significant digits, a whole number without decimals.
std::string numberText(double value)
{
    // 17 significant digits let a double survive the way to text and back. The longest result has
    // 24 characters (sign, 17 digits, point, "e-308"), so 40 is enough. 200000.0 becomes "200000",
    // while 1e17 becomes "1e+17".
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The text of a key when it is a text; empty otherwise.
std::string textOf(const DynamicProperty& bag, const char* key)
{
    // A missing key, a value of another type and an empty text all give the same result. Where the
    // difference matters, as for "Detail" and "Award", callers ask hasText first.
    const auto it = bag.find(key);
    return it != bag.end() && it->second.type() == MessageFields::String ? it->second.getString()
                                                                         : std::string();
}

bool hasText(const DynamicProperty& bag, const char* key)
{
    const auto it = bag.find(key);
    return it != bag.end() && it->second.type() == MessageFields::String;
}

// Only a nonzero number counts: an update with "Delete" set to 0, or to a text, is an ordinary
// update.
bool isDeletion(const DynamicProperty& quest)
{
    const auto it = quest.find("Delete");
    return it != quest.end() && it->second.type() == MessageFields::Float && it->second.getDouble() != 0.0;
}

// The list's order: by the numeric "SortValue" of the items, smallest first.
bool bySortValue(const CEGUI::ItemEntry* a, const CEGUI::ItemEntry* b)
{
    // An item is sorted in as it is made, before it has its value: the list is sorted
    // again once it has.
    const auto value = [](const CEGUI::ItemEntry* item) {
        return item->isUserStringDefined("SortValue")
                   ? std::strtod(item->getUserString("SortValue").c_str(), nullptr)
                   : 0.0;
    };
    // A strict comparison, as sorting requires: two items with equal values must not each claim to
    // come before the other.
    return value(a) < value(b);
}

void setVisible(CEGUI::Window* window, bool visible)
{
    if (window) {
        window->setVisible(visible);
    }
}

// Empties a window of formatted text: its text, and the windows that formatted text made
// in it (its children whose full names match the pattern). The widget's own parts (a
// static text's scroll bars) match the pattern too, and stay.
void emptyFormatted(CEGUI::Window* window, const std::string& childPattern)
{
    if (!window) {
        return;
    }
    window->setText("");
    const Kest::AString wildcard(childPattern);
    // The windows are gathered first and destroyed afterwards, because removing a child while
    // walking by index would shift the ones behind it and skip some.
    std::vector<CEGUI::Window*> made;
    for (std::size_t i = 0; i < window->getChildCount(); ++i) {
        CEGUI::Window* child = window->getChildAtIdx(i);
        if (!child->isAutoWindow() &&
            Kest::AString(Kest::GUICompat::fullName(child).c_str()).wildcardMatch(wildcard)) {
            made.push_back(child);
        }
    }
    for (CEGUI::Window* child : made) {
        window->removeChild(child);
        CEGUI::WindowManager::getSingleton().destroyWindow(child);
    }
}

} // namespace

// Nothing is built here, only the open event is subscribed. The pointer is kept, not the string,
// so the string must outlive this object and its later changes are seen by onOpenQuestDialog.
QuestUI::QuestUI(const CEGUI::String* lastDeactivatedWindow) : lastDeactivated(lastDeactivatedWindow)
{
    subscribeEvent("UI_OpenQuestDialog", &QuestUI::onOpenQuestDialog);
}

QuestUI::~QuestUI()
{
    // A script still running (this view is going from inside one) selects nothing more.
    scripts.reset();
    // Links in the main screen's track call this view: they go with it.
    if (CEGUI::Window* track = Kest::GUICompat::findWindow(kTrackList)) {
        emptyFormatted(track, "*QuestTrack/List/*");
    }
    // An abandon box still open would answer into a dialog that is gone.
    if (!confirmBoxPrefix.empty()) {
        if (CEGUI::Window* box = Kest::GUICompat::findWindow(confirmBoxPrefix + "MessageBox")) {
            CEGUI::WindowManager::getSingleton().destroyWindow(box);
        }
    }
    // The page and the other widgets are only made after the root window, so without a root there
    // is nothing further to release.
    if (!rootWindow) {
        return;
    }
    surface.release(webInfo);
    if (infoPage) {
        // The engine deletes the page at its next update: until then nothing of it may reach
        // this object.
        infoPage->setViewListener(nullptr);
        infoPage->unbind(Kest::AString(kScriptObject), Kest::AString("doSelect"));
        if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
            chrome->destroyPage(kPageName);
        }
    }
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    // The GUI may have destroyed the dialog already, for instance when it shut down, so the
    // pointer is checked before it is used.
    if (windows.isAlive(rootWindow)) {
        windows.destroyWindow(rootWindow);
    }
}

void QuestUI::loadQuestDialog()
{
    // A failed load leaves rootWindow null, so the next call tries again. After a successful one
    // this is a cheap no-op, which is why callers may call it freely.
    if (rootWindow || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    try {
        rootWindow = loadLayout(kLayout);
    } catch (const CEGUI::Exception& e) {
        questLog(std::string("no quest dialog: ") + e.what());
        return;
    }
    // The dialog has to survive the sheet it hangs on: onOpenQuestDialog moves it to the new sheet
    // when the active one has changed.
    rootWindow->setDestroyedByParent(false);
    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                            CEGUI::Event::Subscriber(&QuestUI::onCloseClicked, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventActivated,
                                            CEGUI::Event::Subscriber(&QuestUI::onActivated, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventDeactivated,
                                            CEGUI::Event::Subscriber(&QuestUI::onDeactivated, this));
    // The cast gives null both when the window is missing and when it is of another type. Quests
    // are then still recorded, but without list items.
    questList = dynamic_cast<CEGUI::ItemListbox*>(Kest::GUICompat::findWindow(kListName));
    textInfo = Kest::GUICompat::findWindow(kTextInfo);
    webInfo = Kest::GUICompat::findWindow(kWebInfo);
    textAward = Kest::GUICompat::findWindow(kTextAward);
    rootWindow->setProperty("AutoRenderingSurface", "False");

    Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr();
    if (webInfo && chrome) {
        infoPage = chrome->createPage(kPageName, new CEGUIWebPage(kPageName, webInfo));
        // A page of that name that the engine still held shows in this dialog now.
        if (auto* shown = dynamic_cast<CEGUIWebPage*>(infoPage)) {
            shown->setDisplayWindow(webInfo);
        }
        // The page takes the window's size in whole pixels and at least 1 by 1: 412.7 by 0 becomes
        // 412 by 1, so a window not yet laid out does not ask for an empty page.
        const CEGUI::Sizef size = webInfo->getPixelSize();
        infoPage->resize(static_cast<unsigned>(std::max(1.0f, size.d_width)),
                         static_cast<unsigned>(std::max(1.0f, size.d_height)));
        infoPage->setViewListener(this);
        bindScriptObject();
        surface.show(*infoPage, *webInfo);
    }

    if (questList) {
        // One selection at a time is what selectedQuest relies on, since it reads just the first
        // selected item.
        questList->setMultiSelectEnabled(false);
        questList->setSortMode(CEGUI::ItemListBase::UserSort);
        questList->setSortCallback(&bySortValue);
        questList->setSortEnabled(true);
        questList->subscribeEvent(CEGUI::ItemListbox::EventSelectionChanged,
                                  CEGUI::Event::Subscriber(&QuestUI::onQuestSelected, this));
    }
    GUIManager::subscribeEventIfObjectExist(kDeleteButton, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&QuestUI::onDeleteClicked, this));
    if (textInfo) {
        textInfo->setText("");
        textInfo->show();
    }
    setVisible(webInfo, false);
    // The labels are list items too and are placed by their sort values. A quest with Sort 5 lands
    // between 0 and 200000, under the main label, and one with Sort 200005 lands under the other
    // label.
    addLabel("main_quest", "UI_MAIN_QUEST_TITLE", 0);
    addLabel("other_quest", "UI_OTHER_QUEST_TITLE", 200000);

    rootWindow->hide();
    if (infoPage) {
        infoPage->unfocus();
    }
    // If no sheet is active yet, parentSheet stays null and the dialog is attached when it is next
    // asked to open.
    if (CEGUI::Window* sheet = Kest::GUICompat::activeSheet()) {
        sheet->addChild(rootWindow);
        parentSheet = sheet;
    }
}

void QuestUI::addLabel(const std::string& id, const char* textId, int sortValue)
{
    if (!questList) {
        return;
    }
    CEGUI::Window* label = Kest::GUICompat::createWindow(
        "Skined/ListboxItem", utf8ToCEGUIString(std::string(kListName) + "/QuestLabel" + id), questList);
    label->setProperty("ImageWidth", "0");
    label->setProperty("ImageHight", "20");
    label->setText(toCEGUIString(getText(textId)));
    label->setUserString("SortValue", CEGUI::PropertyHelper<int>::toString(sortValue));
    // A label can't be selected and has no "ID" string, so it is never taken for a quest, neither
    // by a click nor by the automatic selection in updateQuestItem.
    static_cast<CEGUI::ItemEntry*>(label)->setSelectable(false);
    label->setMousePassThroughEnabled(true);
    questList->sortList();
}

void QuestUI::bindScriptObject()
{
    if (!infoPage) {
        return;
    }
    // The virtual call reaches a derived dialog's own version.
    infoPage->bind(
        Kest::AString(kScriptObject), Kest::AString("doSelect"),
        Kest::JSDelegate([this](Kest::WebView* view, const Kest::JSArray& args) { doSelect(view, args); }));
}

// The item's "ID" string is the link between the list and the entries map: it holds the LuaFile
// text under which the quest is stored.
std::string QuestUI::selectedQuest() const
{
    if (!questList) {
        return std::string();
    }
    const CEGUI::ItemEntry* item = questList->getFirstSelectedItem();
    return item ? ceguiStringToUtf8(item->getUserString("ID")) : std::string();
}

// The list.

void QuestUI::updateQuestItem(const DynamicProperty& quest)
{
    loadQuestDialog();
    const std::string luaFile = textOf(quest, "LuaFile");
    const auto found = entries.find(luaFile);
    if (isDeletion(quest)) {
        // A deletion never makes an item, and takes away the one there is.
        if (found == entries.end()) {
            return;
        }
        // The pointer is copied before the entry is erased, as the iterator is invalid afterwards.
        // The detail is cleared while the item can still say that it is selected, and the entry
        // goes before the item, so a selection event during the removal finds no stale quest.
        CEGUI::ItemEntry* item = found->second.item;
        if (item && item->isSelected()) {
            clearDetail();
        }
        entries.erase(found);
        if (item && questList) {
            questList->removeItem(item);
        }
        return;
    }
    if (found != entries.end()) {
        // The new data replaces the old as a whole, it is not merged. The item keeps the caption,
        // icon and sort value it was made with, and the detail is refreshed only for the selected
        // quest.
        found->second.data = quest;
        if (found->second.item && found->second.item->isSelected()) {
            showQuestDetail(quest);
        }
        return;
    }
    if (!questList) {
        entries[luaFile].data = quest;
        return;
    }

    CEGUI::ItemEntry* item = nullptr;
    try {
        item = static_cast<CEGUI::ItemEntry*>(Kest::GUICompat::createWindow(
            "Skined/ListboxItem", utf8ToCEGUIString(std::string(kListName) + "/item" + luaFile), questList));
    } catch (const CEGUI::Exception& e) {
        // Two names the GUI cannot tell apart ("a/b" and "a.b").
        questLog("no list item for the quest " + luaFile.substr(0, 200) + ": " + e.what());
        // The quest is not recorded either, so a later update for it starts here again instead of
        // finding an entry without an item.
        return;
    }
    item->setProperty("ImageWidth", "16");
    item->setProperty("ImageHight", "16");
    setImageProperty(item, "ListImage",
                     std::string("set:qorDefault image:") +
                         (textOf(quest, "Class") == "Main" ? "QuestIconMajor" : "QuestIconNotComplete"));
    item->setText(utf8ToCEGUIString(textOf(quest, "Name")));
    item->setUserString("ID", utf8ToCEGUIString(luaFile));
    const auto questId = quest.find("QuestID");
    item->setUserString("NumberID", questId != quest.end() && questId->second.type() == MessageFields::Float
                                        ? numberText(questId->second.getDouble())
                                        : std::string());
    const auto sort = quest.find("Sort");
    // Decimals are cut off, so 12.9 sorts as 12. A quest without a numeric "Sort" gets 1, which
    // puts it right behind the main label at 0.
    item->setUserString("SortValue", sort != quest.end() && sort->second.type() == MessageFields::Float
                                         ? numberText(std::trunc(sort->second.getDouble()))
                                         : std::string("1"));
    // The entry must be stored before the selection below: selecting an item runs onQuestSelected,
    // which looks the quest up in the map to show it.
    entries[luaFile] = Entry{quest, item};
    questList->sortList();

    // With nothing selected, the first real quest in sorted order is chosen, which need not be the
    // one just added. An existing selection is left alone.
    if (!questList->getFirstSelectedItem()) {
        for (std::size_t i = 0; i < questList->getItemCount(); ++i) {
            CEGUI::ItemEntry* first = questList->getItemFromIndex(i);
            if (first->isUserStringDefined("ID")) {
                // The selection asks for the quest's details.
                first->setSelected(true);
                break;
            }
        }
    }
}

void QuestUI::selectQuest(const std::string& luaFile)
{
    loadQuestDialog();
    const auto found = entries.find(luaFile);
    // An unknown quest, or one without a list item, is ignored. Otherwise the selection event does
    // the rest, as if the player had clicked the item.
    if (found != entries.end() && found->second.item) {
        found->second.item->setSelected(true);
    }
}

bool QuestUI::onQuestSelected(const CEGUI::EventArgs&)
{
    // A selection change can also mean that nothing is selected any more, and then there is no
    // quest to ask about.
    const std::string luaFile = selectedQuest();
    if (luaFile.empty()) {
        return true;
    }
    DynamicProperty request;
    request.set("LuaFile", PropertyValue(luaFile));
    fire("UI_QUEST_REQUEST_DETAIL", request);
    // The request's answer may have changed the entries meanwhile.
    const auto found = entries.find(luaFile);
    if (found != entries.end()) {
        showQuestDetail(found->second.data);
    }
    return true;
}

// The detail.

void QuestUI::clearDetail()
{
    // Forgetting the last text makes the next showQuestDetail build the view again, even when the
    // same quest is chosen.
    lastDetail.clear();
    emptyFormatted(textInfo, "*QuestDialog/textInfo/*");
    emptyFormatted(textAward, "*QuestDialog/textAward/*");
    showInPage(false);
}

void QuestUI::showInPage(bool page)
{
    setVisible(textInfo, !page);
    setVisible(webInfo, page);
    if (infoPage) {
        if (page) {
            infoPage->focus();
        } else {
            infoPage->unfocus();
        }
    }
}

std::string QuestUI::pageTemplate()
{
    if (!templateRead) {
        // Set before the attempt, so the template is looked for once in this object's life. If it
        // is missing, the log gets one line and later pages are built from an empty template.
        templateRead = true;
        Ogre::ResourceGroupManager* groups = Ogre::ResourceGroupManager::getSingletonPtr();
        if (groups && groups->resourceExistsInAnyGroup(kTemplate)) {
            templateText = groups->openResource(kTemplate, groups->findGroupContainingResource(kTemplate))
                               ->getAsString();
        } else {
            questLog(std::string("the quest page template ") + kTemplate + " is missing");
        }
    }
    return templateText;
}

void QuestUI::showQuestDetail(const DynamicProperty& quest)
{
    if (!hasText(quest, "Detail")) {
        // Without resetting lastDetail, a detail that is shown, replaced by the loading text and
        // then delivered again unchanged would compare equal below, and the loading text would
        // stay.
        lastDetail.clear();
        emptyFormatted(textInfo, "*QuestDialog/textInfo/*");
        if (textInfo) {
            textInfo->setText(kLoading);
        }
        showInPage(false);
    } else if (textOf(quest, "Detail") != lastDetail) {
        // An unchanged detail skips this branch, so a repeated update neither reloads the page nor
        // wipes what the player has typed into the input fields.
        const std::string detail = textOf(quest, "Detail");
        lastDetail = detail;
        emptyFormatted(textInfo, "*QuestDialog/textInfo/*");
        switch (QuestRules::detailForm(detail)) {
        case QuestRules::DetailForm::Address:
            if (infoPage) {
                // Pages of the quest page resources answer through "Kest" as the generated
                // page does; pages of other sites cannot reach it.
                GlobalDefine* global = GlobalDefine::getSingletonPtr();
                infoPage->trustOrigin(
                    QuestRules::webOrigin(global ? global->resourceBaseUrl : std::string()));
                infoPage->openURL(Kest::AString(detail));
            }
            showInPage(true);
            break;
        case QuestRules::DetailForm::Page: {
            GlobalDefine* global = GlobalDefine::getSingletonPtr();
            // The built page is kept in a member because OnBeginLoadingFrame may have to open it
            // again later.
            lastHtml = QuestRules::buildQuestPage(pageTemplate(), detail,
                                                  global ? global->resourceBaseUrl : std::string());
            if (infoPage) {
                infoPage->openHTML(lastHtml);
                bindScriptObject();
            }
            showInPage(true);
            break;
        }
        case QuestRules::DetailForm::Refused:
            questLog("refused to show the local address " + detail.substr(0, 200));
            showInPage(false);
            break;
        case QuestRules::DetailForm::Text:
            if (textInfo) {
                // Building the text also creates child windows in textInfo, so the old ones had to
                // be emptied before. Clicked choices arrive at onSelectCommand through
                // selectSubscriber, a member because its address is handed out.
                textInfo->setText(utf8ToCEGUIString(buildFormattedText(textInfo, detail, &selectSubscriber)));
            }
            showInPage(false);
            break;
        }
    }

    // The award is rebuilt on each call, whether or not the detail changed, and stays empty when
    // the quest has none.
    emptyFormatted(textAward, "*QuestDialog/textAward/*");
    if (textAward && hasText(quest, "Award")) {
        textAward->setText(utf8ToCEGUIString(buildFormattedText(textAward, textOf(quest, "Award"))));
    }
}

void QuestUI::OnBeginLoadingFrame(Kest::WebView*, const std::string& url)
{
    // A load that starts without an address gets the last generated page put back. Loads with an
    // address go on undisturbed.
    if (url.empty() && !lastHtml.empty() && infoPage) {
        infoPage->openHTML(lastHtml);
    }
}

// Commands.

DynamicProperty QuestUI::inputValues(CEGUI::Window* textWindow) const
{
    DynamicProperty bag;
    if (!textWindow) {
        return bag;
    }
    // For the dialog's text the prefix is "QuestDialog/textInfo/KestFormated/Input/". Only direct
    // children under it that carry an "InputCommand" are read: that string becomes the key and the
    // typed text the value.
    const std::string prefix =
        ceguiStringToUtf8(Kest::GUICompat::fullName(textWindow)) + "/KestFormated/Input/";
    for (std::size_t i = 0; i < textWindow->getChildCount(); ++i) {
        CEGUI::Window* child = textWindow->getChildAtIdx(i);
        const std::string name = ceguiStringToUtf8(Kest::GUICompat::fullName(child));
        if (name.compare(0, prefix.size(), prefix) == 0 && child->isUserStringDefined("InputCommand")) {
            bag.set(ceguiStringToUtf8(child->getUserString("InputCommand")),
                    PropertyValue(ceguiStringToUtf8(child->getText())));
        }
    }
    return bag;
}

ServerScriptRunner& QuestUI::serverScriptRunner()
{
    if (!scripts) {
        scripts = std::make_unique<ServerScriptRunner>();
        // The callback holds this object, which is why the destructor drops the runner before
        // anything else.
        scripts->setSelect([this](const std::string& command) { selectCommand(command, Origin::Script); });
    }
    return *scripts;
}

void QuestUI::runQuestCommand(const std::string& luaFile, const std::string& command, DynamicProperty bag,
                              Origin origin)
{
    // The bag matters only for commands that go to the server. Moves and scripts ignore it, and
    // with it the typed values.
    bag.set("LuaFile", PropertyValue(luaFile));
    const QuestRules::Command parsed = QuestRules::parseCommand(command);
    switch (parsed.kind) {
    case QuestRules::Command::Nothing:
        return;
    case QuestRules::Command::Invalid:
        questLog("ignored a move to a place that is no position: " + command.substr(0, 200));
        return;
    case QuestRules::Command::Move: {
        DynamicProperty move;
        // The event carries the position and nothing about the quest: "move 12.5 40 gate" fires wx
        // 12.5 and wy 40.
        move.set("wx", PropertyValue(parsed.x));
        move.set("wy", PropertyValue(parsed.y));
        fire("Move", move);
        return;
    }
    case QuestRules::Command::Lua: {
        // A page may come from anywhere on the web: its commands never run scripts.
        if (origin == Origin::Page) {
            questLog("refused a script from the quest page: " + command.substr(0, 200));
            return;
        }
        // The one way a server's script runs: in a process of its own, whose effects come
        // back later (the runner's log says why when a script does not run). A script's own
        // doSelect may start another: the runner bounds how deep.
        serverScriptRunner().run(parsed.script);
        return;
    }
    case QuestRules::Command::Server:
        // The command goes out whole and unparsed. Choosing "accept" beside a field with the
        // InputCommand "amount" holding "3" sends amount "3", the LuaFile and Cmd "accept".
        bag.set("Cmd", PropertyValue(command));
        fire("UI_QUEST_DOSELECT", bag);
        return;
    }
}

bool QuestUI::onSelectCommand(const CEGUI::EventArgs& args)
{
    // The cast relies on selectSubscriber being attached to window events only. The clicked window
    // carries its command in the "SelectCommand" string.
    const auto& windowArgs = static_cast<const CEGUI::WindowEventArgs&>(args);
    const std::string luaFile = selectedQuest();
    if (luaFile.empty() || !windowArgs.window) {
        return true;
    }
    runQuestCommand(luaFile, ceguiStringToUtf8(windowArgs.window->getUserString("SelectCommand")),
                    inputValues(textInfo), Origin::Text);
    return true;
}

bool QuestUI::onTrackSelectCommand(const CEGUI::EventArgs& args)
{
    const auto& windowArgs = static_cast<const CEGUI::WindowEventArgs&>(args);
    // The quest is taken from the track window and not from the list, since the tracked quest need
    // not be the selected one.
    CEGUI::Window* track = Kest::GUICompat::findWindow(kTrackList);
    if (!track || !windowArgs.window || !track->isUserStringDefined("QuestLuaFile")) {
        return true;
    }
    // The fields typed into are those of the track's own text, beside the clicked choice.
    runQuestCommand(ceguiStringToUtf8(track->getUserString("QuestLuaFile")),
                    ceguiStringToUtf8(windowArgs.window->getUserString("SelectCommand")), inputValues(track),
                    Origin::Text);
    return true;
}

void QuestUI::doSelect(Kest::WebView*, const Kest::JSArray& args)
{
    // Anything but exactly one string is ignored without an answer to the page. Passing
    // Origin::Page on is what makes runQuestCommand refuse scripts from here.
    if (!args.isArray() || args.size() != 1 || !args[0].isString()) {
        return;
    }
    selectCommand(args[0].asString(), Origin::Page);
}

void QuestUI::selectCommand(const std::string& command, Origin origin)
{
    // The quest is the one selected when the command arrives. A script's command comes back later,
    // so it applies to the new selection if the player has changed it meanwhile.
    const std::string luaFile = selectedQuest();
    if (luaFile.empty()) {
        return;
    }
    runQuestCommand(luaFile, command, DynamicProperty(), origin);
}

// The track on the main screen.

void QuestUI::showTrackDetail(const DynamicProperty& quest)
{
    CEGUI::Window* track = Kest::GUICompat::findWindow(kTrackList);
    if (!track) {
        return;
    }
    emptyFormatted(track, "*QuestTrack/List/*");
    track->setText(
        utf8ToCEGUIString(buildFormattedText(track, textOf(quest, "TrackDetail"), &trackSubscriber)));
    // onTrackSelectCommand reads this string to know which quest a clicked choice belongs to, so
    // it must change together with the text.
    track->setUserString("QuestLuaFile", utf8ToCEGUIString(textOf(quest, "LuaFile")));
}

// Abandoning.

bool QuestUI::onDeleteClicked(const CEGUI::EventArgs&)
{
    const std::string luaFile = selectedQuest();
    if (luaFile.empty()) {
        return true;
    }
    // The quest is remembered at the click, because the selection may change while the box is open
    // and the answer must still concern the quest that was asked about.
    pendingDelete = luaFile;
    auto* box = new MsgBox(getText("UI_MSGBOX_WARNING"), getText("UI_QUEST_SURE_TO_DELETE"), 1);
    box->subscribeOK(CEGUI::Event::Subscriber(&QuestUI::onDeleteConfirmed, this));
    confirmBoxPrefix = box->prefix;
    return true;
}

bool QuestUI::onDeleteConfirmed(const CEGUI::EventArgs&)
{
    // The box has been answered, so the destructor need not look for it any more. The list is not
    // touched here: the quest leaves it when an update with "Delete" arrives.
    confirmBoxPrefix.clear();
    if (!pendingDelete.empty()) {
        DynamicProperty request;
        request.set("LuaFile", PropertyValue(pendingDelete));
        fire("UI_QUEST_DELETE", request);
    }
    return true;
}

// Opening and closing.

int QuestUI::onOpenQuestDialog(const std::string&, const DynamicProperty& args)
{
    loadQuestDialog();
    if (!rootWindow) {
        return 0;
    }
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    if (sheet && sheet != parentSheet) {
        sheet->addChild(rootWindow);
        parentSheet = sheet;
    }
    bool open;
    // The mere presence of a key decides, not its value, and ForceOpen wins when both are there.
    if (args.isExist("ForceOpen")) {
        open = true;
    } else if (args.isExist("ForceClose")) {
        open = false;
    } else if (!rootWindow->isVisible()) {
        open = true;
    } else if (rootWindow->isActive()) {
        open = false;
    } else {
        // The dialog is visible but not active. If it was the last window deactivated, as when a
        // click on a menu button has just taken its activation, the request counts as closing it.
        // Otherwise it lies behind another window and is brought to the front.
        open = !lastDeactivated || *lastDeactivated != kRootName;
    }
    if (open) {
        openDialog();
    } else {
        closeDialog();
    }
    return 0;
}

void QuestUI::openDialog()
{
    // Without quests the player gets a notice and the window stays as it was, even when opening
    // was forced.
    if (entries.empty()) {
        DynamicProperty notice;
        notice.set("message", PropertyValue("[font='DroidSansFallback14'][colour='FFFF3C3C']" +
                                            getText("UI_QUEST_YOU_HAVE_NO_QUEST").toUtf8()));
        notice.set("name", PropertyValue(""));
        notice.set("id", PropertyValue(0.0));
        notice.set("link", PropertyValue(""));
        notice.set("type", PropertyValue("System"));
        fire("UI_Announce", notice);
        return;
    }
    rootWindow->show();
    rootWindow->activate();
    closeWindowStack.push_back(kRootName);
    if (infoPage && webInfo && webInfo->isVisible()) {
        infoPage->focus();
    }
}

void QuestUI::closeDialog()
{
    // Hiding keeps the entries, the selection and the shown detail, so the dialog reopens as it
    // was left. Callers make sure that rootWindow exists.
    rootWindow->hide();
    if (infoPage) {
        infoPage->unfocus();
    }
}

bool QuestUI::onCloseClicked(const CEGUI::EventArgs&)
{
    if (rootWindow) {
        closeDialog();
    }
    return true;
}

bool QuestUI::onActivated(const CEGUI::EventArgs&)
{
    // The page takes the focus with the dialog only while it is the visible view. With formatted
    // text shown, it would otherwise take keys meant for the input fields.
    if (infoPage && webInfo && webInfo->isVisible()) {
        infoPage->focus();
    }
    return true;
}

bool QuestUI::onDeactivated(const CEGUI::EventArgs&)
{
    if (infoPage) {
        infoPage->unfocus();
    }
    return true;
}
