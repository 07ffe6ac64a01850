#pragma once

// The bag and the trade under the display: the UI fixture with a real connection to the
// test game server, the item windows' helper, the role and item data, the bag dialog and the
// trade, and the client's requests as the server received them. Mouse input goes in through
// the GUI context, as the player's would.

#include "GameWidgetTestSupport.h"

#include "InventoryUI.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "Role.h"
#include "SlotContainer.h"
#include "TradeCtrl.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace BagTest {

using namespace UITest;

// An item bag as the server sends it in message 71.
inline DynamicProperty itemBag(double id, const std::string& name, const std::string& cls, double color,
                               double level, const std::string& icon = "ItemIcons/Gem", double stack = 1.0)
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Owner", PropertyValue(7.0));
    bag.set("Deleted", PropertyValue(0.0));
    bag.set("Location", PropertyValue("Inventory"));
    bag.set("LuaFile", PropertyValue("item.lua"));
    bag.set("Name", PropertyValue(name));
    bag.set("Stack", PropertyValue(stack));
    bag.set("Icon", PropertyValue(icon));
    bag.set("Class", PropertyValue(cls));
    bag.set("Type", PropertyValue("Drop"));
    bag.set("Color", PropertyValue(color));
    bag.set("Level", PropertyValue(level));
    return bag;
}

class BagFixture : public GameWidgetFixture {
protected:
    explicit BagFixture(int width = 800, int height = 600) : GameWidgetFixture(width, height)
    {
        inventory = std::make_unique<InventoryUI>(items, lastDeactivated);
        inventory->initLayout();
        trade = std::make_unique<TradeCtrl>(items, role);
        for (const char* name : {"UI_ItemDelete", "UI_Drag_InventoryItem-Store", "UI_ShowArrowHelper",
                                 "UI_InventoryBuySlot", "Logic_SortItems", "Sound_InventoryShow",
                                 "Sound_InventoryClose", "UI_Drag_InventoryItem-Mail", "UI_Announce"}) {
            events->subscribe(name, this, MemberCallback(this, &BagFixture::record));
        }
    }
    ~BagFixture() override
    {
        events->unsubscribeAll(this);
        trade.reset();
        inventory.reset();
    }
    int record(const std::string& name, const DynamicProperty& args)
    {
        fired.push_back({name, args});
        return 0;
    }
    std::vector<DynamicProperty> firedArgs(const std::string& name) const
    {
        std::vector<DynamicProperty> out;
        for (const auto& [event, args] : fired) {
            if (event == name) {
                out.push_back(args);
            }
        }
        return out;
    }

    // The server's messages as the connection would fire them, without a server.
    void serverSends(int message, DynamicProperty bag)
    {
        bag.set("0", PropertyValue(message));
        events->fireEvent("_p_" + std::to_string(message), bag);
    }
    void capacity(double count, double offer = 0.0, double price = 0.0)
    {
        DynamicProperty bag;
        bag.set("1", PropertyValue(count));
        if (offer != 0.0) {
            bag.set("2", PropertyValue(offer));
            bag.set("3", PropertyValue(price));
        }
        serverSends(74, bag);
    }
    void itemList(const std::vector<DynamicProperty>& bags)
    {
        DynamicProperty message;
        int key = 1;
        for (const DynamicProperty& item : bags) {
            ByteArray bytes;
            item.marshalingByteArray(bytes);
            message.set(
                std::to_string(key++),
                PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        }
        serverSends(71, message);
        // A long list is applied a share a frame: the frames that apply the rest.
        while (items.arrivingItems() > 0) {
            events->dispatchQueued();
        }
    }
    // Opens the bag without a server: the list is asked for (and dropped), then arrives.
    void openBag() { events->fireEvent("UI_ClickInventoryButton", DynamicProperty()); }

    // The client's messages of one number, as the server received them.
    std::vector<DynamicProperty> sent(int message) const
    {
        return clientMessages(server, message);
    }
    bool waitSent(int message, std::size_t count = 1)
    {
        return passUntil([&] { return sent(message).size() >= count; }, 10000);
    }

    // Connects to the bag and trade script and opens the bag: the list is asked for (70),
    // and the dialog opens once the items are there.
    void loadBag()
    {
        ASSERT_NO_FATAL_FAILURE(connect("bag-trade.txt"));
        ASSERT_TRUE(passUntil([&] { return inventory->slots().size() == 20; }));
        openBag();
        ASSERT_TRUE(waitSent(70));
        ASSERT_TRUE(passUntil([&] { return inventory->getRootWindow()->isVisible() && idAt(7) != 0; }));
    }
    // The script's five moves: slot 2 onto 7, then the herb of slot 4 on to 10, 11, 12 and 13.
    void makeFiveMoves()
    {
        ASSERT_NE(itemIn(2), nullptr);
        drag(itemIn(2), slot(7).mContainer);
        std::size_t at = 4;
        for (std::size_t to : {10u, 11u, 12u, 13u}) {
            ASSERT_NE(itemIn(at), nullptr);
            drag(itemIn(at), slot(to).mContainer);
            at = to;
        }
        ASSERT_TRUE(waitSent(73));
    }

    SlotContainer& slot(std::size_t i) { return *inventory->slots().at(i); }
    // The item window in a cell (a bag slot's container, a trade cell), or null.
    static CEGUI::Window* itemOf(CEGUI::Window* cell)
    {
        for (size_t c = 0; c < cell->getChildCount(); ++c) {
            CEGUI::Window* child = cell->getChildAtIdx(c);
            if (child->getID() == 1 && child->isUserStringDefined("ID")) {
                return child;
            }
        }
        return nullptr;
    }
    CEGUI::Window* itemIn(std::size_t i) { return itemOf(slot(i).mContainer); }
    static double idIn(CEGUI::Window* cell)
    {
        CEGUI::Window* item = itemOf(cell);
        return item ? std::stod(str(item->getUserString("ID"))) : 0.0;
    }
    double idAt(std::size_t i) { return idIn(slot(i).mContainer); }
    static CEGUI::Vector2f centre(CEGUI::Window* w)
    {
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        return CEGUI::Vector2f(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
    }
    // Presses on one window, moves in steps past the drag threshold to the other, releases.
    static void drag(CEGUI::Window* from, CEGUI::Window* to)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Vector2f a = centre(from);
        const CEGUI::Vector2f b = centre(to);
        gui.injectMousePosition(a.d_x, a.d_y);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        for (int step = 1; step <= 8; ++step) {
            gui.injectMousePosition(a.d_x + (b.d_x - a.d_x) * step / 8, a.d_y + (b.d_y - a.d_y) * step / 8);
        }
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    static void clickWith(CEGUI::Window* w, CEGUI::MouseButton button)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Vector2f at = centre(w);
        gui.injectMousePosition(at.d_x, at.d_y);
        gui.injectMouseButtonDown(button);
        gui.injectMouseButtonUp(button);
    }
    static std::string iconColours(CEGUI::Window* item)
    {
        for (size_t c = 0; c < item->getChildCount(); ++c) {
            if (item->getChildAtIdx(c)->getID() == 1) {
                return str(item->getChildAtIdx(c)->getProperty("ImageColours"));
            }
        }
        return "<no icon>";
    }
    static bool greyed(CEGUI::Window* item)
    {
        return item->isDisabled() && iconColours(item) == "tl:7F7F7F7F tr:7F7F7F7F bl:7F7F7F7F br:7F7F7F7F";
    }
    static CEGUI::Sizef pixels(CEGUI::Window* w) { return w->getPixelSize(); }

    struct Fired {
        std::string name;
        DynamicProperty args;
    };
    std::vector<Fired> fired;
    CEGUI::String lastDeactivated;
    ItemHelper itemHelper;
    Role role;
    ItemData items;
    std::unique_ptr<InventoryUI> inventory;
    std::unique_ptr<TradeCtrl> trade;
};

} // namespace BagTest
