#pragma once

#include "ChatMsg.h"
#include "ChatTab.h"
#include "EventManager.h"
#include "InputManager.h"
#include "View.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace CEGUI {
class Editbox;
class EventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

// The chat window of the main screen: the tabbed chat log with its resize handle over a
// one-line input with the channel button. It sends what the player types ("Chat_Speak"),
// keeps the last 20 lines typed, offers the channels the player may speak in, opens,
// closes and restores the tabs, and keeps the chat's size and font in the settings. The
// chat message service lives inside it. Main thread only.
class ChatUI : public View, public SafeSubscriber, public Kest::KeyListener {
public:
    // Characters the input box takes; also the most of a player's text a line shows.
    static const int kMaxInputLength = 255;
    static const std::size_t kHistorySize = 20;
    static const char* const kKeyListenerName; // "ChatKeyLister"

    // What the chat reaches of the running game: the word filter that masks the lines, the
    // blacklist whose players' lines are dropped, the battle log's switch that "/battlelog"
    // turns and the own role's army that a line spoken shows. The game root hands them over
    // as it makes the chat; without them nothing is masked or dropped, the command only says
    // so, and a line shows no army.
    struct Neighbours {
        const WordFilter* wordFilter = nullptr;
        std::function<bool(const std::string& name)> isBlacklisted;
        bool* battleLogSwitch = nullptr;
        std::function<std::string()> armyAbbr;
    };

    ChatUI();
    explicit ChatUI(Neighbours neighbours);
    ~ChatUI() override;

    CEGUI::Window* getRootWindow() override { return nullptr; }

    void init();
    void addTab(ChatTabInfo info);
    void setChatFont(const std::string& base, const std::string& size);
    void setChatSize(float width, float heightPercent);

    Kest::InputResult keyPressed(const OIS::KeyEvent& e) override;
    Kest::InputResult keyReleased(const OIS::KeyEvent& e) override;
    bool onTabButtonClicked(const CEGUI::EventArgs& args);

    // The button of a tab's page in the tab control, or null.
    CEGUI::Window* tabButton(CEGUI::Window* pane) const;
    // The number at the end of a tab button's full name; -1 when there is none.
    static int tabNumberFromButtonName(const std::string& fullName);

    int onCharStatePosChange(const std::string& name, const DynamicProperty& args);
    int onFontSizeChange(const std::string& name, const DynamicProperty& args);
    int onEnterChat(const std::string& name, const DynamicProperty& args);
    int onSetInputChat(const std::string& name, const DynamicProperty& args);
    int onAddChannelItem(const std::string& name, const DynamicProperty& args);
    int onDelChannelItem(const std::string& name, const DynamicProperty& args);
    int onChannelChange(const std::string& name, const DynamicProperty& args);
    int onTabClose(const std::string& name, const DynamicProperty& args);

    bool onInputKeyDown(const CEGUI::EventArgs& args);
    bool onInputActivated(const CEGUI::EventArgs& args);
    bool onInputDeactivated(const CEGUI::EventArgs& args);
    bool onNewTabClicked(const CEGUI::EventArgs& args);
    bool onChannelClicked(const CEGUI::EventArgs& args);
    bool onSizeMouseDown(const CEGUI::EventArgs& args);
    bool onSizeMouseUp(const CEGUI::EventArgs& args);
    bool onSizeMouseMove(const CEGUI::EventArgs& args);

    const std::vector<ChatTab*>& getTabs() const { return tabs; }
    ChatTab* findTab(int number) const;
    const std::string& getChannelClass() const { return channelClass; }
    const std::deque<std::string>& getHistory() const { return history; }
    const std::map<std::string, int>& getPrivateRooms() const { return privateRooms; }
    ChatMsg& getChatMsg() { return chatMsg; }
    CEGUI::Editbox* getInput() const { return input; }
    CEGUI::Window* getChannelButton() const { return channelButton; }
    CEGUI::Window* getBackground() const { return background; }

    // The window the chat's windows and the channel dialog are placed under.
    static CEGUI::Window* chatParent();

    // Strips the markup of a chat row so that it can be typed again.
    static std::string stripMarkup(const std::string& text);

private:
    void sendInput();
    void showHistoryEntry();
    void setSelectedListLook(bool raised);
    ChatTab* selectedTab() const;

    CEGUI::WindowManager* windows = nullptr;
    CEGUI::Window* chatRoot = nullptr;
    CEGUI::Window* inputRoot = nullptr;
    CEGUI::Editbox* input = nullptr;
    CEGUI::Window* channelButton = nullptr;
    CEGUI::Window* background = nullptr;
    CEGUI::Window* sizeButton = nullptr;
    std::string fontBase;
    std::string fontSize;
    CEGUI::Window* tabControl = nullptr;
    std::vector<ChatTab*> tabs;
    std::string channelClass = "Map";
    bool resizing = false;
    std::deque<std::string> history;
    int historyCursor = 0;
    int nextTabNumber = 0;
    std::map<std::string, int> privateRooms;
    int menuTabNumber = -1;
    ChatMsg chatMsg;
    std::function<std::string()> armyAbbr;
};
