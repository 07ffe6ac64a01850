#pragma once

#include "EventManager.h"
#include "MailCtrl.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace CEGUI {
class EventArgs;
class ItemEntry;
class ItemListbox;
class Window;
} // namespace CEGUI

// The mail tab of the mail and friends dialog ("MailDialog/tabMail"): one row per mail,
// newest first, with the new flag, the kind's icon, the coloured sender line, the time left
// and the text. A click opens the mail; rows of expired mails go at the next refresh. The
// rows keep what they need as user strings ("ID", "CreateDate", "DeleteDate"), never the
// controller's records. Without its tab window the view is inert. Main thread only.
class MailListUI : public SafeSubscriber {
public:
    // The row type, and the start of row names: the mail's id follows.
    static const char* const kRowType;  // "Skined/MailListboxItem"
    static const char* const kRowStart; // "MailDialog/lstMail/list"
    // The characters of a mail's body that its row shows: the row is one line, and a body
    // may be long (MailCtrl::kMaxContentBytes); laying out more costs every refresh.
    static constexpr std::size_t kRowTextChars = 500;

    // The server's clock in milliseconds.
    explicit MailListUI(std::function<std::int64_t()> serverTime);
    ~MailListUI() override;

    // The name of the row of a mail, for making and finding it: rowStart + the id's text.
    static std::string rowName(const char* rowStart, double id);
    // The row order: the greater "CreateDate" first.
    static bool sortByCreateDate(const CEGUI::ItemEntry* a, const CEGUI::ItemEntry* b);
    // A list of single choice whose rows stay sorted by sortByCreateDate.
    static void keepSortedByCreateDate(CEGUI::ItemListbox* list);
    // A number a row keeps as a user string ("ID", "CreateDate", "DeleteDate"); 0 without it.
    static double rowNumber(const CEGUI::Window* row, const char* userString);
    // A time in seconds of the server's clock, whole, as expiries are compared; clamped to
    // the 64-bit range.
    static std::int64_t wholeSeconds(double seconds);
    // The sender line of a row ("[colour='FF07F9D2']From: Ann"); the name escaped.
    static std::string senderLine(const MailRecord& mail);
    // The kind's icon: system, attached item, replay, plain.
    static std::string kindImage(const MailRecord& mail);

    // The refresh: the time left on every row, and rows of expired mails removed. The
    // argument (seconds since the last call) is not used.
    void onMailUpdate(float elapsed);

    int onAddAll(const std::string& name, const DynamicProperty& args);
    int onAddOne(const std::string& name, const DynamicProperty& args);
    int onRemove(const std::string& name, const DynamicProperty& args);
    bool onNewMailClicked(const CEGUI::EventArgs& args);
    bool onDeleteAllClicked(const CEGUI::EventArgs& args);
    bool onRowClicked(const CEGUI::EventArgs& args);

    CEGUI::ItemListbox* getList() const { return list; }
    CEGUI::Window* getDeleteAllButton() const { return deleteAllButton; }

private:
    void addRow(const MailRecord& mail);
    void fillRow(CEGUI::Window* row, const MailRecord& mail) const;
    void removeRow(CEGUI::ItemEntry* row);
    std::int64_t serverSeconds() const;

    std::function<std::int64_t()> clock;
    CEGUI::Window* tab = nullptr;
    CEGUI::ItemListbox* list = nullptr;
    CEGUI::Window* deleteAllButton = nullptr;
};
