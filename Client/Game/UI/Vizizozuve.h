#pragma once

#include "KestString.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
class WindowManager;
} // namespace CEGUI

class Chromate;

// The client's tabbed web browser window ("Vizizozuve.layout"): one tab per key, an address
// line, home, back, forward, stop/reload and close-tab buttons. The login screen and the
// game each own one. Tabs stay open while the window is hidden. Main thread only.
class Vizizozuve {
public:
    explicit Vizizozuve(const Kest::AString& name);
    virtual ~Vizizozuve();
    Vizizozuve(const Vizizozuve&) = delete;
    Vizizozuve& operator=(const Vizizozuve&) = delete;

    // Closes every tab, then destroys the window; the browser can be shown again later.
    void closeAll();
    // Loads the layout on first use and leaves the window hidden.
    void createWindow();
    // Loads the address in the key's tab, or makes that tab (titled so) when there is none.
    // Neither shows the window nor selects the tab.
    void openPage(const Kest::AString& title, const Kest::AString& url, bool asResource,
                  const std::string& key);
    // Shows the browser (opening the main page when no tab is open); a shown browser is
    // hidden again unless force is set.
    void showMainPage(bool force);
    // Brings the main tab to the front, opening the main page there when it has no tab.
    void selectMainTab();
    bool isShown() const;
    Chromate* getCurrentPage() const;
    void setTitle(const Kest::AString& title);
    void updateStopButton(bool loaded);
    // The tab's close button shows only while there is more than one tab.
    void updateCloseTabButton();
    // The page's address in the address box: cut with an ellipsis when longer than the box, whole
    // in its tooltip.
    void showAddress(const std::string& address);

    bool onSized(const CEGUI::EventArgs& args);
    bool onTitleBarDoubleClick(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    bool onMouseLeaves(const CEGUI::EventArgs& args);
    bool onDeactivated(const CEGUI::EventArgs& args);
    bool onClose(const CEGUI::EventArgs& args);
    bool onCloseTab(const CEGUI::EventArgs& args);
    bool onHome(const CEGUI::EventArgs& args);
    bool onForward(const CEGUI::EventArgs& args);
    bool onBackward(const CEGUI::EventArgs& args);
    bool onStop(const CEGUI::EventArgs& args);
    virtual bool onTabSelectionChanged(const CEGUI::EventArgs& args);

    // The main page: GlobalDefine's browser main-page address, else the passport's root.
    static std::string mainAddress();
    // The passport server: its host, with an optional port, as the setting "PassportServer"
    // gives it, else the default. The login screen signs on there, the browser's main page
    // and payment pages are on it.
    static std::string passportHost();
    static const char* const kPassportServerSetting; // "PassportServer"
    static const char* const kDefaultPassportServer; // "passport.qor.local"

    static const char* const kLayout; // "Vizizozuve.layout"

    CEGUI::Window* window = nullptr;
    std::string name;
    std::map<std::string, std::unique_ptr<Chromate>> pages;
    CEGUI::WindowManager* windowManager = nullptr;
    CEGUI::Window* urlBox = nullptr;
    CEGUI::Window* stopButton = nullptr;
    bool maximized = false;

private:
    bool dispatchTabSelection(const CEGUI::EventArgs& args) { return onTabSelectionChanged(args); }
    void focusCurrentPage(bool focus);
    void openMainPage();
};

// The game's browser, for the game screens' windows that open pages (notice links).
// Whoever owns it sets where it comes from; null until then and after.
Vizizozuve* gameBrowser();
void setGameBrowserSource(std::function<Vizizozuve*()> source);
