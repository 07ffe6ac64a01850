/*
 * Shows a browser page off screen and copies its picture into an Ogre texture that a material
 * draws. Browser events arrive at Bridge, which hands them to the attached view listener, or to
 * the script listener when a page's script calls a bound method. The bind methods and Bridge meet
 * through object ids: one side stores a delegate under id and method name, the other looks it up.
 * A resize is only noted at first; update(true) passes it to the view, and update copies a picture
 * when its serial number is new. Until getTexutre or getMaterial has been called there is no
 * texture, so update does nothing and input is dropped.
 */
#include "WebPage.h"

#include "Base64.h"
#include "Chrome.h"
#include "EngineContext.h"
#include "KestUtil.h"
#include "Window/WindowControl.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderSystem.h>
#include <OgreRenderSystemCapabilities.h>
#include <OgreRoot.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>

#include <cstring>

namespace Kest {

namespace {

// The name is the same for every texture a page makes, so an old texture has to leave Ogre's
// manager before the page can create the next one.
std::string textureName(const std::string& name)
{
    return "Chrome/" + name + "/Texture";
}

std::string materialName(const std::string& name)
{
    return "Chrome/" + name + "/Material";
}

// Doubles from 1 until v is reached: 0 and 1 give 1, 600 gives 1024, and 1024 stays 1024. The
// value must not exceed the largest power of two an unsigned can hold.
unsigned nextPowerOfTwo(unsigned v)
{
    unsigned p = 1;
    while (p < v) {
        p <<= 1;
    }
    return p;
}

// v & (v - 1) clears the lowest set bit, so only a single-bit number leaves zero: 1024 & 1023 is
// 0, while 768 & 767 is 512. Zero would pass that test too and is ruled out first.
bool isPowerOfTwo(unsigned v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// The browser side names methods in UTF-8, but the delegate tables are keyed by wide strings, so
// Bridge converts each name before the lookup.
std::wstring wide(const std::string& utf8)
{
    std::wstring out;
    utf8ToWide(utf8.c_str(), out);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Listeners

void WebPage::ChromeViewListener::OnChangeFocus(WebView*, Platform::WebFocusedElement type)
{
    // Keys belong to the page only while one of these three kinds of element has the focus; any
    // other focus change sets the flag again.
    passKeysThrough = !(type == Platform::WebFocusedElement::InputField ||
                        type == Platform::WebFocusedElement::EditableContent ||
                        type == Platform::WebFocusedElement::Plugin);
}

void WebPage::ChromeViewListener::OnDocumentReady(WebView*, const std::string&)
{
    // alert() reaches OnAlert instead of showing a dialog, on every page: it stands in for
    // the page's own function, so it gives a page nothing of the game's.
    if (page) {
        // Assigning to the table replaces the entry that setViewListener made, so doing this for
        // each document does not pile up delegates. The page pointer is null until the listener
        // has been given to a page.
        page->bindForAnyPage("window", "alert", makeDelegate(this, &ChromeViewListener::alertCalled));
    }
}

void WebPage::ChromeJSListener::OnMethodCall(WebView* view, std::uint32_t remoteObjectId,
                                             const std::wstring& method, const JSArray& args)
{
    // Uses find rather than the index operator, so calls with unknown names do not grow the
    // tables.
    auto object = methods.find(remoteObjectId);
    if (object == methods.end()) {
        return;
    }
    auto it = object->second.find(method);
    // An empty delegate can be bound, and calling an empty std::function throws, hence the second
    // test.
    if (it != object->second.end() && it->second) {
        it->second(view, args);
    }
}

JSValue WebPage::ChromeJSListener::OnMethodCallWithReturnValue(WebView* view, std::uint32_t remoteObjectId,
                                                               const std::wstring& method, const JSArray& args)
{
    // Looks only in the table of methods with a result. A method bound without one is not found
    // here, and the script receives a null value.
    auto object = methodsWithResult.find(remoteObjectId);
    if (object == methodsWithResult.end()) {
        return JSValue();
    }
    auto it = object->second.find(method);
    if (it != object->second.end() && it->second) {
        return it->second(view, args);
    }
    return JSValue();
}

// The read-only partner of scriptObject: a call from a page never creates an id, and an object
// nobody has bound gives ~0u, which the callers treat as no object.
std::uint32_t WebPage::Bridge::objectId(const std::string& object) const
{
    if (object == "window") {
        return 0;
    }
    auto it = page.scriptObjects.find(object);
    return it == page.scriptObjects.end() ? ~0u : it->second;
}

// Like the other view events below, this goes to attachedListener and not to viewListener: it is
// dropped while no listener is set or after _markDestroy has detached it.
void WebPage::Bridge::onBeginLoading(WebView& v, const std::string& url)
{
    if (page.attachedListener) {
        page.attachedListener->OnBeginLoadingFrame(&v, url);
    }
}

void WebPage::Bridge::onFinishLoading(WebView& v, const std::string& url)
{
    if (page.attachedListener) {
        page.attachedListener->OnFinishLoadingFrame(&v, url);
    }
}

void WebPage::Bridge::onFailLoading(WebView& v, const std::string& url, const std::string& error)
{
    if (page.attachedListener) {
        page.attachedListener->OnFailLoadingFrame(&v, url, error);
    }
}

void WebPage::Bridge::onDocumentReady(WebView& v, const std::string& url)
{
    if (page.attachedListener) {
        page.attachedListener->OnDocumentReady(&v, url);
    }
}

void WebPage::Bridge::onTitleChanged(WebView& v, const std::string& title)
{
    if (page.attachedListener) {
        page.attachedListener->OnChangeTitle(&v, title);
    }
}

void WebPage::Bridge::onCursorChanged(WebView& v, const std::string& cursor)
{
    if (page.attachedListener) {
        page.attachedListener->OnChangeCursor(&v, cursor);
    }
}

void WebPage::Bridge::onPopup(WebView& v, const std::string& url)
{
    if (page.attachedListener) {
        page.attachedListener->OnShowCreatedWebView(&v, url);
    }
}

void WebPage::Bridge::onFocusChanged(WebView& v, Platform::WebFocusedElement type)
{
    if (page.attachedListener) {
        page.attachedListener->OnChangeFocus(&v, type);
    }
}

void WebPage::Bridge::onDownload(WebView& v, const std::string& url, const std::string& suggestedName)
{
    if (page.attachedListener) {
        page.attachedListener->OnDownloadRequest(&v, url, suggestedName);
    }
}

void WebPage::Bridge::onCrashed(WebView& v, const std::string& status)
{
    if (page.attachedListener) {
        page.attachedListener->OnCrashed(&v, status);
    }
}

void WebPage::Bridge::onMethodCall(WebView& v, const std::string& object, const std::string& method,
                                   const Json::Value& args)
{
    const std::uint32_t id = objectId(object);
    // jsAttached is false while the page is marked for destruction, so its scripts can no longer
    // reach delegates although the tables are still filled.
    if (page.jsAttached && id != ~0u) {
        page.jsListener.OnMethodCall(&v, id, wide(method), args);
    }
}

Json::Value WebPage::Bridge::onMethodCallWithResult(WebView& v, const std::string& object,
                                                    const std::string& method, const Json::Value& args)
{
    const std::uint32_t id = objectId(object);
    if (page.jsAttached && id != ~0u) {
        return page.jsListener.OnMethodCallWithReturnValue(&v, id, wide(method), args);
    }
    return Json::Value();
}

// ---------------------------------------------------------------------------------------
// WebPage

WebPage::WebPage(const std::string& pageName, unsigned width, unsigned height)
    : name(pageName), pageWidth(width), pageHeight(height), bridge(*this)
{
    // Both branches assign view, and methods such as openURL and update rely on that by using it
    // without a null check.
    Chrome* chrome = Chrome::getSingletonPtr();
    if (chrome && chrome->_getCore()) {
        view = chrome->_getCore()->createView(static_cast<int>(width), static_cast<int>(height));
    } else {
        // Without a browser the page keeps a view that shows nothing.
        static Platform::WebHost idle;
        // The idle host is static because the view is used long after this constructor returns;
        // pages made without a browser share it.
        view = idle.createView(static_cast<int>(width), static_cast<int>(height));
    }
    view->setListener(&bridge);
}

WebPage::~WebPage()
{
    Chrome* chrome = Chrome::getSingletonPtr();
    // Chrome holds a plain pointer to the active page, which would dangle once this page is gone.
    if (chrome && chrome->_getActive() == this) {
        chrome->_setActive(nullptr);
    }
    if (view) {
        // The listener goes first, so that unfocus and stop cannot send events into a page being
        // torn down. The view is released here by hand because bridge is declared after it and
        // would otherwise be destroyed before it.
        view->setListener(nullptr);
        view->unfocus();
        view->stop();
        view.reset();
    }
    // Ogre's managers hold references of their own, so resetting the pointers alone would leave
    // both resources registered under this page's names. The material goes before the texture it
    // uses.
    if (material) {
        Ogre::MaterialManager::getSingleton().remove(material);
        material.reset();
    }
    if (texture) {
        Ogre::TextureManager::getSingleton().remove(texture);
        texture.reset();
    }
}

void WebPage::_markDestroy(bool mark)
{
    // Detached for either value of mark. viewListener keeps its value, so getViewListener still
    // returns the listener although it hears nothing.
    attachedListener = nullptr;
    // A page taken up again gets its script handler back, so bound methods keep working;
    // its users attach their view listener again themselves.
    jsAttached = !mark;
    destroyMark = mark;
}

void WebPage::setViewListener(ChromeViewListener* listener)
{
    if (listener) {
        // The listener is kept as a plain pointer, here and inside the alert delegate, so it must
        // stay alive until another listener or null is set.
        listener->page = this;
        // Declared methods reach every later document before its own scripts run; waiting
        // for the document to be ready would let an early alert() open the browser's dialog.
        bindForAnyPage("window", "alert", makeDelegate(listener, &ChromeViewListener::alertCalled));
    } else {
        // Drops the delegate that captured the former listener; a later alert() then finds no
        // entry and does nothing.
        unbind(AString("window"), AString("alert"));
    }
    attachedListener = listener;
    viewListener = listener;
}

bool WebPage::isFocus() const
{
    Chrome* chrome = Chrome::getSingletonPtr();
    return chrome && chrome->_getActive() == this;
}

void WebPage::focus()
{
    if (Chrome* chrome = Chrome::getSingletonPtr()) {
        chrome->_setActive(this);
    }
    view->focus();
}

void WebPage::unfocus()
{
    Chrome* chrome = Chrome::getSingletonPtr();
    // Only the active page may clear the active slot; otherwise a late unfocus of one page would
    // take the keyboard from another that has just gained it.
    if (chrome && chrome->_getActive() == this) {
        chrome->_setActive(nullptr);
    }
    view->unfocus();
}

Ogre::TexturePtr WebPage::createTexture(unsigned width, unsigned height, Ogre::PixelFormat format)
{
    // The usage flags fit the way the texture is filled: each write locks it with discard,
    // replaces the whole content and never reads it back.
    Ogre::TexturePtr t = Ogre::TextureManager::getSingleton().createManual(
        textureName(name), Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, Ogre::TEX_TYPE_2D,
        width, height, 0, format, Ogre::TU_DYNAMIC_WRITE_ONLY_DISCARDABLE);
    Ogre::HardwarePixelBufferSharedPtr buffer = t->getBuffer();
    buffer->lock(Ogre::HardwareBuffer::HBL_DISCARD);
    const Ogre::PixelBox& box = buffer->getCurrentLock();
    const std::size_t bytes = Ogre::PixelUtil::getMemorySize(box.getWidth(), box.getHeight(), 1, box.format);
    // rowPitch counts pixels, not bytes, and may be larger than the width: a pitch of 1024 at 4
    // bytes a pixel makes rows of 4096 bytes.
    const std::size_t rowBytes = box.rowPitch * Ogre::PixelUtil::getNumElemBytes(box.format);
    if (rowBytes * box.getHeight() >= bytes) {
        // After a discard lock the memory holds undefined content, so it is filled with an even
        // grey, row padding included, to be shown until the first picture arrives.
        std::memset(box.data, 0x80, rowBytes * box.getHeight());
    }
    buffer->unlock();
    return t;
}

Ogre::TexturePtr WebPage::getTexutre()
{
    if (!texture) {
        // A pending value of -1 means no resize is waiting. Sizes are raised to at least 1 below,
        // since a texture cannot have a zero side.
        const unsigned w = pendingWidth >= 0 ? static_cast<unsigned>(pendingWidth) : pageWidth;
        const unsigned h = pendingHeight >= 0 ? static_cast<unsigned>(pendingHeight) : pageHeight;
        texture = createTexture(std::max(w, 1u), std::max(h, 1u), Ogre::PF_A8R8G8B8);
    }
    return texture;
}

Ogre::MaterialPtr WebPage::getMaterial() const
{
    // The texture must exist before the texture unit can refer to it. The cast is needed because
    // material is mutable but texture is not.
    const_cast<WebPage*>(this)->getTexutre();
    if (!material) {
        material = Ogre::MaterialManager::getSingleton().create(
            materialName(name), Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
        // Without depth writes, drawing the page leaves the depth buffer as it was, so it does not
        // hide what is drawn later.
        pass->setDepthWriteEnabled(false);
        pass->createTextureUnitState()->setTexture(texture);
    }
    return material;
}

void WebPage::resize(unsigned width, unsigned height)
{
    pageWidth = width;
    pageHeight = height;
    unsigned texWidth = width;
    unsigned texHeight = height;
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height)) {
        const Ogre::RenderSystem* rs = Ogre::Root::getSingletonPtr() ? Ogre::Root::getSingleton().getRenderSystem() : nullptr;
        const Ogre::RenderSystemCapabilities* caps = rs ? rs->getCapabilities() : nullptr;
        // On hardware with limited support the texture grows while the page keeps its size: a 1000
        // x 600 page gets a 1024 x 1024 texture and fills only part of it. Without known
        // capabilities the exact size is used.
        if (caps && (!caps->hasCapability(Ogre::RSC_NON_POWER_OF_2_TEXTURES) || caps->getNonPOW2TexturesLimited())) {
            texWidth = nextPowerOfTwo(width);
            texHeight = nextPowerOfTwo(height);
        }
    }
    // Several resizes before the next update(true) collapse into the last one, and isResizing
    // stays true until then.
    pendingWidth = static_cast<int>(width);
    pendingHeight = static_cast<int>(height);
    if (texture && (texture->getWidth() != texWidth || texture->getHeight() != texHeight)) {
        // The old texture is removed first because the new one takes the same name. Its pixel
        // format may differ from the one in getTexutre, as update reads the pixel size from the
        // lock.
        Ogre::TextureManager::getSingleton().remove(texture);
        texture = createTexture(std::max(texWidth, 1u), std::max(texHeight, 1u), Ogre::PF_R8G8B8);
        // Zero never matches the serial of a real picture, so the next update fills the new
        // texture even if the page has not changed.
        shownSerial = 0;
        if (material) {
            // The material would otherwise go on showing the removed texture.
            material->getTechnique(0)->getPass(0)->getTextureUnitState(0)->setTexture(texture);
        }
    }
}

void WebPage::update(bool apply)
{
    if (!texture || !updateable) {
        return;
    }
    if (apply && pendingWidth >= 0) {
        view->resize(pendingWidth, pendingHeight);
        pendingWidth = -1;
        pendingHeight = -1;
    }
    int w = 0;
    int h = 0;
    std::uint64_t serial = 0;
    view->surfaceInfo(w, h, serial);
    // Serial 0 means there is no picture yet. After a page shrinks from 1024 to 800 wide, the view
    // may still hold the 1024 wide picture, which does not fit the new texture; it is skipped
    // until a fitting one arrives.
    if (serial == 0 || w > static_cast<int>(texture->getWidth()) || h > static_cast<int>(texture->getHeight())) {
        return;
    }
    // A picture already in the texture is not copied again; a resized window still asks
    // for a fresh copy.
    if (serial == shownSerial && !needsRedraw) {
        return;
    }
    Ogre::HardwarePixelBufferSharedPtr buffer = texture->getBuffer();
    buffer->lock(Ogre::HardwareBuffer::HBL_DISCARD);
    const Ogre::PixelBox& box = buffer->getCurrentLock();
    const std::size_t depth = Ogre::PixelUtil::getNumElemBytes(box.format);
    const bool copied = view->copySurface(static_cast<unsigned char*>(box.data), box.rowPitch * depth,
                                          static_cast<int>(depth), static_cast<int>(box.getWidth()),
                                          static_cast<int>(box.getHeight()));
    buffer->unlock();
    // When the copy fails, both values stay as they are, so the next update tries again.
    if (copied) {
        shownSerial = serial;
        needsRedraw = false;
    }
}

void WebPage::openURL(const AString& url, const std::string&, const std::string&)
{
    AString target = url;
    // Turns Windows style paths into URL form; it applies to the whole string, so a backslash in a
    // query is changed too. The frame name and referrer are not used.
    target.replaceAll(AString("\\"), AString("/"));
    view->loadURL(target.toUtf8());
}

void WebPage::openHTML(const std::string& html)
{
    // Base64 lets characters such as # and % stand in the HTML without being read as part of the
    // URL.
    view->loadURL("data:text/html;base64," + base64Encode(html.data(), html.size()));
}

std::uint32_t WebPage::scriptObject(const std::string& object)
{
    if (object == "window") {
        return 0;
    }
    auto it = scriptObjects.find(object);
    if (it != scriptObjects.end()) {
        return it->second;
    }
    // Ids start at 1 because 0 is taken by "window". The first object bound gets 1, the next 2,
    // and a name keeps its id for the life of the page, even after its methods are unbound.
    const std::uint32_t id = nextObjectId++;
    scriptObjects[object] = id;
    return id;
}

void WebPage::bind(const AString& objectName, const AString& methodName, JSDelegateWithResult delegate)
{
    const std::string object = objectName.toUtf8();
    const std::uint32_t id = scriptObject(object);
    // The delegate is stored before the method is declared, so a call finds it from the start.
    // Binding the same name again replaces the delegate.
    jsListener.methodsWithResult[id][methodName.getWString()] = std::move(delegate);
    view->declareMethod(object, methodName.toUtf8(), true);
}

void WebPage::bind(const AString& objectName, const AString& methodName, JSDelegate delegate)
{
    const std::string object = objectName.toUtf8();
    const std::uint32_t id = scriptObject(object);
    // The two overloads fill separate tables, so binding a name here does not remove a delegate
    // with a result under the same name.
    jsListener.methods[id][methodName.getWString()] = std::move(delegate);
    view->declareMethod(object, methodName.toUtf8(), false);
}

void WebPage::bindForAnyPage(const std::string& object, const std::string& method, JSDelegate delegate)
{
    jsListener.methods[scriptObject(object)][AString(method).getWString()] = std::move(delegate);
    view->declareMethod(object, method, false, Platform::WebCallers::AnyPage);
}

void WebPage::unbind(const AString& objectName, const AString& methodName)
{
    // "window" is no entry of the object table: its methods sit under id 0.
    const std::string object = objectName.toUtf8();
    std::uint32_t id = 0;
    if (object != "window") {
        auto it = scriptObjects.find(object);
        if (it == scriptObjects.end()) {
            return;
        }
        id = it->second;
    }
    // Either overload of bind may have stored the name, so both tables are cleared. The view is
    // not told: a script can still make the call, but it finds no delegate.
    auto plain = jsListener.methods.find(id);
    if (plain != jsListener.methods.end()) {
        plain->second.erase(methodName.getWString());
    }
    auto withResult = jsListener.methodsWithResult.find(id);
    if (withResult != jsListener.methodsWithResult.end()) {
        withResult->second.erase(methodName.getWString());
    }
}

void WebPage::injectMouseMove(int x, int y, int relX, int relY)
{
    if (!hasTextureOrMaterial()) {
        return;
    }
    if (mouseToScript) {
        scriptObject("Kest");
        int screenX = 0;
        int screenY = 0;
        if (EngineContext* engine = EngineContext::current()) {
            const auto window = reinterpret_cast<Platform::WindowId>(engine->GetWindowHWND());
            Platform::WindowRect rect;
            // The cursor position is taken as relative to the window and moved by the window's
            // corner: 30,40 in a window at 100,200 gives 130,240. Without an engine or window both
            // stay 0.
            if (window && Platform::getCursorPos(window, screenX, screenY) && Platform::getWindowRect(window, rect)) {
                screenX += rect.x;
                screenY += rect.y;
            }
        }
        // Only integers are put into the script text, so nothing needs escaping. The script
        // creates window.Kest if it is missing and is sent before the move itself, so the values
        // go ahead of the event that page handlers answer.
        view->executeScript("(function(k){k.MouseX=" + std::to_string(x) + ";k.MouseY=" + std::to_string(y) +
                            ";k.MouseXRel=" + std::to_string(relX) + ";k.MouseYRel=" + std::to_string(relY) +
                            ";k.MouseScreenX=" + std::to_string(screenX) + ";k.MouseScreenY=" +
                            std::to_string(screenY) +
                            ";})(window.Kest&&typeof window.Kest==='object'?window.Kest:(window.Kest={}))");
    }
    view->injectMouseMove(x, y);
}

void WebPage::injectMouseDown(MouseButton button)
{
    if (hasTextureOrMaterial()) {
        view->injectMouseDown(button);
    }
}

void WebPage::injectMouseUp(MouseButton button)
{
    if (hasTextureOrMaterial()) {
        view->injectMouseUp(button);
    }
}

void WebPage::injectMouseWheel(int vertical)
{
    if (hasTextureOrMaterial()) {
        view->injectMouseWheel(vertical, 0);
    }
}

void WebPage::injectKeyboardEvent(const WebKeyboardEvent& e)
{
    if (hasTextureOrMaterial()) {
        view->injectKeyboardEvent(e);
    }
}

bool WebPage::CoordInPage(int x, int y)
{
    return x >= 0 && y >= 0 && x <= static_cast<int>(pageWidth) && y <= static_cast<int>(pageHeight);
}

void WebPage::callFunction(const std::string& function, const JSArray& args)
{
    if (!view) {
        return;
    }
    Json::Value list(Json::arrayValue);
    list.append(function);
    // The list holds the parameters of the script function: the name as n and the arguments as a.
    // Since apply needs an array, anything else is replaced by an empty one.
    list.append(args.isArray() ? args : JSArray(Json::arrayValue));
    view->callFunction("function(n,a){var w=window;if(typeof w!=='object'||w===null)return;"
                       "var f=w[n];if(typeof f==='function')f.apply(w,a);}",
                       std::move(list));
}

void WebPage::callFunctions(const JSArray& calls)
{
    // The explicit temporary selects the overload that takes the list over; passing calls itself
    // would call this method again without end.
    callFunctions(JSArray(calls));
}

void WebPage::callFunctions(JSArray&& calls)
{
    if (!view || !calls.isArray() || calls.empty()) {
        return;
    }
    Json::Value list(Json::arrayValue);
    // The whole list becomes the single parameter c, so it is wrapped once more: [["f",[1]]] is
    // sent as [[["f",[1]]]], and c[0][0] is then "f".
    list.append(std::move(calls));
    view->callFunction("function(c){var w=window;if(typeof w!=='object'||w===null)return;"
                       "for(var i=0;i<c.length;++i){var f=w[c[i][0]];if(typeof f!=='function')continue;"
                       "try{f.apply(w,c[i][1]);}catch(e){}}}",
                       std::move(list));
}

void WebPage::setObjectProperties(const std::string& object, const JSValue& values)
{
    if (!view || !values.isObject()) {
        return;
    }
    Json::Value list(Json::arrayValue);
    list.append(object);
    list.append(values);
    // Members the object already has but values does not name are left alone. A missing object is
    // not created, unlike window.Kest in injectMouseMove.
    view->callFunction("function(o,v){var w=window;if(typeof w!=='object'||w===null)return;var t=w[o];"
                       "if(t===null||typeof t!=='object')return;"
                       "for(var k in v){if(Object.prototype.hasOwnProperty.call(v,k))t[k]=v[k];}}",
                       std::move(list));
}

void WebPage::keepObjectProperties(const std::string& object, const JSValue& values)
{
    if (view) {
        // The view keeps the values, not this class, so nothing here has to be repeated when the
        // page opens another document.
        view->setObjectValues(object, values);
    }
}

void WebPage::trustOrigin(const std::string& origin)
{
    if (view) {
        view->trustOrigin(origin);
    }
}

} // namespace Kest
