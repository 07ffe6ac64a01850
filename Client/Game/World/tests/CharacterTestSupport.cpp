/*
 * Builds the surroundings a character test runs in and hand-made character sets to use there. The
 * fixture's constructor registers the rig folder and a scratch folder as resource locations of one
 * group, then creates the registry and the manager that makeSet can be given. From then on, opened
 * files go to the counter and error texts to a list, where tests can check them. Files added later
 * must go through writeFile, which refreshes the group's index.
 */
#include "CharacterTestSupport.h"

#include "CharacterSet.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace CharacterTest {

int OpenCounter::count(const std::string& name) const
{
    return static_cast<int>(std::count(opened.begin(), opened.end(), name));
}

CharacterFixture::CharacterFixture() : EngineFixture(false)
{
    files = scratch.path() + "/files";
    std::filesystem::create_directories(files);
    auto& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                               "FileSystem", kGroup);
    groups.addResourceLocation(files, "FileSystem", kGroup);
    groups.initialiseResourceGroup(kGroup);
    // Set only after the group is initialised, so files opened during that step are not counted.
    groups.setLoadingListener(&opens);
    registry = std::make_unique<Kest::CharacterManagerRegistry>();
    registry->setErrorBoxHandler([this](const Kest::AString& text) { boxes.push_back(text.getString()); });
    manager = registry->createManager("Test", &scene());
}

CharacterFixture::~CharacterFixture()
{
    // The registry goes first, while the listener and the engine still exist; the base fixture is
    // destroyed only after this body. The listener is a member, so the resource manager must let
    // go of it before it dies.
    registry.reset();
    Ogre::ResourceGroupManager::getSingleton().setLoadingListener(nullptr);
}

void CharacterFixture::writeFile(const std::string& name, const std::string& bytes)
{
    std::ofstream out(files + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closed here so the bytes are flushed before the folder is indexed again.
    out.close();
    // The folder's index is built when the location is added: add it again.
    auto& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.removeResourceLocation(files, kGroup);
    groups.addResourceLocation(files, "FileSystem", kGroup);
}

Kest::TerraSceneManager& CharacterFixture::scene()
{
    return engine->SceneManager();
}

Kest::CharacterSet* makeSet(Kest::CharacterManager& manager, const std::string& name, int directions,
                            int rects, const std::vector<AnimeDesc>& animes,
                            const std::vector<NodeDesc>& nodes)
{
    std::vector<Ogre::FloatRect> coords;
    std::vector<Ogre::Vector2> sizes;
    for (int i = 0; i < rects; ++i) {
        coords.emplace_back(0.0f, 0.0f, 0.1f, 0.1f);
        sizes.emplace_back(10.0f, 20.0f);
    }
    Kest::CharacterSet* set =
        manager.createCharacterSet(name, QorContent::CharacterRig::BODY.material, 10, 20, coords.data(),
                                   static_cast<unsigned short>(rects), sizes, directions);
    if (!set) {
        return nullptr;
    }
    for (const AnimeDesc& desc : animes) {
        Kest::Anime anime;
        anime.time = desc.time;
        for (int rect : desc.rects) {
            Kest::AnimeFrame frame;
            frame.rectIndex = rect;
            frame.origin = Ogre::Vector2(5, 18);
            anime.frames.push_back(frame);
        }
        set->addAnime(desc.name, anime);
    }
    for (const NodeDesc& desc : nodes) {
        Kest::NodePosition point;
        point.x = desc.x;
        point.y = desc.y;
        point.order = static_cast<std::int16_t>(desc.order);
        // A node holds one point per rectangle, so with rects 3 the same point is stored three
        // times and the node stays put whichever rectangle a frame shows.
        set->addNode(desc.name, std::vector<Kest::NodePosition>(static_cast<std::size_t>(rects), point));
    }
    return set;
}

} // namespace CharacterTest
