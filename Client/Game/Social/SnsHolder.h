#pragma once

#include "SnsHolderBase.h"
#include "SnsRules.h"
#include "WebPage.h"

#include <string>

// The social holder that reaches the social service through a hidden web page of the
// service's site ("SNS", 32 x 32 pixels, never shown). Requests call the page's global
// functions with their arguments as script values, never as script text; the page answers
// through the script object "Sns": "notify_message" (one notification as JSON text), "log"
// and "on_finish_connect", which fires "SNS_FinishLoading" at once. A page that fails to
// load is opened again after 1 s, then after twice the previous wait, at most 60 s, until it
// has reached the service.
//
// Requests made before the page's script stands are lost: users register and ask once
// "SNS_FinishLoading" has come. Without a browser, or without a usable site in the
// settings, the holder stands but nothing reaches the service. Main thread only.
class SnsHolder : public SnsHolderBase, public Kest::WebPage::ChromeViewListener {
public:
    // The name of the timer that waits before a reload.
    static const char* const kReloadTimer; // "SNS_reload"

    // The sites from the client's settings.
    SnsHolder();
    explicit SnsHolder(const SnsRules::Sites& sites);
    ~SnsHolder() override;

    void sendRegisterService(const std::string& first, const std::string& second,
                             const std::string& third) override;
    void requestFriendList() override;
    void requestFriend(const Kest::AString& name, const Kest::AString& message) override;
    void acceptFriend(const std::string& casId) override;
    void rejectFriend(const std::string& casId) override;
    void removeFriend(const std::string& casId) override;
    void sendMicroMessage(const Kest::AString& text) override;
    void sendWhisper(const std::string& casId, const Kest::AString& text) override;

    // The page's calls on "Sns".
    virtual void onNotifyMessage(Kest::WebView* view, const Kest::JSArray& args);
    virtual void onLog(Kest::WebView* view, const Kest::JSArray& args);
    virtual void onFinishConnect(Kest::WebView* view, const Kest::JSArray& args);

    void OnFailLoadingFrame(Kest::WebView* view, const std::string& url, const std::string& error) override;
    void OnFinishLoadingFrame(Kest::WebView* view, const std::string& url) override;

    // One notification as the page hands it over: parsed and dispatched, or dropped with a
    // log line. Nothing a subscriber throws leaves it.
    void receive(const std::string& json);

    Kest::WebPage* getPage() const { return mPage; }
    // The page's address; empty without a usable service site.
    const std::string& getAddress() const { return mAddress; }
    // The wait before the reload that is due, or the last one; 0 before any failure and
    // after the page reached the service.
    double getReloadDelay() const { return mReloadDelay; }
    bool isReloadPending() const { return mReloadPending; }

private:
    void open();
    void call(const char* function, const Kest::JSArray& args);
    void reloadDue(float elapsed);

    SnsRules::Sites mSites;
    std::string mAddress;
    Kest::WebPage* mPage = nullptr;
    double mReloadDelay = 0.0;
    bool mReloadPending = false;
};
