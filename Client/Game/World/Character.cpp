/*
 * Animates a figure made of a tree of sprites that move and change frames as one. updateBuffer()
 * works out ahead of time, for each animation, direction and frame, the size, anchor and depth of
 * every part, and must run again on the root after the tree changes. From then on the root's
 * sprite drives it: when rendered, it calls update(), which picks the direction, steps the clock
 * and passes the frame number down to the parts. The parts look that number up in their own
 * records, so animations and frame counts have to agree throughout the tree.
 */
#include "Character.h"

#include "CharacterManager.h"
#include "CharacterSet.h"

#include <OgreLogManager.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace Kest {

namespace {

// Weight of a node's draw order at each depth of a chain of parts.
std::int64_t depthWeight(int depth)
{
    // Each level has room for orders 0 to 99 before it spills into the level above. From depth 5
    // on the weight is 0, and a part has the same key as its parent.
    static const std::int64_t weights[] = {100000000, 1000000, 10000, 100, 1};
    return depth >= 0 && depth < 5 ? weights[depth] : 0;
}

const char* const kBufferError = "Update Character Buffer error, please delete the character!";

} // namespace

Character::Character(CharacterSet* set, Sprite* sprite, const std::string& animeName,
                     const Ogre::Radian& facing, float scale, float time, int framePosition)
    : mFacing(facing), mSet(set), mFramePosition(framePosition), mTimeAccumulator(time),
      mAnimeName(animeName), mScale(scale), mSprite(sprite)
{
    if (mSprite) {
        mPosition = mSprite->getPosition();
        // Registering as listener is what makes the sprite call onSpriteRendering(), and with it
        // the whole animation.
        mSprite->setFrameListener(this);
    }
}

Character::~Character()
{
    // Another listener may have been set since, or none after addChild(); only the character's own
    // registration is taken back.
    if (mSprite && mSprite->getFrameListener() == this) {
        mSprite->setFrameListener(nullptr);
    }
    if (mSet) {
        mSet->removeCharacter(this);
    }
}

void Character::forgetSprite()
{
    mSprite = nullptr;
    mSet = nullptr;
}

void Character::onSpriteRendering()
{
    // The arguments are placeholders: a root ignores the frame and direction passed in and works
    // out its own. Bound parts have no listener, so the root alone starts the walk and each part
    // is updated through its parent.
    update(-1, 0, false);
}

// All checks come before the first change, so a refused binding leaves both characters as they
// were. The frame records are not rebuilt here; the new part takes its place in the figure only
// with the next updateBuffer() on the root.
void Character::addChild(const std::string& parentNode, Character* child, const std::string& childNode)
{
    // The parts form a tree: every walk over it (position, update, destruction) relies on it.
    if (child == this) {
        throw std::runtime_error("a part cannot be bound to itself.");
    }
    if (child->mParent) {
        throw std::runtime_error("the part is bound already.");
    }
    // Since the child has no parent, it can be above this character only as its root, so this one
    // comparison rules out every cycle.
    if (getRoot() == child) {
        throw std::runtime_error("the part would be bound below itself.");
    }
    CharacterSet* childSet = child->mSet;
    if (!childSet || !mSet) {
        throw std::runtime_error("child or parent has no character set.");
    }
    if (childSet->getDirectionCount() != mSet->getDirectionCount()) {
        throw std::runtime_error("child and parent direction size is different.");
    }
    const std::vector<std::string> names = childSet->getAnimeNames();
    if (names.size() != mSet->getAnimeNames().size()) {
        throw std::runtime_error("child and parent anime size is different.");
    }
    // The root hands down a bare frame number, which must exist in the part's animation of the
    // same name too.
    for (const std::string& name : names) {
        if (childSet->getAnimeFrameCount(name) != mSet->getAnimeFrameCount(name)) {
            throw std::runtime_error("child and parent anime framesize is different: " + name);
        }
    }
    mBindings[parentNode].emplace_back(child, childNode);
    child->mParent = this;
    if (child->mSprite) {
        // From here on the part is updated through its parent; with its own listener it would be
        // updated a second time in the same frame.
        child->mSprite->setFrameListener(nullptr);
    }
}

void Character::removeChild(Character* child)
{
    bool found = false;
    for (auto node = mBindings.begin(); node != mBindings.end();) {
        auto& parts = node->second;
        // The same part may stand at several nodes, so the search goes on after the first hit.
        // Nodes left empty are erased.
        const auto kept = std::remove_if(parts.begin(), parts.end(),
                                         [child](const auto& part) { return part.first == child; });
        found = found || kept != parts.end();
        parts.erase(kept, parts.end());
        node = parts.empty() ? mBindings.erase(node) : std::next(node);
    }
    // A character that is not bound here keeps its parent, which may be a different one.
    if (found) {
        child->mParent = nullptr;
    }
}

Character* Character::getChild(const std::string& node) const
{
    auto it = mBindings.find(node);
    // With several parts at one node, the one bound first is returned.
    return it == mBindings.end() || it->second.empty() ? nullptr : it->second.front().first;
}

bool Character::hasAnime(const std::string& name) const
{
    return mAnimeIndex.count(name) != 0;
}

int Character::getAnimeIndex(const std::string& name) const
{
    auto it = mAnimeIndex.find(name);
    return it == mAnimeIndex.end() ? -1 : it->second;
}

Character* Character::getRoot()
{
    Character* root = this;
    while (root->mParent) {
        root = root->mParent;
    }
    return root;
}

// The character itself is not included. The recursion ends because addChild() keeps the parts a
// tree.
void Character::collectDescendants(std::set<Character*>& out) const
{
    for (const auto& node : mBindings) {
        for (const auto& part : node.second) {
            out.insert(part.first);
            part.first->collectDescendants(out);
        }
    }
}

// Null for any index out of range, which callers use as their range check. The pointer holds only
// until the next updateBuffer(), which throws the records away.
const BufferFrame* Character::frameAt(int anime, int direction, int frame) const
{
    if (anime < 0 || static_cast<std::size_t>(anime) >= mBufferAnimes.size()) {
        return nullptr;
    }
    const auto& directions = mBufferAnimes[anime].directions;
    if (direction < 0 || static_cast<std::size_t>(direction) >= directions.size()) {
        return nullptr;
    }
    const auto& frames = directions[direction];
    if (frame < 0 || static_cast<std::size_t>(frame) >= frames.size()) {
        return nullptr;
    }
    return &frames[frame];
}

BufferFrame* Character::mutableFrameAt(int anime, int direction, int frame)
{
    return const_cast<BufferFrame*>(static_cast<const Character*>(this)->frameAt(anime, direction, frame));
}

void Character::showFrame(const BufferFrame& frame, bool withUnderGround)
{
    mRectIndex = frame.rectIndex;
    mWidth = frame.size.x;
    mHeight = frame.size.y;
    mAnchor = frame.anchor;
    mZOffset = frame.zOffset;
    if (withUnderGround) {
        mUnderGroundHeight = frame.underGroundHeight;
    }
}

// Mode 0 plays once and then goes over to the next animation or holds the last frame; other modes
// loop. An unknown name returns before anything changes, and the parts are not told either.
void Character::playAnime(const std::string& name, int mode, const std::string& next, float frameTimeFactor,
                          int direction)
{
    auto it = mAnimeIndex.find(name);
    if (it == mAnimeIndex.end()) {
        return;
    }
    mBufferNowAnime = it->second;
    mAnimeName = name;
    mFrameTimeFactor = frameTimeFactor;
    // Mode 1 ignores the name passed as next and keeps the one set earlier.
    if (mode != 1) {
        const int nextIndex = next.empty() ? -1 : getAnimeIndex(next);
        if (nextIndex < 0) {
            // An empty name, or one the character does not have: nothing follows.
            mNextAnimeName.clear();
            mNextAnimeIndex = -1;
        } else {
            mNextAnimeName = next;
            mNextAnimeIndex = nextIndex;
        }
    }
    mPlayMode = mode;
    if (mode == 0) {
        mTimeAccumulator = 0;
    }
    // -1 keeps the present direction.
    if (direction != -1) {
        mDirectionIndex = direction;
    }
    // Puts the first frame on the sprite at once, without waiting for the next update().
    if (const BufferFrame* first = frameAt(mBufferNowAnime, mDirectionIndex, 0)) {
        showFrame(*first, false);
        if (mSprite) {
            mSprite->setTexcoordIndex(static_cast<unsigned short>(first->rectIndex & 0xFFFF));
            mSprite->setDimensions(first->size.x, first->size.y);
            mSprite->setSpriteOrigin(first->anchor);
            mSprite->setZOffset(first->zOffset);
        }
    }
    // Parts get the direction already settled here, not a possible -1.
    forEachPart([&](Character& part) { part.playAnime(name, mode, next, frameTimeFactor, mDirectionIndex); });
}

void Character::reportUpdateError(const std::string& text)
{
    CharacterManagerRegistry* registry = CharacterManagerRegistry::getSingletonPtr();
    // Without a registry the error goes to the log and the flag stays unset, so the error box can
    // still come up once there is one.
    if (!mErrorShown && registry) {
        mErrorShown = true;
        registry->reportError(text);
    } else if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text, Ogre::LML_CRITICAL);
    }
}

// For a root, frame and direction are ignored and the clock decides; for a part they come from its
// parent. The flag tells the parts that a play-once animation has run out, so that they change
// over in the same pass as the root.
void Character::update(int frame, int direction, bool changed)
{
    if (!mSet) {
        return;
    }
    Ogre::Vector3 revisionAxis = Ogre::Vector3::UNIT_X;
    const bool root = mParent == nullptr;
    if (root) {
        revisionAxis = mSet->updateDirection(*this);
    } else {
        mDirectionIndex = direction;
    }
    const int animeCount = static_cast<int>(mBufferAnimes.size());
    // A rebuild may have left fewer animations than the index was chosen for; it falls back to the
    // first.
    if (mBufferNowAnime < 0 || mBufferNowAnime >= animeCount) {
        mBufferNowAnime = 0;
    }

    int shown = frame;
    if (!root) {
        if (changed && mNextAnimeIndex >= 0 && mNextAnimeIndex < animeCount) {
            mBufferNowAnime = mNextAnimeIndex;
            mAnimeName = mNextAnimeName;
            mPlayMode = 1;
        }
    } else {
        if (mBufferAnimes.empty()) {
            reportUpdateError(
                "Character::update, assert mBufferAnimes false! may be duplication of name? obj:" +
                mSet->getName());
            return;
        }
        const BufferAnime& anime = mBufferAnimes[mBufferNowAnime];
        const float t = anime.frameTime * mFrameTimeFactor;
        const int frames =
            mDirectionIndex >= 0 && static_cast<std::size_t>(mDirectionIndex) < anime.directions.size()
                ? static_cast<int>(anime.directions[mDirectionIndex].size())
                : 0;
        if (frames > 0) {
            // A frame time of 0 (or less, or none at all) never steps, and a paused clock
            // stands still.
            long long steps = 0;
            if (!mPaused) {
                // Whole frames elapsed since the last update. With t = 0.25 and 0.625 on the clock
                // this gives 2 steps and leaves 0.125 for next time, so no time is lost between
                // renders.
                const double ratio = t > 0 && std::isfinite(t) ? std::trunc(mTimeAccumulator / t) : -1.0;
                // Written as a negation so that NaN ends up here as well, along with negative and
                // infinite ratios.
                if (!(ratio >= 0) || !std::isfinite(ratio)) {
                    mTimeAccumulator = 0;
                } else {
                    // The cap keeps the conversion to an integer defined after a very long gap or
                    // with a tiny frame time.
                    steps = static_cast<long long>(std::min(ratio, 1e9));
                    mTimeAccumulator -= t * static_cast<float>(steps);
                }
            }
            long long p = mFramePosition + steps;
            // With 8 frames, position 6 and 3 steps, p is 9. A looping animation goes on at 9 % 8
            // = 1; a play-once one starts its successor at frame 0, or stays at 7 if it has none.
            if (p >= frames) {
                if (mPlayMode == 0) {
                    if (mNextAnimeIndex >= 0 && mNextAnimeIndex < animeCount) {
                        mBufferNowAnime = mNextAnimeIndex;
                        mAnimeName = mNextAnimeName;
                        // The successor loops; otherwise it would run out in turn and start itself
                        // again as its own successor.
                        mPlayMode = 1;
                        p = 0;
                    } else {
                        p = frames - 1;
                    }
                    changed = true;
                } else {
                    p %= frames;
                }
            }
            mFramePosition = static_cast<int>(p);
        }
        shown = frames > 0 ? mFramePosition : 0;
    }

    const BufferFrame* current = frameAt(mBufferNowAnime, mDirectionIndex, shown);
    if (!current) {
        const int animes = static_cast<int>(mBufferAnimes.size());
        // -1 in the message means that the list could not be reached because an index before it
        // was out of range.
        int directions = -1;
        int framesMax = -1;
        if (mBufferNowAnime >= 0 && mBufferNowAnime < animes) {
            const auto& list = mBufferAnimes[mBufferNowAnime].directions;
            directions = static_cast<int>(list.size());
            if (mDirectionIndex >= 0 && mDirectionIndex < directions) {
                framesMax = static_cast<int>(list[mDirectionIndex].size());
            }
        }
        char text[512];
        // snprintf cuts the text to the buffer, so a long set name cannot overrun it.
        std::snprintf(
            text, sizeof text,
            "Character::update, assert mBufferAnimes false! \nobj: %s; \nmBufferNowAnime: %d, max: %d; "
            "\nmDirectionIndex: %d, max: %d; \nframe %d, max: %d.",
            mSet->getName().c_str(), mBufferNowAnime, animes, mDirectionIndex, directions, shown, framesMax);
        reportUpdateError(text);
        return;
    }
    showFrame(*current, root);
    if (!root) {
        // A part takes the height from its parent's record for the same frame, or 0 if there is
        // none.
        const BufferFrame* parentFrame = mParent->frameAt(mBufferNowAnime, mDirectionIndex, shown);
        mUnderGroundHeight = parentFrame ? parentFrame->underGroundHeight : 0.0f;
    } else {
        const Ogre::Vector3 position = mPosition;
        // Shifts the sprites of the whole tree along the axis for this frame only. With the
        // position at x = 10, axis x = 1 and a revision of 3, the sprites stand at 13 while
        // mPosition goes back to 10; without that the shift would add up from one update to the
        // next.
        setPosition(position + Ogre::Vector3(revisionAxis.x, 0, revisionAxis.z) * current->directionRevision);
        mPosition = position;
    }
    forEachPart([&](Character& part) { part.update(shown, mDirectionIndex, changed); });
}

void Character::setPosition(const Ogre::Vector3& position)
{
    mPosition = position;
    // The bounds only need computing again when a sprite really moved.
    if (mSprite && mSprite->getPosition() != position) {
        mSprite->setPosition(position);
        if (mSet) {
            mSet->markBoundsDirty();
        }
    }
    // All parts share one world position; what sets them apart on screen is the anchor in their
    // frame records.
    forEachPart([&](Character& part) { part.setPosition(position); });
}

void Character::setVisible(bool visible)
{
    if (mSprite) {
        mSprite->setVisible(visible);
    }
    if (mSet) {
        mSet->markBoundsDirty();
    }
    forEachPart([&](Character& part) { part.setVisible(visible); });
}

void Character::setColour(const Ogre::ColourValue& colour)
{
    if (mSprite) {
        mSprite->setColour(colour);
    }
    forEachPart([&](Character& part) { part.setColour(colour); });
}

// The arguments run left, right, top, bottom, whereas getClickRect() gives left, top, right,
// bottom.
void Character::setClickRect(int left, int right, int top, int bottom)
{
    mClickLeft = left;
    mClickRight = right;
    mClickTop = top;
    mClickBottom = bottom;
}

void Character::getClickRect(int& left, int& top, int& right, int& bottom) const
{
    left = mClickLeft;
    top = mClickTop;
    right = mClickRight;
    bottom = mClickBottom;
}

// --- Frame records -------------------------------------------------------------------------

void Character::updateBuffer(const std::string& parentNode, const std::string& childNode, int depth)
{
    mAnimeIndex.clear();
    mBufferAnimes.clear();
    if (!mSet) {
        return;
    }
    std::size_t i = 0;
    // An animation's index is its place in the set's list of names, and the same number indexes
    // mBufferAnimes. The empty entry must exist before buildBufferAnime() fills it.
    for (const std::string& name : mSet->getAnimeNames()) {
        mAnimeIndex[name] = static_cast<int>(i);
        mBufferAnimes.emplace_back();
        buildBufferAnime(name, i, parentNode, childNode, depth);
        ++i;
    }
    // Parts come after their parent because their anchors and draw-order keys are worked out from
    // the parent's finished records.
    for (auto& node : mBindings) {
        for (auto& part : node.second) {
            part.first->updateBuffer(node.first, part.second, depth + 1);
        }
    }
    // Only the root ranks the figure, once the keys of all its parts are known.
    if (!mParent) {
        assignDrawOrder();
    }
}

void Character::buildBufferAnime(const std::string& name, std::size_t index, const std::string& parentNode,
                                 const std::string& childNode, int depth)
{
    const Anime* anime = mSet->getAnime(name);
    const int directions = mSet->getDirectionCount();
    if (!anime || directions < 1) {
        throw std::runtime_error(kBufferError);
    }
    // The set stores frames in one flat list, direction after direction. With 40 frames and 8
    // directions each has 5, and frame 3 of direction 2 is at 2 * 5 + 3 = 13. An animation lasting
    // 1 second then shows each frame for 0.2.
    const std::size_t perDirection = anime->frames.size() / static_cast<std::size_t>(directions);
    BufferAnime& out = mBufferAnimes[index];
    out.frameTime = perDirection ? anime->time / static_cast<float>(perDirection) : 0.0f;

    Character* root = mParent ? getRoot() : nullptr;
    CharacterSet* parentSet = mParent ? mParent->mSet : nullptr;
    const Anime* parentAnime = parentSet ? parentSet->getAnime(name) : nullptr;
    const int parentIndex = mParent ? mParent->getAnimeIndex(name) : -1;
    const int rootIndex = root ? root->getAnimeIndex(name) : -1;
    // A part needs the same animation in its parent's set and in the records of both parent and
    // root, since all three are read below.
    if (mParent && (!parentSet || !parentAnime || parentIndex < 0 || rootIndex < 0)) {
        throw std::runtime_error(kBufferError);
    }

    for (int d = 0; d < directions; ++d) {
        out.directions.emplace_back();
        for (std::size_t k = 0; k < perDirection; ++k) {
            out.directions.back().emplace_back();
            BufferFrame& frame = out.directions.back().back();
            const std::size_t at = static_cast<std::size_t>(d) * perDirection + k;
            const AnimeFrame& source = anime->frames[at];
            if (source.rectIndex < 0 || static_cast<std::size_t>(source.rectIndex) >= mSet->getRectCount()) {
                throw std::runtime_error(kBufferError);
            }
            frame.rectIndex = static_cast<std::uint32_t>(source.rectIndex);
            frame.size = mSet->getRectSize(static_cast<std::size_t>(source.rectIndex)) * mScale;
            if (!mParent) {
                frame.anchor = source.origin * mScale;
                frame.directionRevision = source.directionRevision;
                // How far the picture reaches below its anchor: a height of 100 with the anchor at
                // 90 gives 10.
                frame.underGroundHeight = frame.size.y - frame.anchor.y;
                frame.drawOrder = 0;
                continue;
            }
            if (at >= parentAnime->frames.size()) {
                throw std::runtime_error(kBufferError);
            }
            const int parentRect = parentAnime->frames[at].rectIndex;
            const NodePosition* parentPoint =
                parentRect < 0 ? nullptr
                               : parentSet->getNodePosition(parentNode, static_cast<std::size_t>(parentRect));
            const NodePosition* childPoint =
                mSet->getNodePosition(childNode, static_cast<std::size_t>(source.rectIndex));
            const BufferFrame* parentFrame = mParent->frameAt(parentIndex, d, static_cast<int>(k));
            BufferFrame* rootFrame = root->mutableFrameAt(rootIndex, d, static_cast<int>(k));
            if (!parentPoint || !childPoint || !parentFrame || !rootFrame) {
                throw std::runtime_error(kBufferError);
            }
            // The parent's point is multiplied by this part's scale, so the two nodes meet only if
            // parent and part have the same scale.
            const Ogre::Vector2 parentAt(parentPoint->x * mScale, parentPoint->y * mScale);
            const Ogre::Vector2 childAt(childPoint->x * mScale, childPoint->y * mScale);
            // Chooses the anchor so that both nodes fall on the same spot. With the parent's
            // anchor at (50, 90), its node at (60, 20) and the part's node at (8, 10), the result
            // is (-2, 80); seen from the anchor, both nodes then lie at (10, -70).
            frame.anchor = parentFrame->anchor - parentAt + childAt;
            // The root's record keeps the greatest depth of the whole figure, not just of its own
            // picture.
            rootFrame->underGroundHeight =
                std::max(rootFrame->underGroundHeight, frame.size.y - frame.anchor.y);
            // Order 3 at depth 1 gives 3000000, and a part below it with order 2 at depth 2 gives
            // 3020000. A part thus sorts close to its parent, ahead of a sibling branch with order
            // 4.
            frame.drawOrder =
                parentFrame->drawOrder + static_cast<std::int64_t>(parentPoint->order) * depthWeight(depth);
        }
    }
}

void Character::collectDrawOrder(std::size_t anime, std::size_t direction, std::size_t frame,
                                 std::map<std::int64_t, Character*>& order)
{
    if (const BufferFrame* own =
            frameAt(static_cast<int>(anime), static_cast<int>(direction), static_cast<int>(frame))) {
        // The map sorts by key. Of two characters with an equal key, the one visited last holds
        // the entry.
        order[own->drawOrder] = this;
    }
    forEachPart([&](Character& part) { part.collectDrawOrder(anime, direction, frame, order); });
}

void Character::assignDrawOrder()
{
    std::map<std::int64_t, Character*> order;
    for (std::size_t i = 0; i < mBufferAnimes.size(); ++i) {
        const auto& directions = mBufferAnimes[i].directions;
        for (std::size_t d = 0; d < directions.size(); ++d) {
            for (std::size_t k = 0; k < directions[d].size(); ++k) {
                order.clear();
                collectDrawOrder(i, d, k, order);
                // Turns the sparse keys into ranks: 0, 3000000 and 3020000 become 0, 1 and 2. The
                // key itself can be too large for a float to hold exactly.
                float z = 0;
                for (auto& entry : order) {
                    entry.second->setFrameZOffset(i, d, k, z);
                    z += 1;
                }
            }
        }
    }
}

void Character::setFrameZOffset(std::size_t anime, std::size_t direction, std::size_t frame, float z)
{
    if (BufferFrame* own =
            mutableFrameAt(static_cast<int>(anime), static_cast<int>(direction), static_cast<int>(frame))) {
        // Changes the record only; the character shows the new depth when showFrame() next copies
        // it.
        own->zOffset = z;
    }
}

} // namespace Kest
