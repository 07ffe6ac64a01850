// Material fingerprints of materials built in code, on the rendering library without a
// render system. The golden digests were taken with md5sum over the golden texts.
#include "GeometryTestSupport.h"
#include "MaterialHash.h"

#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

const char* const kGroup = "HashTests";

// Each test starts a new headless Ogre and drops it at the end, so the group and the materials of
// one test are gone in the next and their names can be used again.
class MaterialHashes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the group is made, because the resource group manager is reached
        // through a singleton that Ogre brings along.
        ogre = std::make_unique<GeometryTest::HeadlessOgre>();
        Ogre::ResourceGroupManager::getSingleton().createResourceGroup(kGroup);
    }
    void TearDown() override { ogre.reset(); }

    static Ogre::MaterialPtr plain(const std::string& name)
    {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(name, kGroup);
        material->createTechnique()->createPass();
        return material;
    }

    // One technique "Main" with a blended pass, a scrolled, scaled and rotated texture and
    // a clamped, unfiltered light-map unit with an environment map.
    static Ogre::MaterialPtr withUnits(const std::string& name, const std::string& diffuse,
                                       const std::string& lightMap)
    {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().create(name, kGroup);
        Ogre::Technique* technique = material->createTechnique();
        technique->setName("Main");
        Ogre::Pass* pass = technique->createPass();
        pass->setAmbient(Ogre::ColourValue(1, 0, 0, 1));
        pass->setSceneBlending(Ogre::SBT_TRANSPARENT_ALPHA);
        pass->setDepthWriteEnabled(false);
        pass->setAlphaRejectSettings(Ogre::CMPF_GREATER_EQUAL, 128);
        pass->setCullingMode(Ogre::CULL_NONE);
        Ogre::TextureUnitState* unit = pass->createTextureUnitState(diffuse);
        // Scroll and scale differ between u and v, so a mix-up of the two would show in the text.
        unit->setTextureScroll(0.5f, 0.25f);
        unit->setTextureScale(2, 4);
        unit->setTextureRotate(Ogre::Radian(0.25f));
        Ogre::TextureUnitState* light = pass->createTextureUnitState(lightMap, 1);
        light->setName("LightMap");
        light->setColourOperationEx(Ogre::LBX_MODULATE_X2);
        light->setTextureAddressingMode(Ogre::TAM_CLAMP);
        light->setTextureFiltering(Ogre::TFO_NONE);
        light->setEnvironmentMap(true);
        return material;
    }

    std::unique_ptr<GeometryTest::HeadlessOgre> ogre;
};

// The first four fields are colours with red in the lowest byte: 4294967295 is opaque white,
// 4278190080 opaque black.
const std::string kDefaultPass =
    "4294967295|4294967295|4278190080|4278190080|0|0|1|1|1|1|3|3|1|0|1|1|0|0|2|2||";
// Differs from the default just where withUnits sets something: 4278190335 is 0xFF0000FF, the red
// ambient; 7 and 9 come from alpha blending, 0 from depth writing, 6 and 128 from alpha rejection,
// and 1 near the end from culling.
const std::string kBlendedPass =
    "4278190335|4294967295|4278190080|4278190080|0|7|1|9|1|0|3|3|6|128|1|1|0|0|1|2||";
// The second field is the coordinate set. The last five hold the rotation, the scales 2 and 4 and
// the scrolls 0.5 and 0.25.
const std::string kDiffuseUnit = "2|0|2|1|0|2|1|0|0|1|2|2|1|0.25|2|0.5|4|0.25|";
// One field longer than the diffuse unit: the closing 1 is there for the environment map. Before
// it, 0|1|0|1|0 says no rotation, scale 1 and no scroll.
const std::string kLightMapUnit = "2|1|3|1|0|2|1|0|2|1|1|1|0|0|1|0|1|0|1|";

} // namespace

// The texts nest: a technique's name follows the t, its passes stand in brackets after it, and
// units in brackets inside their pass. The digests are taken over these texts, so a field that is
// added, moved or written differently calls for new texts and new digests together.
TEST_F(MaterialHashes, DescriptionTextsAndDigestsAreExact)
{
    plain("Plain");
    Kest::MaterialHash bare("Plain");
    // The technique has no name, so nothing stands between the t and the next bracket.
    EXPECT_EQ(bare.GetDescription(false), "[t[" + kDefaultPass + "]]");
    EXPECT_EQ(bare.GetHash(false), "5A45FDC61B0D0F1A24234B0826297690");

    withUnits("Units", "stone.png", "lm.png");
    Kest::MaterialHash units("Units");
    EXPECT_EQ(units.GetDescription(false),
              "[tMain[" + kBlendedPass + "[" + kDiffuseUnit + "][" + kLightMapUnit + "]]]");
    EXPECT_EQ(units.GetHash(false), "665A1ADA674541E929A9AEF4BAE572F8");
    // Asked for, each texture name follows the last bar of its unit; the rest stays the same.
    EXPECT_EQ(units.GetDescription(true),
              "[tMain[" + kBlendedPass + "[" + kDiffuseUnit + "stone.png][" + kLightMapUnit + "lm.png]]]");
    EXPECT_EQ(units.GetHash(true), "4BFA99CDCA014C94C3DBFC638098EF91");

    // The same on every call, and the material's own name does not count.
    withUnits("Units2", "stone.png", "lm.png");
    // Made from new objects, so equality cannot come from a result kept inside units.
    EXPECT_EQ(Kest::MaterialHash("Units2").GetHash(true), units.GetHash(true));
    EXPECT_EQ(Kest::MaterialHash("Units").GetHash(false), units.GetHash(false));
    const std::string hash = units.GetHash(false);
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST_F(MaterialHashes, TextureNamesCountOnlyWhenAskedFor)
{
    withUnits("Stone", "stone.png", "lm.png");
    withUnits("Sand", "sand.png", "lm2.png");
    EXPECT_EQ(Kest::MaterialHash("Stone").GetHash(false), Kest::MaterialHash("Sand").GetHash(false));
    EXPECT_NE(Kest::MaterialHash("Stone").GetHash(true), Kest::MaterialHash("Sand").GetHash(true));
}

// Each change has to move a setting away from what withUnits leaves, or the digests would be
// equal: depth writing is turned on because it is off there, the rejection value goes from 128 to
// 64 and the u scale from 2 to 3.
TEST_F(MaterialHashes, EveryRenderStateSettingChangesTheFingerprint)
{
    using Change = std::function<void(Ogre::Pass&)>;
    const std::pair<const char*, Change> changes[] = {
        {"ambient", [](Ogre::Pass& p) { p.setAmbient(Ogre::ColourValue(0, 1, 0)); }},
        {"diffuse", [](Ogre::Pass& p) { p.setDiffuse(Ogre::ColourValue(0.5f, 0.5f, 0.5f)); }},
        {"specular", [](Ogre::Pass& p) { p.setSpecular(Ogre::ColourValue::White); }},
        {"self-illumination", [](Ogre::Pass& p) { p.setSelfIllumination(Ogre::ColourValue::Red); }},
        {"colour tracking", [](Ogre::Pass& p) { p.setVertexColourTracking(Ogre::TVC_DIFFUSE); }},
        {"blend", [](Ogre::Pass& p) { p.setSceneBlending(Ogre::SBT_ADD); }},
        {"shading", [](Ogre::Pass& p) { p.setShadingMode(Ogre::SO_FLAT); }},
        {"depth check", [](Ogre::Pass& p) { p.setDepthCheckEnabled(false); }},
        {"depth write", [](Ogre::Pass& p) { p.setDepthWriteEnabled(true); }},
        {"depth function", [](Ogre::Pass& p) { p.setDepthFunction(Ogre::CMPF_LESS); }},
        {"alpha reject", [](Ogre::Pass& p) { p.setAlphaRejectValue(64); }},
        {"lighting", [](Ogre::Pass& p) { p.setLightingEnabled(false); }},
        {"colour write", [](Ogre::Pass& p) { p.setColourWriteEnabled(false); }},
        {"light type", [](Ogre::Pass& p) { p.setIteratePerLight(true, true, Ogre::Light::LT_SPOTLIGHT); }},
        {"culling", [](Ogre::Pass& p) { p.setCullingMode(Ogre::CULL_ANTICLOCKWISE); }},
        {"manual culling", [](Ogre::Pass& p) { p.setManualCullingMode(Ogre::MANUAL_CULL_NONE); }},
        {"coordinate set", [](Ogre::Pass& p) { p.getTextureUnitState(0)->setTextureCoordSet(2); }},
        {"colour blend",
         [](Ogre::Pass& p) { p.getTextureUnitState(0)->setColourOperationEx(Ogre::LBX_ADD); }},
        {"alpha blend",
         [](Ogre::Pass& p) { p.getTextureUnitState(0)->setAlphaOperation(Ogre::LBX_SOURCE1); }},
        {"addressing",
         [](Ogre::Pass& p) { p.getTextureUnitState(0)->setTextureAddressingMode(Ogre::TAM_MIRROR); }},
        {"anisotropy", [](Ogre::Pass& p) { p.getTextureUnitState(0)->setTextureAnisotropy(4); }},
        {"filtering",
         [](Ogre::Pass& p) { p.getTextureUnitState(0)->setTextureFiltering(Ogre::TFO_TRILINEAR); }},
        {"rotation", [](Ogre::Pass& p) { p.getTextureUnitState(0)->setTextureRotate(Ogre::Radian(0.5f)); }},
        {"u scale", [](Ogre::Pass& p) { p.getTextureUnitState(0)->setTextureUScale(3); }},
        {"v scroll", [](Ogre::Pass& p) { p.getTextureUnitState(0)->setTextureVScroll(0.75f); }},
        {"environment map",
         [](Ogre::Pass& p) {
             // This unit has an environment map already, so the case shows that the kind of
             // mapping counts, not just its presence.
             p.getTextureUnitState(1)->setEnvironmentMap(true, Ogre::TextureUnitState::ENV_PLANAR);
         }},
        {"another unit", [](Ogre::Pass& p) { p.createTextureUnitState("stone.png"); }},
    };
    // Texture names are left out on both sides, so the added unit must count by its settings
    // alone.
    const std::string base =
        Kest::MaterialHash(withUnits("Base", "stone.png", "lm.png")->getName()).GetHash(false);
    int n = 0;
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // A new material for each case keeps the changes from piling up, so it stands one change
        // away from the base. The running number keeps the names apart within the group.
        Ogre::MaterialPtr material = withUnits("Changed" + std::to_string(n++), "stone.png", "lm.png");
        change(*material->getTechnique(0)->getPass(0));
        EXPECT_NE(Kest::MaterialHash(material->getName()).GetHash(false), base);
    }
}
