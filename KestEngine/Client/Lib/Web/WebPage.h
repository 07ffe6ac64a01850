#pragma once

#include "KestString.h"
#include "Web/WebHost.h"

#include <OgreMaterial.h>
#include <OgreTexture.h>

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Kest {

class Chrome;

using WebView = Platform::WebView;
using MouseButton = Platform::WebMouseButton;
using WebKeyboardEvent = Platform::WebKeyboardEvent;
// Script values travel as JSON values; the arguments of a call are one array.
using JSValue = Json::Value;
using JSArray = Json::Value;

// A method of the program that a page's script may call: an object bound to one of its
// member functions, called with the page's view and the call's arguments.
using JSDelegateWithResult = std::function<JSValue(WebView*, const JSArray&)>;
using JSDelegate = std::function<void(WebView*, const JSArray&)>;

template <typename T>
JSDelegateWithResult makeDelegate(T* object, JSValue (T::*method)(WebView*, const JSArray&))
{
    return [object, method](WebView* view, const JSArray& args) { return (object->*method)(view, args); };
}

template <typename T>
JSDelegate makeDelegate(T* object, void (T::*method)(WebView*, const JSArray&))
{
    return [object, method](WebView* view, const JSArray& args) { (object->*method)(view, args); };
}

// One off-screen web page whose picture is kept in an Ogre texture that a material shows.
// Pages are created, owned and deleted by Chrome.
class WebPage {
public:
    // Page events; the client's screens derive from it and override what they need.
    class ChromeViewListener {
    public:
        virtual ~ChromeViewListener() = default;
        // View events.
        virtual void OnChangeTitle(WebView*, const std::string& /*title*/) {}
        virtual void OnChangeCursor(WebView*, const std::string& /*cssCursor*/) {}
        virtual void OnChangeFocus(WebView*, Platform::WebFocusedElement type);
        // The page asked for a new window; it is never opened.
        virtual void OnShowCreatedWebView(WebView*, const std::string& /*url*/) {}
        // The page's script called alert().
        virtual void OnAlert(WebView*, const JSArray& /*args*/) {}
        // Load events.
        virtual void OnBeginLoadingFrame(WebView*, const std::string& /*url*/) {}
        virtual void OnFailLoadingFrame(WebView*, const std::string& /*url*/, const std::string& /*error*/) {}
        virtual void OnFinishLoadingFrame(WebView*, const std::string& /*url*/) {}
        virtual void OnDocumentReady(WebView*, const std::string& url);
        // Download events: the page asked to save a file, which never happens.
        virtual void OnDownloadRequest(WebView*, const std::string& /*url*/,
                                       const std::string& /*suggestedName*/)
        {
        }
        // Process events: the page's renderer ended.
        virtual void OnCrashed(WebView*, const std::string& /*status*/) {}

        // While set, the web core owner gives this page no keys: no editable element of
        // the page has the focus.
        bool passKeysThrough = true;
        WebPage* page = nullptr;

    private:
        friend class WebPage;
        void alertCalled(WebView* view, const JSArray& args) { OnAlert(view, args); }
    };

    // Dispatches script calls to the bound delegates.
    class ChromeJSListener {
    public:
        virtual ~ChromeJSListener() = default;
        virtual void OnMethodCall(WebView* view, std::uint32_t remoteObjectId, const std::wstring& method,
                                  const JSArray& args);
        virtual JSValue OnMethodCallWithReturnValue(WebView* view, std::uint32_t remoteObjectId,
                                                    const std::wstring& method, const JSArray& args);

        std::map<std::uint32_t, std::map<std::wstring, JSDelegate>> methods;
        std::map<std::uint32_t, std::map<std::wstring, JSDelegateWithResult>> methodsWithResult;
    };

    WebPage(const std::string& name, unsigned width, unsigned height);
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    virtual ~WebPage();
    virtual void _markDestroy(bool mark);
    virtual void resize(unsigned width, unsigned height);
    virtual unsigned width() const { return pageWidth; }
    virtual unsigned height() const { return pageHeight; }
    virtual void update(bool apply);
    virtual void setUpdateable(bool updateable) { this->updateable = updateable; }
    virtual void openURL(const AString& url, const std::string& frameName = std::string(),
                         const std::string& referrer = std::string());
    virtual void openHTML(const std::string& html);
    virtual Ogre::TexturePtr getTexutre();
    virtual Ogre::MaterialPtr getMaterial() const;
    // Bound methods answer the game's own documents only (pages of its asset hosts and the
    // data: pages it opens); other pages' calls are dropped with a log line.
    virtual void bind(const AString& objectName, const AString& methodName, JSDelegateWithResult delegate);
    virtual void bind(const AString& objectName, const AString& methodName, JSDelegate delegate);
    virtual void unbind(const AString& objectName, const AString& methodName);
    // Calls a global function of the page with the arguments as script values (never as
    // script text); skipped when the page's window holds no function of that name.
    void callFunction(const std::string& function, const JSArray& args = JSArray(Json::arrayValue));
    // Calls several global functions in order, each call a [name, [arguments]] pair, in one
    // script: the page's window is looked up once and, when it is not there, none of them
    // runs. A name that is not a function of the window is skipped, and a call that throws
    // does not stop the ones after it.
    void callFunctions(const JSArray& calls);
    // The same, taking the calls over instead of copying them: a long list of calls is
    // handed on as it is.
    void callFunctions(JSArray&& calls);
    // Copies the members of values onto a global object of the page; skipped when the
    // page's window holds no object of that name.
    void setObjectProperties(const std::string& object, const JSValue& values);
    // The same, and the game's own documents that the page opens later get them too before
    // their own scripts run: a bound object keeps these members from document to document.
    // Other documents never see them.
    void keepObjectProperties(const std::string& object, const JSValue& values);
    // Lets pages of one more origin call the bound methods (see WebView::trustOrigin).
    void trustOrigin(const std::string& origin);
    virtual void injectMouseMove(int x, int y, int relX, int relY);
    virtual void injectMouseDown(MouseButton button);
    virtual void injectMouseUp(MouseButton button);
    virtual void injectMouseWheel(int vertical);
    virtual void injectKeyboardEvent(const WebKeyboardEvent& e);
    virtual int convertScreenXToPage(int x) { return x; }
    virtual int convertScreenYToPage(int y) { return y; }
    virtual bool CoordInPage(int x, int y);

    void setViewListener(ChromeViewListener* listener);
    ChromeViewListener* getViewListener() const { return viewListener; }
    bool isDestroyMarked() const { return destroyMark; }
    bool isResizing() const { return pendingWidth >= 0; }
    bool isFocus() const;
    void focus();
    void unfocus();
    WebView* _getWebView() const { return view.get(); }
    const std::string& getName() const { return name; }

    bool needsRedraw = false;
    bool mouseToScript = false;

protected:
    bool hasTextureOrMaterial() const { return static_cast<bool>(texture) || static_cast<bool>(material); }

private:
    // Carries the browser's events to the attached listeners.
    class Bridge : public Platform::WebViewListener {
    public:
        explicit Bridge(WebPage& p) : page(p) {}
        void onBeginLoading(WebView&, const std::string& url) override;
        void onFinishLoading(WebView&, const std::string& url) override;
        void onFailLoading(WebView&, const std::string& url, const std::string& error) override;
        void onDocumentReady(WebView&, const std::string& url) override;
        void onTitleChanged(WebView&, const std::string& title) override;
        void onCursorChanged(WebView&, const std::string& cursor) override;
        void onPopup(WebView&, const std::string& url) override;
        void onFocusChanged(WebView&, Platform::WebFocusedElement type) override;
        void onDownload(WebView&, const std::string& url, const std::string& suggestedName) override;
        void onCrashed(WebView&, const std::string& status) override;
        void onMethodCall(WebView&, const std::string& object, const std::string& method,
                          const Json::Value& args) override;
        Json::Value onMethodCallWithResult(WebView&, const std::string& object, const std::string& method,
                                           const Json::Value& args) override;

    private:
        std::uint32_t objectId(const std::string& object) const;
        WebPage& page;
    };

    Ogre::TexturePtr createTexture(unsigned width, unsigned height, Ogre::PixelFormat format);
    // Binds a method that every document may call, not only the game's own (see bind).
    void bindForAnyPage(const std::string& object, const std::string& method, JSDelegate delegate);
    // Finds or makes the script object; 0 stands for "window", ~0u for none.
    std::uint32_t scriptObject(const std::string& object);

    std::string name;
    unsigned pageWidth;
    unsigned pageHeight;
    Ogre::TexturePtr texture;
    mutable Ogre::MaterialPtr material;
    bool destroyMark = false;
    bool updateable = true;
    int pendingWidth = -1;
    int pendingHeight = -1;
    std::map<std::string, std::uint32_t> scriptObjects;
    std::uint32_t nextObjectId = 1;
    std::uint64_t shownSerial = 0;
    std::unique_ptr<WebView> view;
    ChromeViewListener* viewListener = nullptr;
    // The listener that hears the view; null while detached.
    ChromeViewListener* attachedListener = nullptr;
    ChromeJSListener jsListener;
    bool jsAttached = true;
    Bridge bridge;
};

} // namespace Kest
