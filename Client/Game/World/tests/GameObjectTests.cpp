// Game objects on the engine's terrain scene "KestSM" with the GL render system (gui):
// characters made by createGameObject from the generated newbie rig, standing on a small
// floor built here, their picking, keyed effects, and effect objects.
#include "Character.h"
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "GameObject2D.h"
#include "GameObjectEffect.h"
#include "IGameObject.h"
#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"
#include "Sprite.h"
#include "TerraSceneManager.h"
#include "TerrainPageSupport.h"
#include "WorldSceneTest.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using QorContent::CharacterRig::NEWBIE_PARTS;

// Fixture for tests that share one scene, character manager, log and engine camera, all set up
// once per suite. Each test that makes characters uses its own id or name, so names such as
// Char_11 and Char_12 never meet in the shared manager. A new test needs an unused id as well.
class GameObjects : public WorldTest::WorldSceneTest {
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one of the base class, so the test runner calls only this
        // one. The base setup has to be called by hand, and it comes before the characters.
        WorldSceneTest::SetUpTestSuite();
        setUpCharacters();
    }
};

TEST_F(GameObjects, TheFactoryMakesACharacterForAMotherboardAndAnEffectFor3DMesh)
{
    // Only the presence of a key chooses the type, since every value is "x". With both keys
    // present Motherboard wins, and a null type means that the factory returns no object.
    struct Case {
        std::vector<const char*> keys;
        const char* type;
    } cases[] = {
        {{"Motherboard"}, "GameObject2D"},
        {{"3DMesh"}, "GameObjectEffect"},
        {{"3DMesh", "Motherboard"}, "GameObject2D"},
        {{"Name", "CharID"}, nullptr},
    };
    for (const Case& c : cases) {
        DynamicProperty description;
        for (const char* key : c.keys) {
            description.set(key, PropertyValue("x"));
        }
        const GameObjectPtr object = createGameObject(description);
        if (c.type) {
            ASSERT_TRUE(object) << c.type;
            EXPECT_EQ(c.type, object->getTypeName());
            // The factory alone shows nothing: an object is invisible until it has been created
            // and placed.
            EXPECT_FALSE(object->isVisible());
        } else {
            EXPECT_FALSE(object);
        }
    }
}

TEST_F(GameObjects, ACharacterWearsItsPartsInPlaceOfTheSlotBlanks)
{
    // An id beyond 32 bits names the object in full.
    const double id = 4294967303.0;
    DynamicProperty description = character(id);
    description.set("Cap", PropertyValue(NEWBIE_PARTS[0].file));
    description.set("Hair", PropertyValue(""));
    description.set("Weapon", PropertyValue("Zazor_Weapon_Missing.c"));
    const GameObjectPtr object = createGameObject(description);
    // Cleared just before create, so the count of log lines below covers this one call.
    environment->log->clear();
    object->create(description);

    // The id is 2^32 + 7, which a double holds exactly. Cut to 32 bits it would give Char_7
    // instead.
    const std::string name = "Char_4294967303";
    EXPECT_EQ(name, object->getName());
    // The cast to a reference throws when the factory made another type, which fails the test here
    // rather than at a later null pointer.
    auto& hero = dynamic_cast<GameObject2D&>(*object);
    Kest::Character* body = hero.getCharacter();
    ASSERT_EQ(characters().getCharacter(name), body);
    for (const std::string node : {"Node", "DummyNode", "EffectNode"}) {
        EXPECT_TRUE(scene().hasSceneNode(name + node)) << node;
    }
    EXPECT_EQ(&scene().getMiscNode(), hero.getNode()->getParent());
    Ogre::Entity* cube = hero.getPickingCube();
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ(name, cube->getName());
    // The mask tests a single query flag, so further flags on the cube do not matter.
    EXPECT_EQ(2u, cube->getQueryFlags() & 2u);
    EXPECT_EQ(Ogre::Vector3(0.7f), cube->getParentSceneNode()->getScale());

    // The cap replaced its blank; the empty hair only took the two hair blanks away; the
    // missing weapon took the weapon blanks and was skipped with one log line.
    EXPECT_EQ(characters().getCharacter(name + "|" + NEWBIE_PARTS[0].file + "Part"),
              body->getChild("BLANK-CAP"));
    // The comparison above would also pass if both lookups returned null, so the part has to be
    // checked for existence too.
    EXPECT_NE(nullptr, body->getChild("BLANK-CAP"));
    for (const char* gone : {"BLANK-FHAIR", "BLANK-BHAIR", "BLANK-FW", "BLANK-BW"}) {
        EXPECT_EQ(nullptr, body->getChild(gone)) << gone;
    }
    // Slots that the description does not name keep their blanks.
    for (const char* kept : {"BLANK-HEAD", "BLANK-FS", "BLANK-BS", "BLANK-TAIL"}) {
        EXPECT_NE(nullptr, body->getChild(kept)) << kept;
    }
    EXPECT_EQ(1u, logged("2D::LoadPart File not found: Zazor_Weapon_Missing.c."));

    // Before placement the rectangle is relative to the feet: 32 units wide around x = 0 and 48
    // high. Its top is 48 and its bottom 0, because y grows upwards here.
    const Ogre::FloatRect rect = object->getClickRect();
    EXPECT_EQ(Ogre::FloatRect(-16, 48, 16, 0), rect);
    // Created but not placed: hidden.
    EXPECT_FALSE(object->isVisible());
    EXPECT_FALSE(body->getSprite()->visible());

    // A second create only changes parts and the animation.
    DynamicProperty again = character(99);
    // The description now carries id 99, yet the name and the character stay those of the first
    // create. Only the head and the animation are expected to change.
    again.set("Head", PropertyValue(NEWBIE_PARTS[2].file));
    again.set("Weapon", PropertyValue("Zazor_Weapon_Missing.c"));
    again.set("Anime", PropertyValue("Walk"));
    environment->log->clear();
    object->create(again);
    EXPECT_EQ(name, object->getName());
    EXPECT_EQ(body, hero.getCharacter());
    EXPECT_EQ(characters().getCharacter(name + "|" + NEWBIE_PARTS[2].file + "Part"),
              body->getChild("BLANK-HEAD"));
    EXPECT_EQ("Walk", object->getCurrentAnimation());
    // The log was cleared before this create, so a count of zero shows that the name is remembered
    // as reported outside the log itself.
    EXPECT_EQ(0u, logged("Zazor_Weapon_Missing.c")) << "reported once per name";
}

TEST_F(GameObjects, PlacingAndThePickingRectangle)
{
    const GameObjectPtr object = createGameObject(character(11));
    object->create(character(11));
    auto& hero = dynamic_cast<GameObject2D&>(*object);
    ASSERT_NE(nullptr, hero.getCharacter());

    // With true as the second argument the height comes from the ground: y = 0 goes in and the
    // floor height 50 comes out. With false, further down, the given y = 80 is kept.
    EXPECT_TRUE(object->setPosition(Ogre::Vector3(100, 0, 120), true));
    EXPECT_EQ(Ogre::Vector3(100, 50, 120), object->getPosition());
    EXPECT_EQ(Ogre::Vector3(100, 50, 120), hero.getNode()->getPosition());
    EXPECT_TRUE(object->isVisible());
    EXPECT_TRUE(hero.getCharacter()->getSprite()->visible());
    object->setVisible(false);
    EXPECT_FALSE(hero.getCharacter()->getSprite()->visible());
    // Placing also shows the object again, so no setVisible(true) is needed after the hide above.
    EXPECT_TRUE(object->setPosition(Ogre::Vector3(100, 80, 120), false));
    EXPECT_EQ(80.0f, object->getPosition().y);
    EXPECT_TRUE(hero.getCharacter()->getSprite()->visible());
    EXPECT_EQ(Ogre::ColourValue::White, hero.getCharacter()->getSprite()->getColour());

    // The camera looks at the character along -z; the picking rectangle is 32 x 48 units
    // above its feet.
    Ogre::Camera* camera = environment->engine->getCamera();
    ASSERT_NE(nullptr, camera);
    Ogre::SceneNode* eye = camera->getParentSceneNode();
    ASSERT_NE(nullptr, eye);
    eye->setPosition(100, 100, 520);
    eye->setOrientation(Ogre::Quaternion::IDENTITY);
    // Brings the node's derived transform up to date at once, as no frame is rendered between
    // moving the camera and projecting points.
    eye->_update(true, false);
    object->setPosition(Ogre::Vector3(100, 80, 120), false);
    // The three points span the rectangle in the world: feet at y = 80, head at 80 + 48 = 128, and
    // the right edge at x = 100 + 16 = 116.
    const Ogre::Vector2 feet = worldToScreen(camera, Ogre::Vector3(100, 80, 120));
    const Ogre::Vector2 head = worldToScreen(camera, Ogre::Vector3(100, 128, 120));
    const Ogre::Vector2 side = worldToScreen(camera, Ogre::Vector3(116, 80, 120));
    // Screen y grows downwards, so the head must have the smaller value. The cases below rely on
    // this when they step out with head.y - 2 and feet.y + 2.
    ASSERT_LT(head.y, feet.y);
    // Two hits, at the middle and one pixel inside the lower right corner, then three misses two
    // pixels beyond the right, top and bottom edges. The small margins keep rounding from deciding
    // the result.
    struct Case {
        Ogre::Vector2 mouse;
        bool hit;
    } cases[] = {
        {(feet + head) * 0.5f, true},
        {Ogre::Vector2(side.x - 1, feet.y - 1), true},
        {Ogre::Vector2(side.x + 2, (feet.y + head.y) * 0.5f), false},
        {Ogre::Vector2(feet.x, head.y - 2), false},
        {Ogre::Vector2(feet.x, feet.y + 2), false},
    };
    for (const Case& c : cases) {
        DynamicProperty mouse;
        mouse.set("mouseX", PropertyValue(static_cast<double>(c.mouse.x)));
        mouse.set("mouseY", PropertyValue(static_cast<double>(c.mouse.y)));
        EXPECT_EQ(c.hit, object->hitTest(mouse)) << c.mouse;
    }
    // The centre of the view lies at the middle of the window.
    const Ogre::Vector2 centre = worldToScreen(camera, Ogre::Vector3(100, 100, 0));
    Ogre::RenderWindow& window = environment->engine->GetWindow();
    // The point (100, 100, 0) lies straight ahead of the eye at (100, 100, 520), so it projects to
    // the centre whatever its depth.
    EXPECT_NEAR(window.getWidth() * 0.5f, centre.x, 1e-3);
    EXPECT_NEAR(window.getHeight() * 0.5f, centre.y, 1e-3);

    EXPECT_TRUE(createGameObject(DynamicProperty()) == nullptr);
}

TEST_F(GameObjects, CharactersStandOnTheGroundWhereTheyArePlaced)
{
    // Two characters side by side, seen level from the south; the view is the window's size,
    // so that worldToScreen gives its pixels.
    TerrainTest::OffscreenView view(scene(), 640, 480);
    // The eye stands at x = 220, halfway between the characters at 120 and 320, so both appear at
    // the same distance from the middle of the picture.
    Ogre::SceneNode* eye = scene().getRootSceneNode()->createChildSceneNode(Ogre::Vector3(220, 80, 600));
    eye->attachObject(view.camera);
    eye->_update(true, false);
    GameObjectPtr left = createGameObject(character(21));
    GameObjectPtr right = createGameObject(character(22));
    left->create(character(21));
    right->create(character(22));
    left->setPosition(Ogre::Vector3(120, 0, 160), true);
    right->setPosition(Ogre::Vector3(320, 0, 160), true);
    // The characters are brought up to date before the view is drawn, because the pixels are read
    // from that one drawing.
    characters().forceUpdate();
    const std::vector<unsigned char> pixels = view.update();
    view.texture->getBuffer()->getRenderTarget()->writeContentsToFile(environment->scratch.path() +
                                                                      "/characters.png");
    // Tells whether the pixel at a world point has any colour; the fourth byte is ignored. Rows
    // are 640 pixels of 4 bytes, so pixel (320, 240) starts at (240 * 640 + 320) * 4 = 615680. The
    // point must project inside the view, as the offset is not checked.
    auto lit = [&](const Ogre::Vector3& point) {
        const Ogre::Vector2 at = worldToScreen(view.camera, point);
        const std::size_t offset =
            (static_cast<std::size_t>(at.y) * 640 + static_cast<std::size_t>(at.x)) * 4;
        return pixels[offset] + pixels[offset + 1] + pixels[offset + 2] > 0;
    };
    // Each body covers the point 20 units above its feet on the ground (50); above the heads
    // and between the two there is only the empty sky.
    EXPECT_TRUE(lit(Ogre::Vector3(120, 70, 160)));
    EXPECT_TRUE(lit(Ogre::Vector3(320, 70, 160)));
    EXPECT_FALSE(lit(Ogre::Vector3(220, 70, 160)));
    // The head ends at 50 + 48 = 98, so a point at y = 130 is well clear of it.
    EXPECT_FALSE(lit(Ogre::Vector3(120, 130, 160)));
    // The scene outlives this test, so the node made here has to be taken out again.
    scene().getRootSceneNode()->removeAndDestroyChild(eye);
}

TEST_F(GameObjects, TheGroundTintDoublesTheLightMapWithABrightnessFloor)
{
    // Doubled channels are clamped to 1: (0.9, 0.2, 0.6) becomes (1.8, 0.4, 1.2) and then (1, 0.4,
    // 1).
    struct Case {
        Ogre::ColourValue lightMap;
        Ogre::ColourValue tint;
    } cases[] = {
        {Ogre::ColourValue(0.5f, 0.5f, 0.5f), Ogre::ColourValue(1, 1, 1)},
        {Ogre::ColourValue(0.4f, 0.45f, 0.3f), Ogre::ColourValue(0.8f, 0.9f, 0.6f)},
        {Ogre::ColourValue(0.9f, 0.2f, 0.6f), Ogre::ColourValue(1, 0.4f, 1)},
        // Below brightness 0.6 after doubling: brightness 0.6 at saturation 0.1.
        {Ogre::ColourValue(0.1f, 0.1f, 0.1f), Ogre::ColourValue(0.6f, 0.54f, 0.54f)},
        {Ogre::ColourValue(0.25f, 0.05f, 0.05f), Ogre::ColourValue(0.6f, 0.54f, 0.54f)},
        {Ogre::ColourValue(0, 0.2f, 0), Ogre::ColourValue(0.54f, 0.6f, 0.54f)},
    };
    for (const Case& c : cases) {
        // Brightness is the largest channel. (0.25, 0.05, 0.05) doubles to 0.5, below the floor,
        // so red becomes 0.6 and the others 0.6 * (1 - 0.1) = 0.54. The hue is kept, which is why
        // the green case keeps green on top; grey has no hue and comes out as red.
        const Ogre::ColourValue tint = GameObject2D::groundTint(c.lightMap);
        EXPECT_NEAR(c.tint.r, tint.r, 1e-3) << c.lightMap;
        EXPECT_NEAR(c.tint.g, tint.g, 1e-3) << c.lightMap;
        EXPECT_NEAR(c.tint.b, tint.b, 1e-3) << c.lightMap;
    }
}

TEST_F(GameObjects, KeyedEffectsFollowTheirTags)
{
    const GameObjectPtr object = createGameObject(character(12));
    object->create(character(12));
    auto& hero = dynamic_cast<GameObject2D&>(*object);
    Particles::ParticleSystemManager& particles = Particles::ParticleSystemManager::getSingleton();

    object->playEffect("aura", "Movelogo", true, "t1");
    Particles::ParticleSystem* aura = hero.getEffect("aura");
    ASSERT_NE(nullptr, aura);
    EXPECT_EQ(aura, particles.getParticleSystem(hero.effectName("aura", "t1")));
    // Plain joining would give "abc" for both pairs, and two different effects would then share
    // one system name.
    EXPECT_NE(hero.effectName("a", "bc"), hero.effectName("ab", "c"));
    EXPECT_EQ(scene().getSceneNode("Char_12EffectNode"), aura->getParentSceneNode());
    EXPECT_TRUE(aura->isRunning());
    // The states seen in this test are 2 for repeating, 1 for playing once, 0 for stopped or
    // finishing, and -1 for an effect that could not be made.
    EXPECT_EQ(2, hero.getEffectState("aura"));

    // Still repeating: only the tag changes, so the old tag stops nothing.
    object->playEffect("aura", "Movelogo", true, "t2");
    object->stopEffect("aura", "t1");
    object->finishEffect("aura", "t1");
    EXPECT_EQ(2, hero.getEffectState("aura"));
    // A repeating effect starts again when its system stops.
    aura->stop();
    // The restart happens inside stop() itself, since no frame passes between the two lines.
    EXPECT_TRUE(aura->isRunning());
    // Finished with its tag: it plays out and is not started again.
    object->finishEffect("aura", "t2");
    // State 0 with a running system is valid: the state decides what happens when the system
    // stops, not whether it is still emitting.
    EXPECT_EQ(0, hero.getEffectState("aura"));
    EXPECT_TRUE(aura->isRunning());
    aura->stop();
    EXPECT_FALSE(aura->isRunning());
    // A stopped key starts its system again.
    object->playEffect("aura", "Movelogo", false, "t3");
    // The same system is used again although the tag is now t3. It keeps the name built from its
    // first tag, t1, which is why the last lookup of this test asks for t1.
    EXPECT_TRUE(aura->isRunning());
    EXPECT_EQ(1, hero.getEffectState("aura"));
    object->stopEffect("aura", "t3");
    EXPECT_FALSE(aura->isRunning());
    EXPECT_EQ(0, hero.getEffectState("aura"));

    // A once-effect falls to stopped when its system stops.
    object->playEffect("hit", "Movelogo", false, "");
    EXPECT_EQ(1, hero.getEffectState("hit"));
    hero.getEffect("hit")->stop();
    EXPECT_EQ(0, hero.getEffectState("hit"));

    environment->log->clear();
    object->playEffect("bad", "Effect/NoSuchTemplate", false, "");
    object->playEffect("bad2", "Effect/NoSuchTemplate", false, "");
    EXPECT_EQ(-1, hero.getEffectState("bad"));
    // Two keys ask for the same missing template, and it is logged once for both.
    EXPECT_EQ(1u, logged("Effect/NoSuchTemplate"));

    // This destroys the systems as well as the keys, so the aura pointer must not be used after
    // it.
    object->removeAllEffects();
    EXPECT_EQ(nullptr, hero.getEffect("aura"));
    EXPECT_EQ(nullptr, particles.getParticleSystem(hero.effectName("aura", "t1")));
}

TEST_F(GameObjects, ACharactersEffectBoundsFollowItsParticles)
{
    // Bounds fixed when the effect starts would stay empty, and the camera would cull the
    // effect around the character whatever it emits.
    const GameObjectPtr object = createGameObject(character(13));
    object->create(character(13));
    object->playEffect("aura", "Movelogo", true, "");
    Particles::ParticleSystem* aura = dynamic_cast<GameObject2D&>(*object).getEffect("aura");
    ASSERT_NE(nullptr, aura);
    aura->getParentSceneNode()->_update(true, false);
    // Steps the system by hand through 4 * 0.1 = 0.4 seconds, so that it has emitted particles
    // before its bounds are read.
    for (int step = 0; step < 4; ++step) {
        aura->_update(0.1f);
    }
    const Ogre::AxisAlignedBox& box = aura->getBoundingBox();
    ASSERT_FALSE(box.isNull());
    // An infinite box would also escape culling, so a box that is merely not null would not prove
    // that the bounds follow the particles.
    EXPECT_TRUE(box.isFinite());
    object->removeAllEffects();
}

TEST_F(GameObjects, EffectObjectsPlayByMode)
{
    Particles::ParticleSystemManager& particles = Particles::ParticleSystemManager::getSingleton();
    DynamicProperty description;
    description.set("3DMesh", PropertyValue("Movelogo"));
    GameObjectPtr nameless = createGameObject(description);
    nameless->create(description);
    // Without a Name, create makes no scene node, as node and system both take their names from
    // it.
    EXPECT_EQ(nullptr, dynamic_cast<GameObjectEffect&>(*nameless).getNode());

    description.set("Name", PropertyValue("fx1"));
    const GameObjectPtr object = createGameObject(description);
    auto& effect = dynamic_cast<GameObjectEffect&>(*object);
    object->create(description);
    ASSERT_NE(nullptr, effect.getNode());
    EXPECT_EQ("fx1effectnode", effect.getNode()->getName());
    EXPECT_EQ(&scene().getUnitNode(), effect.getNode()->getParent());
    Particles::ParticleSystem* system = particles.getParticleSystem("fx1");
    ASSERT_EQ(effect.getParticleSystem(), system);
    // Creating the effect only prepares its system; playAnimation starts it.
    EXPECT_FALSE(system->isRunning());
    description.set("3DMesh", PropertyValue("Effect/Triggerblock"));
    object->create(description);
    // A second create with another template keeps the existing system, so the pointer stays valid
    // for the rest of the test.
    EXPECT_EQ(system, effect.getParticleSystem());
    EXPECT_FALSE(object->isVisible());
    object->reset(0);
    EXPECT_TRUE(object->isVisible());
    EXPECT_FALSE(object->hitTest(DynamicProperty()));
    EXPECT_TRUE(object->hasAnimation("anything"));

    // The animation name serves as the play mode, and an empty one means once. The repeating case
    // must stay last, because stopRepeat below needs an effect that is still repeating.
    struct Case {
        const char* mode;
        bool repeats;
    } cases[] = {{"once", false}, {"", false}, {"repeat", true}};
    for (const Case& c : cases) {
        object->playAnimation(c.mode, "", 1.0f);
        EXPECT_TRUE(system->isRunning()) << c.mode;
        EXPECT_FALSE(object->isFinished()) << c.mode;
        system->stop();
        EXPECT_EQ(c.repeats, system->isRunning()) << c.mode;
        EXPECT_EQ(!c.repeats, object->isFinished()) << c.mode;
    }
    // Ends only the repetition, so the next stop of the system is final.
    object->stopRepeat();
    system->stop();
    EXPECT_TRUE(object->isFinished());

    // A number of seconds: it stops by itself as frame time passes.
    object->playAnimation("2.5", "", 1.0f);
    // After 2.0 seconds the limit of 2.5 is not reached; the next step brings the total to 3.0 and
    // passes it.
    system->_update(2.0f);
    EXPECT_FALSE(object->isFinished());
    system->_update(1.0f);
    EXPECT_TRUE(object->isFinished());

    effect.playAnimation("repeat", "", 1.0f);
    // Unlike stopping the system directly, this ends a repeating effect without a restart.
    effect.stopNow();
    EXPECT_TRUE(object->isFinished());
    EXPECT_FALSE(system->isRunning());
}

TEST_F(GameObjects, TheDefaultCharacterWearsTheSevenNewbieParts)
{
    GameObject2D player;
    // An empty map is enough: the name, the parts and the Stand animation all come from defaults.
    player.create(IGameObject::StringMap());
    EXPECT_EQ("player", player.getName());
    ASSERT_NE(nullptr, player.getCharacter());
    for (const auto& part : NEWBIE_PARTS) {
        EXPECT_NE(nullptr, characters().getCharacter(std::string("player|") + part.file + "Part"))
            << part.file;
    }
    EXPECT_EQ("Stand", player.getCurrentAnimation());
    EXPECT_EQ(nullptr, player.getNode());
    player.reset(IGameObject::StringMap());
    EXPECT_TRUE(player.isVisible());
    // The height is right although there is no scene node, so the position has to be kept by the
    // object and not read from a node.
    EXPECT_EQ(50.0f, player.getPosition().y);
}

} // namespace
