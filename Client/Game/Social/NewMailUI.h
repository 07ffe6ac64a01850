#pragma once

#include "EventManager.h"

#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

class ItemData;
class TextPattern;

// The compose dialog ("NewMailDialog"): recipient, text, money sent or asked as cash on
// delivery, one item dragged from the bag, the postage and the send button. The bag's
// window of the attached item stays greyed out until the attachment goes or the dialog
// closes; once the server took the mail (160) the item left with it and the window is only
// forgotten. The bag's window is kept by name, never by address: the bag may rebuild its
// windows meanwhile. Main thread only.
class NewMailUI : public SafeSubscriber {
public:
    static const char* const kRootName;     // "NewMailDialog"
    static const char* const kLayout;       // "NewMailDialog.layout"
    static const char* const kMoneyPattern; // "^[1-9]\d*|0|$"
    // The money box takes at most this many digits, so that any amount it holds is exact.
    static constexpr std::size_t kMoneyDigits = 10;

    // The player's items, to look a dropped item up; may be null (nothing attaches).
    explicit NewMailUI(const ItemData* items);
    ~NewMailUI() override;
    NewMailUI(const NewMailUI&) = delete;
    NewMailUI& operator=(const NewMailUI&) = delete;

    int onShowNewMail(const std::string& name, const DynamicProperty& args);
    int onShowSelectMail(const std::string& name, const DynamicProperty& args);
    int onItemDelete(const std::string& name, const DynamicProperty& args);
    int onMailSent(const std::string& name, const DynamicProperty& args);
    int onMailRefused(const std::string& name, const DynamicProperty& args);
    int onPostage(const std::string& name, const DynamicProperty& args);
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onMoneyKindChanged(const CEGUI::EventArgs& args);
    bool onTextChanged(const CEGUI::EventArgs& args);
    bool onItemDropped(const CEGUI::EventArgs& args);
    bool onItemDroppedOnSlot(const CEGUI::EventArgs& args);
    bool onAttachedItemPressed(const CEGUI::EventArgs& args);
    bool onSendClicked(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);

    // The send button's rule: a recipient, and a text of two characters or more, money or
    // an item.
    static bool canSend(const std::string& recipient, std::size_t textCharacters, const std::string& money,
                        bool itemAttached);

    CEGUI::Window* getRootWindow() const { return root; }
    // +1 sends the money, -1 asks it as cash on delivery.
    int getMoneySign() const { return moneySign; }
    // The attached item's window in the item slot, or null.
    CEGUI::Window* attachedItem() const;
    // The full name of the bag's window that is greyed out for the attachment; empty for none.
    const std::string& lockedSlotName() const { return lockedSlot; }

private:
    void hide();
    void updateSendButton();
    void attach(CEGUI::Window* dropped);
    void removeAttachment();
    // Unlocks the bag's window of the attachment, when it is still there, and forgets it.
    void releaseLockedSlot();

    const ItemData* items;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* attachedSheet = nullptr;
    CEGUI::Window* recipient = nullptr;
    CEGUI::Window* text = nullptr;
    CEGUI::Window* money = nullptr;
    CEGUI::Window* itemSlot = nullptr;
    std::string lockedSlot;
    int moneySign = 1;
    CEGUI::Window* sendButton = nullptr;
    CEGUI::Window* postage = nullptr;
    std::unique_ptr<TextPattern> moneyPattern;
};
