// Shore effects on the engine under Xvfb: chains cleaned of short lines, joint directions,
// a particle system every 50 units along the lines as walked, and a page whose coastline
// follows its sea material and its node.
#include "Coastline.h"
#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"
#include "TilePageMesh.h"

#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kest::Coastline;
using Line = Kest::Tile::IntersectLine;

namespace {

const char* const kShoreTemplate = "CoastlineTestShore";
// The shore effect of the terrain's sea material.
const std::string kSeaShore = std::string(QorContent::Terrain::SEA_MATERIAL) + "/Coastline";

Line line(const Ogre::Vector3& start, const Ogre::Vector3& end,
          const Ogre::Vector3& faceNormal = Ogre::Vector3::UNIT_Z)
{
    Line out;
    out.startDirection = out.endDirection = out.startLand = out.endLand = Ogre::Vector3::ZERO;
    out.start = start;
    out.end = end;
    out.faceNormal = faceNormal;
    return out;
}

Coastline::Chain chain(std::initializer_list<Line> lines)
{
    Coastline::Chain out(new Coastline::CoastlineData());
    out->lines.assign(lines.begin(), lines.end());
    return out;
}

// The chain operations, open to the tests.
struct OpenCoastline : Coastline {
    using Coastline::CalcLineTan;
    using Coastline::LastLineProcess;
};

class Shore : public TerrainTest::TerrainEngineTest {
protected:
    static void SetUpTestSuite()
    {
        TerrainEngineTest::SetUpTestSuite();
        Particles::ParticleSystemManager& particles = Particles::ParticleSystemManager::getSingleton();
        particles.parseText(std::string("effect ") + kShoreTemplate + "\n", "CoastlineTest.effect");
        particles.parseText(std::string("effect ") + kSeaShore + "\n", "CoastlineSea.effect");
        if (!particles.getParticleSystemTemplate(Coastline::kDefaultTemplate)) {
            particles.parseText(std::string("effect ") + Coastline::kDefaultTemplate + "\n",
                                "CoastlineDefault.effect");
        }
    }

    TerrainTest::TopDownScene view{16, 512, "coastline"};
};

TEST_F(Shore, ShortLinesGoWhileTheChainStaysJoined)
{
    OpenCoastline coast;
    const Ogre::Vector3 a(0, 0, 0), b(2, 0, 0), c(3, 0, 0), d(4, 0, 0), e(4, 0, 1);

    // Three lines are never touched, however short.
    Coastline::Chain three = chain({line(a, b), line(b, c), line(c, d)});
    coast.LastLineProcess(three);
    EXPECT_EQ(three->lines.size(), 3u);

    // Of four, at most one goes.
    Coastline::Chain four = chain({line(a, b), line(b, c), line(c, d), line(d, e)});
    coast.LastLineProcess(four);
    ASSERT_EQ(four->lines.size(), 3u);
    EXPECT_EQ(four->lines.front().start, b);

    // A short line between two others: the one before now ends where the one after starts.
    const Ogre::Vector3 p0(0, 0, 0), p1(100, 0, 0), p2(103, 0, 0), p3(200, 0, 0), p4(300, 0, 0),
        p5(400, 0, 0);
    Coastline::Chain middle = chain({line(p0, p1), line(p1, p2), line(p2, p3), line(p3, p4), line(p4, p5)});
    coast.LastLineProcess(middle);
    ASSERT_EQ(middle->lines.size(), 4u);
    EXPECT_EQ(middle->lines[0].end, p2);
    EXPECT_EQ(middle->lines[1].start, p2);

    // A closed chain of five losing its 2-unit first line is closed again.
    const Ogre::Vector3 q0(0, 0, 0), q1(2, 0, 0), q2(100, 0, 0), q3(100, 0, 100), q4(0, 0, 100);
    Coastline::Chain ring = chain({line(q0, q1), line(q1, q2), line(q2, q3), line(q3, q4), line(q4, q0)});
    coast.LastLineProcess(ring);
    ASSERT_EQ(ring->lines.size(), 4u);
    EXPECT_EQ(ring->lines.front().start, q1);
    EXPECT_EQ(ring->lines.back().end, q1);
}

TEST_F(Shore, JointsPointBetweenTheirLinesOnTheSideOfTheFace)
{
    OpenCoastline coast;
    // Straight on: no joint direction.
    Coastline::Chain straight = chain({line({0, 0, 0}, {100, 0, 0}), line({100, 0, 0}, {200, 0, 0})});
    coast.CalcLineTan(straight);
    EXPECT_EQ(straight->lines[0].endDirection, Ogre::Vector3::ZERO);
    EXPECT_EQ(straight->lines[1].startDirection, Ogre::Vector3::ZERO);

    struct Case {
        Ogre::Vector3 faceNormal, expected;
    };
    const float h = std::sqrt(0.5f);
    // A corner at (100, 0, 0) turning from +x to +z: back along -x plus ahead along +z,
    // turned round when the face looks the other way.
    const Case cases[] = {
        {Ogre::Vector3(0, 0, 1), Ogre::Vector3(-h, 0, h)},
        {Ogre::Vector3(-1, 0, 0), Ogre::Vector3(-h, 0, h)},
        {Ogre::Vector3(0, 0, -1), Ogre::Vector3(h, 0, -h)},
        {Ogre::Vector3(1, 0, 0), Ogre::Vector3(h, 0, -h)},
    };
    for (const Case& c : cases) {
        Coastline::Chain corner = chain(
            {line({0, 0, 0}, {100, 0, 0}, c.faceNormal), line({100, 0, 0}, {100, 0, 100}, c.faceNormal)});
        coast.CalcLineTan(corner);
        EXPECT_LT(corner->lines[0].endDirection.distance(c.expected), 1e-5f) << c.faceNormal;
        EXPECT_EQ(corner->lines[1].startDirection, corner->lines[0].endDirection);
    }
}

TEST_F(Shore, SystemsStandFiftyUnitsApartAlongTheLinesAsWalked)
{
    Ogre::SceneNode* parent = view.scene->getRootSceneNode()->createChildSceneNode("Beach");
    Coastline coast;
    coast.setParticle("NoSuchShore");
    EXPECT_EQ(coast.getParticle(), Coastline::kDefaultTemplate);
    coast.setParticle(kShoreTemplate);
    ASSERT_EQ(coast.getParticle(), kShoreTemplate);

    // Walked from its last line: 120 units give systems at 50 and 100 with 20 carried, so
    // the 30-unit line before it gets one 30 units along.
    Line across = line({0, 0, 0}, {120, 0, 0});
    across.startDirection = Ogre::Vector3::UNIT_X;
    coast.getChains().push_back(chain({line({0, 0, 200}, {0, 0, 230}), across}));
    coast.ReDraw(parent);

    struct Expected {
        Ogre::Vector3 position;
        Ogre::Quaternion orientation;
    };
    const Ogre::Quaternion quarter(Ogre::Degree(90), Ogre::Vector3::UNIT_Y);
    const Expected expected[] = {
        {{50, 20, 0}, quarter},
        {{100, 20, 0}, quarter},
        {{0, 20, 230}, Ogre::Quaternion::IDENTITY},
    };
    ASSERT_EQ(coast.getParticleSystems().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = "Beach/Inner/Coastline/" + std::to_string(i + 1);
        SCOPED_TRACE(name);
        ASSERT_TRUE(view.scene->hasSceneNode(name));
        Ogre::SceneNode* node = view.scene->getSceneNode(name);
        EXPECT_EQ(node->getParent(), parent);
        EXPECT_LT(node->getPosition().distance(expected[i].position), 1e-3f);
        EXPECT_TRUE(node->getOrientation().equals(expected[i].orientation, Ogre::Degree(0.01f)));
        Particles::ParticleSystem* system =
            Particles::ParticleSystemManager::getSingleton().getParticleSystem(name);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->getParentSceneNode(), node);
        EXPECT_EQ(system->getTemplateName(), kShoreTemplate);
        EXPECT_TRUE(system->isRunning());
    }

    // Drawn again, the old systems make way; with no chains, none stay.
    coast.ReDraw(parent);
    EXPECT_EQ(coast.getParticleSystems().size(), 3u);
    coast.DetectCoastline(nullptr);
    EXPECT_TRUE(coast.getChains().empty());
    coast.ReDraw(parent);
    EXPECT_TRUE(coast.getParticleSystems().empty());
    EXPECT_FALSE(view.scene->hasSceneNode("Beach/Inner/Coastline/1"));
    EXPECT_EQ(Particles::ParticleSystemManager::getSingleton().getParticleSystem("Beach/Inner/Coastline/1"),
              nullptr);

    // Without a template nothing is placed.
    Coastline bare;
    bare.getChains().push_back(chain({across}));
    bare.ReDraw(parent);
    EXPECT_TRUE(bare.getParticleSystems().empty());
    view.scene->destroySceneNode(parent);
}

// The page takes its shore effect from its sea material's name, and draws a chain fed to
// it under its own node when attached; detached, the systems go.
TEST_F(Shore, APageDrawsTheChainsFedToItsCoastline)
{
    Kest::TilePageMesh page("ShorePage", 4, 4, nullptr, nullptr);
    view.add(page);
    EXPECT_EQ(page.getCoastline().getParticle(), kSeaShore);
    EXPECT_TRUE(page.getCoastline().getParticleSystems().empty()) << "nothing fills the chains";

    page.getCoastline().getChains().push_back(chain({line({10, 0, 10}, {10, 0, 200})}));
    page.SetSeaMaterial(QorContent::Terrain::SEA_MATERIAL);
    Ogre::SceneNode* node = page.getParentSceneNode();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(page.getCoastline().getParticleSystems().size(), 3u);
    EXPECT_TRUE(view.scene->hasSceneNode("ShorePage/Inner/Coastline/3"));

    node->detachObject(&page);
    EXPECT_TRUE(page.getCoastline().getParticleSystems().empty());
    EXPECT_FALSE(view.scene->hasSceneNode("ShorePage/Inner/Coastline/1"));
    node->attachObject(&page);
    EXPECT_EQ(page.getCoastline().getParticleSystems().size(), 3u);
}

} // namespace
