#pragma once

#include "EventManager.h"
#include "KestString.h"
#include "MailCtrl.h"

#include <cstddef>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The read dialog ("ViewMail"): sender line, send time, text, the attachment (item, replay
// mark, money with its caption and gold image), and the reply, take and delete-or-return
// buttons. It keeps a copy of the mail it shows, taken while "UI_showSelectMail" is handled,
// and takes it again when the controller sends that record to the list once more (a mail
// opened before the server had sent it); the controller's record may go any time after.
// Main thread only.
class ViewMailUI : public SafeSubscriber {
public:
    static const char* const kRootName; // "ViewMail"
    static const char* const kLayout;   // "ViewMail.layout"
    // The longest piece of a word the content box is given to wrap: more than its line holds.
    static constexpr std::size_t kLongestWord = 64;

    ViewMailUI();
    ~ViewMailUI() override;
    ViewMailUI(const ViewMailUI&) = delete;
    ViewMailUI& operator=(const ViewMailUI&) = delete;

    int onShowSelectMail(const std::string& name, const DynamicProperty& args);
    int onMailArrived(const std::string& name, const DynamicProperty& args);
    int onHide(const std::string& name, const DynamicProperty& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onReplyClicked(const CEGUI::EventArgs& args);
    bool onTakeClicked(const CEGUI::EventArgs& args);
    bool onDeleteOrReturnClicked(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);

    // A system, replay or returned mail: it can only be deleted, never answered.
    static bool isSystemLike(const MailRecord& mail);
    // An ordinary mail with money or an item goes back to its sender.
    static bool returnsToSender(const MailRecord& mail);
    // Something the player would lose by deleting it.
    static bool holdsSomethingToTake(const MailRecord& mail);

    CEGUI::Window* getRootWindow() const { return root; }
    const MailRecord& currentMail() const { return mail; }

private:
    void hide();
    // Everything the mail itself decides: time, text, attachment, money and buttons.
    void fill();
    void destroyAttachedItem();
    // A Yes/No box whose Yes sends the request for this mail.
    static void confirm(const Kest::AString& title, const Kest::AString& text, const char* event, double id);

    CEGUI::Window* root = nullptr;
    CEGUI::Window* attachedSheet = nullptr;
    MailRecord mail;
    // The controller's record on screen, only compared, never followed; null when hidden.
    const MailRecord* shownRecord = nullptr;
    CEGUI::Window* sender = nullptr;
    CEGUI::Window* sendTime = nullptr;
    CEGUI::Window* content = nullptr;
    CEGUI::Window* attachment = nullptr;
    CEGUI::Window* moneyCaption = nullptr;
    CEGUI::Window* moneyAmount = nullptr;
    CEGUI::Window* deleteOrReturn = nullptr;
    CEGUI::Window* reply = nullptr;
    CEGUI::Window* take = nullptr;
};
