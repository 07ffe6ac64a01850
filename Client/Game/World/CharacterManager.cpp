/*
 * Keeps the client's managers by name in a single registry and, within each manager, owns the
 * characters and their sets from creation to teardown. A character comes straight out of an
 * existing set or through the registry's serializer, which is given the manager's name. Destroying
 * a character takes its descendants along, and a set goes once its last character has left. On
 * each frame frameStarted passes the elapsed time to the sets and refreshes stale bounds, and
 * frameRenderingQueued copies the computed frames to the sprites. Errors collect in the registry
 * until a frame start or a forced update shows them.
 */
#include "CharacterManager.h"

#include "Character.h"
#include "CharacterDataSerializer.h"
#include "CharacterSet.h"
#include "KestUtil.h"
#include "TerraSceneManager.h"

#include <OgreLogManager.h>
#include <OgreRoot.h>

#include <set>
#include <stdexcept>
#include <utility>

namespace Kest {

namespace {

// Does not own the registry: the constructor sets it, and the destructor or a failed construction
// puts it back to null.
CharacterManagerRegistry* gRegistry = nullptr;

} // namespace

// --- Registry ---------------------------------------------------------------------------------

CharacterManagerRegistry::CharacterManagerRegistry()
    : mErrorBox([](const AString& text) { showErrorBox(text); })
{
    // Thrown before the pointer is touched, so the first registry stays the registered one.
    if (gRegistry) {
        throw std::logic_error("a second character manager registry");
    }
    // Set before the serializer is built, so getSingletonPtr already works during its
    // construction.
    gRegistry = this;
    try {
        mSerializer = std::make_unique<CharacterDataSerializer>(*this);
    } catch (...) {
        // No destructor runs for an object whose constructor throws; without this the pointer
        // would dangle and block a later registry.
        gRegistry = nullptr;
        throw;
    }
}

CharacterManagerRegistry::~CharacterManagerRegistry()
{
    // reset() nulls the stored pointer before the manager's destructor runs, so a lookup during
    // the teardown finds a null entry in a map that is not being changed. Managers go before the
    // serializer and the global pointer, so both can still be reached from their destructors.
    for (auto& entry : mManagers) {
        entry.second.reset();
    }
    mManagers.clear();
    mSerializer.reset();
    gRegistry = nullptr;
}

CharacterManagerRegistry* CharacterManagerRegistry::getSingletonPtr()
{
    return gRegistry;
}

CharacterManager* CharacterManagerRegistry::createManager(const AString& name,
                                                          TerraSceneManager* sceneManager)
{
    const std::string& key = name.getString();
    // A taken name leaves the existing manager as it is. The name of a manager in teardown still
    // counts as taken, because its entry goes last.
    if (mManagers.count(key)) {
        return nullptr;
    }
    // A null root is accepted: the manager then gets no frame callbacks, and forceUpdate is the
    // way to drive it.
    auto manager = std::make_unique<CharacterManager>(Ogre::Root::getSingletonPtr(), sceneManager, key);
    CharacterManager* result = manager.get();
    mManagers.emplace(key, std::move(manager));
    return result;
}

CharacterManager* CharacterManagerRegistry::getManager(const AString& name) const
{
    auto it = mManagers.find(name.getString());
    return it == mManagers.end() ? nullptr : it->second.get();
}

void CharacterManagerRegistry::destroyManager(const AString& name)
{
    auto it = mManagers.find(name.getString());
    if (it == mManagers.end()) {
        return;
    }
    // The manager leaves the map only once it is gone: its teardown may still look itself up.
    it->second.reset();
    mManagers.erase(it);
}

// The pointer is compared and not dereferenced, so one that is not in the map does no harm and
// changes nothing. The loop has to end after the erase, which invalidates its iterator.
void CharacterManagerRegistry::destroyManager(CharacterManager* manager)
{
    for (auto it = mManagers.begin(); it != mManagers.end(); ++it) {
        if (it->second.get() == manager) {
            it->second.reset();
            mManagers.erase(it);
            return;
        }
    }
}

void CharacterManagerRegistry::reportError(const std::string& text)
{
    // With no log manager the text still reaches the list for the box.
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text, Ogre::LML_CRITICAL);
    }
    mPendingErrors.push_back(text);
}

void CharacterManagerRegistry::showPendingErrors()
{
    // A box may run a nested event loop: take the list first.
    std::vector<std::string> pending;
    // Errors reported while a box is open land in the emptied member and wait for the next call:
    // if the first of three boxes causes a fourth error, this loop still shows three.
    pending.swap(mPendingErrors);
    for (const std::string& text : pending) {
        if (mErrorBox) {
            mErrorBox(AString(text));
        }
    }
}

// An empty handler is allowed: showPendingErrors then empties the list without showing anything.
void CharacterManagerRegistry::setErrorBoxHandler(std::function<void(const AString&)> handler)
{
    mErrorBox = std::move(handler);
}

// --- Manager ----------------------------------------------------------------------------------

CharacterManager::CharacterManager(Ogre::Root* root, TerraSceneManager* sceneManager, const std::string& name)
    : mRoot(root), mSceneManager(sceneManager), mName(name)
{
    if (mRoot) {
        mRoot->addFrameListener(this);
    }
}

CharacterManager::~CharacterManager()
{
    // Leaves the listener list first, so that no frame callback reaches a manager whose sets are
    // going away.
    if (mRoot) {
        mRoot->removeFrameListener(this);
    }
    // Characters go before the sets, since destroyCharacter asks each one for its set and reads
    // that set's count.
    destroyAllCharacters();
    // Sets that no character ever used.
    mCharacterSets.clear();
}

// A name in use is refused and not replaced, because characters point to their set. With rectCount
// 4, three sizes are refused, while five are accepted.
CharacterSet* CharacterManager::createCharacterSet(const std::string& name, const std::string& materialName,
                                                   float defaultWidth, float defaultHeight,
                                                   const Ogre::FloatRect* rects, unsigned short rectCount,
                                                   const std::vector<Ogre::Vector2>& rectSizes,
                                                   int directionCount)
{
    // No set without a direction, and every rectangle needs its size.
    if (mCharacterSets.count(name) || !mSceneManager || directionCount < 1 || rectSizes.size() < rectCount) {
        return nullptr;
    }
    auto set = std::make_unique<CharacterSet>(name, materialName, mSceneManager, defaultWidth, defaultHeight,
                                              rects, rectCount, rectSizes, directionCount);
    CharacterSet* result = set.get();
    mCharacterSets.emplace(name, std::move(set));
    return result;
}

CharacterSet* CharacterManager::getCharacterSet(const std::string& name) const
{
    auto it = mCharacterSets.find(name);
    return it == mCharacterSets.end() ? nullptr : it->second.get();
}

// Does not destroy characters, so the set should have none left: destroyCharacter calls this when
// the count has reached 0.
void CharacterManager::destroyCharacterSet(const std::string& setName)
{
    // Callers may pass the set's own name, which goes with the set.
    const std::string name = setName;
    auto it = mCharacterSets.find(name);
    if (it == mCharacterSets.end()) {
        return;
    }
    it->second.reset();
    mCharacterSets.erase(it);
    // The file's entry must go too, or createCharacterFromFile would keep finding the name of a
    // set that is gone and return null instead of loading the file again.
    for (auto file = mSetFiles.begin(); file != mSetFiles.end(); ++file) {
        if (file->second == name) {
            mSetFiles.erase(file);
            break;
        }
    }
}

Character* CharacterManager::createCharacter(const std::string& name, const std::string& setName,
                                             const Ogre::Vector3& position, const std::string& animeName,
                                             const Ogre::Radian& facing, float scale, int framePosition,
                                             float time)
{
    CharacterSet* set = getCharacterSet(setName);
    if (!set) {
        return nullptr;
    }
    // Created before the earlier character of that name is destroyed. A failure thus leaves the
    // earlier one in place, and a set they share survives: its count goes from 1 to 2 and back to
    // 1, where the other order would reach 0 and destroy the set in use here.
    Character* character = set->createCharacter(position, animeName, facing, scale, framePosition, time);
    if (!character) {
        return nullptr;
    }
    // A character under a name in use takes its place: the earlier one (with its parts)
    // would otherwise stay drawn with nobody to destroy it.
    destroyCharacter(name);
    mCharacters[name].reset(character);
    return character;
}

Character* CharacterManager::createCharacterFromFile(const std::string& name, const std::string& group,
                                                     const std::string& setFile,
                                                     const Ogre::Vector3& position,
                                                     const std::string& animeName, const Ogre::Radian& facing,
                                                     float scale, int framePosition, float time)
{
    std::string setName;
    // Remembers per manager which set a file declared, so the serializer is asked again only after
    // that set was destroyed or the manager cleared.
    auto it = mSetFiles.find(setFile);
    if (it != mSetFiles.end()) {
        setName = it->second;
    } else {
        CharacterManagerRegistry* registry = CharacterManagerRegistry::getSingletonPtr();
        if (!registry) {
            return nullptr;
        }
        setName = registry->getSerializer().loadCharacterSetFile(group, setFile, mName);
        // Not reached when the loader raises an exception, so a failed file is not recorded and
        // the next call tries it again.
        mSetFiles[setFile] = setName;
    }
    return createCharacter(name, setName, position, animeName, facing, scale, framePosition, time);
}

Character* CharacterManager::loadCharacter(const AString& name, const AString& group, const AString& file,
                                           const AString& parentName)
{
    if (CharacterManagerRegistry* registry = CharacterManagerRegistry::getSingletonPtr()) {
        registry->getSerializer().loadCharacterFile(name, group, file, mName, parentName);
    }
    // The loader returns nothing, so the result is found by name. Without a registry nothing is
    // loaded, and a character already under that name is returned.
    return getCharacter(name.getString());
}

Character* CharacterManager::getCharacter(const std::string& name) const
{
    auto it = mCharacters.find(name);
    return it == mCharacters.end() ? nullptr : it->second.get();
}

// Empty when this manager did not load the file, and again once the file's set was destroyed.
std::string CharacterManager::getSetNameOfFile(const std::string& file) const
{
    auto it = mSetFiles.find(file);
    return it == mSetFiles.end() ? std::string() : it->second;
}

void CharacterManager::destroyCharacter(const std::string& name)
{
    auto it = mCharacters.find(name);
    if (it == mCharacters.end()) {
        return;
    }
    Character* character = it->second.get();
    // Unlinked first, so the parent does not keep a pointer to a destroyed child.
    if (Character* parent = character->getParent()) {
        parent->removeChild(character);
    }
    // Descendants come as pointers but the map is keyed by name, so the names are gathered before
    // anything is erased. The character's own name is added last, which makes its parts go before
    // it.
    std::set<Character*> descendants;
    character->collectDescendants(descendants);
    std::vector<std::string> names;
    for (const auto& entry : mCharacters) {
        if (descendants.count(entry.second.get())) {
            names.push_back(entry.first);
        }
    }
    names.push_back(name);
    for (const std::string& each : names) {
        // Looked up afresh each time, because iterators from before may be gone; a name that has
        // left the map meanwhile is skipped.
        auto entry = mCharacters.find(each);
        if (entry == mCharacters.end()) {
            continue;
        }
        // Taken out of the map before it is destroyed, so its teardown cannot find it by name.
        std::unique_ptr<Character> doomed = std::move(entry->second);
        mCharacters.erase(entry);
        // Read now, since the character cannot be asked after the reset. The count below is taken
        // after the destruction, when the character no longer belongs to the set.
        CharacterSet* set = doomed->getSet();
        doomed.reset();
        if (set && set->getNumCharacters() == 0) {
            destroyCharacterSet(set->getName());
        }
    }
}

void CharacterManager::destroyCharacter(Character* character)
{
    for (const auto& entry : mCharacters) {
        if (entry.second.get() == character) {
            // A copy, because the key is destroyed with the entry that the call erases.
            const std::string name = entry.first;
            destroyCharacter(name);
            return;
        }
    }
}

void CharacterManager::destroyAllCharacters()
{
    // Each round starts again from the beginning, since destroying a root also erases its parts
    // and would invalidate a kept iterator. At least one entry goes per round, so the loop ends.
    while (!mCharacters.empty()) {
        auto root = mCharacters.begin();
        while (root != mCharacters.end() && root->second->getParent()) {
            ++root;
        }
        if (root == mCharacters.end()) {
            // Only parts are left whose parents are not in this manager: unbind one and go on.
            root = mCharacters.begin();
            root->second->getParent()->removeChild(root->second.get());
        }
        const std::string name = root->first;
        destroyCharacter(name);
    }
}

void CharacterManager::clear()
{
    if (mSceneManager) {
        mSceneManager->destroyAllSpriteSets();
    }
    // Must come before the maps are cleared: the set's destructor would otherwise destroy a sprite
    // set that the scene manager has already destroyed.
    for (auto& entry : mCharacterSets) {
        entry.second->forgetSpriteSet();
    }
    // Characters before sets, as they still point to them.
    mCharacters.clear();
    mCharacterSets.clear();
    mSetFiles.clear();
}

void CharacterManager::updateDirtyBounds()
{
    // However many characters left a set since the last call, its bounds are computed once. The
    // flag is cleared even if the sprite set is gone.
    for (auto& entry : mCharacterSets) {
        CharacterSet& set = *entry.second;
        if (set.isBoundsDirty()) {
            if (SpriteSet* sprites = set.getSpriteSet()) {
                sprites->_updateBounds();
            }
            set.clearBoundsDirty();
        }
    }
}

void CharacterManager::forceUpdate()
{
    // With a time of 0, a rendering that follows advances no animation. The value stays until the
    // next frameStarted.
    for (auto& entry : mCharacterSets) {
        entry.second->setFrameTime(0);
    }
    updateDirtyBounds();
    for (auto& entry : mCharacterSets) {
        // The update computes the frames that applyFrames then copies to the sprites, so the order
        // matters.
        entry.second->updateCharacters();
        entry.second->applyFrames();
    }
    if (CharacterManagerRegistry* registry = CharacterManagerRegistry::getSingletonPtr()) {
        registry->showPendingErrors();
    }
}

bool CharacterManager::frameStarted(const Ogre::FrameEvent& evt)
{
    // Boxes of the last frame's errors, before anything of this frame is drawn.
    if (CharacterManagerRegistry* registry = CharacterManagerRegistry::getSingletonPtr()) {
        registry->showPendingErrors();
    }
    // Only stored here; the characters advance when their sprite set begins to render. Returning
    // true keeps the render loop running.
    for (auto& entry : mCharacterSets) {
        entry.second->setFrameTime(evt.timeSinceLastFrame);
    }
    updateDirtyBounds();
    return true;
}

// Runs after the frame's rendering was issued, so the frames computed during it show from the next
// rendering on.
bool CharacterManager::frameRenderingQueued(const Ogre::FrameEvent&)
{
    for (auto& entry : mCharacterSets) {
        entry.second->applyFrames();
    }
    return true;
}

} // namespace Kest
