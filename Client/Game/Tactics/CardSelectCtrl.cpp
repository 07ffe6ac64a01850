/*
 * Connects the three tactics card events to their handlers when the controller is constructed.
 */
#include "CardSelectCtrl.h"

CardSelectCtrl::CardSelectCtrl()
{
    subscribeEvent("UI_ShowCardSetting", &CardSelectCtrl::onShowCardSetting);
    subscribeEvent("UI_TacticsClick", &CardSelectCtrl::onTacticsClick);
    subscribeEvent("UI_TacticsCardSettingOK", &CardSelectCtrl::onCardSettingOK);
}
