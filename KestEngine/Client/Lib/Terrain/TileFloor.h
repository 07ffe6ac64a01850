#pragma once

#include "KestString.h"
#include "MoveableObjectGroup.h"
#include "TerraOper.h"
#include "TileGroup.h"
#include "TilePageMesh.h"

#include <OgreAxisAlignedBox.h>
#include <OgreColourValue.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace Ogre {
class SceneNode;
}

namespace Kest {

class MergeableMesh;

// The whole terrain of a scene: Width x Height tiles cut into pages of at most 32 x 32,
// page (px, py) covering world x from 2048 px and z from 2048 py. Edits come in floor
// vertex coordinates and go to the lower page of a border; that page reaches the other
// owners of the shared vertex itself.
class TileFloor : public TerraOper {
public:
    using Materials = std::vector<std::string>;
    using Cliffs = TilePageMesh::CliffDefines;
    // maps[px][py] belongs to page (px, py).
    using LightMaps = std::vector<std::vector<TilePageMesh::PageLightMaps>>;

    explicit TileFloor(const AString& name);
    virtual ~TileFloor();
    TileFloor(const TileFloor&) = delete;
    TileFloor& operator=(const TileFloor&) = delete;

    void BeginUpdate() override;
    void SetSurface(std::uint16_t x, std::uint16_t y, std::uint16_t surface) override;
    void SetHeight(std::uint16_t x, std::uint16_t y, float height) override;
    void SetSea(std::uint16_t x, std::uint16_t y, float seaHeight,
                const Ogre::ColourValue& seaColour) override;
    void SetDiffuse(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour) override;
    void SetHighlight(std::uint16_t x, std::uint16_t y, const Ogre::ColourValue& colour) override;
    void SetCliff(std::uint16_t x, std::uint16_t y, std::int16_t layer, std::uint16_t layerType) override;
    void SetSlope(std::uint16_t x, std::uint16_t y, std::uint16_t slope) override;
    void EndUpdate() override;

    virtual void Clear();
    virtual const Ogre::AxisAlignedBox& getTerraBoundingBox() const { return m_TerraBox; }
    virtual const Ogre::AxisAlignedBox& getBoundingBox() const { return m_ObjectBox; }
    virtual int Width() const { return m_Width; }
    virtual int Height() const { return m_Height; }
    virtual void SetSeaDefaultData(float seaHeight, const Ogre::ColourValue& seaColour);
    virtual void SetSeaMaterial(const AString& name);
    virtual std::string GetSeaMaterial() const { return m_SeaMaterial; }
    virtual void SetSeaVisiable(bool visible);
    virtual void Resize(int width, int height);
    virtual void Initialize(Ogre::SceneNode* parent);
    virtual void Finalize();
    virtual bool AddMaterial(const AString& name);
    virtual bool ClearMaterials();
    virtual const Materials& GetMaterials() const { return m_Materials; }
    virtual bool AddCliff(const AString& prefix, const AString& material);
    virtual bool ClearCliffs();
    virtual const Cliffs& GetCliffs() const { return m_Cliffs; }
    virtual void CalculateBoxRange();
    virtual Ogre::Vector2 convertWorldCoordToTile(float x, float z) const;
    virtual void setMoveAble(std::uint16_t cx, std::uint16_t cy, const TileGroup::MoveAbleType& cell);
    virtual const TileGroup::MoveAbleType& getMoveAble(std::uint16_t cx, std::uint16_t cy) const;
    virtual unsigned int getNumOfTriangle();
    // Every page's render passes in page grid order, in place of what out held.
    virtual void getAllPass(std::vector<Ogre::Pass*>& out);
    // The static objects of the page under (x, z), clamped onto the floor, with their next
    // add placed at (x, z); null on a floor without pages.
    virtual StaticObjectManager* GetStaticObjMgr(float x, float z);
    // The first object of that name in page grid order, else null.
    virtual TerraStaticObject* GetStaticObject(const AString& name) const;
    // Every page's objects by name; of a name held by several pages the first page's.
    virtual void GetAllStaticObjects(BaseObjectManager::Objects& out) const;

    TilePageMesh* GetMesh(float x, float z) const;
    TilePageMesh* GetMeshAsPageCoord(unsigned px, unsigned py) const;
    Tile* GetTile(std::uint16_t tx, std::uint16_t ty) const;
    TileVertex* GetTileVertex(std::uint16_t vx, std::uint16_t vy) const;
    bool isInitialized() const { return m_Initialized; }
    boost::shared_ptr<MergeableMesh> dumpMeshData() const;
    void getStaticEntitys(std::vector<std::string>& out) const;

    // Bakes every page's light maps on four workers and blends the terrain maps across
    // page borders; the whole seconds it took, or 0 on a floor not initialised.
    virtual int compile(LightMaps& maps, float pixelsMultiple, int passes);
    virtual void applyLightMap(const LightMaps& maps);
    virtual void unapplyLightMap();
    // Every page's terrain map blended with its neighbours' across the borders (a Gaussian
    // of one pixel); all blends read the maps as they were before any was written.
    static void blendSeams(const LightMaps& maps);
    // White where no page lies.
    virtual Ogre::ColourValue getLightMapColour(float x, float z) const;

    // The number of page columns, and of pages in a column.
    std::size_t pageColumns() const { return m_Pages.size(); }
    std::size_t pageRows() const { return m_Pages.empty() ? 0 : m_Pages.front().size(); }
    const std::string& getName() const { return m_Name; }

private:
    // Calls the edit on the page under floor vertex (x, y) with the page's own coordinates.
    template <typename Edit> void forward(std::uint16_t x, std::uint16_t y, Edit edit);
    template <typename Visit> void eachPage(Visit visit) const;

    std::deque<std::deque<TilePageMesh*>> m_Pages;
    Ogre::SceneNode* m_Parent = nullptr;
    Ogre::AxisAlignedBox m_TerraBox;
    Ogre::AxisAlignedBox m_ObjectBox;
    Materials m_Materials;
    std::string m_Name;
    std::string m_SeaMaterial;
    bool m_Initialized = false;
    std::int32_t m_Width = 0;
    std::int32_t m_Height = 0;
    Cliffs m_Cliffs;
};

} // namespace Kest
