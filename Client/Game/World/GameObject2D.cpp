/*
 * Builds and drives one sprite character: a motherboard loaded through a character manager, with
 * part files hung on it. Its scene node, picking cube and effects are kept in step with it. With a
 * description, create loads the motherboard and builds the nodes once; later calls only put on
 * parts and restart the animation. The character shows once finishCreate and setPosition have both
 * run, in either order. Keyed effects are tracked in maps filled together, and a system's stop
 * event returns through handleParticleSystemEvent, which restarts or ends it by its state. Names
 * of nodes, parts and effects start with the object's name, so that is set first.
 */
#include "GameObject2D.h"

#include "Character.h"
#include "CharacterDataSerializer.h"
#include "CharacterManager.h"
#include "MaterialInstance.h"
#include "MessageFields.h"
#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <cmath>
#include <set>

namespace {

// Indexed by GameObject2D::Slot, so the rows must keep the order of that enum. A slot with two
// placeholders, such as row 7 (Cloak), loses both when a part goes on; nullptr fills the second
// place of the others.
const char* const kBlankParts[GameObject2D::SlotCount][2] = {
    {"BLANK-FHAIR", "BLANK-BHAIR"}, {"BLANK-HEAD", nullptr},          {"BLANK-BODY", nullptr},
    {"BLANK-LBODY", nullptr},       {"BLANK-HEADRESS", nullptr},      {"BLANK-CAP", nullptr},
    {"BLANK-TAIL", nullptr},        {"BLANK-FCLOAK", "BLANK-BCLOAK"}, {"BLANK-LEGS", nullptr},
    {"BLANK-SHOES", nullptr},       {"BLANK-FW", "BLANK-BW"},         {"BLANK-FS", "BLANK-BS"},
};

// Description keys of the slots, in the order the parts are put on.
const std::pair<const char*, int> kPartOrder[] = {
    {"Headdress", GameObject2D::Headdress},
    {"Hair", GameObject2D::Hair},
    {"Head", GameObject2D::Head},
    {"UpperBody", GameObject2D::UpperBody},
    {"LowerBody", GameObject2D::LowerBody},
    {"Cap", GameObject2D::Cap},
    {"Tail", GameObject2D::Tail},
    {"Cloak", GameObject2D::Cloak},
    {"Leg", GameObject2D::Leg},
    {"Shoes", GameObject2D::Shoes},
    {"Weapon", GameObject2D::Weapon},
    {"Shield", GameObject2D::Shield},
};

const char* const kNewbieParts[] = {
    "Zazor_Cap_Newbie.c",   "Zazor_Hair_NewbieLong.c",  "Zazor_Head_Newbie.c", "Zazor_Leg_Newbie.c",
    "Zazor_Shoes_Newbie.c", "Zazor_UpperBody_Newbie.c", "Zazor_Tail_Newbie.c"};

// The facing given to a newly loaded character and restored by reset.
const Ogre::Radian kRestFacing = Ogre::Degree(135);
// Ids are 64-bit; doubles at or beyond 2^63 have none.
const double kIdLimit = 9223372036854775808.0;

// Files named by the server that are not there, or fail to load, are reported once per
// name and text: a character is created again with every property update.
void reportOnce(const std::string& text)
{
    // Shared by all objects and kept until the program ends, so a text logged for one character
    // stays silent when another meets the same failure.
    static std::set<std::string> reported;
    if (reported.insert(text).second) {
        Ogre::LogManager::getSingleton().logError(text);
    }
}

// Loads a character file through the manager: null, with the failure reported once, when
// the file cannot be read or built.
Kest::Character* loadFile(Kest::CharacterManager& characters, const std::string& name,
                          const std::string& file, const std::string& parent, const std::string& where)
{
    // Failures arrive as Ogre exceptions, standard exceptions, strings or plain character
    // pointers, and each kind needs its own handler. The Ogre one stands before std::exception,
    // its base class, which would otherwise catch it first and log the longer what() text.
    try {
        return characters.loadCharacter(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, file,
                                        parent);
    } catch (const Ogre::Exception& error) {
        reportOnce(where + " " + file + ": " + error.getDescription());
    } catch (const std::exception& error) {
        reportOnce(where + " " + file + ": " + error.what());
    } catch (const std::string& error) {
        reportOnce(where + " " + file + ": " + error);
    } catch (const char* error) {
        reportOnce(where + " " + file + ": " + error);
    }
    // Reached only after a caught failure; callers take null as "no character" and go on without
    // it.
    return nullptr;
}

// A page without a baked light map reads as unlit white.
Ogre::ColourValue lightMapColourAt(Kest::TerraSceneManager& scene, float x, float z)
{
    return scene.mFloor.getLightMapColour(x, z);
}

} // namespace

GameObject2D::GameObject2D() = default;

// Takes things down from the leaves to the root: effects, effect node, picking cube and its node,
// the main node, then the character. The engine singletons may already be gone at shutdown, so
// each is fetched again and tested.
GameObject2D::~GameObject2D()
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    for (const auto& effect : mEffects) {
        // The listener goes first, so that no stop event reaches this object while it is being
        // destroyed.
        effect.second->removeParticleSystemListener(this);
        if (mEffectNode) {
            mEffectNode->detachObject(effect.second);
        }
        if (particles && scene) {
            particles->destroyParticleSystem(effect.second, scene);
        }
    }
    mEffects.clear();
    mEffectKeys.clear();
    if (mEffectNode) {
        WorldScene::destroyNode(mEffectNode);
        mEffectNode = nullptr;
    }
    Kest::CharacterManager* characters = manager();
    if (mDummyNode) {
        // The creator is read from the node now, because the cube must be destroyed through it and
        // the node is deleted a few steps later.
        Ogre::SceneManager* creator = mDummyNode->getCreator();
        // The material instance works on the cube's materials and so has to go before the cube.
        mCubeMaterial.reset();
        mDummyNode->detachAllObjects();
        creator->destroyEntity(mPickingCube);
        mPickingCube = nullptr;
        WorldScene::destroyNode(mDummyNode);
        mDummyNode = nullptr;
        // mNode is the parent of both the effect node and the dummy node, so it is destroyed after
        // them.
        WorldScene::destroyNode(mNode);
        mNode = nullptr;
    }
    if (mCharacter && characters) {
        characters->destroyCharacter(mCharacter);
    }
    mCharacter = nullptr;
}

// Looks the manager up by name on each use instead of holding a pointer, so a registry that is
// gone gives null. mManagerName must be set before anything that calls this.
Kest::CharacterManager* GameObject2D::manager() const
{
    Kest::CharacterManagerRegistry* registry = Kest::CharacterManagerRegistry::getSingletonPtr();
    return registry ? registry->getManager(mManagerName) : nullptr;
}

// Without a "Motherboard" key nothing happens, even for a character that already exists. The first
// successful call loads the motherboard and builds the nodes; each later one goes straight to the
// parts and the animation. A failed load leaves mCharacter null, so the next call tries again from
// the start.
void GameObject2D::create(const DynamicProperty& description)
{
    const DynamicProperty::const_iterator motherboard = description.find("Motherboard");
    if (motherboard == description.end()) {
        return;
    }
    if (!mCharacter) {
        const DynamicProperty::const_iterator managerName = description.find("CharacterManager");
        const std::string chosen =
            managerName != description.end() ? managerName->second.getString() : "Default";
        double id = 0.0;
        // The order of the tests matters: the field is checked before it is read, and the range is
        // tested before the cast below, which is undefined for a double that does not fit. NaN,
        // infinities and magnitudes of 2^63 or more are refused.
        if (!MessageFields::check(description, {{"CharID", MessageFields::Number}}).empty() ||
            !std::isfinite(id = MessageFields::number(description, "CharID")) ||
            !(std::fabs(id) < kIdLimit)) {
            reportOnce("GameObject2D: no usable \"CharID\" for " + motherboard->second.getString());
            return;
        }
        Kest::CharacterManagerRegistry* registry = Kest::CharacterManagerRegistry::getSingletonPtr();
        Kest::CharacterManager* characters = registry ? registry->getManager(chosen) : nullptr;
        if (!characters) {
            reportOnce("GameObject2D: no character manager " + chosen);
            return;
        }
        // The cast drops any fraction, so an id of 42.0 gives "Char_42". The manager, the picking
        // cube and the nodes all use this name.
        const std::string name = "Char_" + std::to_string(static_cast<std::int64_t>(id));
        mManagerName = chosen;
        if (!adoptCharacter(name,
                            loadFile(*characters, name, motherboard->second.getString(),
                                     Kest::CharacterDataSerializer::kIndependent, "GameObject2D::create"))) {
            return;
        }
        // Needs mName and mCharacter's manager, both settled by the steps above; the effect node
        // then hangs below mNode and follows it.
        buildNodes();
        mEffectNode = mNode->createChildSceneNode(mName + "EffectNode");
        // Effects are sized for a click rectangle whose top is 70: a top of 105 gives a scale of
        // 1.5. It is measured on the bare motherboard, before the parts go on, and not measured
        // again later.
        mEffectScale = getClickRect().top / 70.0f;
    }
    for (const auto& slot : kPartOrder) {
        const DynamicProperty::const_iterator part = description.find(slot.first);
        // A missing key leaves the slot as it is. A key with an empty file name still removes the
        // placeholders below but loads nothing, which leaves the slot bare.
        if (part == description.end()) {
            continue;
        }
        removeBlankParts(slot.second);
        const std::string file = part->second.getString();
        if (!file.empty()) {
            loadPart(file);
        }
    }
    const DynamicProperty::const_iterator anime = description.find("Anime");
    // Without an "Anime" key the current animation is started again, so a change of parts does not
    // alter what the character is doing.
    finishCreate(anime != description.end() ? anime->second.getString() : mCharacter->getAnimeName());
}

// Makes the fixed "player" character from the default manager, once. It builds no nodes, so
// setPosition moves only the sprite and playEffect returns without doing anything.
void GameObject2D::create(StringMap)
{
    if (mCharacter) {
        return;
    }
    mManagerName = "Default";
    Kest::CharacterManager* characters = manager();
    if (!characters) {
        reportOnce("GameObject2D: no character manager Default");
        return;
    }
    if (!adoptCharacter("player",
                        loadFile(*characters, "player", "Zazor_Female_Blank.c",
                                 Kest::CharacterDataSerializer::kIndependent, "GameObject2D::create"))) {
        return;
    }
    for (const char* part : kNewbieParts) {
        loadPart(part);
    }
    finishCreate("Stand");
}

// The name is taken only when there is a character, so a failed load leaves the object unnamed and
// unchanged here. The return value tells the caller whether it may build on mCharacter.
bool GameObject2D::adoptCharacter(const std::string& name, Kest::Character* character)
{
    if (!character) {
        return false;
    }
    setName(name);
    mCharacter = character;
    mCharacter->mFacing = kRestFacing;
    mCharacter->setPosition(Ogre::Vector3::ZERO);
    return true;
}

void GameObject2D::finishCreate(const std::string& anime)
{
    // A failed rebuild is logged and the character is still animated and marked as created, so one
    // bad part does not keep it from appearing.
    try {
        mCharacter->updateBuffer("", "", 0);
    } catch (const std::exception& error) {
        reportOnce("GameObject2D::create " + mName + ": " + error.what());
    }
    mCharacter->playAnime(anime, 1, "Stand", 1.0f, -1);
    mCreated = true;
    applyVisible();
}

// Called once, after the motherboard is adopted. The manager is used without a test because the
// character has just been loaded through it.
void GameObject2D::buildNodes()
{
    Ogre::SceneManager& creator = *manager()->getSceneManager();
    Kest::TerraSceneManager& scene = *manager()->getSceneManager();
    mNode = scene.getMiscNode().createChildSceneNode(mName + "Node");
    mDummyNode = mNode->createChildSceneNode(mName + "DummyNode");
    // The cube bears the object's own name, so a scene query that hits it leads back to this
    // object; that name must be unique among the scene's entities.
    mPickingCube = creator.createEntity(mName, Ogre::SceneManager::PT_CUBE);
    mPickingCube->addQueryFlags(2);
    mDummyNode->attachObject(mPickingCube);
    mDummyNode->setScale(0.7f, 0.7f, 0.7f);
    mCubeMaterial = std::make_unique<Kest::EntityMaterialInstance>(mPickingCube);
    mCubeMaterial->setTransparency(1.0f);
}

// Takes a Slot value and throws a plain character pointer for anything outside 0 to SlotCount - 1.
// Placeholders already removed by an earlier call are simply not found, so repeated calls do no
// harm.
void GameObject2D::removeBlankParts(int slot)
{
    if (slot < 0 || slot >= SlotCount) {
        throw "Unknow Parts";
    }
    Kest::CharacterManager* characters = manager();
    if (!mCharacter || !characters) {
        return;
    }
    for (const char* blank : kBlankParts[slot]) {
        if (!blank) {
            continue;
        }
        if (Kest::Character* child = mCharacter->getChild(blank)) {
            // The child is unhooked from its parent before it is destroyed, so the parent keeps no
            // pointer to a deleted character.
            if (Kest::Character* parent = child->getParent()) {
                parent->removeChild(child);
            }
            characters->destroyCharacter(child);
        }
    }
}

void GameObject2D::loadPart(std::string file)
{
    Kest::CharacterManager* characters = manager();
    if (!mCharacter || !characters) {
        return;
    }
    if (!Ogre::ResourceGroupManager::getSingleton().resourceExistsInAnyGroup(file)) {
        reportOnce("2D::LoadPart File not found: " + file + ".");
        return;
    }
    loadFile(*characters, mName + "|" + file, file, mName, "GameObject2D::loadPart");
}

// Read from the character and not from mNode, since the "player" form has no node.
Ogre::Vector3 GameObject2D::getPosition() const
{
    return mCharacter ? mCharacter->getPosition() : Ogre::Vector3::ZERO;
}

// Gives an empty rectangle at zero when there is no character.
Ogre::FloatRect GameObject2D::getClickRect() const
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    if (mCharacter) {
        mCharacter->getClickRect(left, top, right, bottom);
    }
    return Ogre::FloatRect(static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                           static_cast<float>(bottom));
}

// Keeps characters readable on dark ground. A grey light map of 0.4 becomes 0.8 and is used as it
// is; 0.25 becomes 0.5, which is below 0.6, so brightness is raised to 0.6 and saturation set to
// 0.1 with the hue kept. Alpha was doubled too and is put back to 1.
Ogre::ColourValue GameObject2D::groundTint(const Ogre::ColourValue& lightMap)
{
    Ogre::ColourValue colour = lightMap * 2.0f;
    colour.saturate();
    colour.a = 1.0f;
    float hue = 0.0f;
    float saturation = 0.0f;
    float brightness = 0.0f;
    colour.getHSB(hue, saturation, brightness);
    if (brightness < 0.6f) {
        colour.setHSB(hue, 0.1f, 0.6f);
    }
    return colour;
}

// Moves the sprite and its node together, tints the sprite by the ground and marks the object as
// placed, which is the second condition for being visible. With onGround the given height is
// replaced by the terrain's; without a scene it is kept and no tint is set.
bool GameObject2D::setPosition(const Ogre::Vector3& position, bool onGround)
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    Ogre::Vector3 p = position;
    if (onGround && scene) {
        p.y = scene->getHeightAt(p.x, p.z, 1);
    }
    if (mCharacter) {
        mCharacter->setPosition(p);
    }
    if (mNode) {
        mNode->setPosition(p);
    }
    if (mDummyNode) {
        // Raises the cube by half its height. The box is the mesh's own, before the node's 0.7
        // scale, so the 100-unit prefab cube is lifted by 50.
        mDummyNode->setPosition(0, mPickingCube->getBoundingBox().getSize().y * 0.5f, 0);
    }
    if (mCharacter && scene) {
        const float ground = scene->getHeightAt(p.x, p.z, 0);
        // Only a character within 0.00001 of the ground height takes the light map's tint; one
        // above or below it is drawn in plain white.
        const bool onTheGround = p.y > ground - 0.00001f && p.y < ground + 0.00001f;
        mCharacter->setColour(onTheGround ? groundTint(lightMapColourAt(*scene, p.x, p.z))
                                          : Ogre::ColourValue::White);
    }
    mPlaced = true;
    applyVisible();
    return true;
}

void GameObject2D::setFacing(const Ogre::Radian& facing)
{
    if (mCharacter) {
        mCharacter->mFacing = facing;
    }
}

void GameObject2D::setDirection(const Ogre::Vector3& direction)
{
    if (mCharacter) {
        // The facing is the yaw that turns +X to the direction: (0, 0, -1) gives 90 degrees. The Y
        // axis is the fallback for (-1, 0, 0), where the half turn has no axis of its own.
        const Ogre::Quaternion turn =
            Ogre::Vector3::UNIT_X.getRotationTo(direction.normalisedCopy(), Ogre::Vector3::UNIT_Y);
        mCharacter->mFacing = turn.getYaw(true);
    }
    // The effect node is a child of mNode, yet both are set in world space; the parent goes first,
    // so the child's turn is worked out against the parent's new one.
    for (Ogre::SceneNode* node : {mNode, mEffectNode}) {
        if (node) {
            node->setDirection(direction, Ogre::Node::TS_WORLD, Ogre::Vector3::UNIT_X);
        }
    }
}

void GameObject2D::playAnimation(const std::string& name, const std::string& next, float speed)
{
    if (!mCharacter) {
        return;
    }
    // The word "none" means no follow-up animation and also switches the second argument from 0 to
    // 1; other values of next are handed on as they are.
    if (next == "none") {
        mCharacter->playAnime(name, 1, "", speed, -1);
    } else {
        mCharacter->playAnime(name, 0, next, speed, -1);
    }
}

std::string GameObject2D::getCurrentAnimation() const
{
    return mCharacter ? mCharacter->getAnimeName() : std::string();
}

void GameObject2D::pause()
{
    if (mCharacter) {
        mCharacter->mPaused = true;
    }
}

void GameObject2D::resume()
{
    if (mCharacter) {
        mCharacter->mPaused = false;
    }
}

// Touches the character only, not its effects. The value holds until the next applyVisible, which
// setPosition, reset and finishCreate call and which sets it from mCreated and mPlaced again.
void GameObject2D::setVisible(bool visible)
{
    if (mCharacter) {
        mCharacter->setVisible(visible);
    }
}

void GameObject2D::applyVisible()
{
    setVisible(isVisible());
}

// Adds the standing animation to what reset(int) does; the facing and position are restored there.
void GameObject2D::reset(StringMap)
{
    if (mCharacter) {
        mCharacter->playAnime("Stand", 1, "Stand", 1.0f, -1);
    }
    reset(0);
}

// Returns to the rest facing at the origin, with the height taken from the terrain there.
void GameObject2D::reset(int)
{
    setFacing(kRestFacing);
    setPosition(Ogre::Vector3::ZERO, true);
    mPlaced = true;
    applyVisible();
}

// Treats the click rectangle as a board at the character's position that faces the camera, and
// projects two opposite corners to the screen. The mouse is inside when it lies between them,
// edges included.
bool GameObject2D::hitTest(const DynamicProperty& mouse)
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    // The main view's camera: the engine's, until the game's camera control holds one.
    Ogre::Camera* camera = engine ? engine->getCamera() : nullptr;
    if (!mCharacter || !camera ||
        !MessageFields::check(mouse, {{"mouseX", MessageFields::Number}, {"mouseY", MessageFields::Number}})
             .empty()) {
        return false;
    }
    const double mx = MessageFields::number(mouse, "mouseX");
    const double my = MessageFields::number(mouse, "mouseY");
    const Ogre::Quaternion q = camera->getDerivedOrientation();
    const Ogre::Vector3 right = q * Ogre::Vector3::UNIT_X;
    const Ogre::Vector3 up = q * Ogre::Vector3::UNIT_Y;
    const Ogre::FloatRect rect = getClickRect();
    const Ogre::Vector3 p = mCharacter->getPosition();
    // The offsets run along the camera's right and up axes, so c is the upper left corner and d
    // the lower right one, with screen y growing downwards.
    const Ogre::Vector2 c = worldToScreen(camera, p + right * rect.left + up * rect.top);
    const Ogre::Vector2 d = worldToScreen(camera, p + right * rect.right + up * rect.bottom);
    return c.x <= mx && mx <= d.x && c.y <= my && my <= d.y;
}

std::string GameObject2D::effectName(const std::string& key, const std::string& tag) const
{
    // Apart, so that ("ab", "c") and ("a", "bc") name two systems.
    return mName + "#" + key + "#" + tag;
}

// The first call for a key creates its system; later calls reuse it, and templateName is then
// ignored. The system stays attached after it stops, until removeAllEffects or the destructor.
void GameObject2D::playEffect(const std::string& key, const std::string& templateName, bool repeat,
                              const std::string& tag)
{
    const auto state = mEffectStates.find(key);
    if (state != mEffectStates.end()) {
        if (state->second != 0) {
            // A running effect is not started again; it only passes to the new tag. After plays of
            // "aura" tagged "a" and then "b", stopEffect("aura", "a") does nothing and "b" is
            // needed to stop it.
            mEffectTags[key] = tag;
        } else {
            restartEffect(key, repeat, tag);
        }
        return;
    }
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    if (!mEffectNode || !scene || !particles ||
        !WorldScene::knownParticleTemplate(templateName, "GameObject2D")) {
        return;
    }
    Particles::ParticleSystem* system = nullptr;
    // A name already in use makes the manager throw. No map has been touched yet, so a later call
    // for this key can try again.
    try {
        system = particles->createParticleSystem(effectName(key, tag), templateName, scene);
    } catch (const Ogre::Exception& error) {
        reportOnce("GameObject2D::playEffect " + effectName(key, tag) + ": " + error.getDescription());
    }
    if (!system) {
        return;
    }
    // The maps are filled before the listener is added, because the handler finds the key and the
    // state through them.
    mEffects[key] = system;
    mEffectKeys[system] = key;
    mEffectStates[key] = 0;
    mEffectTags[key] = tag;
    mEffectNode->attachObject(system);
    system->addParticleSystemListener(this);
    system->setScale(Ogre::Vector3(mEffectScale));
    // Bounds stay updated: frozen before the first particle they would be empty, and the
    // camera would cull the effect around the character.
    system->setTightBoundingBox(true);
    system->start();
    mEffectStates[key] = repeat ? 2 : 1;
}

// Starts the system whatever its state and hands it to the new tag. A key that was never played is
// ignored.
void GameObject2D::restartEffect(const std::string& key, bool repeat, const std::string& tag)
{
    const auto effect = mEffects.find(key);
    if (effect == mEffects.end()) {
        return;
    }
    effect->second->start();
    mEffectStates[key] = repeat ? 2 : 1;
    mEffectTags[key] = tag;
}

// Only the tag that holds the effect may stop it, so a late stop from an earlier user cannot end a
// newer one.
void GameObject2D::stopEffect(const std::string& key, const std::string& tag)
{
    const auto effect = mEffects.find(key);
    if (effect == mEffects.end() || mEffectTags[key] != tag) {
        return;
    }
    // The state is cleared before stop(), because the stop event would restart a system whose
    // state is still 2.
    mEffectStates[key] = 0;
    mEffectTags[key].clear();
    effect->second->stop();
}

// Lets the effect run out: the state becomes 0 but the system is not stopped, so a repeating
// effect ends with its current run, when the handler finds 0 instead of 2.
void GameObject2D::finishEffect(const std::string& key, const std::string& tag)
{
    const auto effect = mEffects.find(key);
    if (effect == mEffects.end() || mEffectTags[key] != tag) {
        return;
    }
    mEffectStates[key] = 0;
    mEffectTags[key].clear();
}

void GameObject2D::removeAllEffects()
{
    Kest::TerraSceneManager* scene = WorldScene::engineScene();
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    for (const auto& effect : mEffects) {
        // State first, then stop, then the listener, so that a stop event sent in between does not
        // start the system again.
        mEffectStates[effect.first] = 0;
        mEffectTags[effect.first].clear();
        effect.second->stop();
        effect.second->removeParticleSystemListener(this);
        mEffectNode->detachObject(effect.second);
        if (particles && scene) {
            particles->destroyParticleSystem(effect.second, scene);
        }
    }
    // Cleared after the loop, which walks mEffects. With the states gone as well, the next
    // playEffect creates the system anew.
    mEffects.clear();
    mEffectKeys.clear();
    mEffectStates.clear();
    mEffectTags.clear();
}

void GameObject2D::handleParticleSystemEvent(Particles::ParticleSystem* system,
                                             Particles::ParticleSystemEvent& event)
{
    if (event.eventType != Particles::ParticleSystemEvent::SYSTEM_STOPPED) {
        return;
    }
    // Maps the system back to its key; a system no longer known here is ignored.
    const auto key = mEffectKeys.find(system);
    if (key == mEffectKeys.end()) {
        return;
    }
    int& state = mEffectStates[key->second];
    // State 2 repeats by starting again at each stop. State 1 falls to 0, which lets playEffect
    // restart the key; its tag stays until a new one is set.
    if (state == 2) {
        system->start();
    } else {
        state = 0;
    }
}

int GameObject2D::getEffectState(const std::string& key) const
{
    const auto state = mEffectStates.find(key);
    return state == mEffectStates.end() ? -1 : state->second;
}

Particles::ParticleSystem* GameObject2D::getEffect(const std::string& key) const
{
    const auto effect = mEffects.find(key);
    return effect == mEffects.end() ? nullptr : effect->second;
}

bool GameObject2D::hasAnimation(const std::string& name)
{
    return mCharacter && mCharacter->hasAnime(name);
}
