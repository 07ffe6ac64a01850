// The texture atlas group of the engine on the GL render system under Xvfb, and the
// engine's own wiring of the group and the mesh database.
#include "EngineTestSupport.h"
#include "GeometryTestSupport.h"
#include "MaterialHash.h"
#include "MergeableMeshDatabase.h"
#include "QOREngine.h"
#include "TextureAtlasGroup.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using GeometryTest::failedCheck;
using GeometryTest::solidTexture;

namespace {

// Records the atlas materials it is told about.
struct Listener : Kest::TextureAtlasGroup::Listener {
    virtual ~Listener() = default;
    void UVChanged(const Kest::AString& atlasMaterialName) override
    {
        told.push_back(atlasMaterialName.getString());
    }
    // Names are kept in call order with repeats, so the size of this list counts the notifications
    // and shows whether a listener was told twice.
    std::vector<std::string> told;
};

// Every test gets an engine of its own: the group is the engine's singleton and keeps its
// atlases for as long as it lives.
class AtlasGroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine has to exist before the next line, because the group is its singleton. The
        // group pointer kept here is borrowed and ends with the engine in TearDown.
        engine = std::make_unique<EngineTest::EngineFixture>(false);
        group = &Kest::TextureAtlasGroup::getSingleton();
    }
    // The listeners are locals of the test bodies, so they are already destroyed when the engine
    // goes down here.
    void TearDown() override { engine.reset(); }

    // A material of one pass with one unit per texture (the unit named "LightMap" when
    // the texture's name starts with "lm"), texture-coordinate set = unit number.
    Ogre::MaterialPtr material(const std::string& name, const std::vector<std::string>& textures)
    {
        Ogre::MaterialPtr m = Ogre::MaterialManager::getSingleton().create(name, "General");
        // Created materials start as a copy of the default one.
        m->removeAllTechniques();
        Ogre::Pass* pass = m->createTechnique()->createPass();
        unsigned set = 0;
        for (const std::string& texture : textures) {
            // The post-increment hands the unit's own number to the call as its coordinate set:
            // for {"diffuse", "lmPage"} the units read sets 0 and 1.
            Ogre::TextureUnitState* unit = pass->createTextureUnitState(texture, set++);
            // compare() clamps the length to the string, so a one-letter name such as "a" is
            // simply unequal and needs no length check.
            if (texture.compare(0, 2, "lm") == 0) {
                unit->setName("LightMap");
            }
        }
        return m;
    }
    void texture(const std::string& name, unsigned w, unsigned h)
    {
        solidTexture(name, w, h, Ogre::ColourValue(0.2f, 0.4f, 0.6f));
    }
    void add(std::initializer_list<std::pair<const char*, Listener*>> materials)
    {
        // The whole list goes into one update, so every material in it is placed by the same
        // EndUpdate. Tests that need several steps, or a nested update, call the group directly.
        group->BeginUpdate();
        for (const auto& [name, listener] : materials) {
            group->AddMaterial(name, listener);
        }
        group->EndUpdate();
    }
    // Three results matter to the tests: the atlas material's name when the material has a place,
    // the material's own name when it found no room, and an empty string when the group does not
    // hold it.
    std::string drawnWith(const std::string& name) { return group->GetMaterialByName(name).getString(); }
    std::string hashOf(const std::string& name) { return Kest::MaterialHash(name).GetHash(false); }

    std::unique_ptr<EngineTest::EngineFixture> engine;
    Kest::TextureAtlasGroup* group = nullptr;
};

} // namespace

TEST_F(AtlasGroup, EqualFingerprintsShareOneAtlasAndItsMaterial)
{
    texture("a", 128, 128);
    texture("b", 128, 64);
    material("Square", {"a"});
    material("Strip", {"b"});
    Listener square;
    Listener strip;
    add({{"Square", &square}, {"Strip", &strip}});

    const std::string hash = hashOf("Square");
    EXPECT_EQ(drawnWith("Square"), hash);
    EXPECT_EQ(drawnWith("Strip"), hash);
    EXPECT_EQ(group->getNumTextureAtlas(), 1u);
    // The 128x64 texture sits at (128, 0) of a 256x256 atlas.
    EXPECT_EQ(group->GetMaterialUVByName("Strip", 0), Ogre::Vector4(0.5f, 0, 0.25f, 1));
    EXPECT_EQ(group->GetMaterialUVByName("Square", 0), Ogre::Vector4(0, 0, 0.5f, 0.5f));
    // Square has only unit 0. Asking for a unit it lacks gives the zero vector, the same answer as
    // for an unknown material.
    EXPECT_EQ(group->GetMaterialUVByName("Square", 1), Ogre::Vector4::ZERO);
    // Each listener hears once, and the name passed is that of the shared atlas material rather
    // than of the material it registered for.
    EXPECT_EQ(square.told, std::vector<std::string>{hash});
    EXPECT_EQ(strip.told, std::vector<std::string>{hash});

    // The atlas material is a clone whose unit draws the atlas.
    Ogre::MaterialPtr atlasMaterial = Ogre::MaterialManager::getSingleton().getByName(hash);
    ASSERT_TRUE(atlasMaterial);
    // One fingerprint can lead to several groups, and front() is the first of them, the one whose
    // material bears the bare hash.
    const Kest::TextureAtlasGroup::HashGroup& shared = group->getAll().at(hash).front();
    EXPECT_EQ(atlasMaterial->getTechnique(0)->getPass(0)->getTextureUnitState(0)->_getTexturePtr(),
              shared.atlas->getTexture());
    EXPECT_EQ(shared.materials, (std::set<std::string>{"Square", "Strip"}));
    EXPECT_EQ(drawnWith("Unknown"), "");
    EXPECT_EQ(group->GetMaterialUVByName("Unknown", 0), Ogre::Vector4::ZERO);
}

TEST_F(AtlasGroup, FullGroupsRollOverIntoNumberedOnes)
{
    // With this cap a single 256x256 texture uses up a whole atlas, so F1, F2 and F3 cannot share
    // one although their fingerprints match.
    group->SetAdapterMaxTextureSize(256);
    for (const char* name : {"F1", "F2", "F3"}) {
        texture(std::string("t") + name, 256, 256);
        material(name, {std::string("t") + name});
    }
    texture("huge", 512, 512);
    material("Huge", {"huge"});
    Listener listener;
    add({{"F1", &listener}, {"F2", &listener}, {"F3", &listener}, {"Huge", &listener}});
    const std::string hash = hashOf("F1");
    EXPECT_EQ(drawnWith("F1"), hash);
    // The first group has no number, so the second one gets "1" and the third "2", in the order
    // the materials were added.
    EXPECT_EQ(drawnWith("F2"), hash + "1");
    EXPECT_EQ(drawnWith("F3"), hash + "2");
    EXPECT_TRUE(group->getAll().at(hash).front().full);
    // Too big even for an empty atlas: drawn with itself, no rectangle.
    EXPECT_EQ(drawnWith("Huge"), "Huge");
    EXPECT_EQ(group->GetMaterialUVByName("Huge", 0), Ogre::Vector4::ZERO);
}

TEST_F(AtlasGroup, DroppingAMaterialMovesNothingAndTellsNoOne)
{
    for (const char* name : {"a", "b", "c"}) {
        texture(name, 128, 128);
    }
    material("A", {"a"});
    material("B", {"b"});
    material("C", {"c"});
    Listener a;
    Listener b;
    add({{"A", &a}, {"B", &b}});
    const Ogre::Vector4 before = group->GetMaterialUVByName("A", 0);
    // The first update has already told A once. Emptying the list makes the later checks speak
    // only of the drop and of C's arrival.
    a.told.clear();

    group->BeginUpdate();
    group->DelMaterial("B", &b);
    group->DelMaterial("B", &a); // not registered for B: no error
    group->DelMaterial("Nothing", &a);
    group->EndUpdate();
    EXPECT_EQ(drawnWith("B"), "");
    EXPECT_EQ(group->GetMaterialUVByName("A", 0), before);
    EXPECT_TRUE(a.told.empty());

    // A later material fills the free room; A's rectangle stays, so A is not told.
    Listener c;
    add({{"C", &c}});
    EXPECT_EQ(drawnWith("C"), drawnWith("A"));
    EXPECT_EQ(group->GetMaterialUVByName("A", 0), before);
    EXPECT_TRUE(a.told.empty());
    EXPECT_EQ(c.told.size(), 1u);
}

TEST_F(AtlasGroup, OnlyTheOutermostUpdateAppliesAndListenersAreToldOnce)
{
    texture("a", 64, 64);
    material("A", {"a"});
    Listener listener;
    group->BeginUpdate();
    group->BeginUpdate();
    group->AddMaterial("A", &listener);
    // Registering the same pair again must not count twice: one notification follows, and the
    // single ClearMaterial below is enough to release A.
    group->AddMaterial("A", &listener);
    group->EndUpdate();
    EXPECT_EQ(drawnWith("A"), "") << "the inner end changes nothing";
    group->EndUpdate();
    EXPECT_EQ(drawnWith("A"), hashOf("A"));
    EXPECT_EQ(listener.told.size(), 1u);

    // ClearMaterial drops every material the listener alone held.
    group->BeginUpdate();
    group->ClearMaterial(&listener);
    group->EndUpdate();
    EXPECT_EQ(drawnWith("A"), "");
}

TEST_F(AtlasGroup, LightMapUnitsKeepTheirTextureAndGetNoRectangle)
{
    texture("diffuse", 128, 128);
    texture("lmPage", 64, 64);
    material("Lit", {"diffuse", "lmPage"});
    Listener listener;
    add({{"Lit", &listener}});
    const std::string hash = hashOf("Lit");
    ASSERT_EQ(drawnWith("Lit"), hash);
    // The pass belongs to the atlas material, which the material manager keeps alive. The
    // temporary pointer returned by getByName is gone after this statement.
    Ogre::Pass* pass = Ogre::MaterialManager::getSingleton().getByName(hash)->getTechnique(0)->getPass(0);
    // The atlas texture goes by the same name as the atlas material, so the hash is expected here
    // too.
    EXPECT_EQ(pass->getTextureUnitState(0)->getTextureName(), hash);
    EXPECT_EQ(pass->getTextureUnitState(1)->getTextureName(), "lmPage");
    EXPECT_NE(group->GetMaterialUVByName("Lit", 0), Ogre::Vector4::ZERO);
    EXPECT_EQ(group->GetMaterialUVByName("Lit", 1), Ogre::Vector4::ZERO);
}

TEST_F(AtlasGroup, ATextureOfTwoMaterialsStaysUntilBothAreGone)
{
    texture("shared", 128, 128);
    texture("o1", 64, 64);
    texture("o2", 64, 64);
    material("One", {"shared", "o1"});
    material("Two", {"shared", "o2"});
    Listener one;
    Listener two;
    add({{"One", &one}, {"Two", &two}});
    ASSERT_EQ(drawnWith("One"), drawnWith("Two"));
    // This reference is used until the end of the test, after both materials have gone, so the
    // group has to keep the atlas object even when it holds no texture.
    const Kest::TextureAtlas& atlas = *group->getAll().at(hashOf("One")).front().atlas;
    Ogre::TexturePtr shared = Ogre::TextureManager::getSingleton().getByName("shared");
    ASSERT_TRUE(atlas.HasTexture(shared));

    group->BeginUpdate();
    group->DelMaterial("One", &one);
    group->EndUpdate();
    EXPECT_TRUE(atlas.HasTexture(shared)) << "Two still draws it";
    // Only One used o1, so its place is given up in the same update that keeps "shared".
    EXPECT_FALSE(atlas.HasTexture(Ogre::TextureManager::getSingleton().getByName("o1")));
    group->BeginUpdate();
    group->DelMaterial("Two", &two);
    group->EndUpdate();
    EXPECT_FALSE(atlas.HasTexture(shared));
}

TEST_F(AtlasGroup, AMaterialThatLosesItsRoomIsDrawnWithItself)
{
    group->SetAdapterMaxTextureSize(256);
    texture("x", 256, 128);
    texture("y1", 256, 128);
    texture("y2", 256, 256);
    texture("z", 256, 256);
    // Two units each, so that all three share one fingerprint.
    material("X", {"x", "x"});
    material("Y", {"y1", "y2"});
    material("Z", {"z", "z"});
    // Y does not fit beside X; taking its textures out again forgets where X went, so Z is
    // let in as well, and the final atlas has room for Z only.
    Listener listener;
    add({{"X", &listener}, {"Y", &listener}, {"Z", &listener}});
    EXPECT_EQ(drawnWith("Z"), hashOf("Z"));
    EXPECT_EQ(drawnWith("Y"), "Y");
    // X falls back to its own material here instead of moving to a numbered group as F2 does in
    // the rollover test.
    EXPECT_EQ(drawnWith("X"), "X");
    EXPECT_EQ(group->GetMaterialUVByName("X", 0), Ogre::Vector4::ZERO);
    EXPECT_EQ(group->GetMaterialUVByName("Z", 0), Ogre::Vector4(0, 0, 1, 1));
}

TEST_F(AtlasGroup, TheMipDebugShowsOnePictureInEachLevel)
{
    texture("a", 128, 128);
    material("A", {"a"});
    Listener listener;
    add({{"A", &listener}});
    const Ogre::ColourValue colours[6] = {Ogre::ColourValue::Red,   Ogre::ColourValue::Green,
                                          Ogre::ColourValue::Blue,  Ogre::ColourValue::White,
                                          Ogre::ColourValue::Black, Ogre::ColourValue(1, 1, 0)};
    // The six pictures must exist before showMipDebug runs. Their colours all differ, so a picture
    // landing in the wrong level is noticed.
    for (int level = 0; level < 6; ++level) {
        solidTexture("mip" + std::to_string(level) + ".bmp", 16, 16, colours[level]);
    }
    group->showMipDebug();
    Ogre::TexturePtr atlas = group->getAll().at(hashOf("A")).front().atlas->getTexture();
    // Ogre does not count the base image as a mipmap, so 5 means levels 0 to 5. The loop below
    // reads back levels 0 to 4.
    ASSERT_EQ(atlas->getNumMipmaps(), 5u);
    for (int level = 0; level < 5; ++level) {
        SCOPED_TRACE(level);
        // Each level halves the side, so an atlas 256 wide would give 16 at level 4. The buffer
        // has exactly the level's size, which keeps the blit from scaling, and it is square like
        // the atlas it expects.
        const auto w = static_cast<Ogre::uint32>(atlas->getWidth() >> level);
        Ogre::Image picture(Ogre::PF_BYTE_RGBA, w, w);
        atlas->getBuffer(0, static_cast<size_t>(level))->blitToMemory(picture.getPixelBox());
        EXPECT_EQ(picture.getColourAt(w / 2, w / 2, 0), colours[level]);
    }
}

TEST_F(AtlasGroup, ChecksNameTheOperation)
{
    material("A", {});
    Listener listener;
    struct Case {
        std::function<void()> call;
        const char* expression;
    };
    // The expected strings are the source text of the assertions, inner quotes and spelling
    // included, so rewording an assertion in the group means changing it here too. The case that
    // opens an update comes last because the ones before it need none to be open.
    const Case cases[] = {
        {[&] { group->AddMaterial("A", &listener); },
         "m_beBegin && \"[TAG::AM] Please call BeginUpdate() first.\""},
        {[&] { group->DelMaterial("A", &listener); },
         "m_beBegin && \"[TAG::DM] Please call BeginUpdate() first.\""},
        {[&] { group->ClearMaterial(&listener); },
         "m_beBegin && \"[TAG::CM] Please call BeginUpdate() first.\""},
        {[&] { group->EndUpdate(); }, "m_beBegin && \"[TAG::EU] Please call BeginUpdate() first.\""},
        {[&] {
             group->BeginUpdate();
             group->AddMaterial("Missing", &listener);
         },
         "MaterialManager::getSingleton().resourceExists(name) && \"[TAG::AM] This material does no "
         "exists.\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string text = failedCheck(c.call);
        // A substring search leaves whatever precedes the assertion text, or follows it, out of
        // the comparison.
        EXPECT_NE(text.find(std::string(": failed assertion ") + c.expression), std::string::npos) << text;
    }
}

TEST(EngineWiring, TheEngineOwnsTheAtlasGroupAndTheMeshDatabase)
{
    {
        // Declared before the engine, the folder outlives it, since locals are destroyed in
        // reverse order.
        EngineTest::ScratchFolder scratch;
        Kest::QOREngine engine;
        ASSERT_NE(Kest::TextureAtlasGroup::getSingletonPtr(), nullptr);
        ASSERT_NE(Kest::MergeableMeshDatabase::getSingletonPtr(), nullptr);
        EXPECT_EQ(Kest::TextureAtlasGroup::getSingleton().GetAdapterMaxTextureSize(), 0)
            << "set with the window";
    }
    // This has to be checked before the fixture below starts another engine, which creates both
    // singletons again.
    EXPECT_EQ(Kest::TextureAtlasGroup::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::MergeableMeshDatabase::getSingletonPtr(), nullptr);

    EngineTest::EngineFixture fixture(false);
    const long limit = fixture.engine->GetMaxTextureWidth();
    // A limit of 0 would let the next check pass with a size that was never set.
    ASSERT_GT(limit, 0);
    // The group takes the adapter's limit but no more than 1024: a limit of 16384 gives 1024, one
    // of 512 stays 512.
    EXPECT_EQ(Kest::TextureAtlasGroup::getSingleton().GetAdapterMaxTextureSize(),
              std::min<long>(limit, 1024));
    EXPECT_EQ(Ogre::TextureManager::getSingleton().getDefaultNumMipmaps(), 5u);
}
