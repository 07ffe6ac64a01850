/*
 * Drives two server rewards: a login gift dialog and a countdown on the main screen's gift panel.
 * Both start from numbered server messages, which the constructor subscribes to and whose fields
 * are checked before use. A gift message loads the dialog or reuses the open one, then fills in
 * marks and item counts; a mouse press on the dialog destroys it together with its two animations.
 * A time message sets the remaining seconds and starts a shared named timer, whose firings count
 * down and rewrite the label until nothing is left. The panel's windows have to be bound before
 * the countdown can show.
 */
#include "LoginGift.h"

#include "BrowserAddress.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MainScreenMessages.h"
#include "MessageFields.h"
#include "MsgBox.h"
#include "SocialRequest.h"
#include "TextHelpers.h"
#include "TimerManager.h"
#include "Vizizozuve.h"
#include "WholeNumber.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstdio>

LoginGift* LoginGift::instance = nullptr;

const char* const LoginGift::kLayout = "LoginGift.layout";
// Also the prefix of the names that dialogWindowName builds, so it has to match the names used in
// the layout.
const char* const LoginGift::kRootName = "LoginGift";
const char* const LoginGift::kTimerName = "mainui_timeOut";
const char* const LoginGift::kAnimation = "GiftMaru";
const char* const LoginGift::kMarkImage = "set:qorGuide image:Maru";

namespace {

using MessageFields::Number;
using MessageFields::String;

// Gives null, with a log line, when the animation is not defined; the dialog then works with still
// marks, since onLoginGift checks the pointers before setting a target.
CEGUI::AnimationInstance* makeAnimation()
{
    CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
    if (!animations.isAnimationPresent(LoginGift::kAnimation)) {
        Kest::engineLog(std::string("no animation \"") + LoginGift::kAnimation + "\" for the login gift");
        return nullptr;
    }
    return animations.instantiateAnimation(LoginGift::kAnimation);
}

// Takes the pointer by reference so that it is null afterwards and a second call does nothing.
void destroyAnimation(CEGUI::AnimationInstance*& instance)
{
    if (instance) {
        CEGUI::AnimationManager::getSingleton().destroyAnimationInstance(instance);
        instance = nullptr;
    }
}

// Part "Check" with number 3 gives "LoginGift/Check3".
std::string dialogWindowName(const char* part, int number)
{
    return std::string(LoginGift::kRootName) + "/" + part + std::to_string(number);
}

// The fallback is used when there are no settings, the key is missing or its value is not a
// string.
std::string settingText(const char* key, const char* fallback)
{
    GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    if (settings && settings->config.isExist(key) && settings->config.get(key).type() == String) {
        return settings->config.get(key).getString();
    }
    return fallback;
}

} // namespace

LoginGift::LoginGift()
{
    subscribeEvent("_p_" + std::to_string(MainScreenMessages::kLoginGift), &LoginGift::onLoginGift);
    subscribeEvent("_p_" + std::to_string(MainScreenMessages::kOnlineGiftTime), &LoginGift::onOnlineGiftTime);
    subscribeEvent("UI_ClickRecvOnlineGift", &LoginGift::onClickRecvOnlineGift);
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        // The timer is registered once here and stopped at once; onOnlineGiftTime starts it when
        // there is a time to count down.
        timers->addTimer(kTimerName, 1.0f, this, &LoginGift::onTimeOut);
        timers->stopTimer(kTimerName);
    }
}

LoginGift::~LoginGift()
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        // The timer holds a pointer to this object, so it must be gone before the object is. The
        // same goes for the dialog, whose events call back into it.
        timers->removeTimer(kTimerName);
    }
    destroyDialog();
}

void LoginGift::bindOnlineGiftPanel()
{
    timeLabel = Kest::GUICompat::findWindow("GameMainRoot/OnlineGift/labTime");
    giftPanel = Kest::GUICompat::findWindow("GameMainRoot/OnlineGift");
    // Mouse input passes through the label and the panel to whatever lies under them.
    for (CEGUI::Window* window : {timeLabel, giftPanel}) {
        if (window) {
            window->setMousePassThroughEnabled(true);
        }
    }
    // The two mark animations are made with each dialog: a dismissal destroys them.
}

CEGUI::Window* LoginGift::buildDialog()
{
    // Reusing the open dialog also keeps its event handlers and animations from being set up
    // twice.
    if (dialog) {
        // A second 190 while the dialog shows fills the same windows again.
        clearMarks();
        return dialog;
    }
    dialog = loadLayout(kLayout);
    if (CEGUI::Window* parent = mainScreenRootWindow()) {
        parent->addChild(dialog);
    }
    dialog->subscribeEvent(CEGUI::Window::EventMouseButtonDown,
                           CEGUI::Event::Subscriber(&LoginGift::onDialogMouseDown, this));
    if (CEGUI::Window* link = Kest::GUICompat::findWindow("LoginGift/VIPInfoLink")) {
        link->subscribeEvent(CEGUI::Window::EventMouseClick,
                             CEGUI::Event::Subscriber(&LoginGift::onVipInfoClicked, this));
        // Shrinks the link to its first line, in pixels, so that the clickable area is no larger
        // than that line. Text without a line break is measured whole, as find then gives npos.
        if (const CEGUI::Font* font = link->getFont()) {
            const CEGUI::String& text = link->getText();
            const CEGUI::String firstLine = text.substr(0, text.find('\n'));
            link->setSize(CEGUI::USize(CEGUI::UDim(0, font->getTextExtent(firstLine)),
                                       CEGUI::UDim(0, font->getLineSpacing())));
        }
    }
    // Days count from 1 but the array from 0: window Check1 is dayMarks[0] and Check10 is
    // dayMarks[9]. The layout must have all ten.
    for (int day = 1; day <= kDays; ++day) {
        CEGUI::Window* mark = Kest::GUICompat::getWindow(dialogWindowName("Check", day));
        mark->setMousePassThroughEnabled(true);
        dayMarks[static_cast<std::size_t>(day - 1)] = mark;
    }
    dayMarkAnimation = makeAnimation();
    vipMarkAnimation = makeAnimation();
    return dialog;
}

void LoginGift::clearMarks()
{
    for (CEGUI::Window* mark : dayMarks) {
        mark->setProperty("Image", "");
    }
    // The search ends at the first missing number, so the VIP marks must be numbered from 1
    // without gaps.
    for (int vip = 1; CEGUI::Window* mark = Kest::GUICompat::findWindow(dialogWindowName("CheckVip", vip));
         ++vip) {
        mark->setProperty("Image", "");
    }
}

int LoginGift::onLoginGift(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}, {"2", Number, true}})) {
        return 0;
    }
    // All item fields are checked before the dialog is touched, so a message with one bad field
    // changes nothing on screen.
    for (int key = kFirstItemKey; key <= kLastItemKey; ++key) {
        const std::string field = std::to_string(key);
        if (args.isExist(field) && args.get(field).type() != String) {
            MessageFields::logDropped(name, args, "field \"" + field + "\" is not str");
            return 0;
        }
    }
    buildDialog();
    dialog->show();
    dialog->moveToFront();

    // The dialog has ten day marks: a count outside them marks what there is.
    const double days = MessageFields::number(args, "1");
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. 12 gives 10, 3.7 gives 3, and -1 or NaN gives 0.
    const int marked = days >= kDays ? kDays : days > 0 ? static_cast<int>(days) : 0;
    for (int day = 1; day <= marked; ++day) {
        dayMarks[static_cast<std::size_t>(day - 1)]->setProperty(
            "Image", Kest::GUICompat::convertImageReference(kMarkImage));
    }
    // Only the latest marked day is animated: with three days, marks 1 to 3 show the image and the
    // animation targets dayMarks[2].
    if (marked > 0 && dayMarkAnimation) {
        dayMarkAnimation->setTargetWindow(dayMarks[static_cast<std::size_t>(marked - 1)]);
    }
    if (args.isExist("2")) {
        const double vipNumber = MessageFields::number(args, "2");
        // A number too large for the cast, or NaN, becomes 0, which stands for no VIP mark.
        const int vip = std::fabs(vipNumber) < 1e9 ? static_cast<int>(vipNumber) : 0;
        if (vip != 0) {
            if (CEGUI::Window* mark = Kest::GUICompat::findWindow(dialogWindowName("CheckVip", vip))) {
                mark->setProperty("Image", Kest::GUICompat::convertImageReference(kMarkImage));
                if (vipMarkAnimation) {
                    vipMarkAnimation->setTargetWindow(mark);
                }
            } else {
                Kest::engineLog("login gift: no VIP mark " + std::to_string(vip));
            }
        }
    }
    for (int key = kFirstItemKey; key <= kLastItemKey; ++key) {
        const std::string field = std::to_string(key);
        if (!args.isExist(field)) {
            continue;
        }
        CEGUI::Window* item = Kest::GUICompat::findWindow(dialogWindowName("ItemNum", key - 2));
        if (!item) {
            Kest::engineLog("login gift: no item window " + std::to_string(key - 2));
            continue;
        }
        const std::string count = args.get(field).getString();
        // A count of "0" leaves the window blank instead of showing the digit.
        item->setText(count == "0" ? CEGUI::String() : utf8ToCEGUIString(count));
    }
    return 0;
}

void LoginGift::destroyDialog()
{
    // The animations go first, since their targets are windows of the dialog.
    destroyAnimation(dayMarkAnimation);
    destroyAnimation(vipMarkAnimation);
    if (dialog) {
        // CEGUI defers freeing a destroyed window, which lets onDialogMouseDown call this from the
        // dialog's own event. The day marks are children that go with it, so their pointers are
        // cleared too.
        CEGUI::WindowManager::getSingleton().destroyWindow(dialog);
        dialog = nullptr;
        dayMarks.fill(nullptr);
    }
}

bool LoginGift::onDialogMouseDown(const CEGUI::EventArgs&)
{
    destroyDialog();
    return true;
}

bool LoginGift::onVipInfoClicked(const CEGUI::EventArgs&)
{
    GlobalDefine* settings = GlobalDefine::getSingletonPtr();
    // A non-empty third entry in args selects a plain message box; otherwise the VIP page opens in
    // the game's browser, if there is one.
    if (settings && settings->args.size() > 2 && !settings->args[2].empty()) {
        new MsgBox(Kest::AString("VIP"), getText("UI_VIP_INFOTEXT"), 0);
        return true;
    }
    if (Vizizozuve* browser = gameBrowser()) {
        const std::string url =
            passportUrl(settingText("PassportScheme", "https"), Vizizozuve::passportHost(), "/vip");
        browser->openPage(getText("UI_VIZIZOZUVE_MAINPAGE"), Kest::AString(url), false, "main");
        browser->showMainPage(true);
    }
    return true;
}

int LoginGift::onOnlineGiftTime(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number, true}})) {
        return 0;
    }
    TimerManager* timers = TimerManager::getSingletonPtr();
    // A message with a time starts the countdown; one without it hides the panel and stops the
    // timer.
    if (args.isExist("1")) {
        timeLeft = MessageFields::number(args, "1");
        // The new time shows at once: a claim's next countdown must not stand behind the old
        // one's text until the timer's next second.
        if (timeLabel) {
            timeLabel->setText(utf8ToCEGUIString(countdownText(timeLeft)));
        }
        if (giftPanel) {
            giftPanel->show();
        }
        if (timers) {
            timers->startTimer(kTimerName);
        }
    } else {
        if (giftPanel) {
            giftPanel->hide();
        }
        if (timers) {
            timers->stopTimer(kTimerName);
        }
    }
    return 0;
}

int LoginGift::onClickRecvOnlineGift(const std::string&, const DynamicProperty&)
{
    // Only the request is sent here; the panel and the countdown change when the next time message
    // arrives.
    SocialRequest::send(MainScreenMessages::kRecvOnlineGift, {{"1", PropertyValue(0.0)}});
    return 0;
}

std::string LoginGift::countdownText(double secondsLeft)
{
    const std::int64_t whole = wholeNumber(secondsLeft);
    // Claimable only once no second is left; a whole day left is not "now".
    if (whole <= 0) {
        return getText("UI_LOGIN_GIFT_RECV_NOW").getString();
    }
    std::int32_t days = 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
    // 3725 seconds give " 01:02:05 ". The days are split off but not shown, so 90061 seconds, a
    // day more than 01:01:01, give " 01:01:01 ".
    splitSeconds(whole, days, hours, minutes, seconds);
    char text[20];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d ", hours, minutes, seconds);
    return text;
}

void LoginGift::onTimeOut(float elapsed)
{
    // Subtracting the time that really passed, not a fixed second, keeps a late firing from
    // slowing the countdown.
    timeLeft -= elapsed;
    const std::string text = countdownText(timeLeft);
    // Tests the same whole number as countdownText, so the timer stops on the very firing that
    // puts up the claim text, which then stays.
    if (wholeNumber(timeLeft) <= 0) {
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            timers->stopTimer(kTimerName);
        }
    }
    if (timeLabel) {
        timeLabel->setText(utf8ToCEGUIString(text));
    }
}
