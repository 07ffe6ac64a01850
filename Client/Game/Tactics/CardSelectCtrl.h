#pragma once

#include "CardSelectDlg.h"
#include "EventManager.h"
#include "KestSingleton.h"

// The controller of tactics card editing: which character's tactics row is being edited,
// and the card choice list. Made by the game's controller registry; it publishes itself.
// Main thread only.
class CardSelectCtrl : public Kest::Singleton<CardSelectCtrl>, public SafeSubscriber {
public:
    CardSelectCtrl() = default;
    ~CardSelectCtrl() override = default;
    CardSelectCtrl(const CardSelectCtrl&) = delete;
    CardSelectCtrl& operator=(const CardSelectCtrl&) = delete;

    // The tactics row being edited and its character.
    double mIndex = 0.0;
    double mCharID = 0.0;
    CardSelectDlg mSelectDlg;
};
