#pragma once

// The forge dialog under the display: the UI fixture with a real connection to the test game
// server, the item data, the role, the game's timers driven by the test's own clock, and the
// forge controller with its dialog. Mouse input goes in through the GUI context, as the
// player's would.

#include "GameWidgetTestSupport.h"

#include "ForgeCtrl.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "Role.h"
#include "TimerManager.h"

#include <OgreFrameListener.h>

#include <functional>
#include <map>

namespace ForgeTest {

using namespace UITest;

// The tree's lookup of the row under a point, which CEGUI keeps for the tree itself.
struct TreeProbe : public CEGUI::Tree {
    // The row under a point on the screen.
    static CEGUI::TreeItem* rowAt(const CEGUI::Tree* tree, const CEGUI::Vector2f& point)
    {
        return (tree->*(&TreeProbe::getItemAtPoint))(CEGUI::CoordConverter::screenToWindow(*tree, point));
    }
};

class ForgeFixture : public GameWidgetFixture {
protected:
    ForgeFixture()
    {
        forge = std::make_unique<ForgeCtrl>(items, role, [this] { return tooltip.get(); });
    }
    ~ForgeFixture() override { forge.reset(); }

    // One frame of the game's clock, `seconds` long.
    void step(float seconds)
    {
        Ogre::FrameEvent frame;
        frame.timeSinceLastEvent = seconds;
        frame.timeSinceLastFrame = seconds;
        timers.frameStarted(frame);
        timers.frameRenderingQueued(frame);
    }

    void serverSends(int message, DynamicProperty bag)
    {
        bag.set("0", PropertyValue(message));
        events->fireEvent("_p_" + std::to_string(message), bag);
    }
    std::vector<DynamicProperty> sent(int message) const
    {
        return clientMessages(server, message);
    }
    bool waitSent(int message, std::size_t count = 1)
    {
        return passUntil([&] { return sent(message).size() >= count; }, 10000);
    }

    // Connects to the progression script and asks for the items as the bag does: the recipes
    // and the ten items are there afterwards.
    void loadForge()
    {
        ASSERT_NO_FATAL_FAILURE(connect("progression.txt"));
        ASSERT_TRUE(passUntil([&] { return dialog().getRecipes().size() == 2 && role.UnboundGold == 500; }));
        EXPECT_FALSE(items.ensureList());
        ASSERT_TRUE(passUntil([&] { return items.mItems.size() == 10; }));
    }
    void open(const std::string& tab = "")
    {
        DynamicProperty args;
        if (!tab.empty()) {
            args.set("Tab", PropertyValue(tab));
        }
        events->fireEvent("UI_OpenForgeDialog", args);
    }

    // The visible rows of the tree from top to bottom, as the player sees them.
    std::vector<CEGUI::TreeItem*> visibleRows() const
    {
        std::vector<CEGUI::TreeItem*> rows;
        for (CEGUI::TreeItem* category : dialog().getCategoryItems()) {
            rows.push_back(category);
            if (category->getIsOpen()) {
                for (size_t i = 0; i < category->getItemCount(); ++i) {
                    rows.push_back(category->getTreeItemFromIndex(i));
                }
            }
        }
        return rows;
    }
    ForgeUI& dialog() const { return forge->getDialog(); }
    // A left click in the middle of the window, or `fromLeft` pixels into it.
    static void click(CEGUI::Window* w) { clickNear(w, -1); }
    static void clickNear(CEGUI::Window* w, float fromLeft)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + (fromLeft < 0 ? r.getWidth() / 2 : fromLeft),
                                r.d_min.d_y + r.getHeight() / 2);
        // Each click is a click of its own, however soon it follows the one before.
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    // Clicks the row's text: the point found by asking the tree what lies under the pointer.
    bool clickRow(const CEGUI::TreeItem* row)
    {
        CEGUI::Tree* tree = dialog().getTree();
        const CEGUI::Rectf area = tree->getUnclippedOuterRect().get();
        const float x = area.d_min.d_x + 60;
        for (float y = area.d_min.d_y + 1; y < area.d_max.d_y; y += 2) {
            if (TreeProbe::rowAt(tree, CEGUI::Vector2f(x, y)) == row) {
                CEGUI::GUIContext& gui = Kest::GUICompat::context();
                gui.injectMousePosition(x, y + 3);
                gui.setMouseButtonMultiClickTimeout(1e-6f);
                gui.injectMouseButtonDown(CEGUI::LeftButton);
                gui.injectMouseButtonUp(CEGUI::LeftButton);
                return true;
            }
        }
        return false;
    }
    // The leaf whose text ends with the given text, under the branch.
    CEGUI::TreeItem* leaf(int category, const std::string& tail) const
    {
        CEGUI::TreeItem* branch = dialog().getCategoryItems()[category];
        for (size_t i = 0; i < branch->getItemCount(); ++i) {
            const std::string text = str(branch->getTreeItemFromIndex(i)->getText());
            if (text.size() >= tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
                return branch->getTreeItemFromIndex(i);
            }
        }
        return nullptr;
    }
    static CEGUI::Window* panel(const std::string& name)
    {
        return window("ForgeDialog/Page/Tab 1/ForgeItemFrame/" + name);
    }
    static CEGUI::Window* tab2(const std::string& name) { return window("ForgeDialog/Page/Tab 2/" + name); }
    static std::string materialLabel(int slot)
    {
        const std::string n = std::to_string(slot);
        return str(panel("imgMaterial" + n + "/imgM" + n + "Icon/labM" + n + "Number")->getText());
    }
    static bool materialShown(int slot) { return panel("imgMaterial" + std::to_string(slot))->isVisible(); }

    float multiClick = 0;
    TimerManager timers{nullptr};
    ItemHelper itemHelper;
    Role role;
    ItemData items;
    std::unique_ptr<ForgeCtrl> forge;
};

} // namespace ForgeTest
