#pragma once

#include "EventManager.h"
#include "FormattedText.h"
#include "PageSurface.h"
#include "WebPage.h"

#include <CEGUI/String.h>

#include <map>
#include <memory>
#include <string>

class ServerScriptRunner;

namespace CEGUI {
class EventArgs;
class ItemEntry;
class ItemListbox;
class Texture;
class Window;
} // namespace CEGUI

// The quest dialog: the player's quests in a list under the labels of main and other
// quests, the chosen quest's text (formatted text with choices and input fields, a web
// address, or the quest page made from the "[html]" template), its award, and the quest
// track on the main screen. Choices walk the character, run a script of the server's
// text (in a worker process of its own, ServerScriptRunner, made on the first script; its
// Kest.doSelect runs a command for the selected quest as the page's does, once the script
// has ended), or go back to the server through the quest controller. Built on first use, then hidden and
// shown. Main thread only.
class QuestUI : public SafeSubscriber, public Kest::WebPage::ChromeViewListener {
public:
    // The name of the window the GUI deactivated last (the game keeps it); may be null.
    explicit QuestUI(const CEGUI::String* lastDeactivatedWindow = nullptr);
    ~QuestUI() override;
    QuestUI(const QuestUI&) = delete;
    QuestUI& operator=(const QuestUI&) = delete;

    // Bound to the page's "Kest"."doSelect".
    virtual void doSelect(Kest::WebView* view, const Kest::JSArray& args);

    // What the quest controller calls.
    void updateQuestItem(const DynamicProperty& quest);
    int onOpenQuestDialog(const std::string& name, const DynamicProperty& args);
    void selectQuest(const std::string& luaFile);
    void showTrackDetail(const DynamicProperty& quest);

    // The page's notifications.
    void OnBeginLoadingFrame(Kest::WebView* view, const std::string& url) override;

    // The dialog's windows.
    bool onQuestSelected(const CEGUI::EventArgs& args);
    bool onDeleteClicked(const CEGUI::EventArgs& args);
    bool onDeleteConfirmed(const CEGUI::EventArgs& args);
    bool onSelectCommand(const CEGUI::EventArgs& args);
    bool onTrackSelectCommand(const CEGUI::EventArgs& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    bool onDeactivated(const CEGUI::EventArgs& args);

    CEGUI::Window* root() const { return rootWindow; }
    CEGUI::ItemListbox* list() const { return questList; }
    Kest::WebPage* page() const { return infoPage; }
    const std::string& shownHtml() const { return lastHtml; }
    // The LuaFile of the selected quest; empty when none is.
    std::string selectedQuest() const;
    // What runs the server's scripts; null until the first script ran.
    ServerScriptRunner* serverScripts() const { return scripts.get(); }

    static const char* const kLayout;    // "QuestDialog.layout"
    static const char* const kPageName;  // "Quest/Info"
    static const char* const kImageset;  // "Quest/Info/Imageset"
    static const char* const kTemplate;  // "QuestPage.html", a resource of the game's web pages
    static const char* const kTrackList; // "QuestTrack/List"

private:
    struct Entry {
        DynamicProperty data;
        CEGUI::ItemEntry* item = nullptr;
    };

    void loadQuestDialog();
    void bindScriptObject();
    void addLabel(const std::string& id, const char* textId, int sortValue);
    void openDialog();
    void closeDialog();
    void clearDetail();
    void showQuestDetail(const DynamicProperty& quest);
    void showInPage(bool page);
    // Where a command comes from: the page's commands never run a script.
    enum class Origin { Text, Page, Script };
    void runQuestCommand(const std::string& luaFile, const std::string& command, DynamicProperty bag,
                         Origin origin);
    // A command for the selected quest with no input values (the page's and the scripts'
    // doSelect).
    void selectCommand(const std::string& command, Origin origin);
    ServerScriptRunner& serverScriptRunner();
    // The texts typed into the input fields that formatted text made in the window.
    DynamicProperty inputValues(CEGUI::Window* textWindow) const;
    std::string pageTemplate();

    const CEGUI::String* lastDeactivated;
    CEGUI::Window* rootWindow = nullptr;
    CEGUI::ItemListbox* questList = nullptr;
    CEGUI::Window* textInfo = nullptr;
    CEGUI::Window* webInfo = nullptr;
    CEGUI::Window* textAward = nullptr;
    CEGUI::Window* parentSheet = nullptr;
    Kest::WebPage* infoPage = nullptr;
    PageSurface surface{kImageset, "webpage"};
    std::string lastDetail;
    std::string lastHtml;
    std::string pendingDelete;
    std::string templateText;
    bool templateRead = false;
    // The window prefix of the abandon box while it waits for the player.
    std::string confirmBoxPrefix;
    std::map<std::string, Entry> entries;
    std::unique_ptr<ServerScriptRunner> scripts;
    CopyableEventSubscriber selectSubscriber{&QuestUI::onSelectCommand, this};
    CopyableEventSubscriber trackSubscriber{&QuestUI::onTrackSelectCommand, this};
};
