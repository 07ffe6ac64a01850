/*
 * Puts a request popup on the main screen and turns its answer into an event. The constructor
 * stores the title, link and request data as user strings on the windows, and the handlers read
 * them back later. OK, Cancel and the time-out go through answer, which fires the event and
 * deletes the object; the close button deletes it without an event. The event names are empty
 * during construction, so the creator must assign them before an answer comes.
 */
#include "NoticeMsg.h"

#include "DynamicProperty.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LayoutLoader.h"
#include "MsgBox.h"
#include "TimerManager.h"
#include "Vizizozuve.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreLogManager.h>

const char* const NoticeMsg::kLayout = "NoticeMsg.layout";

namespace {

// Notice popups count their prefixes apart from the message and input boxes.
unsigned noticeCount = 0;

const char* const kLinkColour = "[colour='FFAAAAFF']";
const char* const kPlainColour = "[colour='FFFFFFFF']";
const char* const kHandCursor = "qorDefault/MouseHandCursor";

void logLine(const std::string& text)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text);
    }
}

std::string userString(const CEGUI::Window* window, const char* name)
{
    // CEGUI throws when asked for a user string that is not defined, so that is checked first. A
    // null window and a missing string both read as empty.
    if (!window || !window->isUserStringDefined(name)) {
        return std::string();
    }
    return std::string(window->getUserString(name).c_str());
}

} // namespace

NoticeMsg::NoticeMsg(const std::string& exData, const Kest::AString& title, const Kest::AString& text,
                     const Kest::AString& link, float timeLimit)
{
    // 1.
    ++noticeCount;
    prefix = std::to_string(noticeCount) + "_";
    // 2. The texts live only for the load; the layout takes copies.
    {
        const BoxTexts texts(title, text);
        Kest::GUICompat::loadLayout(kLayout, prefix, "", &localiseBoxLayoutProperty,
                                    const_cast<BoxTexts*>(&texts));
    }
    // 3.
    window = Kest::GUICompat::getWindow(prefix + "NoticeMsg");
    CEGUI::Window* textWindow = Kest::GUICompat::findWindow(prefix + "NoticeMsg/btnMsg");
    // 4. and 5.
    if (textWindow) {
        // Title and link wait here until onTextClicked opens the page with them.
        textWindow->setUserString("Title", toCEGUIString(title));
        textWindow->setUserString("Link", toCEGUIString(link));
        const bool linked = !link.getString().empty();
        // The load has already put the message in, so the tag goes in front and colours it up to
        // the next colour tag, if it has one.
        textWindow->setText(CEGUI::String(linked ? kLinkColour : kPlainColour) + textWindow->getText());
        // Without the skin's hand cursor the text keeps the default one.
        if (linked && CEGUI::ImageManager::getSingleton().isDefined(kHandCursor)) {
            textWindow->setMouseCursor(kHandCursor);
        }
    }
    // 6.
    using Kest::GUIManager;
    using Own = CEGUI::Event::Subscriber;
    GUIManager::subscribeEventIfObjectExist(prefix + "NoticeMsg/btnMsg", CEGUI::Window::EventMouseClick,
                                            Own(&NoticeMsg::onTextClicked, this));
    GUIManager::subscribeEventIfObjectExist(prefix + "NoticeMsg/btnClose", CEGUI::PushButton::EventClicked,
                                            Own(&NoticeMsg::onClose, this));
    // 7. Both buttons are part of the popup: a layout without them is refused.
    CEGUI::Window* okButton = Kest::GUICompat::getWindow(prefix + "NoticeMsg/btnOK");
    CEGUI::Window* cancelButton = Kest::GUICompat::getWindow(prefix + "NoticeMsg/btnCancel");
    okButton->show();
    cancelButton->show();
    okButton->subscribeEvent(CEGUI::PushButton::EventClicked, Own(&NoticeMsg::onOK, this));
    cancelButton->subscribeEvent(CEGUI::PushButton::EventClicked, Own(&NoticeMsg::onCancel, this));
    // 8.
    window->setUserString("exData", toCEGUIString(Kest::AString(exData)));
    // 9. Neither modal nor on top: the player may go on playing and answer later.
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(window);
    } else {
        logLine("NoticeMsg: there is no main screen to show the notice on");
    }
    // 10.
    if (timeLimit > kMinTimeLimit) {
        // A limit of 0 or below starts no timer; with 30 the popup answers Cancel after 30
        // seconds. The prefix in the timer's name keeps the timers of several open popups apart.
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            timers->addTimer(timerName(), timeLimit, this, &NoticeMsg::onTimeout);
            timers->startTimer(timerName());
        }
    }
}

NoticeMsg::~NoticeMsg()
{
    // The window may live on for a moment after destroyWindow, so it is taken off the screen right
    // away.
    window->hide();
    // Freed by the window manager once the click that answered the popup has been handled.
    CEGUI::WindowManager::getSingleton().destroyWindow(window);
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        // A timer left behind would call a deleted object. Removal is asked for whether or not the
        // limit started one.
        timers->removeTimer(timerName());
    }
}

bool NoticeMsg::onTextClicked(const CEGUI::EventArgs&)
{
    if (!window->isVisible()) {
        return true;
    }
    const CEGUI::Window* textWindow = Kest::GUICompat::findWindow(prefix + "NoticeMsg/btnMsg");
    const std::string link = userString(textWindow, "Link");
    Vizizozuve* browser = gameBrowser();
    // Without a link or a browser the click is still handled, but nothing opens.
    if (link.empty() || !browser) {
        return true;
    }
    browser->openPage(Kest::AString(userString(textWindow, "Title")), Kest::AString(link), false, "Notice");
    // The popup stays open beside the page, so the request can still be answered after reading it.
    browser->showMainPage(true);
    return true;
}

void NoticeMsg::answer(const std::string& eventName)
{
    if (!window->isVisible()) {
        return;
    }
    const std::string exData = userString(window, "exData");
    // With no request data neither button answers, and the popup stays until it is closed.
    if (exData.empty()) {
        return;
    }
    // An empty event name, or no event manager, skips the event only: the popup still goes.
    if (EventManager* events = EventManager::getSingletonPtr(); events && !eventName.empty()) {
        DynamicProperty args;
        args.set("exData", PropertyValue(exData));
        events->fireEvent(eventName, args, true);
    }
    // eventName refers to a member of this object, so the event has to be fired before this, and
    // nothing may use the name afterwards.
    delete this;
}

bool NoticeMsg::onOK(const CEGUI::EventArgs&)
{
    // The popup may be deleted when this returns, so only a constant follows.
    answer(okEventName);
    return true;
}

bool NoticeMsg::onCancel(const CEGUI::EventArgs&)
{
    answer(cancelEventName);
    return true;
}

void NoticeMsg::onTimeout(float)
{
    // onCancel ignores its argument; this one only satisfies its signature.
    CEGUI::WindowEventArgs args(window);
    onCancel(args);
}

bool NoticeMsg::onClose(const CEGUI::EventArgs&)
{
    // Neither okEventName nor cancelEventName is fired: closing is not an answer.
    delete this;
    return true;
}
