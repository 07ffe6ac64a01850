// The store dialog on the real skin, with the engine's pages but no browser behind them:
// the toggle and focus rules, the reload plane, the page's picture through resizes, and a
// bag item dropped on the page.
#include "StoreTestSupport.h"

#include "Chrome.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <algorithm>

using namespace StoreTest;

namespace {

// Drives the store dialog through UI events, window calls and the page's load callbacks, then
// checks visibility, keyboard focus, the window stack and the page's size. The constructor builds
// the store, so a test starts with a dialog that is hidden and on no sheet. The base fixture's
// open() fires the dialog's event with an optional key, and the store reads lastDeactivated
// through a pointer, so a test can write that string to steer the next toggle. With no browser
// running, load results are handed straight to the store's callbacks.
class StoreDialogTest : public StoreFixture {
protected:
    StoreDialogTest() { makeStore(); }
    CEGUI::Window* root() const { return store->root(); }
    // Counts repeats too: one opening can put the name on the stack more than once, so tests
    // compare this number with an earlier one.
    long stacked() const
    {
        return std::count(closeWindowStack.begin(), closeWindowStack.end(), "StoreDialog");
    }
    // A store without a page counts as not focused.
    bool focused() const { return store->page() && store->page()->isFocus(); }
};

TEST_F(StoreDialogTest, OpeningTogglesFollowsTheWindowDeactivatedLastAndForceWins)
{
    ASSERT_NE(root(), nullptr);
    ASSERT_NE(store->page(), nullptr);
    EXPECT_EQ(store->page(), Kest::Chrome::getSingleton().getPage("Store/Page"));
    EXPECT_FALSE(root()->isVisible());
    EXPECT_EQ(root()->getParent(), nullptr);

    CEGUI::Window* other = CEGUI::WindowManager::getSingleton().createWindow("Skined/FrameWindow", "Other");
    sheet->addChild(other);
    // The name is written after activate(), so the store reads the one the step asks for, whatever
    // the activation itself recorded.
    const auto deactivate = [&](const char* last) {
        other->activate();
        lastDeactivated = last;
    };
    struct Step {
        const char* what;
        std::function<void()> before;
        const char* key;
        bool shown;
    };
    // The steps share one dialog and each starts from the state the previous one left, so their
    // order matters. In the fourth and fifth steps "Other" is active both times; only the name
    // deactivated last differs, and it alone decides between bringing forward and closing.
    const Step steps[] = {
        {"a toggle opens the hidden dialog", [] {}, nullptr, true},
        {"a toggle closes it while active", [] {}, nullptr, false},
        {"a toggle opens it again", [] {}, nullptr, true},
        {"behind another window, a toggle brings it forward", [&] { deactivate("Other"); }, nullptr, true},
        {"deactivated last itself, a toggle closes it", [&] { deactivate("StoreDialog"); }, nullptr, false},
        {"ForceClose leaves it hidden", [] {}, "ForceClose", false},
        {"ForceOpen opens it", [] {}, "ForceOpen", true},
        {"ForceOpen keeps it open", [] {}, "ForceOpen", true},
    };
    long expectedStack = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        // A null key sends the event without arguments, which is the plain toggle.
        open(step.key);
        // Holds for the hidden steps as well: closing hides the dialog but leaves it on the sheet.
        EXPECT_EQ(root()->getParent(), sheet);
        EXPECT_EQ(root()->isVisible(), step.shown);
        // The page has the keyboard exactly while the dialog is shown.
        EXPECT_EQ(focused(), step.shown);
        if (step.shown) {
            EXPECT_TRUE(root()->isActive());
            // Once as it opens and once as it activates, unless it was active already.
            expectedStack = stacked();
            EXPECT_GE(expectedStack, 1);
        }
    }
    // Both keys: ForceOpen wins.
    DynamicProperty both;
    both.set("ForceOpen", PropertyValue(1.0));
    both.set("ForceClose", PropertyValue(1.0));
    // The last step left the dialog open and active, so the larger count checked below shows that
    // a forced opening stacks the name again even then.
    events->fireEvent("UI_OpenStoreDialog", both);
    EXPECT_TRUE(root()->isVisible());
    EXPECT_GT(stacked(), expectedStack);

    // Deactivation takes the keyboard and the tooltip away; the close button hides.
    tooltip->show(root(), "left", "right");
    other->activate();
    EXPECT_FALSE(focused());
    EXPECT_FALSE(tooltip->root->isVisible());
    EXPECT_EQ(tooltip->target, nullptr);
    root()->activate();
    EXPECT_TRUE(focused());
    CEGUI::WindowEventArgs close(root());
    // Raises the event of the frame's own close button, so the store's handler runs without mouse
    // input.
    root()->fireEvent(CEGUI::FrameWindow::EventCloseClicked, close, CEGUI::FrameWindow::EventNamespace);
    EXPECT_FALSE(root()->isVisible());
    EXPECT_FALSE(focused());
    render();
}

TEST_F(StoreDialogTest, ANewSheetTakesTheDialogHiddenAndTheToggleThenOpensIt)
{
    open();
    ASSERT_TRUE(root()->isVisible());
    CEGUI::Window* second = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Second");
    Kest::GUICompat::context().setRootWindow(second);
    // The dialog was visible on the old sheet, so a toggle acting on that state would close it.
    // That it ends up shown means the move to the new sheet hid it first.
    open();
    EXPECT_EQ(root()->getParent(), second);
    EXPECT_TRUE(root()->isVisible());
    EXPECT_TRUE(focused());
    // The old sheet goes back before the second is destroyed, so the context never holds a dead
    // root. The dialog is detached for a similar reason: CEGUI destroys attached children with
    // their parent, and the store still uses this one.
    Kest::GUICompat::context().setRootWindow(sheet);
    second->removeChild(root());
    CEGUI::WindowManager::getSingleton().destroyWindow(second);
}

TEST_F(StoreDialogTest, APictureOfThePanesSizeIsMadeAgainOnEachResize)
{
    open("ForceOpen");
    CEGUI::Window* pane = window("StoreDialog/Page");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(str(pane->getProperty("Image")), "Store/Page/Imageset/webpage");
    // The page is drawn into a texture of the pane's size, so the pane may not outgrow the largest
    // texture.
    const float largest = static_cast<float>(Kest::QOREngine::getSingleton().GetMaxTextureWidth());
    EXPECT_EQ(pane->getMaxSize(), CEGUI::USize(CEGUI::UDim(0, largest), CEGUI::UDim(0, largest)));

    for (const CEGUI::Sizef& wanted : {CEGUI::Sizef(500, 400), CEGUI::Sizef(733, 511)}) {
        root()->setSize(CEGUI::USize(CEGUI::UDim(0, wanted.d_width), CEGUI::UDim(0, wanted.d_height)));
        // The size is read back from the pane because the dialog's frame takes part of the size
        // set on the root. The casts below drop fractions: a pane 480.6 wide would expect a page
        // of 480.
        const CEGUI::Sizef size = pane->getPixelSize();
        SCOPED_TRACE(std::to_string(size.d_width) + " x " + std::to_string(size.d_height));
        EXPECT_EQ(store->page()->width(), static_cast<unsigned>(size.d_width));
        EXPECT_EQ(store->page()->height(), static_cast<unsigned>(size.d_height));
        // Looked up by name on each pass, since a reference kept across a resize could point to
        // the replaced image.
        const auto& image = static_cast<const CEGUI::BasicImage&>(
            CEGUI::ImageManager::getSingleton().get("Store/Page/Imageset/webpage"));
        EXPECT_EQ(image.getRenderedSize().d_width, static_cast<float>(store->page()->width()));
        EXPECT_EQ(image.getRenderedSize().d_height, static_cast<float>(store->page()->height()));
        EXPECT_EQ(str(pane->getProperty("Image")), "Store/Page/Imageset/webpage");
        render();
    }
    // Destroys the store while the GUI is still up, so its cleanup can be checked; the fixture's
    // own reset later finds nothing left.
    store.reset();
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("Store/Page/Imageset/webpage"));
    EXPECT_EQ(window("StoreDialog"), nullptr);
    // The page can still be found by name here: it is marked for destruction, not removed at once.
    EXPECT_TRUE(Kest::Chrome::getSingleton().getPage("Store/Page")->isDestroyMarked());
}

TEST_F(StoreDialogTest, AFailedMainFrameShowsTheReloadPlaneUntilAPageLoads)
{
    open("ForceOpen");
    CEGUI::Window* pane = window("StoreDialog/Page");
    CEGUI::Window* plane = window("StoreDialog/ReloadPlane");
    // The name lies under "Page", yet the button must stay effectively visible, which counts its
    // ancestors, while the pane is hidden.
    CEGUI::Window* reload = window("StoreDialog/Page/btReload");
    ASSERT_NE(plane, nullptr);
    ASSERT_NE(reload, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_FALSE(plane->isVisible());

    // A failed blank page is ignored; the same callback with the store's address swaps the pane
    // for the plane.
    store->OnFailLoadingFrame(nullptr, "about:blank", "aborted");
    EXPECT_TRUE(pane->isVisible());
    store->OnFailLoadingFrame(nullptr, "https://kest_resource/store.html", "net::ERR_FAILED");
    EXPECT_FALSE(pane->isVisible());
    EXPECT_TRUE(plane->isVisible());
    // The reload button can be pressed while the plane stands in for the page.
    EXPECT_TRUE(reload->isEffectiveVisible());
    EXPECT_TRUE(log.count("did not load") > 0);
    // A blank page finishing is no recovery, or the plane would go while the store page is still
    // absent.
    store->OnFinishLoadingFrame(nullptr, "about:blank");
    EXPECT_TRUE(plane->isVisible());
    store->OnFinishLoadingFrame(nullptr, "https://kest_resource/store.html");
    EXPECT_TRUE(pane->isVisible());
    EXPECT_FALSE(plane->isVisible());
    render();
}

TEST_F(StoreDialogTest, ANewWindowOpensInTheBrowsersOtherTabOnlyForWebAndGameAddresses)
{
    // The address is decoded before it is judged: %3A is a colon and %2F a slash, giving the file
    // address the log line names.
    store->OnShowCreatedWebView(nullptr, "file%3A%2F%2F%2Fetc%2Fpasswd");
    store->OnShowCreatedWebView(nullptr, "Client://Data/secret.txt");
    EXPECT_EQ(browser.pages.count("Other"), 0u);
    EXPECT_TRUE(log.count("refused a new window for file:///etc/passwd") > 0);

    // An accepted address is also passed on decoded, so %20 reaches the tab as a space.
    store->OnShowCreatedWebView(nullptr, "http://127.0.0.1:1/a%20b");
    ASSERT_EQ(browser.pages.count("Other"), 1u);
    EXPECT_EQ(browser.pages["Other"]->getURL(), "http://127.0.0.1:1/a b");
    EXPECT_EQ(str(window("Vizizozuve/Tabs/page_Other")->getText()),
              getText("UI_VIZIZOZUVE_OTHERPAGE").toUtf8());
    // The tab is only opened: the browser stays as the player left it.
    EXPECT_FALSE(browser.window->isVisible());
}

} // namespace
