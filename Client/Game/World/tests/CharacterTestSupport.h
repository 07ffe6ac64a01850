#pragma once

#include "CharacterManager.h"
#include "CharacterRig.h"
#include "EngineTestSupport.h"

#include <OgreResourceGroupManager.h>

#include <memory>
#include <string>
#include <vector>

namespace Kest {
class CharacterSet;
}

namespace CharacterTest {

// The group the sample rig and the test files are found in. The rig's files name the
// group "General"; the loader finds them here after looking there.
constexpr const char* kGroup = "QorCharacterTest";

// Counts the files the resource system opens, by name.
class OpenCounter : public Ogre::ResourceLoadingListener {
public:
    void resourceStreamOpened(const Ogre::String& name, const Ogre::String&, Ogre::Resource*,
                              Ogre::DataStreamPtr&) override
    {
        opened.push_back(name);
    }
    int count(const std::string& name) const;

    std::vector<std::string> opened;
};

// The engine with its window, the sample rig and a scratch folder of test files in kGroup,
// the registry with a manager "Test" on the engine's scene, and the error boxes collected.
struct CharacterFixture : EngineTest::EngineFixture {
    CharacterFixture();
    ~CharacterFixture();

    // Writes a file into the scratch folder (found in kGroup).
    void writeFile(const std::string& name, const std::string& bytes);
    Kest::TerraSceneManager& scene();

    std::string files;
    OpenCounter opens;
    std::vector<std::string> boxes;
    std::unique_ptr<Kest::CharacterManagerRegistry> registry;
    Kest::CharacterManager* manager = nullptr;
};

struct AnimeDesc {
    std::string name;
    float time;
    // Rectangle index of each frame, all directions.
    std::vector<int> rects;
};

struct NodeDesc {
    std::string name;
    float x, y;
    int order;
};

// A set of one-pixel-wide rectangles (each 10 x 20) with the same node points for every
// rectangle, on the rig's body material.
Kest::CharacterSet* makeSet(Kest::CharacterManager& manager, const std::string& name, int directions,
                            int rects, const std::vector<AnimeDesc>& animes,
                            const std::vector<NodeDesc>& nodes);

} // namespace CharacterTest
