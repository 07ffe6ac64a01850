#pragma once

#include "EventManager.h"
#include "ForgeUI.h"

// The forge: turns the dialog's confirmations into the forge (86) and composite (776)
// requests, and delays the dialog's refresh until 0.3 s after the last of a burst of item
// changes. One of the game's feature controllers; it holds the dialog for the whole game.
// Main thread only.
class ForgeCtrl : public SafeSubscriber {
public:
    // The controller of the running game, published by the game's registry.
    static ForgeCtrl* instance;

    ForgeCtrl(ItemData& items, Role& role, ForgeUI::TooltipSource tooltip = ForgeUI::TooltipSource());
    ~ForgeCtrl() override;
    ForgeCtrl(const ForgeCtrl&) = delete;
    ForgeCtrl& operator=(const ForgeCtrl&) = delete;

    int onClickForgeItemOK(const std::string& name, const DynamicProperty& args);
    int onClickCompositeItemOK(const std::string& name, const DynamicProperty& args);
    int onForgeUIOpen(const std::string& name, const DynamicProperty& args);
    int onForgeCtrlUpdate(const std::string& name, const DynamicProperty& args);

    ForgeUI& getDialog() { return dialog; }

private:
    ForgeUI dialog;
};
