#pragma once

#include "CardSelectDlg.h"
#include "CardSettingDlg.h"
#include "EventManager.h"
#include "KestSingleton.h"

// The controller of tactics card editing: which character's tactics row is being edited,
// the card choice list, and the card setting dialog, which sends the row's new card and
// parameters (210). Made by the game's controller registry; it publishes itself. Main
// thread only.
class CardSelectCtrl : public Kest::Singleton<CardSelectCtrl>, public SafeSubscriber {
public:
    CardSelectCtrl();
    ~CardSelectCtrl() override = default;
    CardSelectCtrl(const CardSelectCtrl&) = delete;
    CardSelectCtrl& operator=(const CardSelectCtrl&) = delete;

    // "UI_TacticsClick" {"CardName", "Param"}: the row's card before editing.
    int onTacticsClick(const std::string& name, const DynamicProperty& args);
    // "UI_ShowCardSetting" {"Index", "CharID" (both optional), "CardName", "Param", "Type",
    // "X", "Y", "Width", "Height"}.
    int onShowCardSetting(const std::string& name, const DynamicProperty& args);
    // "UI_TacticsCardSettingOK" {"CardName", "1", "2", ...}: message 210.
    int onCardSettingOK(const std::string& name, const DynamicProperty& args);

    // The tactics row being edited and its character.
    double mIndex = 0.0;
    double mCharID = 0.0;
    CardSelectDlg mSelectDlg;
    CardSettingDlg mSettingDlg;
};
