#pragma once

#include "Tile.h"

#include <boost/shared_ptr.hpp>

#include <deque>
#include <list>
#include <string>

namespace Ogre {
class SceneManager;
class SceneNode;
} // namespace Ogre

namespace Particles {
class ParticleSystem;
}

namespace Kest {

class TileGroup;

// Shore effects of a page: chains of the lines where the sea cuts the terrain, cleaned of
// short pieces, each joint given a direction, and a particle system every 50 units along
// them. The page never finds chains itself; a caller that has them fills the list.
class Coastline {
public:
    // One chain, each line's end the next one's start; closed when the last line ends
    // where the first begins.
    class CoastlineData {
    public:
        std::deque<Tile::IntersectLine> lines;
    };
    using Chain = boost::shared_ptr<CoastlineData>;
    using Chains = std::list<Chain>;

    static constexpr const char* kDefaultTemplate = "Effect/Default/Coastline";

    Coastline() = default;
    virtual ~Coastline();
    // Copies share the chains and list the same particle systems.
    Coastline(const Coastline&) = default;
    Coastline& operator=(const Coastline&) = default;

    // Another name than a known template's stores the default template.
    void setParticle(const std::string& templateName);
    const std::string& getParticle() const { return m_ParticleTemplate; }
    // Empties the chains; the group is not examined.
    void DetectCoastline(TileGroup* group);
    // Removes every particle system placed here and the node that held it.
    void Clear();
    // Places the particle systems along the chains anew, under the parent.
    void ReDraw(Ogre::SceneNode* parent);

    Chains& getChains() { return m_Chains; }
    const std::list<Particles::ParticleSystem*>& getParticleSystems() const { return m_ParticleSystems; }

protected:
    // Drops lines shorter than 5 units from chains of more than three, keeping the chain
    // joined, then gives the joints their directions.
    void LastLineProcess(const Chain& chain);
    void CalcLineTan(const Chain& chain);

private:
    Chains m_Chains;
    std::string m_ParticleTemplate;
    std::list<Particles::ParticleSystem*> m_ParticleSystems;
    // Where the systems were made, so that they are removed there.
    Ogre::SceneManager* m_SceneManager = nullptr;
};

} // namespace Kest
