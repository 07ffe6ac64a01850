#pragma once

#include "EventManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace CEGUI {
class EventArgs;
class Font;
class ItemEntry;
class ItemListbox;
class String;
class Window;
class WindowManager;
} // namespace CEGUI

struct FriendRecord;

// The friend tab of the mail and friends dialog ("MailDialog/tabFriend"): one row per platform
// friend, named by its cas_id, with avatar (in the "BN" social mode), nickname, the latest
// micro-message cut to one line and the online status, sorted online first. It posts a
// micro-message, opens the add-friend dialog, deletes the selected friend and opens the menu
// of a friend on a right click. It keeps no friend data: rows come from the friends
// controller's "UI_addFriendtoList", and each row's user strings carry what sorting and the
// menus read. Players' texts show as written, never as markup. Without its tab window the
// view is inert. Main thread only.
class FriendListUI : public SafeSubscriber {
public:
    static const char* const kRowStart; // "MailDialog/lstFriend/list"
    static const char* const kRowType;  // "Skined/ListboxItem"
    static const char* const kRowLook;  // "Skined/FriendListboxItem"
    // The message line's width in pixels.
    static constexpr float kMessageWidth = 315.0f;
    // The three status labels, by text id: offline, online on the platform, in this game.
    static const char* const kOfflineLabel;
    static const char* const kPlatformLabel;
    static const char* const kGameLabel;

    // `gameStatusKey` names the status key under which the service reports presence in this
    // game (the game keeps it from the server); may be empty.
    explicit FriendListUI(std::function<std::string()> gameStatusKey);
    ~FriendListUI() override;
    FriendListUI(const FriendListUI&) = delete;
    FriendListUI& operator=(const FriendListUI&) = delete;

    int onAddFriendToList(const std::string& name, const DynamicProperty& args);
    // The record's row, made or changed once the glyph pages of its name and message are
    // drawn.
    void updateRow(const FriendRecord& record);

    bool onAddClicked(const CEGUI::EventArgs& args);
    bool onDeleteClicked(const CEGUI::EventArgs& args);
    bool onSendClicked(const CEGUI::EventArgs& args);
    bool onMessageActivated(const CEGUI::EventArgs& args);
    bool onMessageDeactivated(const CEGUI::EventArgs& args);
    bool onRowClicked(const CEGUI::EventArgs& args);

    // What the row order reads of a row, kept beside its user strings: sorting 500 rows reads
    // it thousands of times.
    struct SortKey {
        double online = 0.0;
        std::string nexName;
        double lastLogin = 0.0;
    };
    // The row order: online before offline; online rows by name, descending; offline rows by
    // the latest log-in first. Rows that carry no key of this view are read from their user
    // strings.
    static bool rowBefore(const CEGUI::ItemEntry* a, const CEGUI::ItemEntry* b);
    static bool keyBefore(const SortKey& a, const SortKey& b);
    // The longest prefix of `text` (UTF-8) no wider than `width` pixels in the font.
    static std::string fittingPrefix(const CEGUI::Font& font, const std::string& text, float width);

    CEGUI::ItemListbox* getList() const { return list; }
    CEGUI::Window* getTab() const { return tab; }

private:
    void showRow(const FriendRecord& record);
    std::function<std::string()> gameStatusKey;
    CEGUI::WindowManager* windows = nullptr;
    CEGUI::Window* tab = nullptr;
    CEGUI::ItemListbox* list = nullptr;
    CEGUI::Window* hint = nullptr;
    CEGUI::Window* messageBox = nullptr;
    // The sort key of each row, by its cas_id; the row's user data points at it.
    std::map<std::string, SortKey> keys;
};
