#pragma once

#include "IGameObject.h"

#include <OgreColourValue.h>

#include <map>
#include <memory>
#include <string>

namespace Kest {
class Character;
class CharacterManager;
class EntityMaterialInstance;
} // namespace Kest

namespace Ogre {
class Entity;
class SceneNode;
} // namespace Ogre

// A player character, NPC or monster: a 2D sprite character built from a motherboard file
// and body-part files, with a scene node that follows it, an invisible picking cube, and an
// effect node carrying keyed particle effects scaled to the character's size.
class GameObject2D : public IGameObject, public Particles::ParticleSystemListener {
public:
    // The part slots, each replacing the blank placeholders of its slot.
    enum Slot {
        Hair,
        Head,
        UpperBody,
        LowerBody,
        Headdress,
        Cap,
        Tail,
        Cloak,
        Leg,
        Shoes,
        Weapon,
        Shield,
        SlotCount
    };

    GameObject2D();
    ~GameObject2D() override;
    GameObject2D(const GameObject2D&) = delete;
    GameObject2D& operator=(const GameObject2D&) = delete;

    std::string getTypeName() const override { return "GameObject2D"; }
    std::string getName() const override { return mName; }
    Ogre::Vector3 getPosition() const override;
    Ogre::Quaternion getOrientation() const override { return Ogre::Quaternion(0, 0, 0, 0); }
    Ogre::Vector3 getScale() const override { return Ogre::Vector3::ZERO; }
    Ogre::Vector3 getReservedVector() const override { return Ogre::Vector3::ZERO; }
    Ogre::FloatRect getClickRect() const override;
    void setName(const std::string& name) override { mName = name; }
    bool setPosition(const Ogre::Vector3& position, bool onGround) override;
    void setOrientation(const Ogre::Quaternion&) override {}
    void setScale(const Ogre::Vector3&) override {}
    void setFacing(const Ogre::Radian& facing) override;
    void setDirection(const Ogre::Vector3& direction) override;
    void playAnimation(const std::string& name, const std::string& next, float speed) override;
    void stopRepeat() override {}
    bool isFinished() const override { return false; }
    std::string getCurrentAnimation() const override;
    void pause() override;
    void resume() override;
    void setVisible(bool visible) override;
    void create(StringMap unused) override;
    void create(const DynamicProperty& description) override;
    void reset(StringMap unused) override;
    void reset(int unused) override;
    bool isVisible() const override { return mCreated && mPlaced; }
    bool hitTest(const DynamicProperty& mouse) override;
    void playEffect(const std::string& key, const std::string& templateName, bool repeat,
                    const std::string& tag) override;
    void stopEffect(const std::string& key, const std::string& tag) override;
    void restartEffect(const std::string& key, bool repeat, const std::string& tag) override;
    void finishEffect(const std::string& key, const std::string& tag) override;
    void removeAllEffects() override;
    bool hasAnimation(const std::string& name) override;

    void handleParticleSystemEvent(Particles::ParticleSystem* system,
                                   Particles::ParticleSystemEvent& event) override;

    // Loads one part file as a child of the motherboard. A file that no resource group
    // holds is skipped with one log line per name.
    void loadPart(std::string file);
    Kest::Character* getCharacter() const { return mCharacter; }
    // The effect state of a key: 0 stopped, 1 playing once, 2 repeating; -1 for no such key.
    int getEffectState(const std::string& key) const;
    Particles::ParticleSystem* getEffect(const std::string& key) const;
    Ogre::SceneNode* getNode() const { return mNode; }
    Ogre::Entity* getPickingCube() const { return mPickingCube; }

    // The tint of a character standing on ground whose light map shows `lightMap`: twice
    // the light map, saturated, with a brightness of at least 0.6 (then at saturation 0.1).
    static Ogre::ColourValue groundTint(const Ogre::ColourValue& lightMap);
    // Removes the blank placeholder parts of a slot from the motherboard.
    void removeBlankParts(int slot);
    // The scene name of a keyed effect: the object's name, the key and the tag, apart.
    std::string effectName(const std::string& key, const std::string& tag) const;

private:
    Kest::CharacterManager* manager() const;
    // Takes a newly loaded motherboard (false for none) under that name, in its rest pose.
    bool adoptCharacter(const std::string& name, Kest::Character* character);
    // Rebuilds the frames after the parts changed and starts the animation; created.
    void finishCreate(const std::string& anime);
    void buildNodes();
    void applyVisible();
    void destroyEffect(Particles::ParticleSystem* system);

    std::string mName;
    Kest::Character* mCharacter = nullptr;
    bool mCreated = false;
    bool mPlaced = false;
    std::string mManagerName;
    Ogre::SceneNode* mNode = nullptr;
    std::map<std::string, Particles::ParticleSystem*> mEffects;
    std::map<Particles::ParticleSystem*, std::string> mEffectKeys;
    std::map<std::string, int> mEffectStates;
    std::map<std::string, std::string> mEffectTags;
    Ogre::SceneNode* mDummyNode = nullptr;
    Ogre::Entity* mPickingCube = nullptr;
    // Keeps the picking cube transparent while it exists.
    std::unique_ptr<Kest::EntityMaterialInstance> mCubeMaterial;
    Ogre::SceneNode* mEffectNode = nullptr;
    float mEffectScale = 1.0f;
};
