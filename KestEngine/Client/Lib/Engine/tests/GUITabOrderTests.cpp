// Tab order among a dialog's widgets, driven as the user drives it: characters typed
// through the input manager, Shift through the keyboard device, clicks through the mouse.
#include "EngineTestSupport.h"

#include "GUICompat.h"
#include "GUITabOrder.h"
#include "InputManager.h"

#include <CEGUI/CEGUI.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace EngineTest;

namespace {

// Each test gets a new fixture, so focus, opacities and the list start out the same. Tests put the
// focus somewhere with click(), press Tab with tab() and compare the summary from state(), so a
// single string covers both which widget is active and which one is opaque.
class GUITabOrderTest : public ::testing::Test {
protected:
    GUITabOrderTest()
    {
        // The "1_" prefix becomes part of the window names, which is why the lookups here use
        // "1_TabTest/".
        root = Kest::GUICompat::loadLayout("TabOrderTest.layout", "1_");
        Kest::GUICompat::context().setRootWindow(root);
        order = std::make_unique<Kest::GUITabOrder>();
        order->setParent("1_TabTest/Login");
        // The order of these calls is the tab order: A, B, C, then back to A.
        for (const char* name : {"A", "B", "C"}) {
            order->addWidget(std::string("1_TabTest/Login/") + name);
        }
    }

    CEGUI::Window* w(const char* name)
    {
        return Kest::GUICompat::getWindow(std::string("1_TabTest/") + name);
    }

    // Sends one Tab character. Shift travels separately, as a key event that capture() has to pump
    // before the character is injected. It is released and pumped again afterwards, since
    // otherwise the next plain tab() would still go backward.
    void tab(bool shift = false)
    {
        if (shift) {
            f.window.sendKey(XK_Shift_L, true);
            Kest::InputManager::getSingleton().capture();
        }
        Kest::InputManager::getSingleton().injectChar(L'\t');
        if (shift) {
            f.window.sendKey(XK_Shift_L, false);
            Kest::InputManager::getSingleton().capture();
        }
    }

    void click(CEGUI::Window* target)
    {
        // Each click lands somewhere else, so that neither the input manager nor CEGUI
        // takes two clicks for a double click.
        const CEGUI::Rectf r = target->getUnclippedOuterRect().get();
        // The offset runs through 15, 30, 45, 60, 75, 0 and repeats, so successive clicks differ
        // in position. With the 5 pixel margin they reach 80 pixels from the left edge, so a
        // clicked widget has to be wider than that.
        clickOffset = (clickOffset + 15) % 90;
        OIS::MouseState state;
        state.X.abs = static_cast<int>(r.left() + 5) + clickOffset;
        state.Y.abs = static_cast<int>(r.top() + 5);
        state.X.rel = 1;
        Kest::InputManager& input = Kest::InputManager::getSingleton();
        // The move goes first so that the press and release act at the new cursor position.
        input.mouseMoved(OIS::MouseEvent(nullptr, state));
        input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
        input.mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    }

    // The active one of A, B and C ("-" for none) and their opacities.
    std::string state()
    {
        std::string s;
        for (const char* name : {"A", "B", "C"}) {
            CEGUI::Window* widget = w((std::string("Login/") + name).c_str());
            s += widget->isActive() ? name : "-";
        }
        for (const char* name : {"A", "B", "C"}) {
            const float alpha = w((std::string("Login/") + name).c_str())->getAlpha();
            // The comparison is exact, so an opacity other than 1 or 0.8 shows as "?" and fails
            // the expectation instead of passing as nearly right.
            s += alpha == 1.0f ? " 1" : (alpha == 0.8f ? " .8" : " ?");
        }
        return s;
    }

    // Declared before the tab order, so it is built first and destroyed last: the engine outlives
    // the widgets' subscriptions.
    EngineFixture f;
    CEGUI::Window* root = nullptr;
    std::unique_ptr<Kest::GUITabOrder> order;
    int clickOffset = 0;
};

} // namespace

TEST_F(GUITabOrderTest, TheFirstWidgetStartsWithTheFocus)
{
    // Nothing has been clicked yet, so adding the widgets is enough to focus A and dim the others.
    EXPECT_EQ(state(), "A-- 1 .8 .8");
    EXPECT_EQ(order->currentWidget(), "1_TabTest/Login/A");
}

TEST_F(GUITabOrderTest, TabAndShiftTabSkipHiddenAndDisabledWidgetsAndWrapAround)
{
    struct Case {
        const char* what;
        const char* from;
        bool shift;
        const char* blocked; // made disabled ("B") or hidden ("b"), or ""
        const char* expected;
    };
    const Case cases[] = {
        {"forward", "A", false, "", "-B- .8 1 .8"},
        {"backward wraps to the last", "A", true, "", "--C .8 .8 1"},
        {"forward wraps to the first", "C", false, "", "A-- 1 .8 .8"},
        {"disabled widgets are skipped", "A", false, "B", "--C .8 .8 1"},
        {"backward from A with B disabled", "A", true, "B", "--C .8 .8 1"},
        {"forward from C with B disabled", "C", false, "B", "A-- 1 .8 .8"},
        {"hidden widgets are skipped", "A", false, "b", "--C .8 .8 1"},
    };
    for (const Case& c : cases) {
        CEGUI::Window* b = w("Login/B");
        // The cases share one dialog, so both properties are set every time, which also undoes the
        // previous case. With "B" the widget is visible but disabled, with "b" enabled but hidden,
        // and with "" neither applies.
        b->setEnabled(std::string(c.blocked) != "B");
        b->setVisible(std::string(c.blocked) != "b");
        // Clicking sets the starting point regardless of where the previous case left the focus.
        click(w((std::string("Login/") + c.from).c_str()));
        tab(c.shift);
        EXPECT_EQ(state(), c.expected) << c.what;
    }
}

TEST_F(GUITabOrderTest, TabIsLeftToCeguiWhenNoOtherWidgetQualifies)
{
    // Subscribed after the tab order, this sees whether the tab order handled the key.
    std::vector<unsigned> handled;
    w("Login/A")->subscribeEvent(CEGUI::Window::EventCharacterKey,
                                 CEGUI::Event::Subscriber([&](const CEGUI::EventArgs& e) {
                                     if (static_cast<const CEGUI::KeyEventArgs&>(e).codepoint == '\t') {
                                         handled.push_back(e.handled);
                                     }
                                     // Returning false keeps this observer from counting as a
                                     // handler itself.
                                     return false;
                                 }));
    click(w("Login/A"));
    tab();
    // The first Tab moved the focus to B, so A has to be active again before the second one.
    w("Login/A")->activate();
    w("Login/B")->setEnabled(false);
    w("Login/C")->setVisible(false);
    tab();
    EXPECT_TRUE(w("Login/A")->isActive());
    // The first Tab was handled by moving to B; the second found B disabled and C hidden, so it
    // stayed unhandled.
    EXPECT_EQ(handled, (std::vector<unsigned>{1, 0}));
}

TEST_F(GUITabOrderTest, ClickedWidgetsBecomeCurrentAndForeignActivationsFallBackToTheFirst)
{
    click(w("Login/C"));
    EXPECT_EQ(state(), "--C .8 .8 1");
    EXPECT_EQ(order->currentWidget(), "1_TabTest/Login/C");
    click(w("Login/B"));
    EXPECT_EQ(state(), "-B- .8 1 .8");

    // An activation reported for a window outside the list: the first widget becomes
    // current and opaque without taking the focus.
    CEGUI::ActivationEventArgs foreign(w("Outside"));
    // The event is fired by hand on C but names Outside as its window, so no real activation
    // changes and B keeps the focus.
    w("Login/C")->fireEvent(CEGUI::Window::EventActivated, foreign, CEGUI::Window::EventNamespace);
    EXPECT_EQ(order->currentWidget(), "1_TabTest/Login/A");
    EXPECT_EQ(state(), "-B- 1 .8 .8");
}

TEST_F(GUITabOrderTest, TabFromAWindowOutsideTheListStartsAtTheActiveOrCurrentWidget)
{
    click(w("Login/B"));
    // The button inside the dialog is not in the list; its Tab reaches the dialog.
    click(w("Login/Go"));
    // No listed widget is active now, yet B stays opaque because it is still the current one. The
    // following Tab therefore goes on from B to C rather than starting over at A.
    EXPECT_EQ(state(), "--- .8 1 .8");
    tab();
    EXPECT_EQ(state(), "--C .8 .8 1");
}

TEST_F(GUITabOrderTest, ActivatingTheDialogGivesTheFocusBackAndOtherCharactersPassThrough)
{
    click(w("Login/B"));
    click(w("Outside")); // the dialog loses the activation
    EXPECT_FALSE(w("Login")->isActive());
    w("Login")->activate();
    // The focus returns to B, the last current widget, not to the first in the list.
    EXPECT_TRUE(w("Login/B")->isActive());

    Kest::InputManager::getSingleton().injectChar(L'x');
    EXPECT_EQ(std::string(w("Login/B")->getText().c_str()), "x");
    EXPECT_EQ(state(), "-B- .8 1 .8");
}

TEST_F(GUITabOrderTest, TabControlButtonsAndUnknownNames)
{
    Kest::GUITabOrder tabs;
    auto* control = static_cast<CEGUI::TabControl*>(w("Tabs"));
    tabs.addWidget(control);
    // CEGUI keeps the tab buttons in this automatically created child pane. They are the widgets
    // that take part in the tab order, not the control itself.
    const CEGUI::Window* pane = control->getChild("__auto_TabPane__Buttons");
    // An assertion rather than an expectation, because the lines below index both buttons.
    ASSERT_EQ(pane->getChildCount(), 2u);
    EXPECT_EQ(tabs.currentWidget(), Kest::GUICompat::fullName(pane->getChildAtIdx(0)));
    EXPECT_TRUE(pane->getChildAtIdx(0)->isActive());
    EXPECT_FLOAT_EQ(pane->getChildAtIdx(1)->getAlpha(), 0.8f);
    tab();
    EXPECT_TRUE(pane->getChildAtIdx(1)->isActive());

    EXPECT_THROW(order->addWidget("1_TabTest/Login/Nobody"), CEGUI::UnknownObjectException);
    EXPECT_THROW(order->setParent("1_TabTest/Nothing"), CEGUI::UnknownObjectException);
}

TEST_F(GUITabOrderTest, DestroyedOrderNoLongerReacts)
{
    click(w("Login/A"));
    order.reset();
    tab();
    // With the order gone, Tab no longer moves the focus from A to B.
    EXPECT_TRUE(w("Login/A")->isActive());
    click(w("Login/C"));
    // C was dimmed while the order existed. A remaining subscription would have made it opaque on
    // this click.
    EXPECT_FLOAT_EQ(w("Login/C")->getAlpha(), 0.8f);
}
