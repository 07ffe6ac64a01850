#pragma once

// The auction house under the display: the bag fixture (the UI fixture with a real
// connection to the test game server, the item windows' helper, the item data and the bag)
// with the auction controller on a fixed server clock, the events the dialog fires, and the
// message and input boxes it opens. Mouse and keys go in through the GUI context.

#include "BagTestSupport.h"

#include "AuctionCtrl.h"
#include "AuctionMessages.h"

#include <string>
#include <vector>

namespace AuctionTest {

using namespace BagTest;

// The tests' server clock: 1,700,000,000 s.
constexpr std::int64_t kNowMs = 1700000000000LL;
constexpr double kNow = 1700000000.0;

// An auction record in the binary form of message 552.
inline std::string offerRecord(double id, const std::string& name, double nowBid, double buyout,
                               double expire = kNow + 3600, const std::string& lastBidder = "",
                               double ownBid = -1.0)
{
    DynamicProperty record;
    record.set("ID", PropertyValue(id));
    record.set("Item", PropertyValue(id + 8000));
    record.set("Icon", PropertyValue("set:ItemIcons image:Sword"));
    record.set("Name", PropertyValue(name));
    record.set("ExpireDate", PropertyValue(expire));
    record.set("NowBidPrice", PropertyValue(nowBid));
    record.set("BuyoutPrice", PropertyValue(buyout));
    if (!lastBidder.empty()) {
        record.set("LastBidName", PropertyValue(lastBidder));
    }
    if (ownBid >= 0.0) {
        record.set("MaxBidPrice", PropertyValue(ownBid));
    }
    ByteArray bytes;
    record.marshalingByteArray(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class AuctionFixture : public BagFixture {
protected:
    AuctionFixture()
    {
        auction = std::make_unique<AuctionCtrl>(items, [] { return kNowMs; });
        // Clicks follow each other faster than a player's: none of them is a double click.
        multiClickTimeout = Kest::GUICompat::context().getMouseButtonMultiClickTimeout();
        Kest::GUICompat::context().setMouseButtonMultiClickTimeout(1e-6f);
        for (const char* name :
             {"Logic_Auction_Browser", "Logic_Auction_Search", "Logic_Auction_Bid", "Logic_Auction_Buyout",
              "Logic_Auction_IsThisItemCanSell", "Logic_Auction_SellItem", "UI_ClickInventoryButton"}) {
            events->subscribe(name, this,
                              MemberCallback(static_cast<BagFixture*>(this), &AuctionFixture::record));
        }
    }
    ~AuctionFixture() override
    {
        auction.reset();
        Kest::GUICompat::context().setMouseButtonMultiClickTimeout(multiClickTimeout);
    }

    AuctionUI& ui() { return auction->ui(); }

    // Message 552 as the server sends it: the list class, the page, whether a next page
    // exists, and the records from field 4 on.
    void itemList(const std::string& listClass, double page, double more,
                  const std::vector<std::string>& records)
    {
        DynamicProperty bag;
        bag.set("1", PropertyValue(listClass));
        bag.set("2", PropertyValue(page));
        bag.set("3", PropertyValue(more));
        int key = AuctionMessages::kFirstRecordKey;
        for (const std::string& record : records) {
            bag.set(std::to_string(key++), PropertyValue(record));
        }
        serverSends(AuctionMessages::kItemList, bag);
    }
    void classList(const std::vector<std::pair<int, std::string>>& classes)
    {
        DynamicProperty bag;
        for (const auto& [n, id] : classes) {
            bag.set(std::to_string(n) + "ID", PropertyValue(id));
            bag.set(std::to_string(n) + "Text", PropertyValue(id + " class"));
        }
        serverSends(AuctionMessages::kClassList, bag);
    }
    void canSellAnswer(double item, double result, double keepPrice = 0.0)
    {
        DynamicProperty bag;
        bag.set("1", PropertyValue(item));
        bag.set("2", PropertyValue(result));
        bag.set("3", PropertyValue(keepPrice));
        serverSends(AuctionMessages::kCanSellAnswer, bag);
    }

    // The rows of a list ("AuctionDialog/lstItem"), in order.
    static std::vector<CEGUI::ItemEntry*> rows(const char* list)
    {
        auto* listbox = static_cast<CEGUI::ItemListbox*>(window(list));
        std::vector<CEGUI::ItemEntry*> out;
        for (std::size_t i = 0; i < listbox->getItemCount(); ++i) {
            out.push_back(listbox->getItemFromIndex(i));
        }
        return out;
    }
    static std::string prop(CEGUI::Window* w, const char* name) { return str(w->getProperty(name)); }
    static std::string user(CEGUI::Window* w, const char* name) { return str(w->getUserString(name)); }
    static bool enabled(const char* name) { return !window(name)->isDisabled(); }
    static std::string textOf(const char* name) { return str(window(name)->getText()); }

    // The newest box of a layout ("MessageBox", "InputBox") still open, or null; its windows
    // are found under prefix().
    static CEGUI::Window* openBox(const std::string& layoutRoot)
    {
        CEGUI::Window* found = nullptr;
        CEGUI::Window* root = Kest::GUICompat::activeSheet();
        const std::string suffix = "_" + layoutRoot;
        for (std::size_t i = 0; root && i < root->getChildCount(); ++i) {
            CEGUI::Window* child = root->getChildAtIdx(i);
            const std::string name = str(child->getName());
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && child->isVisible() &&
                CEGUI::WindowManager::getSingleton().isAlive(child)) {
                found = child;
            }
        }
        return found;
    }
    static std::string boxPrefix(CEGUI::Window* box, const std::string& layoutRoot)
    {
        const std::string name = str(box->getName());
        return name.substr(0, name.size() - layoutRoot.size());
    }
    // Types keys into the focused edit box, replacing what is selected.
    static void type(const std::string& keys)
    {
        for (char key : keys) {
            Kest::GUICompat::context().injectChar(static_cast<CEGUI::utf32>(key));
        }
    }
    // Clears the edit box and types the text into it, as the player would.
    static void typeInto(const char* name, const std::string& keys)
    {
        auto* box = static_cast<CEGUI::Editbox*>(window(name));
        box->activate();
        box->setSelection(0, box->getText().length());
        Kest::GUICompat::context().injectKeyDown(CEGUI::Key::Delete);
        Kest::GUICompat::context().injectKeyUp(CEGUI::Key::Delete);
        type(keys);
    }
    // Answers the newest message box with its OK (Yes) or No button.
    std::string answerMessageBox(bool yes)
    {
        CEGUI::Window* box = openBox("MessageBox");
        if (!box) {
            return "<no box>";
        }
        const std::string prefix = boxPrefix(box, "MessageBox");
        const std::string text = str(window(prefix + "MessageBox/txtMessage")->getText());
        clickWith(window(prefix + (yes ? "MessageBox/btnOK" : "MessageBox/btnNo")), CEGUI::LeftButton);
        return text;
    }

    std::unique_ptr<AuctionCtrl> auction;
    float multiClickTimeout = 0.0f;
};

} // namespace AuctionTest
