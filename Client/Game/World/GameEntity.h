#pragma once

#include "DynamicProperty.h"
#include "IGameObject.h"
#include "Observable.h"
#include "PathQueries.h"
#include "StateMachine.h"

#include <OgreVector.h>

#include <cstdint>
#include <memory>
#include <string>

namespace CEGUI {
class ColourRect;
}

class GameEntity;

// What an entity asks of its overhead marker (the marker that owns the entity's game object
// and label, built by GameEntity::createPlayerCharacter): the game object, to learn which
// animations it has and when a cast has run back into "Stand", and the end of the label
// when a dead entity leaves the view. The entity owns its marker and deletes it.
class OverheadMarker : public Cortex::Observer {
public:
    // Shares ownership; empty while the marker has no game object.
    virtual GameObjectPtr getGameObject() const = 0;
    // Disables the label for good and hides it at once.
    virtual void retireLabel() = 0;
};

// One character of the current city or battle as the server describes it: identity,
// properties, place, facing, the animation it should show, the route it runs, the skill it
// prepares or casts and the last effect put on it. It draws nothing: its observers (the
// overhead marker, the camera, the map markers) are told what changed by change bits.
//
// Three state machines (movement, posture, action) drive it; the action machine leads and
// runs the other two. A per-entity frame timer "GameEntity_<id>_tick" runs only while the
// entity moves, casts or dies. Main thread only.
class GameEntity : public Cortex::Observable {
public:
    // The bits of Cortex::Observable::notify; one notification may carry several.
    enum ChangeBits {
        NameChanged = 1,
        PositionChanged = 2,
        DirectionChanged = 4,
        AnimationChanged = 16,
        PropertiesChanged = 32,
        EffectChanged = 256,
        HeightChanged = 512,
    };

    typedef Cortex::StateMachine<GameEntity> Machine;

    // Starts standing, with its tick timer registered and stopped; no animation is
    // requested. sceneMode: 0 in a city, 1 in a battle.
    GameEntity(std::int64_t id, int sceneMode);
    // Removes the tick timer and deletes the overhead marker.
    ~GameEntity();
    GameEntity(const GameEntity&) = delete;
    GameEntity& operator=(const GameEntity&) = delete;

    // Takes the point and notifies the position bit only when x > 0 and z > 0.
    bool setPosition(const Ogre::Vector3& position);
    // Sends nothing when next is "none" and the animation already plays; otherwise takes
    // all three and notifies the animation bit.
    void playAnime(const std::string& animation, const std::string& next, float speed);
    // Takes "Name" (bit 1), "Anime" (bit 16) and "RoleID" when the bag carries them with
    // their type (a mistyped one is ignored), merges every key into the properties, makes
    // the bag the last properties and notifies the bits with 32.
    void updateProperties(const DynamicProperty& properties);
    // Stops the current action unless it is standing already; places the entity when
    // `place` is set and the point is on the ground (x > 0, z > 0).
    void standAt(const Ogre::Vector3& point, bool place);
    // Faces the ground point (x, z), notifies the direction bit and starts a straight move.
    void setMoveTarget(float x, float z);
    // Advances the straight move by the seconds at the entity's speed; returns the seconds
    // left over once the target is reached, else 0.
    float stepToTarget(float seconds);
    // Runs along the route (ground points x, z; the first is where the entity stands),
    // restarting the run when one is under way. report: send position reports while
    // running and at the stop.
    void runPath(const Cortex::Path& route, bool report);
    // Walks the active route by the seconds; true when the run is over.
    bool updateMove(double seconds);
    // The tick timer's callback.
    void tick(float seconds);
    void startTick();
    void stopTick();
    // Builds the overhead marker once (the marker code defines it beside the marker).
    void createPlayerCharacter();
    // Takes over the overhead marker, which attached itself to this entity.
    void adoptMarker(std::unique_ptr<OverheadMarker> marker);

    // Faces the target (not oneself) and selects the skill; keepAction leaves the action
    // machine where it is.
    void prepareSkill(GameEntity* target, const std::string& skillName, bool keepAction);
    // castPoint: the ground point (x, z) the skill is cast at, where the caster dashes to;
    // the zero vector for none.
    void castSkill(const std::string& skillName, const Ogre::Vector2& castPoint);
    void stopSkill();
    std::string getSkillName() const { return mSkillName; }
    // Forgets the skill target when it is that entity (it is being deleted).
    void forgetSkillTarget(const GameEntity* entity);
    void setEffect(int status, const std::string& effectClass, const std::string& effectFile,
                   const std::string& sourceName);
    // A rising text 50 units above the entity.
    void showRiseText(const std::string& text, float baseScale, const CEGUI::ColourRect& colours,
                      float peakScale, const std::string& fontName);

    // What the observers read.
    std::int64_t getID() const { return mID; }
    const std::string& getName() const { return mName; }
    double getRoleID() const { return mRoleID; }
    const Ogre::Vector3& getPosition() const { return mPosition; }
    // Not normalised; y is normally 0.
    const Ogre::Vector3& getDirection() const { return mDirection; }
    // Every key received so far, latest value each.
    const DynamicProperty& getProperties() const { return mProperties; }
    // Exactly the keys of the last property update.
    const DynamicProperty& getLastProperties() const { return mLastProperties; }
    const std::string& getAnimation() const { return mAnimation; }
    const std::string& getNextAnimation() const { return mNextAnimation; }
    float getAnimationSpeed() const { return mAnimationSpeed; }
    int getEffectStatus() const { return mEffectStatus; }
    const std::string& getEffectClass() const { return mEffectClass; }
    const std::string& getEffectFile() const { return mEffectFile; }
    const std::string& getEffectSource() const { return mEffectSource; }
    int getSceneMode() const { return mSceneMode; }
    // Null until createPlayerCharacter.
    OverheadMarker* getPlayerCharacter() const { return mPlayerCharacter.get(); }
    // The marker's game object; empty without marker or object.
    GameObjectPtr getGameObject() const;

    // What the entity manager, the battle player and the big map write directly; the
    // caller notifies.
    void setName(const std::string& name) { mName = name; }
    void setDirection(const Ogre::Vector3& direction) { mDirection = direction; }
    // False, with the height kept, for a number that is no coordinate of the scene.
    bool setHeight(double y);
    double getSpeed() const { return mSpeed; }
    void setSpeed(double speed) { mSpeed = speed; }
    bool getLeaveOnDeath() const { return mLeaveOnDeath; }
    void setLeaveOnDeath(bool leave) { mLeaveOnDeath = leave; }
    // Set by the battle player when the unit dies there.
    bool isDead() const { return mDead; }
    void setDead(bool dead) { mDead = dead; }
    bool getReportFlag() const { return mReportFlag; }
    const std::string& getTimerName() const { return mTimerName; }
    GameEntity* getSkillTarget() const { return mSkillTarget; }

    Machine& getMovementMachine() { return *mMovementMachine; }
    Machine& getPostureMachine() { return *mPostureMachine; }
    Machine& getActionMachine() { return *mActionMachine; }

    // For the states.
    const Ogre::Vector2& getCastPoint() const { return mCastPoint; }
    void setCastPoint(const Ogre::Vector2& point) { mCastPoint = point; }
    bool isDashing() const { return mDashing; }
    void setDashing(bool dashing) { mDashing = dashing; }
    float getDashDuration() const { return mDashDuration; }
    void setDashDuration(float seconds) { mDashDuration = seconds; }
    const Ogre::Vector2& getDashPoint() const { return mDashPoint; }
    void setDashPoint(const Ogre::Vector2& point) { mDashPoint = point; }
    double getFrameSeconds() const { return mFrameSeconds; }
    double getRunClock() const { return mRunClock; }
    Cortex::Path& getActivePath() { return mActivePath; }
    const Cortex::Path& getRequestedPath() const { return mRequestedPath; }

private:
    // "ID", "x", "y", "z" of the entity's events.
    DynamicProperty positionArgs() const;
    void fireReport(const char* state);

    Ogre::Vector2 mCastPoint = Ogre::Vector2::ZERO;
    bool mDashing = false;
    float mDashDuration = 0.0f;
    Ogre::Vector2 mDashPoint = Ogre::Vector2::ZERO;
    std::int64_t mID;
    std::string mName;
    Ogre::Vector3 mPosition = Ogre::Vector3::ZERO;
    Ogre::Vector3 mDirection = Ogre::Vector3(-1.0f, 0.0f, 1.0f);
    DynamicProperty mProperties;
    DynamicProperty mLastProperties;
    std::string mAnimation = "Stand";
    double mRoleID = 0.0;
    std::string mNextAnimation = "none";
    float mAnimationSpeed = 1.0f;
    bool mLeaveOnDeath = false;
    bool mDead = false;
    std::unique_ptr<Machine> mMovementMachine;
    std::unique_ptr<Machine> mPostureMachine;
    std::unique_ptr<Machine> mActionMachine;
    bool mMarkerCreated = false;
    double mFrameSeconds = 0.0;
    double mRunClock = 0.0;
    double mSpeed = 100.0;
    Ogre::Vector2 mMoveTarget = Ogre::Vector2::ZERO;
    bool mMovingToTarget = false;
    bool mReportFlag = false;
    Cortex::Path mActivePath;
    Cortex::Path mRequestedPath;
    GameEntity* mSkillTarget = nullptr;
    std::string mSkillName;
    std::unique_ptr<OverheadMarker> mPlayerCharacter;
    int mEffectStatus = 0;
    std::string mEffectClass;
    std::string mEffectFile;
    std::string mEffectSource;
    int mSceneMode;
    std::string mTimerName;
};
