#pragma once

#include "CharacterRecords.h"
#include "CharactersDlg.h"
#include "EventManager.h"

#include <functional>
#include <memory>
#include <string>


// The controller of the role's characters: keeps one record per own character from the
// server's character data, feeds the own character dialog and a dialog of another player's
// characters (rebuilt for each view), and turns the dialogs' and the bag's actions into the
// equip, unequip and use requests. Made and deleted by the game's controller registry, which
// hands it what its dialogs use of the game and the character of the open state panel (the
// target of an item's use); everything else reaches it through events. Main thread only.
class CharactersCtrl : public SafeSubscriber {
public:
    // The controller of the running game, published by the game's registry.
    static CharactersCtrl* instance;

    CharactersCtrl(CharacterDialogServices services, std::function<double()> stateTarget);
    ~CharactersCtrl() override;
    CharactersCtrl(const CharactersCtrl&) = delete;
    CharactersCtrl& operator=(const CharactersCtrl&) = delete;

    // Server messages 202, 80, 666 and 741.
    int onCharacterData(const std::string& name, const DynamicProperty& args);
    int onEquipChanged(const std::string& name, const DynamicProperty& args);
    int onCharacterRemoved(const std::string& name, const DynamicProperty& args);
    int onCharacterDetail(const std::string& name, const DynamicProperty& args);

    // The dialogs' and the bag's actions.
    int onEquipItemToChar(const std::string& name, const DynamicProperty& args);
    int onCharacterChanged(const std::string& name, const DynamicProperty& args);
    int onItemDoubleClick(const std::string& name, const DynamicProperty& args);
    int onDragEquippedToInventory(const std::string& name, const DynamicProperty& args);
    int onDragEquippedToGround(const std::string& name, const DynamicProperty& args);

    CharactersDlg& getOwnDialog() { return *ownDialog; }
    // The dialog of the last view of another player's characters (an empty one before any).
    CharactersDlg& getOtherDialog() { return *otherDialog; }
    double getCurrentCharId() const { return currentCharId; }
    const CharacterRecords::Records& getRecords() const { return records; }

private:
    void updateOwnCharacters(const std::string& name, const DynamicProperty& args);
    void showOtherCharacters(const std::string& name, const DynamicProperty& args);
    // The dialog's handlers of the controller-level events, held under the dialog as owner.
    void subscribeOwnDialog();
    void subscribeOtherDialog();
    void dropOtherDialog();

    CharacterDialogServices services;
    std::function<double()> stateTarget;
    std::unique_ptr<CharactersDlg> ownDialog;
    std::unique_ptr<CharactersDlg> otherDialog;
    double currentCharId = 0.0;
    CharacterRecords::Records records;
};
