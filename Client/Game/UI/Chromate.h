#pragma once

#include "KestString.h"
#include "WebPage.h"

#include <string>

namespace CEGUI {
class EventArgs;
class Texture;
class Window;
class WindowManager;
} // namespace CEGUI

class Vizizozuve;

// One tab of the in-game browser: its key, address and title; its tab pane, the picture
// window that shows its page, and the page itself (filed with the engine's Chrome under
// pageName); and the page's listener, which keeps the browser's address line, title and
// stop/reload button in step, sends payment pages and downloads to the player's own web
// browser, keeps pop-ups in the same tab, shows alerts in a message box and announces a
// crashed page. Made and deleted by its browser. Main thread only.
class Chromate : public Kest::WebPage::ChromeViewListener {
public:
    Chromate(const std::string& key, const Kest::AString& title, const Kest::AString& url,
             Vizizozuve* browser, bool asResource);
    ~Chromate() override;
    Chromate(const Chromate&) = delete;
    Chromate& operator=(const Chromate&) = delete;

    // Opens the address (below the engine's resource host when asResource), then fits the
    // page to its window.
    void load(const Kest::AString& url, bool asResource);
    // Sizes the page and shows it through a new GUI texture and image; the old ones go.
    void resize(unsigned width, unsigned height);
    void select();

    std::string getKey() const { return key; }
    std::string getURL() const { return url; }
    std::wstring getTitle() const { return title; }

    // The page listener.
    void OnChangeTitle(Kest::WebView* view, const std::string& title) override;
    void OnChangeCursor(Kest::WebView* view, const std::string& cssCursor) override;
    void OnChangeFocus(Kest::WebView* view, Platform::WebFocusedElement type) override;
    void OnShowCreatedWebView(Kest::WebView* view, const std::string& url) override;
    void OnAlert(Kest::WebView* view, const Kest::JSArray& args) override;
    void OnBeginLoadingFrame(Kest::WebView* view, const std::string& url) override;
    void OnFailLoadingFrame(Kest::WebView* view, const std::string& url, const std::string& error) override;
    void OnFinishLoadingFrame(Kest::WebView* view, const std::string& url) override;
    void OnDownloadRequest(Kest::WebView* view, const std::string& url,
                           const std::string& suggestedName) override;
    void OnCrashed(Kest::WebView* view, const std::string& status) override;

    // The prefix of addresses below the engine's resource host.
    static const char* const kResourcePrefix; // "asset://kest_resource/"
    // The GUI image that shows a page, inside its image set.
    static const char* const kImageName; // "webpage"

    // False while a navigation of the page is under way.
    bool loaded = false;
    // The page as filed with the engine; destroyed by name.
    Kest::WebPage* page = nullptr;

private:
    bool isCurrent() const;
    void fitToWindow();
    // Shows the "opened in your browser" page in place of a diverted address.
    void showDiverted();
    void releasePicture();

    std::string key;
    std::string url;
    std::wstring title;
    std::string tabWindowName;
    std::string imageWindowName;
    std::string imagesetName;
    std::string pageName;
    Vizizozuve* browser;
    CEGUI::Texture* guiTexture = nullptr;
    CEGUI::WindowManager* windowManager;
    CEGUI::Window* tabWindow = nullptr;
    CEGUI::Window* imageWindow = nullptr;
    bool imagesetDefined = false;
    // The payment address last handed to the player's browser, until another page begins.
    std::string divertedUrl;
    // True once this page's navigation has handed a download to the player's browser.
    bool downloadHandedOver = false;
    // The window prefix of the alert box this tab showed last.
    std::string alertBoxPrefix;
};

// The image that the GUI's cursor shows for a page's CSS cursor name, inside the image set
// of the default cursor ("MouseHandCursor" for "pointer"); empty for the default cursor.
std::string cursorImageForPage(const std::string& cssCursor);
// Sets the GUI's mouse cursor to the image for a page's CSS cursor name, or to the default
// cursor; the in-game browser's tabs and the store's page share it.
void showPageCursor(const std::string& cssCursor);
