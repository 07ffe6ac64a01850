#pragma once

#include "EventManager.h"

#include <array>
#include <string>

namespace CEGUI {
class Animation;
class AnimationInstance;
class EventArgs;
class Window;
} // namespace CEGUI

// Two rewards the server hands out: the login gift dialog (message 190: the marked login
// days, the VIP mark and the gifts' item counts, with a link to VIP information) and the
// online gift countdown on the main HUD's gift panel (message 193), claimed with 191 when
// the player clicks the panel's icon. Main thread only.
class LoginGift : public SafeSubscriber {
public:
    static const char* const kLayout;    // "LoginGift.layout"
    static const char* const kRootName;  // "LoginGift"
    static const char* const kTimerName; // "mainui_timeOut"
    static const char* const kAnimation; // "GiftMaru"
    static const char* const kMarkImage; // "set:qorGuide image:Maru"
    static constexpr int kDays = 10;
    // Keys "3" to "98" carry the item counts of the windows "LoginGift/ItemNum1" to 96.
    static constexpr int kFirstItemKey = 3;
    static constexpr int kLastItemKey = 98;

    LoginGift();
    ~LoginGift() override;
    LoginGift(const LoginGift&) = delete;
    LoginGift& operator=(const LoginGift&) = delete;

    // Once the main HUD has made its windows.
    void bindOnlineGiftPanel();

    int onLoginGift(const std::string& name, const DynamicProperty& args);
    int onOnlineGiftTime(const std::string& name, const DynamicProperty& args);
    int onClickRecvOnlineGift(const std::string& name, const DynamicProperty& args);
    // Each firing of the one-second timer, with the seconds that passed.
    void onTimeOut(float elapsed);

    bool onDialogMouseDown(const CEGUI::EventArgs& args);
    bool onVipInfoClicked(const CEGUI::EventArgs& args);

    // The countdown's label text for whole seconds left: " hh:mm:ss " (days left out), or
    // the claim text once no second is left.
    static std::string countdownText(double secondsLeft);

    double getTimeLeft() const { return timeLeft; }
    CEGUI::Window* getDialog() const { return dialog; }
    CEGUI::AnimationInstance* getDayMarkAnimation() const { return dayMarkAnimation; }
    CEGUI::AnimationInstance* getVipMarkAnimation() const { return vipMarkAnimation; }

    // The process-wide controller that the game's registry makes; none outside a game.
    static LoginGift* instance;

private:
    CEGUI::Window* buildDialog();
    void clearMarks();
    void destroyDialog();

    double timeLeft = 0.0;
    CEGUI::Window* timeLabel = nullptr;
    CEGUI::Window* giftPanel = nullptr;
    CEGUI::Window* dialog = nullptr;
    std::array<CEGUI::Window*, kDays> dayMarks{};
    CEGUI::AnimationInstance* dayMarkAnimation = nullptr;
    CEGUI::AnimationInstance* vipMarkAnimation = nullptr;
};
