#include "GameEntity.h"

#include "EntityStates.h"
#include "EventManager.h"
#include "FastTextManager.h"
#include "SceneNumbers.h"
#include "TerraSceneManager.h"
#include "TimerManager.h"
#include "WorldScene.h"

#include <cmath>

namespace {

const char* const ReportEvent = "Logic_Report_Position";
const char* const StoppedEvent = "Logic_Entity_Stoped";

// A place on the ground counts only with both coordinates above 0: the server's (0, 0)
// and negative values mean "no position". Nor is a place past the reach of any scene (or no
// number at all) ever taken, whoever asks: every observer, the camera among them, works out its
// own places from this one. (What comes from outside is held to the scene's own ground where
// it arrives.)
bool onGround(float x, float z)
{
    return x > 0.0f && z > 0.0f && Kest::SceneNumbers::coordinate(x) && Kest::SceneNumbers::coordinate(z);
}

// Whether the floor's walk cell under the ground point bars a step. A point off the
// floor is barred, since the floor answers cells outside it with a barring kind.
bool blockedCell(double x, double z)
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    if (!scene) {
        return false;
    }
    const double cx = std::trunc(x / Cortex::CellSize);
    const double cz = std::trunc(z / Cortex::CellSize);
    if (!(cx >= 0.0 && cx <= 65535.0 && cz >= 0.0 && cz <= 65535.0)) {
        return true;
    }
    const Kest::TileGroup::MoveAbleType& cell =
        scene->mFloor.getMoveAble(static_cast<std::uint16_t>(cx), static_cast<std::uint16_t>(cz));
    return cell.kind >= 2;
}

void fire(const char* eventName, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(eventName, args, true);
    }
}

} // namespace

GameEntity::GameEntity(std::int64_t id, int sceneMode)
    : mID(id), mSceneMode(sceneMode), mTimerName("GameEntity_" + std::to_string(id) + "_tick")
{
    // The Stand states are set, not entered: a new entity asks for no animation.
    mMovementMachine = std::make_unique<Machine>(this, StandMovementState::instance());
    mPostureMachine = std::make_unique<Machine>(this, StandPostureState::instance());
    mActionMachine = std::make_unique<Machine>(this, StandActionState::instance());
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->addTimer(mTimerName, 0.0f, this, &GameEntity::tick);
    }
}

GameEntity::~GameEntity()
{
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->removeTimer(mTimerName);
    }
    mPlayerCharacter.reset();
    mActionMachine.reset();
    mPostureMachine.reset();
    mMovementMachine.reset();
}

bool GameEntity::setPosition(const Ogre::Vector3& position)
{
    if (!onGround(position.x, position.z) || !Kest::SceneNumbers::coordinate(position.y)) {
        return false;
    }
    mPosition = position;
    notify(PositionChanged);
    return true;
}

bool GameEntity::setHeight(double y)
{
    if (!Kest::SceneNumbers::coordinate(y)) {
        return false;
    }
    mPosition.y = static_cast<float>(y);
    return true;
}

void GameEntity::playAnime(const std::string& animation, const std::string& next, float speed)
{
    // A looping animation that already plays is not restarted.
    if (next == "none" && animation == mAnimation) {
        return;
    }
    mAnimation = animation;
    mNextAnimation = next;
    mAnimationSpeed = speed;
    notify(AnimationChanged);
}

void GameEntity::updateProperties(const DynamicProperty& properties)
{
    int bits = 0;
    // A key of another type than the server's is left alone rather than read: the bag
    // would stop on it, and a mistyped name is no name.
    auto found = properties.find("Name");
    if (found != properties.end() && found->second.type() == 3) {
        mName = found->second.getString();
        bits |= NameChanged;
    }
    found = properties.find("Anime");
    if (found != properties.end() && found->second.type() == 3) {
        mAnimation = found->second.getString();
        bits |= AnimationChanged;
    }
    found = properties.find("RoleID");
    if (found != properties.end()) {
        if (found->second.type() == 2) {
            mRoleID = found->second.getDouble();
        } else if (found->second.type() == 1) {
            mRoleID = static_cast<double>(found->second.getInteger());
        }
    }
    for (const auto& entry : properties) {
        mProperties.set(entry.first, entry.second);
    }
    mLastProperties = properties;
    notify(bits | PropertiesChanged);
}

void GameEntity::standAt(const Ogre::Vector3& point, bool place)
{
    if (mActionMachine->currentStateName() != "StandActionState") {
        mActionMachine->changeState(StandActionState::instance());
    }
    if (place && onGround(point.x, point.z)) {
        setPosition(point);
    }
}

void GameEntity::setMoveTarget(float x, float z)
{
    mMoveTarget = Ogre::Vector2(x, z);
    mDirection = Ogre::Vector3(x - mPosition.x, 0.0f, z - mPosition.z);
    notify(DirectionChanged);
    mMovingToTarget = true;
}

float GameEntity::stepToTarget(float seconds)
{
    if (!mMovingToTarget) {
        return 0.0f;
    }
    // Without a forward speed there is no step and no time to hand back.
    if (!(mSpeed > 0.0)) {
        return 0.0f;
    }
    const Ogre::Vector2 from(mPosition.x, mPosition.z);
    const Ogre::Vector2 toTarget = mMoveTarget - from;
    const double distance = toTarget.length();
    const double step = seconds * mSpeed;
    if (step >= distance) {
        setPosition(Ogre::Vector3(mMoveTarget.x, 0.0f, mMoveTarget.y));
        mMovingToTarget = false;
        return static_cast<float>(seconds - distance / mSpeed);
    }
    const Ogre::Vector2 reached = from + toTarget * static_cast<float>(step / distance);
    setPosition(Ogre::Vector3(reached.x, mPosition.y, reached.y));
    return 0.0f;
}

void GameEntity::runPath(const Cortex::Path& route, bool report)
{
    // Set first: leaving a run under way reports its stop with the new flag.
    mReportFlag = report;
    mRequestedPath = route;
    mActionMachine->changeState(RunActionState::instance());
}

bool GameEntity::updateMove(double seconds)
{
    // A route of one point leads nowhere: it ends the run like a used-up one, instead of
    // keeping the entity running (and reporting) on the spot.
    if (mActivePath.size() < 2) {
        mActivePath.clear();
    }
    Cortex::Vector2D point(-1.0, -1.0);
    Cortex::Vector2D direction(0.0, 0.0);
    // At no forward speed the route could not be walked; the entity waits where it is.
    if (!mActivePath.empty() && !(mSpeed > 0.0)) {
        return false;
    }
    if (!mActivePath.empty()) {
        point = Cortex::advanceAlongPath(mActivePath, mSpeed, seconds, direction);
    }
    const Cortex::Vector2D noPoint(-1.0, -1.0);
    if (point != noPoint && blockedCell(point.x, point.y)) {
        return false;
    }
    if (!mActivePath.empty() && direction != noPoint) {
        mDirection = Ogre::Vector3(static_cast<float>(direction.x), 0.0f, static_cast<float>(direction.y));
        notify(DirectionChanged);
    }
    if (point.x > 0.0 && point.y > 0.0) {
        mPosition = Ogre::Vector3(static_cast<float>(point.x), 0.0f, static_cast<float>(point.y));
        notify(PositionChanged);
    }
    if (mReportFlag && mRunClock > 0.5) {
        fireReport("move");
        mRunClock = 0.0;
    }
    if (mActivePath.empty()) {
        fire(StoppedEvent, positionArgs());
        return true;
    }
    return false;
}

void GameEntity::tick(float seconds)
{
    mFrameSeconds = seconds;
    mRunClock += seconds;
    mActionMachine->update();
}

void GameEntity::startTick()
{
    mRunClock = 0.0;
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->startTimer(mTimerName);
    }
}

void GameEntity::stopTick()
{
    mRunClock = -1.0;
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(mTimerName);
    }
    if (mReportFlag) {
        fireReport("stop");
    }
}

DynamicProperty GameEntity::positionArgs() const
{
    DynamicProperty args;
    args.set("ID", PropertyValue(static_cast<Integer>(mID)));
    args.set("x", PropertyValue(static_cast<double>(mPosition.x)));
    args.set("y", PropertyValue(static_cast<double>(mPosition.y)));
    args.set("z", PropertyValue(static_cast<double>(mPosition.z)));
    return args;
}

void GameEntity::fireReport(const char* state)
{
    DynamicProperty args = positionArgs();
    args.set("state", PropertyValue(state));
    fire(ReportEvent, args);
}

void GameEntity::adoptMarker(std::unique_ptr<OverheadMarker> marker)
{
    mPlayerCharacter = std::move(marker);
    mMarkerCreated = true;
}

GameObjectPtr GameEntity::getGameObject() const
{
    return mPlayerCharacter ? mPlayerCharacter->getGameObject() : GameObjectPtr();
}

void GameEntity::prepareSkill(GameEntity* target, const std::string& skillName, bool keepAction)
{
    mSkillTarget = target;
    if (target && target != this) {
        mDirection =
            Ogre::Vector3(target->mPosition.x - mPosition.x, 0.0f, target->mPosition.z - mPosition.z);
    }
    notify(DirectionChanged);
    mSkillName = skillName;
    if (!keepAction) {
        mActionMachine->changeState(PrepareSkillActionState::instance());
    }
}

void GameEntity::castSkill(const std::string& skillName, const Ogre::Vector2& castPoint)
{
    mSkillName = skillName;
    if (mSkillTarget && mSkillTarget != this) {
        mDirection = Ogre::Vector3(mSkillTarget->mPosition.x - mPosition.x, 0.0f,
                                   mSkillTarget->mPosition.z - mPosition.z);
        notify(DirectionChanged);
    }
    mCastPoint = castPoint;
    mActionMachine->changeState(CastSkillActionState::instance());
}

void GameEntity::stopSkill()
{
    mSkillTarget = nullptr;
    mActionMachine->changeState(StandActionState::instance());
}

void GameEntity::forgetSkillTarget(const GameEntity* entity)
{
    if (mSkillTarget == entity) {
        mSkillTarget = nullptr;
    }
}

void GameEntity::setEffect(int status, const std::string& effectClass, const std::string& effectFile,
                           const std::string& sourceName)
{
    mEffectStatus = status;
    mEffectClass = effectClass;
    mEffectFile = effectFile;
    mEffectSource = sourceName;
    notify(EffectChanged);
}

void GameEntity::showRiseText(const std::string& text, float baseScale, const CEGUI::ColourRect& colours,
                              float peakScale, const std::string& fontName)
{
    if (FastTextManager* texts = FastTextManager::getSingletonPtr()) {
        texts->addRiseText(mPosition + Ogre::Vector3(0.0f, 50.0f, 0.0f), Kest::AString(text), baseScale,
                           colours, peakScale, fontName);
    }
}
