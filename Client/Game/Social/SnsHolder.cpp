/*
 * Connects the game to a social service through a web page that it drives by script. Requests such
 * as accepting a friend go out through call, which invokes a named function on the page. Answers
 * come back through functions bound under "Sns": notifications are parsed in receive and passed on
 * by notify, and a finished connection becomes a game event. A failed load starts a timer that
 * opens the page again, with mReloadPending and mReloadDelay tracking the wait. The bindings must
 * be in place before open, and the destructor undoes them along with the timer.
 */
#include "SnsHolder.h"

#include "Chrome.h"
#include "EngineLog.h"
#include "EventManager.h"
#include "GlobalDefine.h"
#include "KestUtil.h"
#include "SnsMessages.h"
#include "SocialText.h"
#include "TimerManager.h"

#include <iostream>

const char* const SnsHolder::kReloadTimer = "SNS_reload";

namespace {

void snsLog(const std::string& line)
{
    Kest::engineLog("[SNS] " + line);
}

// Without the global settings object the rules are given a null configuration.
SnsRules::Sites settingsSites()
{
    GlobalDefine* global = GlobalDefine::getSingletonPtr();
    return SnsRules::sitesFromSettings(global ? &global->config : nullptr);
}

// Builds the argument list in the order given, each value as a JSON string; the page's functions
// receive them by position.
Kest::JSArray arguments(std::initializer_list<std::string> texts)
{
    Kest::JSArray args(Json::arrayValue);
    for (const std::string& text : texts) {
        args.append(Json::Value(text));
    }
    return args;
}

} // namespace

SnsHolder::SnsHolder() : SnsHolder(settingsSites()) {}

// mAddress stays empty exactly when no service site is set, and open and the reload logic both
// take that as a sign to do nothing. Without a browser or a page mPage stays null and requests are
// dropped in call.
SnsHolder::SnsHolder(const SnsRules::Sites& sites) : mSites(sites)
{
    if (!mSites.service.empty()) {
        mAddress = mSites.service + SnsMessages::kInterfacePath;
    }
    Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr();
    if (!chrome) {
        snsLog("no web pages in this client: the social service is out of reach.");
        return;
    }
    mPage = chrome->createPage(SnsMessages::kPageName);
    if (!mPage) {
        return;
    }
    mPage->resize(32, 32);
    mPage->setViewListener(this);
    // The service's own page answers through "Sns"; pages of other sites cannot reach it.
    if (!mSites.service.empty()) {
        mPage->trustOrigin(mSites.service);
    }
    // Bound before open below, so that the page's scripts find these functions from their first
    // run.
    mPage->bind(Kest::AString("Sns"), Kest::AString("notify_message"),
                Kest::makeDelegate(this, &SnsHolder::onNotifyMessage));
    mPage->bind(Kest::AString("Sns"), Kest::AString("on_finish_connect"),
                Kest::makeDelegate(this, &SnsHolder::onFinishConnect));
    mPage->bind(Kest::AString("Sns"), Kest::AString("log"), Kest::makeDelegate(this, &SnsHolder::onLog));
    if (mAddress.empty()) {
        snsLog("no usable social service site (setting \"" + std::string(SnsMessages::kHostSetting) +
               "\": https://host[:port], or http:// on this machine); the page stays empty.");
        return;
    }
    open();
}

// The timer and the page both hold ways back into this object, so each is cut off before the
// object goes.
SnsHolder::~SnsHolder()
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(kReloadTimer);
    }
    Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr();
    if (mPage && chrome) {
        // The page outlives this holder until the browser's next update: nothing of it may
        // reach the holder any more.
        for (const char* method : {"notify_message", "on_finish_connect", "log"}) {
            mPage->unbind(Kest::AString("Sns"), Kest::AString(method));
        }
        // The listener is cleared only if it is still this holder, so one set later by someone
        // else is kept.
        if (mPage->getViewListener() == this) {
            mPage->setViewListener(nullptr);
        }
        chrome->destroyPage(SnsMessages::kPageName);
    }
    mPage = nullptr;
}

void SnsHolder::open()
{
    if (mPage && !mAddress.empty()) {
        mPage->openURL(Kest::AString(mAddress), std::string(), std::string());
    }
}

// Requests are neither queued nor retried here, and the caller gets no result; whatever the
// service answers arrives separately through the bound functions.
void SnsHolder::call(const char* function, const Kest::JSArray& args)
{
    // The page's script looks the function up on its window and drops the call when the
    // window or the function is not there yet.
    if (mPage) {
        mPage->callFunction(function, args);
    }
}

void SnsHolder::sendRegisterService(const std::string& first, const std::string& second,
                                    const std::string& third)
{
    if (!SocialText::isValidUtf8(first) || !SocialText::isValidUtf8(second)) {
        Kest::showErrorBox(
            Kest::AString("SnsHolder::sendRegisterService Error, my be serviceName not utf8."));
    }
    // The values may be the service's keys: they go to the page and nowhere else.
    call("register",
         arguments({SnsRules::validUtf8(first), SnsRules::validUtf8(second), SnsRules::validUtf8(third)}));
}

void SnsHolder::requestFriendList()
{
    call("request_friend_list", Kest::JSArray(Json::arrayValue));
}

void SnsHolder::requestFriend(const Kest::AString& name, const Kest::AString& message)
{
    call("request_friend", arguments({name.toUtf8(), message.toUtf8()}));
}

// Ids arrive as plain strings and pass through validUtf8 before they enter JSON; the AString
// arguments of the other requests are converted with toUtf8 instead.
void SnsHolder::acceptFriend(const std::string& casId)
{
    call("accept_friend", arguments({SnsRules::validUtf8(casId)}));
}

void SnsHolder::rejectFriend(const std::string& casId)
{
    call("reject_friend", arguments({SnsRules::validUtf8(casId)}));
}

void SnsHolder::removeFriend(const std::string& casId)
{
    call("remove_friend", arguments({SnsRules::validUtf8(casId)}));
}

void SnsHolder::sendMicroMessage(const Kest::AString& text)
{
    call("send_micromessage", arguments({text.toUtf8()}));
}

void SnsHolder::sendWhisper(const std::string& casId, const Kest::AString& text)
{
    call("send_whisper", arguments({SnsRules::validUtf8(casId), text.toUtf8()}));
}

// Parses one notification into a property bag and hands it to the subscribers. If parsing fails,
// nothing reaches them, and the reason goes to the log.
void SnsHolder::receive(const std::string& json)
{
    DynamicProperty bag;
    std::string why;
    std::string readerErrors;
    if (!SnsRules::parseNotification(json, mSites, bag, why, &readerErrors)) {
        if (!readerErrors.empty()) {
            // The page's own developers read this on the console beside the page's log.
            std::cout << "Failed to parse message\n" << readerErrors << std::flush;
        }
        snsLog("dropped a notification: " + SnsRules::logLine(why));
        return;
    }
    // A std::exception from a subscriber ends here with a log line, so it does not travel back
    // into the browser callback that delivered the notification.
    try {
        notify(bag);
    } catch (const std::exception& e) {
        snsLog("a subscriber failed on a \"" + bag.get("data_type").getString() +
               "\" notification: " + SnsRules::logLine(e.what()));
    }
}

void SnsHolder::onNotifyMessage(Kest::WebView*, const Kest::JSArray& args)
{
    // The page decides what it passes, so the shape is checked before args[0] is read as a string.
    if (!args.isArray() || args.empty() || !args[0].isString()) {
        snsLog("dropped a notification: its argument is not text");
        return;
    }
    receive(args[0].asString());
}

void SnsHolder::onLog(Kest::WebView*, const Kest::JSArray& args)
{
    std::string text;
    if (args.isArray() && !args.empty()) {
        // Text is logged as it stands, while a number or an object is first written out as JSON. A
        // call without arguments logs an empty line after the prefix.
        text = args[0].isString() ? args[0].asString() : args[0].toStyledString();
    }
    Kest::engineLog("[SNS]log: " + SnsRules::logLine(text));
}

void SnsHolder::onFinishConnect(Kest::WebView*, const Kest::JSArray&)
{
    // The page reached the service: the next failure starts the waits afresh.
    mReloadDelay = 0.0;
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(SnsMessages::kFinishLoadingEvent, DynamicProperty(), true);
    }
}

// Schedules a single reload per wait. Further failures reported while one is pending are ignored,
// so they neither lengthen the delay nor add a second timer.
void SnsHolder::OnFailLoadingFrame(Kest::WebView*, const std::string& url, const std::string& error)
{
    if (mReloadPending || mAddress.empty()) {
        return;
    }
    TimerManager* timers = TimerManager::getSingletonPtr();
    if (!timers) {
        snsLog("the page failed to load and no timer can bring it back: " + SnsRules::logLine(error));
        return;
    }
    // Each delay is worked out from the previous one, and onFinishConnect sets it back to 0. A
    // page that loads but never connects therefore does not restart the sequence.
    mReloadDelay = SnsRules::nextReloadDelay(mReloadDelay);
    mReloadPending = true;
    snsLog("the page failed to load (" + SnsRules::logLine(url) + ": " + SnsRules::logLine(error) +
           "); opening it again in " + std::to_string(static_cast<int>(mReloadDelay)) + " s.");
    timers->addTimer(kReloadTimer, static_cast<float>(mReloadDelay), this, &SnsHolder::reloadDue);
    timers->startTimer(kReloadTimer);
}

void SnsHolder::OnFinishLoadingFrame(Kest::WebView*, const std::string&) {}

// The timer is stopped so that one failure leads to one reopening.
void SnsHolder::reloadDue(float)
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(kReloadTimer);
    }
    // Cleared before open, so that a failure of the new attempt can schedule the next one.
    mReloadPending = false;
    open();
}
