/*
 * Carries an entity's changes over to its game object and overhead label. The marker attaches
 * itself to the entity when built; update then reads the current values from the entity for each
 * change bit and passes them on. The game object first appears in takeProperties, so placement,
 * animation and effects are skipped until then. Placement also writes the position back into the
 * entity, which brings update round once more.
 */
#include "PlayerCharacter.h"

#include "EventManager.h"
#include "MessageFields.h"

#include <memory>

void GameEntity::createPlayerCharacter()
{
    // An entity keeps its first marker: a second call changes nothing.
    if (!getPlayerCharacter()) {
        adoptMarker(std::make_unique<PlayerCharacter>(*this, getSceneMode()));
    }
}

PlayerCharacter::PlayerCharacter(GameEntity& entity, int sceneMode) : mLabel(sceneMode)
{
    entity.attach(this);
}

PlayerCharacter::~PlayerCharacter()
{
    if (Cortex::Observable* watched = getObservable()) {
        watched->detach(this);
    }
}

GameEntity* PlayerCharacter::entity() const
{
    // The constructor attaches to a GameEntity, which is what makes this unchecked cast valid;
    // null stays null.
    return static_cast<GameEntity*>(getObservable());
}

GameObjectPtr PlayerCharacter::makeGameObject(const DynamicProperty& description)
{
    return createGameObject(description);
}

void PlayerCharacter::retireLabel()
{
    mLabel.setEnabled(false);
    mLabel.hide();
}

void PlayerCharacter::update(int changeBits)
{
    GameEntity* watched = entity();
    if (!watched) {
        return;
    }
    GameEntity& e = *watched;
    if ((changeBits & GameEntity::DirectionChanged) && mGameObject) {
        mGameObject->setDirection(e.getDirection());
    }
    if (changeBits & GameEntity::PositionChanged) {
        place(e, true);
    }
    if (changeBits & GameEntity::HeightChanged) {
        place(e, false);
    }
    // After placement but before animation and effect, so an object made here still takes the
    // animation and effect of the same notification.
    if (changeBits & GameEntity::PropertiesChanged) {
        takeProperties(e);
    }
    if ((changeBits & GameEntity::AnimationChanged) && mGameObject) {
        mGameObject->playAnimation(e.getAnimation(), e.getNextAnimation(), e.getAnimationSpeed());
    }
    if ((changeBits & GameEntity::EffectChanged) && mGameObject) {
        applyEffect(e);
    }
}

void PlayerCharacter::place(GameEntity& entity, bool onGround)
{
    if (!mGameObject) {
        return;
    }
    const Ogre::Vector3 p = entity.getPosition();
    // Exactly where the object already stands: the write-back below notifies the position
    // once more, and this is what ends that round.
    if (p == mGameObject->getPosition()) {
        return;
    }
    if (!mGameObject->setPosition(p, onGround)) {
        return;
    }
    // The entity's x and z with the height the object ended up at: an entity at (10, 0, 20) over
    // ground 35 high gives (10, 35, 20).
    const Ogre::Vector3 anchor(p.x, mGameObject->getPosition().y, p.z);
    mLabel.updateScreenPosition(anchor);
    entity.setPosition(anchor);
}

void PlayerCharacter::takeProperties(GameEntity& entity)
{
    const DynamicProperty& last = entity.getLastProperties();
    // A body file named by anything but a text is no body.
    if (last.isExist("Motherboard") && last.get("Motherboard").type() == MessageFields::String) {
        if (!mGameObject) {
            mGameObject = makeGameObject(last);
        }
        // A later "Motherboard" keeps the object and runs create on it again, with getProperties
        // rather than the last update alone.
        if (mGameObject) {
            mGameObject->create(entity.getProperties());
        }
    }
    if (last.isExist("Mark") || last.isExist("CharHP") || last.isExist("CharMP") ||
        last.isExist("ForceType")) {
        if (!mLabel.hasOwner() && mGameObject) {
            mLabel.setOwner(mGameObject);
        }
        mLabel.updateFromProperties(last);
    }
    EventManager::getSingleton().fireEvent("UI_UpdateCharState", last);
}

void PlayerCharacter::applyEffect(const GameEntity& entity)
{
    const std::string& key = entity.getEffectClass();
    const std::string& tag = entity.getEffectSource();
    // The caller has checked mGameObject. Of the pairs 1/2 (play) and 3/4 (restart) the even
    // status passes true: 4 calls restartEffect(key, true, tag). A status outside 1 to 7 does
    // nothing.
    switch (entity.getEffectStatus()) {
    case 1:
        mGameObject->playEffect(key, entity.getEffectFile(), false, tag);
        break;
    case 2:
        mGameObject->playEffect(key, entity.getEffectFile(), true, tag);
        break;
    case 3:
        mGameObject->restartEffect(key, false, tag);
        break;
    case 4:
        mGameObject->restartEffect(key, true, tag);
        break;
    case 5:
        mGameObject->finishEffect(key, tag);
        break;
    case 6:
        mGameObject->stopEffect(key, tag);
        break;
    case 7:
        mGameObject->removeAllEffects();
        break;
    default:
        break;
    }
}
