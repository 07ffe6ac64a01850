#pragma once

#include "KestSingleton.h"
#include "LightMap.h"

#include <OgreColourValue.h>
#include <OgreMaterial.h>
#include <OgreTexture.h>

#include <boost/shared_ptr.hpp>

#include <set>
#include <vector>

namespace Ogre {
class Entity;
class SceneNode;
} // namespace Ogre

namespace Kest {

class MergeableMesh;

// The engine's one entry point for light maps: keeps the bake settings, runs a direct or a
// global bake for one mergeable mesh, puts light maps on materials and entities as a
// "LightMap" texture unit and takes them off again, and removes what it applied.
class LightMapManager : public Singleton<LightMapManager> {
public:
    LightMapManager();
    virtual ~LightMapManager();
    LightMapManager(const LightMapManager&) = delete;
    LightMapManager& operator=(const LightMapManager&) = delete;

    // Stored as given; a direct bake halves it.
    void setAmbientLight(const Ogre::ColourValue& colour) { mAmbientLight = colour; }
    void setPixelsMultiple(float multiple) { mPixelsMultiple = multiple; }
    float getPixelsMultiple() const { return mPixelsMultiple; }
    void setTextureMultiple(int multiple) { mTextureMultiple = multiple; }
    int getTextureMultiple() const { return mTextureMultiple; }
    void setTextureMaxSize(unsigned size) { mTextureMaxSize = size; }
    unsigned getTextureMaxSize() const { return mTextureMaxSize; }
    virtual void setFillPiexl(bool fill) { mFillPixel = fill; }
    virtual void setBlur(bool blur) { mBlur = blur; }
    virtual void setCheckLightAccessibility(int check) { mCheckLightAccessibility = check; }
    void addListener(LightMap::Listener* listener) { mListeners.insert(listener); }
    void removeListener(LightMap::Listener* listener) { mListeners.erase(listener); }

    // The textures in part order (empty when none could be made).
    std::vector<Ogre::TexturePtr> buildDirectLightMap(boost::shared_ptr<MergeableMesh> mesh,
                                                      Ogre::SceneNode* node, bool terrain);
    // The pass count is not used by the global bake.
    std::vector<Ogre::TexturePtr> buildGlobalLightMap(boost::shared_ptr<MergeableMesh> mesh,
                                                      Ogre::SceneNode* node, int passes);
    // Removes every material cloned and every texture applied.
    void destroyAllLightMap();

    // Adds (or updates) the "LightMap" unit in every pass but "SpecularMap" ones. The flag
    // is not used.
    void applyLightMap(Ogre::MaterialPtr material, const Ogre::TexturePtr& texture, int texCoordSet,
                       bool clone);
    // One texture per sub-entity; with clone, each sub-entity gets a copy of its material
    // named its name + "LightMap" (followed by a number when another entity's copy has that
    // name). A sub-entity without texture coordinates is left alone.
    void applyLightMap(Ogre::Entity* entity, const std::vector<Ogre::TexturePtr>& textures, bool clone);
    Ogre::MaterialPtr unapplyLightMap(Ogre::MaterialPtr& material);
    void unapplyLightMap(Ogre::Entity* entity);

    const std::vector<Ogre::MaterialPtr>& getMaterials() const { return mMaterials; }
    const std::vector<Ogre::TexturePtr>& getTextures() const { return mTextures; }

private:
    // The settings both kinds of bake take.
    void configure(LightMap& lightMap) const;

    std::vector<Ogre::MaterialPtr> mMaterials;
    // The name of the material each copy was made from.
    std::vector<std::string> mOriginals;
    std::vector<Ogre::TexturePtr> mTextures;
    Ogre::ColourValue mAmbientLight = Ogre::ColourValue::Black;
    float mPixelsMultiple = 0.3125f;
    unsigned mTextureMaxSize = 1024;
    bool mFillPixel = true;
    bool mBlur = true;
    int mCheckLightAccessibility = 1;
    int mTextureMultiple = 2;
    std::set<LightMap::Listener*> mListeners;
};

} // namespace Kest
