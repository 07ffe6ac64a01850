/*
 * Checks what a figure shows as time passes and the camera turns: the frame, direction, place and
 * stacking order of its sprites, and which bindings between parts are refused. A figure is a tree
 * of parts spread over several sets, so the tests act on the root and then look at the parts to
 * see that time, position and animation reached them. Some tests step frames without drawing and
 * read the sprites or frame records back, while the last one renders and reads pixels.
 * updateBuffer has to build the frame records before the first update, or that update reports an
 * error.
 */
#include "Character.h"
#include "CharacterDataSerializer.h"
#include "CharacterSet.h"
#include "CharacterTestSupport.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <Ogre.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace CharacterTest;
namespace Rig = QorContent::CharacterRig;

// Default stream formatting keeps six significant digits and drops trailing zeros, so 40.0f prints
// as 40 and noise past the sixth digit stays out of the dump. The golden file is compared as text,
// so another format here would mean rewriting it.
std::string number(float value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// One frame as the main loop makes it, without drawing: the managers' frame start, each
// set queued for the camera (its clock), the roots' sprites passing the visibility test,
// and the frames copied into the sprites.
void stepFrame(Kest::CharacterManager& manager, const std::vector<Kest::CharacterSet*>& sets,
               Ogre::Camera* camera, float seconds)
{
    Ogre::FrameEvent event{};
    event.timeSinceLastFrame = seconds;
    event.timeSinceLastEvent = seconds;
    manager.frameStarted(event);
    // Every set gets the camera before the first one copies its sprites. The parts of one figure
    // lie in different sets, and a single loop would update an early set while a later one still
    // lacked this frame's camera and clock.
    for (Kest::CharacterSet* set : sets) {
        set->onBeginRender(camera);
    }
    for (Kest::CharacterSet* set : sets) {
        set->updateCharacters();
    }
    manager.frameRenderingQueued(event);
}

// Writes the frame, name, texcoord index, width x height, sprite origin, z offset, underground
// height, direction index and sprite position, in that order, which must match the golden file
// field by field. The position is the sprite's and not the character's, so an animation's shift
// shows here. The character must have a sprite.
std::string dumpLine(int frame, const std::string& name, const Kest::Character& character)
{
    const Kest::Sprite& sprite = *character.getSprite();
    const Ogre::Vector3& p = sprite.getPosition();
    std::ostringstream out;
    out << frame << " " << name << " " << sprite.getTexcoordIndex() << " " << number(sprite.getOwnWidth())
        << "x" << number(sprite.getOwnHeight()) << " " << number(sprite.getSpriteOrigin().x) << ","
        << number(sprite.getSpriteOrigin().y) << " " << number(sprite.getZOffset()) << " "
        << number(sprite.getUnderGroundHeight()) << " " << character.getDirectionIndex() << " " << number(p.x)
        << "," << number(p.y) << "," << number(p.z);
    return out.str();
}

// Skips empty lines and those starting with '#', which leaves room for notes in the golden file. A
// file that cannot be opened gives an empty list, so the comparison fails against the dumped lines
// instead of passing quietly.
std::vector<std::string> goldenLines(const std::string& file)
{
    std::ifstream in(std::string(QOR_CHARACTER_TEST_DATA) + "/" + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

// The sample figure loaded, placed and ready for stepFrame. The pointers are borrowed from the
// manager and the engine of the base fixture, so they last only as long as the figure is not
// destroyed.
struct HeroFixture : CharacterFixture {
    HeroFixture()
    {
        hero = manager->loadCharacter("Hero", "General", Rig::HERO_FILE,
                                      Kest::CharacterDataSerializer::kIndependent);
        // A fatal gtest assertion needs a function returning void and cannot stand in a
        // constructor. The exception ends the test before anything uses the null pointer.
        if (!hero) {
            throw std::runtime_error("the sample rig did not load");
        }
        hero->updateBuffer("", "", 0);
        // A place off the origin makes a lost position or a sideways shift visible: one unit along
        // -x reads as 99 and not as -1.
        hero->setPosition(Ogre::Vector3(100, 0, 50));
        // The sets come into being with the load, so they are looked up after it: one each for the
        // body, the cap and the weapon.
        sets = {manager->getCharacterSet(Rig::BODY.setName), manager->getCharacterSet(Rig::CAP.setName),
                manager->getCharacterSet(Rig::WEAPON.setName)};
        camera = engine->getCamera();
    }
    Kest::Character* part(const std::string& name) { return manager->getCharacter(name); }

    Kest::Character* hero = nullptr;
    std::vector<Kest::CharacterSet*> sets;
    Ogre::Camera* camera = nullptr;
};

TEST(CharacterFrames, TenWalkingFramesMatchTheDumpWorkedOutFromTheRig)
{
    HeroFixture f;
    // The golden lines hold for direction 4, which an eight-direction figure facing 0 takes at yaw
    // 0. Another starting yaw would make every line differ, so the test stops here first.
    ASSERT_EQ(f.camera->getDerivedOrientation().getYaw(true).valueDegrees(), 0.0f);
    f.hero->playAnime("Walk", 1, "", 1.0f, -1);
    std::vector<std::string> dump;
    for (int frame = 1; frame <= 10; ++frame) {
        // 0.125 is exact in binary, so ten steps add up to 1.25 s without drift. Ten frames of
        // three parts give 30 lines.
        stepFrame(*f.manager, f.sets, f.camera, 0.125f);
        for (const char* name : {"Hero", "HeroCap", "HeroWeapon"}) {
            dump.push_back(dumpLine(frame, name, *f.part(name)));
        }
    }
    EXPECT_EQ(dump, goldenLines("hero_walk_direction4.txt"));
}

TEST(CharacterFrames, PlayOnceShiftsAlongTheDirectionRevisionThenFollowsWithTheNextAnimation)
{
    HeroFixture f;
    // Facing 0: the sideways axis is (sin -90, 0, cos -90) = (-1, 0, 0); "Attack" frame k is
    // shifted by k.
    f.hero->playAnime("Attack", 0, "Stand", 1.0f, -1);
    // The animation to follow is handed on to the parts when play starts, so they can change over
    // together with the root.
    EXPECT_EQ(f.part("HeroCap")->getNextAnimeName(), "Stand");
    std::vector<float> x;
    std::vector<std::string> capAnimes;
    for (int frame = 0; frame < 3; ++frame) {
        // Three steps end at 0.21, 0.42 and 0.63 s. The first two land on frames 1 and 2 of
        // "Attack" and the third passes its end.
        stepFrame(*f.manager, f.sets, f.camera, 0.21f);
        x.push_back(f.hero->getSprite()->getPosition().x);
        // Compared exactly, since root and part must get the very same shifted position; a tiny
        // difference would pull them apart on screen.
        EXPECT_EQ(f.part("HeroCap")->getSprite()->getPosition().x, x.back());
        capAnimes.push_back(f.part("HeroCap")->getAnimeName());
    }
    // Frame 1 is shifted by 1 along (-1, 0, 0), so 100 becomes 99, and frame 2 gives 98. The shift
    // starts from the logical position each time and does not add up, or the second value would be
    // 97.
    EXPECT_FLOAT_EQ(x[0], 99.0f);
    EXPECT_FLOAT_EQ(x[1], 98.0f);
    EXPECT_FLOAT_EQ(x[2], 100.0f) << "back to \"Stand\", frame 0, no shift";
    EXPECT_EQ(f.hero->getAnimeName(), "Stand");
    // Play started with mode 0. When "Stand" takes over, the mode changes to 1, the one the other
    // tests pass for walking and standing.
    EXPECT_EQ(f.hero->getPlayMode(), 1);
    EXPECT_EQ(f.hero->getFramePosition(), 0);
    EXPECT_EQ(capAnimes, std::vector<std::string>({"Attack", "Attack", "Stand"}));
    EXPECT_EQ(f.hero->getPosition(), Ogre::Vector3(100, 0, 50)) << "the logical position stays";
}

TEST(CharacterFrames, ForceUpdateShowsTheFrameWithoutTime)
{
    HeroFixture f;
    // Nothing was drawn yet: no camera, so the direction given stays.
    f.hero->playAnime("Walk", 1, "", 1.0f, 2);
    // One step takes 0.25 s of the 0.3 s and leaves 0.05 s, the value the accumulator is checked
    // for at the end.
    f.hero->addTime(0.3f);
    f.manager->forceUpdate();
    EXPECT_EQ(f.hero->getFramePosition(), 1);
    EXPECT_EQ(f.hero->getSprite()->getTexcoordIndex(), Rig::rectIndex(2, 6));
    EXPECT_EQ(f.part("HeroWeapon")->getSprite()->getTexcoordIndex(), Rig::rectIndex(2, 6));
    // Two more forced updates show the same frame again. Had they added time or used up the rest,
    // the frame or the accumulator would have moved.
    f.manager->forceUpdate();
    f.manager->forceUpdate();
    EXPECT_EQ(f.hero->getFramePosition(), 1) << "no time passes";
    EXPECT_NEAR(f.hero->getTimeAccumulator(), 0.05f, 1e-6f);
}

// Angles are in degrees. "yaw" turns the camera and "facing" the character, both about the y axis.
struct DirectionCase {
    int directions;
    float yaw;
    float facing;
    int expected;
};

TEST(CharacterFrames, DirectionFollowsTheCamera)
{
    CharacterFixture f;
    // The expected values fit (180 + yaw - facing) divided by the width of one direction, rounded
    // up and wrapped at the number of directions. Yaw -100 with facing 30 gives 50 / 45, so 2;
    // facing -180 gives 360 / 45 = 8, which wraps to 0; five directions at yaw 10 give 190 / 72,
    // so 3.
    const std::vector<DirectionCase> cases = {
        {8, 0, 0, 4}, {8, 0, 45, 3}, {8, 0, -180, 0}, {5, 10, 0, 3}, {8, 90, 0, 6}, {8, -100, 30, 2},
    };
    Ogre::Camera* camera = f.scene().createCamera("DirectionCamera");
    Ogre::SceneNode* node = f.scene().getRootSceneNode()->createChildSceneNode();
    node->attachObject(camera);
    for (const DirectionCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.directions) + " directions, yaw " + number(c.yaw) + ", facing " +
                     number(c.facing));
        const std::string name = "Dir" + std::to_string(c.directions);
        Kest::CharacterSet* set = f.manager->getCharacterSet(name);
        // Cases with the same number of directions share one set, made on first use with one frame
        // and so one rect per direction.
        if (!set) {
            std::vector<int> rects(static_cast<std::size_t>(c.directions), 0);
            set = makeSet(*f.manager, name, c.directions, 1, {{"Stand", 1, rects}}, {});
        }
        ASSERT_NE(set, nullptr);
        // Made through the set and not the manager, so the test owns this character and deletes it
        // at the end of the case.
        Kest::Character* character =
            set->createCharacter(Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0, 0);
        ASSERT_NE(character, nullptr);
        // Without a camera the call falls back to the x axis and leaves the index at 0. This holds
        // in later cases only because the camera is taken from the set again below.
        EXPECT_EQ(set->updateDirection(*character), Ogre::Vector3::UNIT_X) << "no camera yet";
        EXPECT_EQ(character->getDirectionIndex(), 0);
        node->setOrientation(Ogre::Quaternion(Ogre::Degree(c.yaw), Ogre::Vector3::UNIT_Y));
        // No frame is rendered here, so the derived orientation that the camera takes from its
        // node has to be brought up to date by hand.
        node->_update(true, false);
        set->setCamera(camera);
        character->mFacing = Ogre::Degree(c.facing);
        set->updateDirection(*character);
        EXPECT_EQ(character->getDirectionIndex(), c.expected);
        // The set is used again by the next case with the same number of directions, which expects
        // to start without a camera.
        set->setCamera(nullptr);
        delete character;
    }
}

TEST(CharacterFrames, DrawOrderFollowsNodeOrdersWithDepthWeights)
{
    CharacterFixture f;
    // Two rects, one per direction, make a single frame for a set of two directions.
    const std::vector<AnimeDesc> stand = {{"Stand", 1, {0, 0}}};
    // A node is a name, a point and an order. Order 1 puts "A" before the root, -1 puts "B" behind
    // it, and "C" hangs below "A" at a node of order 3.
    makeSet(*f.manager, "Root", 2, 1, stand, {{"A", 1, 2, 1}, {"B", 3, 4, -1}});
    makeSet(*f.manager, "Part", 2, 1, stand, {{"P", 0, 0, 0}, {"C", 0, 0, 3}});
    Kest::Character* root =
        f.manager->createCharacter("R", "Root", Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0, 0);
    Kest::Character* a =
        f.manager->createCharacter("A", "Part", Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0, 0);
    Kest::Character* b =
        f.manager->createCharacter("B", "Part", Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 2, 0, 0);
    Kest::Character* c =
        f.manager->createCharacter("C", "Part", Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0, 0);
    root->addChild("A", a, "P");
    root->addChild("B", b, "P");
    a->addChild("C", c, "P");
    // Called on the root alone, this builds the records of the whole tree, which the parts are
    // then asked for.
    root->updateBuffer("", "", 0);
    // zOffset is the rank after sorting by drawOrder: B at -1000000, the root at 0, A at 1000000
    // and C at 1030000 become 0, 1, 2 and 3. The ranks are kept per direction, so both are
    // checked.
    for (std::size_t d = 0; d < 2; ++d) {
        EXPECT_EQ(b->getBufferAnimes()[0].directions[d][0].zOffset, 0);
        EXPECT_EQ(root->getBufferAnimes()[0].directions[d][0].zOffset, 1);
        EXPECT_EQ(a->getBufferAnimes()[0].directions[d][0].zOffset, 2);
        EXPECT_EQ(c->getBufferAnimes()[0].directions[d][0].zOffset, 3);
    }
    EXPECT_EQ(a->getBufferAnimes()[0].directions[0][0].drawOrder, 1000000);
    EXPECT_EQ(b->getBufferAnimes()[0].directions[0][0].drawOrder, -1000000);
    // A node's order weighs 1000000 at the first level and 10000 at the second, so a deeper part
    // is placed finely around its parent without leaving the parent's place among its siblings.
    EXPECT_EQ(c->getBufferAnimes()[0].directions[0][0].drawOrder, 1000000 + 3 * 10000);
    // Root anchor (5, 18); B at scale 2: both node points doubled, the parent's anchor as built.
    const Kest::BufferFrame& bFrame = b->getBufferAnimes()[0].directions[0][0];
    // Works out to (5 - 6, 18 - 8) = (-1, 10). The 10 is what the underground height below is
    // taken from.
    EXPECT_EQ(bFrame.anchor, Ogre::Vector2(5 - 3 * 2 + 0, 18 - 4 * 2 + 0));
    EXPECT_EQ(bFrame.size, Ogre::Vector2(20, 40));
    // B reaches 40 - 10 = 30 below the shared anchor: the root shows at least that.
    EXPECT_EQ(root->getBufferAnimes()[0].directions[0][0].underGroundHeight, 30);
    EXPECT_EQ(b->getBufferAnimes()[0].directions[0][0].underGroundHeight, 0);

    // A part alone goes, unbound; the rest stays.
    f.manager->destroyCharacter("A");
    // "C" hung below "A" and goes with it.
    EXPECT_EQ(f.manager->getCharacter("C"), nullptr);
    EXPECT_EQ(root->getChild("A"), nullptr);
    EXPECT_EQ(root->getChild("B"), b);
    // "B" still belongs to this set, so the set stays although two of its characters are gone.
    EXPECT_NE(f.manager->getCharacterSet("Part"), nullptr);
}

TEST(CharacterFrames, TheClockStepsWholeFramesAndNeverDividesByZero)
{
    CharacterFixture f;
    // The time belongs to the whole animation: 0.4 s over four frames is 0.1 s a frame. "Still"
    // has a time of 0 and so a frame time of 0.
    makeSet(*f.manager, "Clock", 1, 4, {{"Stand", 0.4f, {0, 1, 2, 3}}, {"Still", 0, {0, 1}}}, {});
    Kest::Character* c =
        f.manager->createCharacter("C", "Clock", Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0, 0);
    // A direct update without frame records opens no box; the box comes with the manager's update
    // below.
    c->update(-1, 0, false);
    EXPECT_EQ(f.boxes.size(), 0u);
    f.manager->forceUpdate();
    ASSERT_EQ(f.boxes.size(), 1u) << "no frame records yet: one box";
    EXPECT_EQ(f.boxes[0],
              "Character::update, assert mBufferAnimes false! may be duplication of name? obj:Clock");
    f.manager->forceUpdate();
    EXPECT_EQ(f.boxes.size(), 1u) << "then only the log";

    c->updateBuffer("", "", 0);
    // 0.35 s makes three steps of 0.1 s and leaves 0.05 s over.
    c->addTime(0.35f);
    c->update(-1, 0, false);
    EXPECT_EQ(c->getFramePosition(), 3);
    EXPECT_NEAR(c->getTimeAccumulator(), 0.05f, 1e-6f);

    c->mPaused = true;
    // Time is offered through the set's clock and through the character itself, and neither may
    // move a paused character.
    c->getSet()->addTime(5.0f);
    c->addTime(5.0f);
    c->update(-1, 0, false);
    EXPECT_EQ(c->getFramePosition(), 3) << "paused";
    c->mPaused = false;

    EXPECT_EQ(c->getAnimeIndex("Nope"), -1);
    EXPECT_FALSE(c->hasAnime("Nope")) << "looking up never enters a name";
    // Playing an unknown animation leaves the current one running.
    c->playAnime("Nope", 1, "", 1, -1);
    EXPECT_EQ(c->getAnimeName(), "Stand");

    c->playAnime("Still", 1, "", 1, -1);
    c->addTime(3.0f);
    c->update(-1, 0, false);
    // Changing the animation keeps the frame index and wraps it into the new length: frame 3 in
    // two frames is frame 1. The 3 s added do not count.
    EXPECT_EQ(c->getFramePosition(), 3 % 2) << "a frame time of 0 never steps";
    EXPECT_EQ(f.boxes.size(), 1u);
}

TEST(CharacterFrames, AnErrorWhileDrawingIsShownAfterTheFrameOncePerCharacter)
{
    CharacterFixture f;
    makeSet(*f.manager, "Unbuilt", 1, 1, {{"Stand", 1, {0}}}, {});
    // No frame records: every update of this root fails.
    ASSERT_NE(
        f.manager->createCharacter("U", "Unbuilt", Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0, 0),
        nullptr);
    Ogre::Root& root = f.engine->Root();
    root.renderOneFrame(0.01f);
    EXPECT_TRUE(f.boxes.empty()) << "never from inside the frame";
    EXPECT_TRUE(f.log->contains(
        "Character::update, assert mBufferAnimes false! may be duplication of name? obj:Unbuilt"));
    // The first frame only logged the error; its box waits until this frame starts, because a box
    // opened while drawing would interrupt the frame.
    root.renderOneFrame(0.01f);
    EXPECT_EQ(f.boxes.size(), 1u) << "at the next frame's start";
    root.renderOneFrame(0.01f);
    root.renderOneFrame(0.01f);
    EXPECT_EQ(f.boxes.size(), 1u) << "then the log alone";
}

TEST(CharacterFrames, BindingChecksTheSetsMatch)
{
    CharacterFixture f;
    // Against this parent each child set differs in one thing only: "Five" in directions, "Two" in
    // the number of animations, and "Long" in frames, since 16 rects over 8 directions make two.
    // The message therefore names the one mismatch there is.
    makeSet(*f.manager, "Eight", 8, 1, {{"Stand", 1, std::vector<int>(8, 0)}}, {{"N", 0, 0, 0}});
    makeSet(*f.manager, "Five", 5, 1, {{"Stand", 1, std::vector<int>(5, 0)}}, {{"N", 0, 0, 0}});
    makeSet(*f.manager, "Two", 8, 1,
            {{"Stand", 1, std::vector<int>(8, 0)}, {"Walk", 1, std::vector<int>(8, 0)}}, {});
    makeSet(*f.manager, "Long", 8, 1, {{"Stand", 1, std::vector<int>(16, 0)}}, {});
    auto make = [&](const std::string& name, const std::string& set) {
        return f.manager->createCharacter(name, set, Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0, 0);
    };
    Kest::Character* parent = make("P", "Eight");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Five", "child and parent direction size is different."},
        {"Two", "child and parent anime size is different."},
        {"Long", "child and parent anime framesize is different: Stand"},
    };
    for (const auto& c : cases) {
        Kest::Character* child = make("Child" + c.first, c.first);
        // The text is compared as well as the type, so that a refusal for another reason does not
        // pass.
        try {
            parent->addChild("N", child, "N");
            ADD_FAILURE() << c.first << " was bound";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
        // A refused binding must leave both sides untouched; the same parent node is offered to
        // the next child.
        EXPECT_EQ(child->getParent(), nullptr);
        EXPECT_EQ(parent->getChild("N"), nullptr);
    }
}

TEST(CharacterFrames, BindingKeepsThePartsATree)
{
    CharacterFixture f;
    makeSet(*f.manager, "Eight", 8, 1, {{"Stand", 1, std::vector<int>(8, 0)}}, {{"N", 0, 0, 0}});
    auto make = [&](const std::string& name) {
        return f.manager->createCharacter(name, "Eight", Ogre::Vector3::ZERO, "Stand", Ogre::Radian(0), 1, 0,
                                          0);
    };
    Kest::Character* root = make("Root");
    Kest::Character* part = make("Part");
    Kest::Character* tip = make("Tip");
    Kest::Character* other = make("Other");
    root->addChild("N", part, "N");
    part->addChild("M", tip, "N");
    // Returns the refusal's message, or "bound" when the binding went through, so one comparison
    // covers both outcomes.
    auto refused = [](Kest::Character* parent, Kest::Character* child) {
        try {
            parent->addChild("N", child, "N");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("bound");
    };
    EXPECT_EQ(refused(other, other), "a part cannot be bound to itself.");
    EXPECT_EQ(refused(tip, tip), "a part cannot be bound to itself.");
    EXPECT_EQ(refused(root, part), "the part is bound already.");
    EXPECT_EQ(refused(other, tip), "the part is bound already.");
    // The root has no parent, so the check for a part already bound does not stop these two. The
    // walk up from the new parent has to find the root, one level up from "Part" and two from
    // "Tip".
    EXPECT_EQ(refused(part, root), "the part would be bound below itself.");
    EXPECT_EQ(refused(tip, root), "the part would be bound below itself.");
    // Nothing changed: every walk over the tree still ends.
    EXPECT_EQ(root->getParent(), nullptr);
    EXPECT_EQ(part->getParent(), root);
    EXPECT_EQ(tip->getParent(), part);
    EXPECT_EQ(other->getParent(), nullptr);
    EXPECT_EQ(other->getChild("N"), nullptr);
    EXPECT_EQ(tip->getChild("N"), nullptr);
    root->setPosition(Ogre::Vector3(3, 0, 4));
    // The position passes through "Part" to the second level.
    EXPECT_EQ(tip->getPosition(), Ogre::Vector3(3, 0, 4));
    std::set<Kest::Character*> below;
    root->collectDescendants(below);
    // The root itself is not among its descendants.
    EXPECT_EQ(below, (std::set<Kest::Character*>{part, tip}));

    // Unbound, a part may be bound again, elsewhere.
    root->removeChild(part);
    EXPECT_EQ(part->getParent(), nullptr);
    EXPECT_EQ(root->getChild("N"), nullptr);
    other->addChild("N", part, "N");
    EXPECT_EQ(part->getRoot(), other);
    // "Other" takes "Part" and "Tip" with it, since "Tip" stayed on "Part" through the move. Of
    // four characters only "Root" is left.
    f.manager->destroyCharacter("Other");
    EXPECT_EQ(f.manager->getCharacter("Tip"), nullptr);
    EXPECT_EQ(f.manager->getNumCharacters(), 1u);
}

// The window's pixels, looked up by a point of a figure: x to the camera's right and y up
// from the figure's position, as its sprites are drawn facing the camera.
struct Screenshot {
    // Copies the window once. Later lookups use these pixels but the camera's current pose, so a
    // shot must be questioned before the camera moves again.
    Screenshot(Ogre::RenderWindow& window, Ogre::Camera* camera) : camera(camera)
    {
        w = window.getWidth();
        h = window.getHeight();
        pixels.resize(w * h * 4);
        Ogre::PixelBox box(static_cast<Ogre::uint32>(w), static_cast<Ogre::uint32>(h), 1, Ogre::PF_BYTE_RGBA,
                           pixels.data());
        // The box serves twice, as the region to read and as the memory to fill.
        window.copyContentsToMemory(box, box);
    }
    // The figure must stand at the world origin, as no position is added to the point, and the
    // point must fall inside the window. Each colour channel may be off by up to 7.
    bool shows(float x, float y, const Rig::Rgb& colour) const
    {
        const Ogre::Vector3 world = camera->getDerivedRight() * x + camera->getDerivedUp() * y;
        const Ogre::Vector3 ndc = camera->getProjectionMatrix() * (camera->getViewMatrix() * world);
        // Maps -1..1 to pixels, with y turned round because rows count from the top. In a window
        // of 200 by 100 the centre lands on pixel (100, 50), byte (50 * 200 + 100) * 4 = 40400.
        const auto px = static_cast<std::size_t>((ndc.x + 1) * 0.5f * static_cast<float>(w));
        const auto py = static_cast<std::size_t>((1 - ndc.y) * 0.5f * static_cast<float>(h));
        const unsigned char* p = &pixels[(py * w + px) * 4];
        return std::abs(p[0] - colour.r) < 8 && std::abs(p[1] - colour.g) < 8 &&
               std::abs(p[2] - colour.b) < 8;
    }

    Ogre::Camera* camera;
    std::size_t w = 0, h = 0;
    std::vector<unsigned char> pixels;
};

TEST(CharacterFrames, TheFigureIsDrawnWithItsHeadGearOverItsBodyAndTurnsWithTheCamera)
{
    HeroFixture f;
    f.hero->setPosition(Ogre::Vector3::ZERO);
    Ogre::Root& root = f.engine->Root();
    Ogre::RenderWindow& window = f.engine->GetWindow();
    // The camera looks down on the figure as the city camera does, from one side and then
    // from others, away from the yaws where the direction changes.
    Ogre::SceneNode* node = f.camera->getParentSceneNode();
    auto look = [&](float yaw) {
        const Ogre::Quaternion turn(Ogre::Degree(yaw), Ogre::Vector3::UNIT_Y);
        // The tilt comes first and the turn about the world's y axis second, so the camera keeps
        // looking down by 30 degrees at every yaw.
        const Ogre::Quaternion pose = turn * Ogre::Quaternion(Ogre::Degree(-30), Ogre::Vector3::UNIT_X);
        node->setOrientation(pose);
        // Backing off 400 along its own z axis keeps the origin in the middle of the view. At yaw
        // 0 the camera stands at about (0, 200, 346).
        node->setPosition(pose * Ogre::Vector3(0, 0, 400));
        node->_update(true, false);
        root.renderOneFrame(0.01f);
        root.renderOneFrame(0.01f);
    };

    look(0);
    {
        Screenshot shot(window, f.camera);
        EXPECT_EQ(f.hero->getDirectionIndex(), 4);
        EXPECT_TRUE(shot.shows(-8, 24, Rig::BODY_COLOURS[4])) << "the body, direction 4";
        EXPECT_TRUE(shot.shows(0, 40, Rig::CAP_COLOUR)) << "the cap over the body's top";
        EXPECT_TRUE(shot.shows(0, 48, Rig::CAP_COLOUR)) << "the cap above the body";
        EXPECT_TRUE(shot.shows(14, -6, Rig::WEAPON_COLOUR)) << "the weapon below the body";
        EXPECT_TRUE(shot.shows(10, 20, Rig::BODY_COLOURS[4])) << "the weapon behind the body in direction 4";
        EXPECT_FALSE(shot.shows(-40, 24, Rig::BODY_COLOURS[4])) << "nothing beside the figure";
    }
    // (180 + 80) / 45 is 5.8, rounded up to direction 6.
    look(80);
    {
        Screenshot shot(window, f.camera);
        EXPECT_EQ(f.hero->getDirectionIndex(), 6);
        EXPECT_TRUE(shot.shows(-8, 24, Rig::BODY_COLOURS[6])) << "the body, direction 6";
        EXPECT_TRUE(shot.shows(0, 40, Rig::CAP_COLOUR)) << "the cap over the body's top";
        EXPECT_TRUE(shot.shows(10, 20, Rig::BODY_COLOURS[6])) << "the weapon behind the body in direction 6";
    }
    look(-100);
    {
        Screenshot shot(window, f.camera);
        EXPECT_EQ(f.hero->getDirectionIndex(), 2);
        // The same point (10, 20) showed the body in directions 4 and 6, so a change of colour
        // here means that the stacking order follows the direction.
        EXPECT_TRUE(shot.shows(10, 20, Rig::WEAPON_COLOUR)) << "the weapon before the body in direction 2";
    }
}

} // namespace
