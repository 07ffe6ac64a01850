#pragma once

#include "GameEntity.h"
#include "GameObjectLabel.h"

// The overhead marker every entity owns: it holds the entity's game object and head-up
// label and turns the entity's change bits into calls on them. The game object comes with
// the first property update that carries "Motherboard"; until then the bits that need it do
// nothing. Main thread only.
class PlayerCharacter : public OverheadMarker {
public:
    // Builds the label for the scene mode and attaches to the entity.
    PlayerCharacter(GameEntity& entity, int sceneMode);
    ~PlayerCharacter() override;
    PlayerCharacter(const PlayerCharacter&) = delete;
    PlayerCharacter& operator=(const PlayerCharacter&) = delete;

    GameObjectPtr getGameObject() const override { return mGameObject; }
    void retireLabel() override;
    // In this order: direction (4), position (2), height (512), properties (32),
    // animation (16), effect (256).
    void update(int changeBits) override;

    GameObjectLabel& getLabel() { return mLabel; }

protected:
    // The entity's game object for its description: the object factory's.
    virtual GameObjectPtr makeGameObject(const DynamicProperty& description);

private:
    GameEntity* entity() const;
    // Puts the object where the entity stands (on the ground, or at the entity's height),
    // then tells the label and writes the height back into the entity.
    void place(GameEntity& entity, bool onGround);
    void takeProperties(GameEntity& entity);
    void applyEffect(const GameEntity& entity);

    GameObjectPtr mGameObject;
    GameObjectLabel mLabel;
};
