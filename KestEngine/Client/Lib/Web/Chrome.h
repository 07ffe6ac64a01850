#pragma once

#include "InputManager.h"
#include "KestSingleton.h"
#include "KestString.h"
#include "Web/WebHost.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ogre {
class Viewport;
}

namespace Kest {

class OverlayerWebPage;
class WebPage;

// The virtual-key code of an OIS key code; 0 for keys without one.
int oisKeyToVirtualKey(int oisKeyCode);

// The engine's owner of the web browser: keeps every page by name, pumps the browser once
// per frame, routes input to the focused page and serves engine resources and cached files
// to pages under the asset hosts "kest_resource" and "web_cache".
class Chrome : public Singleton<Chrome> {
public:
    // Hands mouse and keyboard input to the focused page.
    class ChromeInputListener : public MouseListener, public KeyListener {
    public:
        InputResult mouseMoved(const OIS::MouseEvent& e) override;
        InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
        InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
        InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
        InputResult keyPressed(const OIS::KeyEvent& e) override;
        InputResult keyReleased(const OIS::KeyEvent& e) override;

        Chrome* owner = nullptr;
        bool mouseCaptured = false;

    private:
        WebPage* keyTarget() const;
    };

    // Answers the pages' asset requests.
    class ResourceInterceptor {
    public:
        virtual ~ResourceInterceptor() = default;
        // Fills the body and MIME type of the asset at the path; false gives the empty
        // response.
        virtual bool OnRequest(const AString& path, std::string& body, std::string& mimeType);

        Chrome* owner = nullptr;
    };

    Chrome();
    ~Chrome();
    Chrome(const Chrome&) = delete;
    Chrome& operator=(const Chrome&) = delete;

    void init(const std::string& product, const std::string& acceptLanguage, const AString& cacheFolder,
              const AString& pluginFolder);
    void Update();
    void windowResized();
    // A page of that name is returned as it is, taken up again when it was marked for
    // destruction; the page passed in, if another, is deleted.
    WebPage* createPage(const std::string& name, WebPage* page = nullptr);
    OverlayerWebPage* createPageWithOverlayer(const std::string& name, Ogre::Viewport* viewport = nullptr);
    WebPage* getPage(const std::string& name) const;
    std::string getPageName(const Platform::WebView* view) const;
    // Marks the page; the next Update deletes it.
    void destroyPage(const std::string& name);
    void reactivePage();
    void setCookie(const AString& url, const AString& cookie, bool httpOnly, bool forceSessionCookie);
    void clearCookies();
    AString getCachePath() const { return cacheFolder; }

    // Assets never come from outside this folder. By default the folder two levels above a
    // cache folder ending in "cache/web", else the cache folder itself.
    void setInstallRoot(const AString& root) { installRoot = root; }
    AString getInstallRoot() const { return installRoot; }

    // Servers' public keys the browser trusts besides the system's authorities: base64
    // SHA-256 digests of their SubjectPublicKeyInfo (an installation's own sign-on server,
    // say). Set before init; the browser started by init takes them.
    void setTrustedKeys(const std::vector<std::string>& keys) { trustedKeys = keys; }

    Platform::WebHost* _getCore() const { return core.get(); }
    WebPage* _getActive() const { return focusedPage; }
    void _setActive(WebPage* page) { focusedPage = page; }
    ChromeInputListener& _getInputListener() { return inputListener; }

    static const char* mimeTypeOf(const AString& path);

protected:
    using Registry = std::map<std::string, WebPage*>;
    Registry::iterator destroyPageImpl(Registry::iterator it);

private:
    std::unique_ptr<Platform::WebHost> core;
    AString cacheFolder;
    AString installRoot;
    std::vector<std::string> trustedKeys;
    // Canonical folders whose files no page gets.
    std::vector<std::string> privateFolders;
    Registry pages;
    WebPage* focusedPage = nullptr;
    ChromeInputListener inputListener;
    ResourceInterceptor resourceSource;
};

} // namespace Kest
