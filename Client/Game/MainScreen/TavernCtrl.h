#pragma once

#include "EventManager.h"
#include "TavernUI.h"

#include <array>
#include <string>

// The tavern: the server offers three candidates for hire (660) and answers a hire (661)
// with the hired character (662), which the player keeps or gives up (664). The registry
// of feature controllers makes the one instance with the game. Main thread only.
class TavernCtrl : public SafeSubscriber {
public:
    static TavernCtrl* instance;

    TavernCtrl();
    ~TavernCtrl() override = default;
    TavernCtrl(const TavernCtrl&) = delete;
    TavernCtrl& operator=(const TavernCtrl&) = delete;

    int onHireOffer(const std::string& name, const DynamicProperty& args);
    int onHiredCharacter(const std::string& name, const DynamicProperty& args);
    int onHireClicked(const std::string& name, const DynamicProperty& args);
    int onGiveUp(const std::string& name, const DynamicProperty& args);

    TavernUI& view() { return mView; }
    const std::array<std::string, TavernUI::kCandidates>& hireCosts() const { return mHireCost; }

private:
    TavernUI mView;
    std::array<std::string, TavernUI::kCandidates> mHireCost;
};
