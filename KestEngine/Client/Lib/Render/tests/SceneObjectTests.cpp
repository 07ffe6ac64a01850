// Movable text, material instances, node teardown and the decal mesh on the engine's scene
// under Xvfb with the GL render system.
#include "RenderTestSupport.h"

#include "MaterialInstance.h"
#include "MeshDecal.h"
#include "MovableText.h"
#include "NodeHelper.h"
#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"
#include "SpriteSet.h"
#include "TerraSceneManager.h"

#include <Ogre.h>
#include <Overlay/OgreFont.h>
#include <Overlay/OgreFontManager.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class SceneObjectTest : public ::testing::Test {
protected:
    RenderTest::RenderFixture fixture;
    // Must stay below fixture, since members are initialised in the order of their declaration and
    // this one asks the finished fixture for its scene.
    Kest::TerraSceneManager& scene = fixture.scene();
};

// --- Movable text -----------------------------------------------------------------------

struct TextVertices {
    // The two lists run in parallel: entry i of each belongs to vertex i.
    std::vector<Ogre::Vector3> positions;
    std::vector<Ogre::uint32> colours;
};

// Asking for the render operation is what brings pending changes into the buffers, so a test can
// change the text and call this again without any other update.
TextVertices readText(Ogre::MovableText& text)
{
    Ogre::RenderOperation op;
    text.getRenderOperation(op);
    TextVertices result;
    if (!op.vertexData) {
        return result;
    }
    const size_t count = op.vertexData->vertexCount;
    // Buffer 0 holds five floats per vertex, of which the first three are the position and the
    // other two are skipped here. Colours come from a buffer of their own, which is why they are
    // read separately.
    std::vector<float> positions(count * 5);
    std::vector<Ogre::uint32> colours(count);
    if (count > 0) {
        op.vertexData->vertexBufferBinding->getBuffer(0)->readData(0, positions.size() * sizeof(float),
                                                                   positions.data());
        op.vertexData->vertexBufferBinding->getBuffer(1)->readData(0, colours.size() * 4, colours.data());
    }
    for (size_t i = 0; i < count; ++i) {
        result.positions.emplace_back(positions[i * 5], positions[i * 5 + 1], positions[i * 5 + 2]);
    }
    result.colours = colours;
    return result;
}

TEST_F(SceneObjectTest, TextLaysGlyphQuadsFromTheLeftWithSpacesAndLines)
{
    Ogre::MovableText text("caption", "A B", RenderTest::kFont, 10, Ogre::ColourValue(0, 1, 0, 1));
    EXPECT_EQ(text.getMovableType(), "MovableText");
    Ogre::Font* font = static_cast<Ogre::Font*>(
        Ogre::FontManager::getSingleton().getByName(RenderTest::kFont, Ogre::RGN_AUTODETECT).get());
    const float aspectA = font->getGlyphAspectRatio('A');
    const float aspectB = font->getGlyphAspectRatio('B');
    // With no space width set, a space is as wide as the glyph A: at character height 10 that is
    // 20 times its aspect ratio.
    const float space = aspectA * 10 * 2;

    TextVertices vertices = readText(text);
    // Two glyphs of two triangles each give 12 vertices; the space moves the next glyph along but
    // adds none.
    ASSERT_EQ(vertices.positions.size(), 12u);
    // A at the left edge, two triangles down to one character height below the top.
    EXPECT_EQ(vertices.positions[0], Ogre::Vector3(-1, 1, -1));
    // A character height of 10 spans 20 units, because the text is laid out at twice its size: the
    // top is at 1 and the bottom at 1 - 20 = -19.
    EXPECT_EQ(vertices.positions[1], Ogre::Vector3(-1, -19, -1));
    EXPECT_FLOAT_EQ(vertices.positions[5].x, -1 + 20 * aspectA);
    // B starts one space advance after A ends.
    EXPECT_FLOAT_EQ(vertices.positions[6].x, -1 + 20 * aspectA + space);
    EXPECT_FLOAT_EQ(vertices.positions[11].x, -1 + 20 * aspectA + space + 20 * aspectB);
    for (Ogre::uint32 colour : vertices.colours) {
        EXPECT_EQ(colour, Ogre::ColourValue(0, 1, 0, 1).getAsBYTE());
    }
    EXPECT_EQ(text.getBoundingBox().getMinimum(), Ogre::Vector3(-1, -19, -1));
    EXPECT_FLOAT_EQ(text.getBoundingBox().getMaximum().x, -1 + 20 * aspectA + space + 20 * aspectB);

    // Two lines raised: the first top is 1 + 3h, the second 2h lower; a fixed space width.
    text.setCaption("A\nA A");
    text.setTextAlignment(Ogre::MovableText::ALIGN_LEFT, Ogre::MovableText::ALIGN_RAISED);
    text.setSpaceWidth(3);
    vertices = readText(text);
    // Three glyphs of six vertices. Index 0 starts the first line, 6 the second line and 12 the
    // glyph after the space on that line.
    ASSERT_EQ(vertices.positions.size(), 18u);
    EXPECT_FLOAT_EQ(vertices.positions[0].y, 31);
    EXPECT_FLOAT_EQ(vertices.positions[6].y, 11);
    EXPECT_FLOAT_EQ(vertices.positions[6].x, -1);
    // The width set is used as it stands, without the doubling that glyph widths get.
    EXPECT_FLOAT_EQ(vertices.positions[12].x, -1 + 20 * aspectA + 3);

    // Centred lines are shifted left by half their width.
    text.setCaption("AA");
    text.setTextAlignment(Ogre::MovableText::ALIGN_CENTER, Ogre::MovableText::ALIGN_HALF_RAISED);
    vertices = readText(text);
    ASSERT_EQ(vertices.positions.size(), 12u);
    // Two glyphs are 40 times the aspect ratio wide, and half of that is the shift to the left of
    // the usual start at -1.
    EXPECT_FLOAT_EQ(vertices.positions[0].x, -1 - 20 * aspectA);
    EXPECT_FLOAT_EQ(vertices.positions[0].y, 6);

    // Just the colour changes here, so this shows that the colour buffer is refilled without a new
    // caption.
    text.setColor(Ogre::ColourValue(1, 0, 0, 1));
    vertices = readText(text);
    EXPECT_EQ(vertices.colours[0], Ogre::ColourValue(1, 0, 0, 1).getAsBYTE());
}

TEST_F(SceneObjectTest, TextWithoutGlyphsHasNoBuffersOrNoVertices)
{
    Ogre::MovableText empty("empty", "", RenderTest::kFont, 10, Ogre::ColourValue::White);
    Ogre::RenderOperation op;
    // A fresh render operation has no vertex data, so a null afterwards means that the text added
    // nothing to it.
    empty.getRenderOperation(op);
    EXPECT_EQ(op.vertexData, nullptr) << "no buffers for an empty caption";
    EXPECT_TRUE(empty.getBoundingBox().isNull());
    EXPECT_EQ(empty.getBoundingRadius(), 0);

    Ogre::MovableText blank("blank", " \n ", RenderTest::kFont, 10, Ogre::ColourValue::White);
    // Unlike the empty caption, this one has characters, but spaces and a line break produce no
    // quads. Its bounding box must still be null, or culling would treat it as something of a
    // size.
    EXPECT_EQ(blank.getVertexCount(), 0u);
    EXPECT_TRUE(blank.getBoundingBox().isNull());

    // Both can be shown: a frame draws nothing for them.
    Ogre::SceneNode* node = scene.getRootSceneNode()->createChildSceneNode();
    node->attachObject(&empty);
    node->attachObject(&blank);
    fixture.engine->Root().renderOneFrame();
    // The texts are local variables while the node belongs to the scene, so they are taken off
    // before they go.
    node->detachAllObjects();
}

TEST_F(SceneObjectTest, TextOwnsAClonedMaterialUntilItGoes)
{
    auto& materials = Ogre::MaterialManager::getSingleton();
    {
        // The block ends the text's life before the second one takes the same name.
        Ogre::MovableText text("label", "Hi", RenderTest::kFont, 10, Ogre::ColourValue::White);
        Ogre::MaterialPtr material = text.getMaterial();
        ASSERT_TRUE(material);
        EXPECT_EQ(material->getName(), "labelMaterial");
        EXPECT_TRUE(materials.resourceExists("labelMaterial", Ogre::RGN_AUTODETECT));
        // This pointer stays usable below because the material is held by a shared pointer in this
        // scope.
        Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
        EXPECT_TRUE(pass->getDepthCheckEnabled());
        EXPECT_FALSE(pass->getDepthWriteEnabled());
        EXPECT_FALSE(pass->getLightingEnabled());

        // The depth states are switched on the material already in use, so the change shows
        // through the pass fetched earlier and no new material is needed.
        text.showOnTop(true);
        EXPECT_TRUE(text.getShowOnTop());
        EXPECT_FALSE(pass->getDepthCheckEnabled());
        EXPECT_TRUE(pass->getDepthWriteEnabled());

        // The same font again drops the name but keeps drawing with the material.
        text.setFontName(RenderTest::kFont);
        EXPECT_FALSE(materials.resourceExists("labelMaterial", Ogre::RGN_AUTODETECT));
        // The manager's entry is gone but the text still holds its reference, so the material
        // lives on without being found by name.
        EXPECT_EQ(text.getMaterial(), material);
    }
    {
        // Reusing the name must not collide with anything the first text left behind.
        Ogre::MovableText text("label", "Hi", RenderTest::kFont, 10, Ogre::ColourValue::White);
        EXPECT_TRUE(materials.resourceExists("labelMaterial", Ogre::RGN_AUTODETECT));
    }
    EXPECT_FALSE(materials.resourceExists("labelMaterial", Ogre::RGN_AUTODETECT)) << "removed with its text";

    // Written out instead of using EXPECT_THROW because the description and the source of the
    // exception are checked as well.
    try {
        Ogre::MovableText text("lost", "Hi", "NoSuchFont", 10, Ogre::ColourValue::White);
        FAIL() << "no exception";
    } catch (const Ogre::ItemIdentityException& e) {
        EXPECT_EQ(e.getDescription(), "Could not find font NoSuchFont");
        EXPECT_EQ(e.getSource(), "MovableText::setFontName");
    }
}

TEST_F(SceneObjectTest, TextFacesTheCameraAndOnlyItsGlobalHeightMovesIt)
{
    Ogre::MovableText text("label", "Hi", RenderTest::kFont, 10, Ogre::ColourValue::White);
    Ogre::SceneNode* node = scene.getRootSceneNode()->createChildSceneNode(Ogre::Vector3(10, 20, 30));
    node->setScale(2, 2, 2);
    node->attachObject(&text);
    Ogre::Camera* camera = fixture.camera("camera", Ogre::Vector3(0, 0, 500), RenderTest::pose(30, -20));
    // Comes before the transform is asked for, since the text takes its orientation from the
    // camera it was last told about.
    text._notifyCurrentCamera(camera);
    // Just the height of 5 counts: the node at (10, 20, 30) puts the text at (10, 25, 30), and the
    // two 100s have no effect.
    text.setGlobalTranslation(Ogre::Vector3(100, 5, 100));
    // The local offset is turned with the camera but not scaled, so the text moves 7 units along
    // the camera's own z axis even though the node's scale is 2.
    text.setLocalTranslation(Ogre::Vector3(0, 0, 7));
    Ogre::Matrix4 xform = Ogre::Matrix4::ZERO;
    text.getWorldTransforms(&xform);
    const Ogre::Quaternion facing = RenderTest::pose(30, -20);
    EXPECT_TRUE(
        xform.getTrans().positionEquals(Ogre::Vector3(10, 25, 30) + facing * Ogre::Vector3(0, 0, 7), 1e-3f));
    // Subtracting the translation leaves the image of the x axis. It has length 1 where the node
    // alone would give 2, which makes up for the doubled size in which the glyphs are laid out.
    EXPECT_TRUE((xform * Ogre::Vector3(1, 0, 0) - xform.getTrans())
                    .positionEquals(facing * Ogre::Vector3(1, 0, 0), 1e-4f))
        << "turned like the camera, at half the node's scale";
    // The world position is the node's own, without either translation.
    EXPECT_EQ(text.getWorldPosition(), Ogre::Vector3(10, 20, 30));
    node->detachAllObjects();
}

// --- Material instances -----------------------------------------------------------------

Ogre::MaterialPtr makeMaterial(const std::string& name)
{
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(name, RenderTest::kGroup);
    Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
    // An alpha of 0.5 tells scaling from overwriting: faded by half it must become 0.25, where a
    // plain overwrite would give 0.5.
    pass->setDiffuse(Ogre::ColourValue(0.8f, 0.6f, 0.4f, 0.5f));
    pass->setAmbient(Ogre::ColourValue(0.2f, 0.3f, 0.4f, 1));
    Ogre::TextureUnitState* unit = pass->createTextureUnitState("SpriteCells.png");
    // Chosen to differ from what a faded copy uses, so that the switch to diffuse alpha can be
    // seen.
    unit->setAlphaOperation(Ogre::LBX_BLEND_TEXTURE_ALPHA);
    // A second technique with full alpha, to show that a fade reaches beyond the first.
    material->createTechnique()->createPass()->setDiffuse(Ogre::ColourValue(1, 1, 1, 1));
    material->load();
    return material;
}

// Counts every material known to the manager, including those of the engine, so a test can draw
// conclusions just from the difference between two counts.
size_t materialCount()
{
    auto resources = Ogre::MaterialManager::getSingleton().getResourceIterator();
    return static_cast<size_t>(std::distance(resources.begin(), resources.end()));
}

TEST_F(SceneObjectTest, FadedEntitiesShowAPrivateCopyAndTheSharedMaterialKeepsItsValues)
{
    const Ogre::MaterialPtr shared = makeMaterial("Shared");
    Ogre::Entity* first = scene.createEntity("first", Ogre::SceneManager::PT_CUBE);
    Ogre::Entity* second = scene.createEntity("second", Ogre::SceneManager::PT_CUBE);
    first->setMaterialName("Shared");
    second->setMaterialName("Shared");
    const size_t before = materialCount();
    {
        // Both instances live in this block. Its end destroys them, which the checks after it rely
        // on.
        Kest::EntityMaterialInstance fadeFirst(first);
        Kest::EntityMaterialInstance fadeSecond(second);
        fadeFirst.setTransparency(0);
        EXPECT_EQ(materialCount(), before) << "no copy before a fade";
        EXPECT_EQ(first->getSubEntity(0)->getMaterialName(), "Shared");

        fadeFirst.setTransparency(0.5f);
        const std::string copyName = first->getSubEntity(0)->getMaterialName();
        EXPECT_NE(copyName, "Shared");
        // Searching backwards from position 0 can match there or nowhere, so this asks whether the
        // copy's name starts with the shared one.
        EXPECT_EQ(copyName.rfind("Shared", 0), 0u);
        Ogre::MaterialPtr copy =
            Ogre::MaterialManager::getSingleton().getByName(copyName, Ogre::RGN_AUTODETECT);
        ASSERT_TRUE(copy);
        Ogre::Pass* pass = copy->getTechnique(0)->getPass(0);
        // The material's own alpha is scaled by what remains: 0.5 x (1 - 0.5) = 0.25. Colour and
        // ambient are left alone with this blending.
        EXPECT_FLOAT_EQ(pass->getDiffuse().a, 0.25f);
        EXPECT_FLOAT_EQ(pass->getDiffuse().r, 0.8f);
        EXPECT_EQ(pass->getAmbient(), Ogre::ColourValue(0.2f, 0.3f, 0.4f, 1));
        EXPECT_FALSE(pass->getDepthWriteEnabled());
        EXPECT_EQ(pass->getSourceBlendFactor(), Ogre::SBF_SOURCE_ALPHA);
        EXPECT_EQ(pass->getDestBlendFactor(), Ogre::SBF_ONE_MINUS_SOURCE_ALPHA);
        // The unit took its alpha from the texture alone before. It now blends by the diffuse
        // alpha, through which the fade acts.
        EXPECT_EQ(pass->getTextureUnitState(0)->getAlphaBlendMode().operation, Ogre::LBX_BLEND_DIFFUSE_ALPHA);
        EXPECT_FLOAT_EQ(copy->getTechnique(1)->getPass(0)->getDiffuse().a, 0.5f) << "every technique";
        const Ogre::Pass* original = shared->getTechnique(0)->getPass(0);
        EXPECT_EQ(original->getDiffuse(), Ogre::ColourValue(0.8f, 0.6f, 0.4f, 0.5f));
        EXPECT_TRUE(original->getDepthWriteEnabled());
        EXPECT_EQ(second->getSubEntity(0)->getMaterialName(), "Shared");

        // Back to 0 shows the shared material; fading again reuses the copy.
        fadeFirst.setTransparency(-1);
        // Values below 0 count as 0, at which the entity goes back to the shared material by name.
        EXPECT_EQ(first->getSubEntity(0)->getMaterialName(), "Shared");
        fadeFirst.setTransparency(2);
        EXPECT_EQ(first->getSubEntity(0)->getMaterialName(), copyName);
        // Read through the pass fetched during the first fade, so the same copy was updated and
        // not replaced by another of the same name. The alpha is 0.5 x (1 - 1) = 0.
        EXPECT_FLOAT_EQ(pass->getDiffuse().a, 0.0f) << "2 fades like 1";

        fadeSecond.setTransparency(0.5f);
        EXPECT_NE(second->getSubEntity(0)->getMaterialName(), copyName) << "a copy per instance";
        // One copy for each of the two instances, although both started from the same material.
        EXPECT_EQ(materialCount(), before + 2);

        // A new material on a faded entity is shown faded at once.
        makeMaterial("Other");
        fadeSecond.setMaterialName("Other");
        // The instance remembers its transparency of 0.5, so no further setTransparency call is
        // needed. The new material starts with alpha 0.5 as well, which gives 0.25 again.
        const std::string otherCopy = second->getSubEntity(0)->getMaterialName();
        EXPECT_EQ(otherCopy.rfind("Other", 0), 0u);
        EXPECT_NE(otherCopy, "Other");
        EXPECT_FLOAT_EQ(Ogre::MaterialManager::getSingleton()
                            .getByName(otherCopy, Ogre::RGN_AUTODETECT)
                            ->getTechnique(0)
                            ->getPass(0)
                            ->getDiffuse()
                            .a,
                        0.25f);
    }
    EXPECT_EQ(first->getSubEntity(0)->getMaterialName(), "Shared");
    // The instance gives back the material last set through it, not the one the entity had when
    // the instance was made.
    EXPECT_EQ(second->getSubEntity(0)->getMaterialName(), "Other");
    EXPECT_EQ(materialCount(), before + 1) << "no copy is left, only the material made above";
}

TEST_F(SceneObjectTest, AdditivePassesFadeTowardBlack)
{
    makeMaterial("Glow");
    Ogre::Entity* entity = scene.createEntity("glow", Ogre::SceneManager::PT_CUBE);
    entity->setMaterialName("Glow");
    Kest::SubEntityMaterialInstance fade(entity->getSubEntity(0));
    // Set before the fade, so that the copy is made with this blending from the start.
    fade.setSceneBlending(Ogre::SBT_ADD);
    fade.setTransparency(0.25f);
    Ogre::Pass* pass = fade.getCopyMaterial()->getTechnique(0)->getPass(0);
    // A pass that adds its colour to the picture disappears by going dark, so the colour is scaled
    // by 1 - 0.25: 0.8 becomes 0.6, 0.6 becomes 0.45 and 0.4 becomes 0.3. The alpha keeps its 0.5.
    EXPECT_NEAR(pass->getDiffuse().r, 0.6f, 1e-6);
    EXPECT_NEAR(pass->getDiffuse().g, 0.45f, 1e-6);
    EXPECT_NEAR(pass->getDiffuse().b, 0.3f, 1e-6);
    EXPECT_FLOAT_EQ(pass->getDiffuse().a, 0.5f);
    EXPECT_EQ(pass->getAmbient(), Ogre::ColourValue::Black);
    EXPECT_EQ(pass->getDestBlendFactor(), Ogre::SBF_ONE);
}

TEST_F(SceneObjectTest, FadingAMaterialThatIsGoneDoesNothing)
{
    Ogre::MaterialPtr doomed = makeMaterial("Doomed");
    Ogre::Entity* entity = scene.createEntity("doomed", Ogre::SceneManager::PT_CUBE);
    entity->setMaterial(doomed);
    // This drops the manager's entry. The entity and the local pointer still hold the material, so
    // it can be drawn with but no longer looked up by name.
    Ogre::MaterialManager::getSingleton().remove(doomed);
    const size_t before = materialCount();
    {
        Kest::SubEntityMaterialInstance fade(entity->getSubEntity(0));
        fade.setTransparency(0.5f);
        EXPECT_FALSE(fade.getCopyMaterial());
        EXPECT_EQ(materialCount(), before);
    }
    // Checked after the instance is gone: its destruction must not replace the entity's material
    // either.
    EXPECT_EQ(entity->getSubEntity(0)->getMaterial(), doomed);
}

// --- Teardown and decal -----------------------------------------------------------------

size_t objectCount(Ogre::SceneManager& scene, const std::string& type)
{
    return scene.getMovableObjects(type).size();
}

// The game's particle effects in a resource group of their own.
struct Effects {
    Effects()
    {
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(QOR_MEDIA_DIR "/Particles", "FileSystem", "QorEffects");
        groups.initialiseResourceGroup("QorEffects");
    }
    // Member initialisers run before the constructor body, so the manager is fetched before the
    // group is initialised. It must exist by then, which means that the engine has to be up before
    // an Effects object is made.
    Particles::ParticleSystemManager& manager = Particles::ParticleSystemManager::getSingleton();
};

TEST_F(SceneObjectTest, TeardownDestroysParticleEffectsThroughTheirManager)
{
    Effects effects;
    Ogre::SceneNode* top = scene.getRootSceneNode()->createChildSceneNode("Top");
    Ogre::SceneNode* child = top->createChildSceneNode("Child");
    // One effect hangs on the child and one on the top node, so both levels of the teardown are
    // covered. The third, on a sibling node, must survive.
    child->attachObject(effects.manager.createParticleSystem("click", "Movelogo", &scene));
    top->attachObject(effects.manager.createParticleSystem("area", "Effect/Triggerblock", &scene));
    scene.getRootSceneNode()->createChildSceneNode("Beside")->attachObject(
        effects.manager.createParticleSystem("beside", "Movelogo", &scene));

    Kest::NodeHelper(top).destroyAllRecursive();
    // Looking the names up in the manager shows that it has forgotten the effects. Detaching them
    // or destroying them behind its back would leave entries here.
    EXPECT_EQ(effects.manager.getParticleSystem("click"), nullptr);
    EXPECT_EQ(effects.manager.getParticleSystem("area"), nullptr);
    EXPECT_NE(effects.manager.getParticleSystem("beside"), nullptr);
    // The scene's own list must agree with the manager: just the effect beside the sub-tree is
    // left.
    EXPECT_EQ(objectCount(scene, Particles::ParticleSystemFactory::FACTORY_TYPE_NAME), 1u);
}

TEST_F(SceneObjectTest, ParticleEffectsRunOnFrameTime)
{
    Effects effects;
    Particles::ParticleSystem* effect = effects.manager.createParticleSystem("click", "Movelogo", &scene);
    ASSERT_NE(effect, nullptr);
    scene.getRootSceneNode()->createChildSceneNode()->attachObject(effect);
    Ogre::Root& root = fixture.engine->Root();
    // The rendering library runs controllers once per frame number, and the engine's
    // set-up left the current number used: one empty frame first.
    root.renderOneFrame(0);
    // Four frames of 0.5 s make 2.0 s, still short of the 2.5 s asked for. The fifth frame below
    // reaches the limit exactly.
    effect->start(2.5f);
    for (int i = 0; i < 4; ++i) {
        root.renderOneFrame(0.5f);
    }
    EXPECT_TRUE(effect->isRunning());
    // Running is not enough on its own: particles in the system show that the frame time also
    // reached the emitter.
    EXPECT_GT(effect->getTechnique("Ring")->getOgreSystem()->getNumParticles(), 0u);
    root.renderOneFrame(0.5f);
    EXPECT_FALSE(effect->isRunning()) << "stopped after 2.5 s of frame time";
}

TEST_F(SceneObjectTest, TeardownDestroysTheSubTreeAndWhatHangsOnItButKeepsTheNode)
{
    Ogre::SceneNode* top = scene.getRootSceneNode()->createChildSceneNode("Top");
    Ogre::SceneNode* child = top->createChildSceneNode("Child");
    Ogre::SceneNode* grandchild = child->createChildSceneNode("Grandchild");
    // Objects of different kinds hang at three depths, because each kind has to be destroyed
    // through the scene call that made it, and the walk must reach the deepest node.
    grandchild->attachObject(scene.createEntity("cube", Ogre::SceneManager::PT_CUBE));
    child->attachObject(scene.createSpriteSet("figures", 20));
    top->attachObject(scene.createEntity("sphere", Ogre::SceneManager::PT_SPHERE));
    // Made elsewhere: only detached.
    Ogre::MovableText label("label", "Hi", RenderTest::kFont, 10, Ogre::ColourValue::White);
    grandchild->attachObject(&label);
    // Outside the sub-tree: untouched.
    scene.getRootSceneNode()->createChildSceneNode("Beside")->attachObject(
        scene.createEntity("beside", Ogre::SceneManager::PT_CUBE));

    Kest::NodeHelper(top).destroyAllRecursive();
    // The top node itself is kept, empty, so the caller's pointer to it remains valid.
    EXPECT_TRUE(scene.hasSceneNode("Top"));
    EXPECT_EQ(top->numChildren(), 0u);
    EXPECT_EQ(top->numAttachedObjects(), 0u);
    EXPECT_FALSE(scene.hasSceneNode("Child"));
    EXPECT_FALSE(scene.hasSceneNode("Grandchild"));
    EXPECT_FALSE(scene.hasEntity("cube"));
    EXPECT_FALSE(scene.hasEntity("sphere"));
    EXPECT_FALSE(scene.hasSpriteSet("figures"));
    EXPECT_EQ(objectCount(scene, "SpriteSet"), 0u);
    EXPECT_EQ(objectCount(scene, "Entity"), 1u) << "only the one beside";
    // The label is a local variable that the scene did not create, so deleting it would be an
    // error. Having no parent shows that it was let go before its node was destroyed.
    EXPECT_FALSE(label.isAttached());
}

TEST_F(SceneObjectTest, DecalIsMadeOnceAsSixteenUpwardQuadsOnTheRoot)
{
    {
        Kest::MeshDecal decal;
        // Hiding a decal that has not been made yet is allowed and makes nothing.
        decal.setVisible(false);
        EXPECT_EQ(decal.getManualObject(), nullptr);
        decal.createMeshDecal("decal", "BaseWhite");
        Ogre::ManualObject* object = decal.getManualObject();
        ASSERT_NE(object, nullptr);
        // A second call is ignored altogether, name and material included, so the first object
        // stays and nothing called "decal2" appears.
        decal.createMeshDecal("decal2", "QorRenderTest/Cells");
        EXPECT_EQ(decal.getManualObject(), object);
        EXPECT_FALSE(scene.hasManualObject("decal2"));
        EXPECT_EQ(object->getParentSceneNode(), scene.getRootSceneNode());
        EXPECT_EQ(object->getSections()[0]->getMaterialName(), "BaseWhite");

        Ogre::RenderOperation* op = object->getSections()[0]->getRenderOperation();
        // A grid of 4 x 4 quads has 5 x 5 = 25 corners, shared between neighbours, and 16 quads x
        // 2 triangles x 3 = 96 indices.
        ASSERT_EQ(op->vertexData->vertexCount, 25u);
        ASSERT_EQ(op->indexData->indexCount, 96u);
        const Ogre::AxisAlignedBox box = object->getBoundingBox();
        EXPECT_EQ(box.getMinimum(), Ogre::Vector3(0, 0, 0));
        // Before it is placed on the terrain the decal is flat, with quads one unit wide.
        EXPECT_EQ(box.getMaximum(), Ogre::Vector3(4, 0, 4));
        // Every triangle faces up.
        std::vector<float> positions(25 * 5);
        op->vertexData->vertexBufferBinding->getBuffer(0)->readData(0, positions.size() * 4,
                                                                    positions.data());
        std::vector<Ogre::uint16> indices(96);
        op->indexData->indexBuffer->readData(0, indices.size() * 2, indices.data());
        for (size_t t = 0; t < indices.size(); t += 3) {
            // Takes a place in the index list, not a vertex number, and looks the vertex up
            // through it. Each vertex has five floats: position first, then the texture
            // coordinates.
            auto at = [&](size_t i) {
                return Ogre::Vector3(positions[indices[i] * 5], positions[indices[i] * 5 + 1],
                                     positions[indices[i] * 5 + 2]);
            };
            // The cross product of two edges points to the side from which the corners run
            // anticlockwise. A positive y therefore means that the triangle is seen from above and
            // not culled.
            const Ogre::Vector3 normal = (at(t + 1) - at(t)).crossProduct(at(t + 2) - at(t));
            EXPECT_GT(normal.y, 0) << "triangle " << t / 3;
        }
        // The far corner has the texture's far corner.
        EXPECT_EQ(Ogre::Vector2(positions[24 * 5 + 3], positions[24 * 5 + 4]), Ogre::Vector2(1, 1));

        decal.setVisible(false);
        EXPECT_FALSE(object->getVisible());
    }
    // The decal's destructor removes its object from the scene and from the root node, so the name
    // is free again.
    EXPECT_FALSE(scene.hasManualObject("decal"));
    EXPECT_EQ(scene.getRootSceneNode()->numAttachedObjects(), 0u);
}

TEST_F(SceneObjectTest, DecalLiesOneUnitAboveTheTerrain)
{
    // A tilted plane: vertex (X, Y) at height 128 X + 32 Y, so the ground at world (x, z) is
    // 2 x + 0.5 z everywhere.
    scene.mFloor.Resize(4, 4);
    scene.buildWorldGeometry();
    scene.mFloor.BeginUpdate();
    // Four tiles have five rows of vertices, hence the inclusive bound. Vertices are 64 units
    // apart: vertex X = 1 lies at x = 64 with height 128, which is 2 x 64.
    for (std::uint16_t x = 0; x <= 4; ++x) {
        for (std::uint16_t y = 0; y <= 4; ++y) {
            scene.mFloor.SetHeight(x, y, 128.0f * x + 32.0f * y);
        }
    }
    scene.mFloor.EndUpdate();
    {
        Kest::MeshDecal decal;
        EXPECT_EQ(decal.getTerrainHeight(10, 20), 0) << "no decal yet";
        decal.setMeshDecal(10, 20, 2); // nothing to move
        decal.createMeshDecal("decal", "BaseWhite");
        // 2 x 10 + 0.5 x 20 = 30. This is the ground itself; the extra unit is added to the
        // decal's vertices, not to this height.
        EXPECT_FLOAT_EQ(decal.getTerrainHeight(10, 20), 30);
        decal.setMeshDecal(10, 20, 2);

        Ogre::RenderOperation* op = decal.getManualObject()->getSections()[0]->getRenderOperation();
        ASSERT_EQ(op->vertexData->vertexCount, 25u);
        ASSERT_EQ(op->indexData->indexCount, 96u);
        std::vector<float> vertices(25 * 5);
        op->vertexData->vertexBufferBinding->getBuffer(0)->readData(0, vertices.size() * 4, vertices.data());
        // A decal of 2 around (10, 20) covers x from 8 to 12 and z from 18 to 22. The index runs
        // along z first, so 4 is the far end in z, 20 the far end in x and 12 the centre.
        const struct {
            int index;
            float x, z, u, v;
        } corners[] = {{0, 8, 18, 0, 0}, {4, 8, 22, 0, 1}, {20, 12, 18, 1, 0}, {24, 12, 22, 1, 1}, {12, 10, 20, 0.5f, 0.5f}};
        for (const auto& c : corners) {
            const float* vertex = &vertices[std::size_t(c.index) * 5];
            // For vertex 0 the ground is at 2 x 8 + 0.5 x 18 = 25, so the decal lies at 26. On a
            // tilted plane a decal placed at one height for all its corners would fail this.
            EXPECT_EQ(Ogre::Vector3(vertex[0], vertex[1], vertex[2]), Ogre::Vector3(c.x, 2 * c.x + 0.5f * c.z + 1, c.z))
                << "vertex " << c.index;
            EXPECT_EQ(Ogre::Vector2(vertex[3], vertex[4]), Ogre::Vector2(c.u, c.v)) << "vertex " << c.index;
        }
        // Moved elsewhere, it follows the ground there.
        decal.setMeshDecal(100, 60, 10);
        // Operation and buffer are fetched again, so the test does not depend on whether moving
        // the decal keeps them.
        op = decal.getManualObject()->getSections()[0]->getRenderOperation();
        op->vertexData->vertexBufferBinding->getBuffer(0)->readData(0, vertices.size() * 4, vertices.data());
        // Vertex 0 is the corner at x = 100 - 10 and z = 60 - 10. The ground there is at 180 + 25,
        // and the decal one unit higher.
        EXPECT_EQ(Ogre::Vector3(vertices[0], vertices[1], vertices[2]), Ogre::Vector3(90, 180 + 25 + 1, 50));
    }
    // The decal's block has ended by now, so the terrain it reads its heights from outlives it.
    scene.destroyWorldGeometry();
    scene.mFloor.Clear();
}

} // namespace
