#pragma once

#include "EventManager.h"
#include "PageSurface.h"
#include "WebPage.h"

#include <CEGUI/String.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace CEGUI {
class EventArgs;
class Texture;
class Window;
} // namespace CEGUI

class ItemTooltip;
class Role;
class Vizizozuve;

// What the store reaches of the rest of the game. The game fills it in; a neighbour that is
// missing leaves its part of the store inert.
struct StoreNeighbours {
    // The player's own role: its main character's id ("SelfCharID").
    const Role* role = nullptr;
    // The name of the window that the GUI deactivated last (kept by the main HUD).
    const CEGUI::String* lastDeactivatedWindow = nullptr;
    // The game's shared item tooltip, once the main screen made it.
    std::function<ItemTooltip*()> tooltip;
    // The game's in-game browser, for new windows that the page asks for.
    std::function<Vizizozuve*()> browser;
    // A character's portrait as a "data:image/png;base64," address.
    std::function<std::string(const DynamicProperty&)> portrait;
    // The player's characters by id, each a bag with its "Name".
    std::function<std::map<double, DynamicProperty>()> characters;
};

// The item store: a dialog whose whole content is the store page, drawn off screen into a
// texture that the dialog's page pane shows. The page's script calls the object "Store"
// bound on it; the store answers locally or asks the game server, and hands the server's
// answers back to the page's functions. Built once, hidden and shown afterwards; the page
// loads at once. Main thread only: CEGUI's events, the page's calls (during the web
// update) and the server's messages (during the event dispatch) all arrive there.
class StoreUI : public SafeSubscriber, public Kest::WebPage::ChromeViewListener {
public:
    explicit StoreUI(StoreNeighbours neighbours);
    ~StoreUI() override;
    StoreUI(const StoreUI&) = delete;
    StoreUI& operator=(const StoreUI&) = delete;

    // The methods of the script object "Store", bound in this order.
    virtual void load(Kest::WebView* view, const Kest::JSArray& args);
    virtual void buy(Kest::WebView* view, const Kest::JSArray& args);
    virtual void initContent(Kest::WebView* view, const Kest::JSArray& args);
    virtual void getItemInfo(Kest::WebView* view, const Kest::JSArray& args);
    virtual void hideTooltip(Kest::WebView* view, const Kest::JSArray& args);
    virtual void fittingItem(Kest::WebView* view, const Kest::JSArray& args);
    virtual void getItems(Kest::WebView* view, const Kest::JSArray& args);
    virtual void getSecondClass(Kest::WebView* view, const Kest::JSArray& args);
    virtual void buyItem(Kest::WebView* view, const Kest::JSArray& args);
    virtual void openPay(Kest::WebView* view, const Kest::JSArray& args);
    virtual Kest::JSValue getLink(Kest::WebView* view, const Kest::JSArray& args);

    // The page's notifications.
    void OnChangeCursor(Kest::WebView* view, const std::string& cssCursor) override;
    void OnShowCreatedWebView(Kest::WebView* view, const std::string& url) override;
    void OnBeginLoadingFrame(Kest::WebView* view, const std::string& url) override;
    void OnFailLoadingFrame(Kest::WebView* view, const std::string& url, const std::string& error) override;
    void OnFinishLoadingFrame(Kest::WebView* view, const std::string& url) override;

    // Events of the game and of the server.
    int onOpenStoreDialog(const std::string& name, const DynamicProperty& args);
    int onSetUserInfo(const std::string& name, const DynamicProperty& args);
    int onShowStoreWithTab(const std::string& name, const DynamicProperty& args);
    int onBuyTarget(const std::string& name, const DynamicProperty& args);
    int onFirstClasses(const std::string& name, const DynamicProperty& args);
    int onItemList(const std::string& name, const DynamicProperty& args);
    int onItemInfo(const std::string& name, const DynamicProperty& args);
    int onAvatar(const std::string& name, const DynamicProperty& args);
    int onSecondClasses(const std::string& name, const DynamicProperty& args);
    int onReloadItems(const std::string& name, const DynamicProperty& args);

    // The dialog's windows.
    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onSized(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    bool onDeactivated(const CEGUI::EventArgs& args);
    bool onReload(const CEGUI::EventArgs& args);
    bool onItemDropped(const CEGUI::EventArgs& args);
    bool onBuyConfirmed(const CEGUI::EventArgs& args);

    // Fills the page's character selection and asks for the own main character's preview.
    void fillCharSelect();

    CEGUI::Window* root() const { return rootWindow; }
    Kest::WebPage* page() const { return storePage; }
    // True from the page's loaded main frame to the next navigation: the page's functions
    // are there to be called.
    bool pageReady() const { return ready; }
    bool charactersLoaded() const { return characterListLoaded; }
    const std::map<std::string, std::pair<std::string, std::string>>& itemInfoCache() const
    {
        return infoCache;
    }

    static const char* const kLayout;       // "StoreDialog.layout"
    static const char* const kPageName;     // "Store/Page"
    static const char* const kImageset;     // "Store/Page/Imageset"
    static const char* const kImage;        // "webpage"
    static const char* const kReloadButton; // "StoreDialog/Page/btReload"
    static const char* const kAddress;      // "asset://kest_resource/store.html"

private:
    void buildDialog();
    void bindScriptObject();
    void openDialog(const DynamicProperty& args);
    void closeDialog();
    void showTooltip(const std::string& left, const std::string& right);
    // Hides the game's item tooltip and makes it forget its target window.
    void hideSharedTooltip();
    // Calls the page's functions, [name, [arguments]] each, in one go: all of them or,
    // while the page is not ready, none. False when they were skipped.
    bool callPage(Kest::JSArray calls);
    bool callPage(const char* function, Kest::JSArray args = Kest::JSArray(Json::arrayValue));
    void sendBuyRequest(const std::string& item, int count, const std::string& receiver);
    // Whether a main-frame notification of this address concerns the store page.
    static bool isPageAddress(const std::string& url);

    StoreNeighbours neighbours;
    CEGUI::Window* rootWindow = nullptr;
    CEGUI::Window* pagePane = nullptr;
    CEGUI::Window* reloadPlane = nullptr;
    Kest::WebPage* storePage = nullptr;
    PageSurface surface{kImageset, kImage};
    CEGUI::Window* parentSheet = nullptr;
    bool ready = false;

    bool characterListLoaded = false;
    double unboundGold = 0.0;
    double boundGold = 0.0;
    double points = 0.0;
    bool giftPending = false;
    int giftCount = 0;
    std::string giftItem;
    bool purchasePending = false;
    int purchaseCount = 0;
    std::string purchaseItem;
    std::map<std::string, std::pair<std::string, std::string>> infoCache;
    // The window prefix of the purchase box while it waits for the player.
    std::string confirmBoxPrefix;
};
