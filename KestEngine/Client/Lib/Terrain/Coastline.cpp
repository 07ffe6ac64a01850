/*
 * Turns chains of shore lines into particle systems standing 20 units above them. CalcLineTan
 * stores one direction per joint in the chain's own lines, and ReDraw later orients each effect by
 * its line's start direction, so the joints must be worked out before drawing. The scene manager
 * remembered by ReDraw is the one Clear uses to take the effects away again.
 */
#include "Coastline.h"

#include "Particles/ParticleSystem.h"
#include "Particles/ParticleSystemManager.h"

#include <OgreMath.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreVector.h>

#include <iterator>

namespace Kest {

namespace {

constexpr float kSpacing = 50;
constexpr float kRaise = 20;
constexpr float kShortest = 5;

bool closed(const Coastline::CoastlineData& chain)
{
    // Compares the points exactly, so a rejoined chain must copy the point, as LastLineProcess
    // does; an empty chain counts as open.
    return !chain.lines.empty() && chain.lines.back().end == chain.lines.front().start;
}

Ogre::Vector3 flat(const Ogre::Vector3& v)
{
    Ogre::Vector3 out(v.x, 0, v.z);
    out.normalise();
    return out;
}

} // namespace

Coastline::~Coastline()
{
    Clear();
}

void Coastline::setParticle(const std::string& templateName)
{
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    m_ParticleTemplate =
        particles && particles->getParticleSystemTemplate(templateName) ? templateName : kDefaultTemplate;
}

void Coastline::DetectCoastline(TileGroup*)
{
    m_Chains.clear();
}

void Coastline::Clear()
{
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    for (Particles::ParticleSystem* system : m_ParticleSystems) {
        // Read the node first: once the system is destroyed it can no longer be asked for its
        // parent.
        Ogre::SceneNode* node = system->getParentSceneNode();
        if (particles) {
            particles->destroyParticleSystem(system, m_SceneManager);
        }
        if (node) {
            m_SceneManager->destroySceneNode(node->getName());
        }
    }
    m_ParticleSystems.clear();
}

void Coastline::LastLineProcess(const Chain& chain)
{
    std::deque<Tile::IntersectLine>& lines = chain->lines;
    std::size_t at = 0;
    while (at + 1 < lines.size() && lines.size() > 3) {
        const bool wasClosed = closed(*chain);
        if (lines[at].start.distance(lines[at].end) >= kShortest) {
            ++at;
            continue;
        }
        const bool first = at == 0;
        const bool last = at + 1 == lines.size();
        lines.erase(lines.begin() + std::ptrdiff_t(at));
        // The index stays put after an erase, so the line that moved into the gap is tested next.
        // An inner gap is closed by moving the previous line's end; dropping the first line of a
        // closed chain moves the last line's end instead.
        if (!first && !last) {
            lines[at - 1].end = lines[at].start;
        } else if (wasClosed) {
            lines.back().end = lines.front().start;
        }
    }
    CalcLineTan(chain);
}

void Coastline::CalcLineTan(const Chain& chain)
{
    std::deque<Tile::IntersectLine>& lines = chain->lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Tile::IntersectLine& line = lines[i];
        Tile::IntersectLine& next = lines[(i + 1) % lines.size()];
        // Both unit vectors point away from the joint, so their sum halves the corner. Lines
        // (0,0,0) to (10,0,0) to (10,0,10) give (-1,0,0) + (0,0,1), about (-0.71,0,0.71); with a
        // face normal of (0,0,-1) the angle is 135 degrees and the direction is turned round.
        const Ogre::Vector3 back = (line.start - line.end).normalisedCopy();
        const Ogre::Vector3 ahead = (next.end - next.start).normalisedCopy();
        Ogre::Vector3 direction = back + ahead;
        direction.normalise();
        const float cosine =
            Ogre::Math::Clamp(flat(direction).dotProduct(flat(line.faceNormal)), -1.0f, 1.0f);
        if (Ogre::Radian(std::acos(cosine)).valueDegrees() > 90.0001f) {
            direction = -direction;
        }
        line.endDirection = direction;
        next.startDirection = direction;
    }
}

void Coastline::ReDraw(Ogre::SceneNode* parent)
{
    // Must come before m_SceneManager changes, since the old effects belong to the previous scene;
    // a null parent therefore still removes them.
    Clear();
    if (m_ParticleTemplate.empty() || !parent) {
        return;
    }
    Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr();
    if (!particles) {
        return;
    }
    m_SceneManager = parent->getCreator();
    float carried = 0;
    unsigned counter = 0;
    for (const Chain& chain : m_Chains) {
        for (auto line = chain->lines.rbegin(); line != chain->lines.rend(); ++line) {
            const Ogre::Vector3 d = line->end - line->start;
            float length = d.length();
            float offset = 0;
            if (carried + length >= kSpacing) {
                const Ogre::Vector3 direction = d.normalisedCopy();
                do {
                    // carried is the length left over from earlier lines, across chains too. With
                    // 30 carried, a line of 90 gets effects at offsets 20 and 70 and passes 20 on.
                    length -= kSpacing - carried;
                    offset += kSpacing - carried;
                    carried = 0;
                    ++counter;
                    const std::string name =
                        parent->getName() + "/Inner/Coastline/" + std::to_string(counter);
                    Particles::ParticleSystem* system =
                        particles->createParticleSystem(name, m_ParticleTemplate, m_SceneManager);
                    // continue jumps to the loop's length test, so a failed creation leaves a gap
                    // but still uses up its 50 units.
                    if (!system) {
                        // The default template went missing with the game's effects.
                        continue;
                    }
                    Ogre::SceneNode* node =
                        parent->createChildSceneNode(name, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY);
                    node->setPosition(line->start + direction * offset + Ogre::Vector3(0, kRaise, 0));
                    node->setOrientation(Ogre::Vector3::UNIT_Z.getRotationTo(line->startDirection));
                    m_ParticleSystems.push_back(system);
                    node->attachObject(system);
                    system->start();
                } while (length >= kSpacing);
            }
            carried += length;
        }
    }
}

} // namespace Kest
