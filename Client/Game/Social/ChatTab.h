#pragma once

#include "EventManager.h"

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace CEGUI {
class EventArgs;
class Font;
class String;
class Listbox;
class TabControl;
class Window;
class WindowManager;
} // namespace CEGUI

class ChatUI;

// A chat tab's channels; also what the per-account setting "Tabs" stores of a tab.
struct ChatTabInfo {
    bool scene = false;
    bool party = false;
    bool army = false;
    bool unionRoom = false;
    std::string privateRoom;
    bool battleLog = false;
    std::string name;

    bool hasChannel() const { return scene || party || army || unionRoom || battleLog || !privateRoom.empty(); }
};

// The speaker data kept for one row.
struct ChatLineInfo {
    double id = 0.0;
    std::string name;
    std::string link;
    std::string type; // "My", "System", "Game", "NEXBN" or another
};

// "Tabs": a marshalled map from tab name to a marshalled record of the tab's channels.
// Decoding a damaged value throws; the callers ignore such a value with a log line.
std::map<std::string, ChatTabInfo> decodeChatTabs(const std::string& stored);
std::string encodeChatTabs(const std::map<std::string, ChatTabInfo>& tabs);

// One page of the chat window: a word-wrapping list of the lines of its channels, at most
// 100 rows. Once full, the oldest row object takes the new line, and a reader scrolled up
// keeps the rows in view still. Player-made tabs are kept in "Tabs".
class ChatTab : public SafeSubscriber {
public:
    static const std::size_t kMaxRows = 100;
    // The most characters a row keeps. The chat service cuts a player's text and each name
    // to the input box's 255 characters (ChatMsg::kMaxTextChars) where they arrive; a line of
    // its own holds a text, a name and a prefix, each "[" of them doubled by the escaping,
    // and at most about 120 characters of its markup: 2 * 3 * 255 + 120 < 1,700. What is
    // longer comes from elsewhere (a server text shown with its markup, a notice): it is cut
    // here, before a tag that the cut would leave open, so that no line costs a frame more
    // than an honest one.
    static constexpr std::size_t kMaxRowChars = 1700;
    // The row's text of a line: at most kMaxRowChars characters, never ending inside a tag.
    static std::string rowText(const std::string& line);

    ChatTab() = default;
    ~ChatTab() override;

    // Creates the page, its list and subscriptions. False, with nothing created, when a
    // page of the tab control already has the record's name.
    bool build(int number, ChatUI* owner, ChatTabInfo info);
    void setFont(const std::string& fontName);
    // The line joins the tab now, or once the frames have drawn its glyph pages (GlyphPages:
    // a row that needs more than the frame's allowance waits, whole and in its order).
    void addRow(const std::string& text, const ChatLineInfo& info);
    // Lines that wait for their glyph pages, oldest first.
    std::size_t waitingRows() const { return waiting.size(); }
    void saveToSettings() const;
    void removeFromSettings() const;

    int getNumber() const { return number; }
    const ChatTabInfo& getInfo() const { return info; }
    CEGUI::Window* getPane() const { return pane; }
    CEGUI::Listbox* getList() const { return list; }
    const std::deque<ChatLineInfo>& getRows() const { return rows; }
    CEGUI::Window* getDialog() const { return dialog; }

    int onChatLine(const std::string& name, const DynamicProperty& args);
    int onPrivateRoomLine(const std::string& name, const DynamicProperty& args);
    bool onListClicked(const CEGUI::EventArgs& args);
    bool onListHover(const CEGUI::EventArgs& args);
    bool onDialogOK(const CEGUI::EventArgs& args);
    bool onDialogClose(const CEGUI::EventArgs& args);
    bool onListUpdated(const CEGUI::EventArgs& args);

private:
    // At the bottom of the log, lowers the list's top edge to the first row that shows whole.
    void showWholeRows();
    bool onListSized(const CEGUI::EventArgs& args);
    bool onListScrolled(const CEGUI::EventArgs& args);
    void showWaitingRows();
    void insertRow(const std::string& text, const ChatLineInfo& info);
    void subscribeChannels();
    void openDialog();
    void closeDialog();
    bool titleTaken(const std::string& title) const;
    bool showError(const char* textId);

    int number = -1;
    CEGUI::WindowManager* windows = nullptr;
    CEGUI::TabControl* tabs = nullptr;
    CEGUI::Window* pane = nullptr;
    CEGUI::Listbox* list = nullptr;
    // The view follows the newest row (the reader has not scrolled up); the list is being fitted.
    bool following = true;
    bool fitting = false;
    std::deque<ChatLineInfo> rows;
    std::deque<std::pair<std::string, ChatLineInfo>> waiting;
    CEGUI::Window* dialog = nullptr;
    std::size_t maxRows = kMaxRows;
    ChatUI* owner = nullptr;
    ChatTabInfo info;
};
