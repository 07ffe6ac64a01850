#pragma once

#include "EventManager.h"
#include "IGameObject.h"

#include <OgreVector.h>

#include <cstdint>
#include <string>

namespace CEGUI {
class Window;
}

// The head-up label over a character: name, title and army-and-union line, an optional
// mark above the name and, in battle, small HP and MP bars. Its windows come from
// "ObjectLabel.layout" under the character id as prefix and sit on the main screen; each
// camera change puts the label back over its owner's click rectangle.
//
// NPCs, oneself in battle and bosses in battle are always labelled; every other label shows
// while the mouse is over its entity or the left Alt key is held. Main thread only.
class GameObjectLabel : public SafeSubscriber {
public:
    // Scene modes: labels in a battle carry bars and force colours.
    static constexpr int kCity = 0;
    static constexpr int kBattle = 1;

    explicit GameObjectLabel(int sceneMode);
    ~GameObjectLabel() override;

    void setOwner(const GameObjectPtr& owner);
    // Takes the keys of one property update of the entity ("CharID", "Name" with "Level",
    // "TitleName", "GroupName", "ForceType", "CharHP"/"CharMaxHP", "CharMP"/"CharMaxMP",
    // "Mark", "Type"). A key of the wrong type changes nothing.
    void updateFromProperties(const DynamicProperty& props);
    // Keeps the anchor (the owner's feet on the ground) and puts the label over it, as the
    // main camera sees it.
    void updateScreenPosition(const Ogre::Vector3& anchor);
    // A disabled label no longer shows itself and hides even while Alt is held.
    void setEnabled(bool enabled) { mEnabled = enabled; }
    void hide();

    int onShow(const std::string& name, const DynamicProperty& args);
    int onShowDetail(const std::string& name, const DynamicProperty& args);
    int onHideDetail(const std::string& name, const DynamicProperty& args);
    int onCameraChanged(const std::string& name, const DynamicProperty& args);
    int onHide(const std::string& name, const DynamicProperty& args);

    // UTF-8 texts, kept for windows made later.
    void setNameText(const std::string& text);
    void setTitleText(const std::string& text);
    void setArmyAndUnionText(const std::string& text);
    void setMarkText(const std::string& text);
    void setHPRatio(float ratio);
    void setMPRatio(float ratio);

    CEGUI::Window* getRootWindow() const { return mRoot; }
    CEGUI::Window* getMarkWindow() const { return mMark; }
    bool isShown() const { return mShown; }
    bool isAlwaysShown() const { return mAlwaysShown; }
    bool isEnabled() const { return mEnabled; }
    bool hasOwner() const { return mHasOwner; }
    std::int64_t getCharacterId() const { return mCharacterId; }
    float getHPRatio() const { return mHPRatio; }
    float getMPRatio() const { return mMPRatio; }
    const std::string& getForce() const { return mForce; }
    const std::string& getType() const { return mType; }

    // The HP bar's colour for a ratio, unless the label is an enemy's.
    static const char* hpColour(float ratio);

private:
    void createWindow();
    void createMarkWindow();
    void applyColours();
    void placeMark(float height);
    std::string prefix() const;

    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mMark = nullptr;
    CEGUI::Window* mName = nullptr;
    CEGUI::Window* mArmyAndUnion = nullptr;
    CEGUI::Window* mTitle = nullptr;
    CEGUI::Window* mBarBack = nullptr;
    CEGUI::Window* mHPBar = nullptr;
    CEGUI::Window* mMPBar = nullptr;
    std::string mType;
    std::string mEntityName;
    std::int64_t mCharacterId = 0;
    std::string mNameText;
    std::string mArmyAndUnionText;
    std::string mTitleText;
    std::string mMarkText;
    std::string mForce;
    float mHPRatio = 0.0f;
    float mMPRatio = 0.0f;
    bool mAlwaysShown = false;
    bool mShown = false;
    bool mEnabled = true;
    Ogre::Vector3 mLastWorldPosition = Ogre::Vector3::ZERO;
    GameObjectPtr mOwner;
    bool mHasOwner = false;
    int mSceneMode;
};
