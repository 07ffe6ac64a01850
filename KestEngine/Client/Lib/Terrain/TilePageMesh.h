#pragma once

#include "Coastline.h"
#include "KestString.h"
#include "MergeMesh.h"
#include "MoveableObjectGroup.h"
#include "TerraOper.h"
#include "TileGroup.h"

#include <OgreAxisAlignedBox.h>
#include <OgreHardwareIndexBuffer.h>
#include <OgreHardwareVertexBuffer.h>
#include <OgreImage.h>
#include <OgreMaterial.h>
#include <OgreMovableObject.h>
#include <OgreRenderOperation.h>
#include <OgreRenderable.h>
#include <OgreTexture.h>

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Kest {

// One page of the floor: a tile group that Ogre draws from the page's own buffers, one
// renderable per surface material, the light-map overlay and the sea, plus the merged
// cliff and custom meshes as an entity of their own. Edits are batched: they record what
// to rebuild in every page that shares the vertex, and EndUpdate rebuilds exactly that.
class TilePageMesh : public Ogre::MovableObject, public TileGroup, public TerraOper {
public:
    static constexpr std::uint8_t kSeaRenderQueue = 75;
    static constexpr std::uint8_t kCliffRenderQueue = 25;

    class TilePageMeshRenderable : public Ogre::Renderable {
    public:
        // Position, normal and colour in source 0; the sea adds its texture coordinate
        // there, the others take theirs from source 1.
        TilePageMeshRenderable(TilePageMesh* parent, bool sea);
        ~TilePageMeshRenderable() override;
        TilePageMeshRenderable(const TilePageMeshRenderable&) = delete;
        TilePageMeshRenderable& operator=(const TilePageMeshRenderable&) = delete;

        const Ogre::MaterialPtr& getMaterial() const override { return m_Material; }
        void getRenderOperation(Ogre::RenderOperation& op) override { op = m_RenderOp; }
        void getWorldTransforms(Ogre::Matrix4* xform) const override;
        Ogre::Real getSquaredViewDepth(const Ogre::Camera* camera) const override;
        const Ogre::LightList& getLights() const override;

        void setMaterial(const std::string& name);
        const std::string& getMaterialName() const { return m_MaterialName; }
        void setBuffers(Ogre::HardwareVertexBufferSharedPtr first, Ogre::HardwareVertexBufferSharedPtr second,
                        Ogre::HardwareIndexBufferSharedPtr indices);
        void clearBuffers();
        // Takes a new index buffer over the whole of it.
        void setIndexBuffer(const Ogre::HardwareIndexBufferSharedPtr& indices);
        const Ogre::RenderOperation& renderOperation() const { return m_RenderOp; }

    private:
        TilePageMesh* m_Parent;
        Ogre::RenderOperation m_RenderOp;
        std::string m_MaterialName = "BaseWhite";
        Ogre::MaterialPtr m_Material;
    };

    struct PageRenderable {
        std::shared_ptr<TilePageMeshRenderable> renderable;
        Ogre::HardwareVertexBufferSharedPtr uvBuffer;
        bool active = false;
    };

    // A page's baked light: the terrain's map, and one map per sub-entity of the cliff and
    // of the static-object entity, in sub-entity order.
    struct PageLightMaps {
        Ogre::TexturePtr terrain;
        std::vector<Ogre::TexturePtr> cliffs;
        std::vector<Ogre::TexturePtr> statics;
    };

    // Mesh-name prefix and material of each cliff set, indexed by cliff type.
    using CliffDefine = std::pair<std::string, std::string>;
    using CliffDefines = std::vector<CliffDefine>;

    TilePageMesh(const AString& name, std::uint16_t width, std::uint16_t height, TileGroup* left,
                 TileGroup* top);
    ~TilePageMesh() override;
    TilePageMesh(const TilePageMesh&) = delete;
    TilePageMesh& operator=(const TilePageMesh&) = delete;

    // Ogre's side.
    const Ogre::String& getMovableType() const override;
    void _notifyAttached(Ogre::Node* parent, bool isTagPoint = false) override;
    const Ogre::AxisAlignedBox& getBoundingBox() const override { return m_Box; }
    Ogre::Real getBoundingRadius() const override;
    void _updateRenderQueue(Ogre::RenderQueue* queue) override;
    Ogre::uint32 getTypeFlags() const override;
    void visitRenderables(Ogre::Renderable::Visitor* visitor, bool debugRenderables = false) override;

    // Where the floor puts the page; set right after construction.
    void setPagePosition(std::uint16_t pageX, std::uint16_t pageY);

    virtual void _checkCustomMesh(const CliffDefines& defines);
    virtual void Initialize(Ogre::SceneManager* sceneManager, const std::vector<std::string>& materials,
                            const CliffDefines& defines);
    virtual void Finalize();
    virtual void SetSeaMaterial(const std::string& name);
    // Bakes the page's light maps; passes above 1 select the global bake.
    virtual PageLightMaps compile(float pixelsMultiple, int passes, bool blur);
    // Before Initialize the record waits and Initialize applies it.
    virtual void applyLightMap(const PageLightMaps& maps);
    virtual void unapplyLightMap();
    virtual std::uint32_t getNumOfTriangle();
    virtual void getAllPass(std::vector<Ogre::Pass*>& out);
    // The terrain light map at page-local world (x, z), read back once from the texture;
    // white while the page shows none.
    virtual Ogre::ColourValue getLightMapColour(float x, float z);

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

    boost::shared_ptr<MergeableMesh> dumpMeshData() const;

    bool isInitialized() const { return m_Initialized; }
    // The world position of the page's vertex (0, 0) on the ground plane.
    Ogre::Vector3 getOrigin() const { return Ogre::Vector3(m_OriginX, 0, m_OriginZ); }
    const std::vector<PosNormalColorVB>& getVertices() const { return m_Vertices; }
    MergeMesh& getCliffMergeMesh() { return m_CliffMergeMesh; }
    StaticObjectManager& getStaticObjects() { return m_StaticObjects; }
    const StaticObjectManager& getStaticObjects() const { return m_StaticObjects; }
    std::string getCliffEntityName() const { return m_CliffEntityName; }
    const std::vector<PageRenderable>& getRenderables() const { return m_Renderables; }
    const PageRenderable& getSea() const { return m_Sea; }
    void setSeaActive(bool active) { m_Sea.active = active; }
    const Ogre::HardwareVertexBufferSharedPtr& getVertexBuffer() const { return m_VertexBuffer; }
    const Ogre::HardwareIndexBufferSharedPtr& getIndexBuffer() const { return m_IndexBuffer; }
    const Ogre::HardwareVertexBufferSharedPtr& getSeaVertexBuffer() const { return m_SeaVertexBuffer; }
    const std::map<std::uint16_t, std::vector<Ogre::Vector2>>& getSurfaceUVs() const { return m_SurfaceUVs; }
    const std::vector<Ogre::Vector2>& getLightMapUVs() const { return m_LightMapUVs; }
    Coastline& getCoastline() { return m_Coastline; }
    const Ogre::MaterialPtr& getLightMapMaterial() const { return m_LightMapMaterial; }
    const PageLightMaps& getPendingLightMaps() const { return m_PendingLightMaps; }

protected:
    using Coordinates = std::set<std::pair<std::uint16_t, std::uint16_t>>;

    virtual void CalculateBoxRange();
    virtual void ReWriteVectex(std::uint16_t x, std::uint16_t y);
    virtual void ReWriteHighlight(std::uint16_t x, std::uint16_t y);
    virtual void AddVertexToUVUpdateList(TileVertex* vertex, std::uint16_t previous);
    virtual void AddVertexToNormalUpdateList(TileVertex* vertex);
    virtual boost::shared_ptr<MergeableMesh> GetCliffMesh(const std::string& file, const std::string& prefix,
                                                          const Ogre::Vector3* corners);

    bool m_Initialized = false;
    bool m_beBegin = false;
    Coordinates m_UVUpdateList, m_CliffUpdateList;
    // What the batch has changed at each vertex of the page, column by column (YAxisSize
    // vertices to a column). An edit of every height touches each vertex five times
    // through its neighbours; a flag costs nothing where a list entry cost a node each.
    enum VertexChange : std::uint8_t { kNormalChanged = 1, kVertexChanged = 2, kSeaChanged = 4 };
    std::vector<std::uint8_t> m_VertexChanges;
    // The changes marked in m_VertexChanges since the batch began, or'ed together.
    std::uint8_t m_PendingChanges = 0;
    Ogre::AxisAlignedBox m_Box;
    Ogre::HardwareVertexBufferSharedPtr m_VertexBuffer;
    Ogre::HardwareIndexBufferSharedPtr m_IndexBuffer;
    Ogre::HardwareVertexBufferSharedPtr m_SeaVertexBuffer;
    Ogre::HardwareIndexBufferSharedPtr m_SeaIndexBuffer;
    Ogre::MaterialPtr m_LightMapMaterial;
    std::vector<PosNormalColorVB> m_Vertices;
    std::vector<PosColorVB> m_HighlightVertices;
    std::vector<Ogre::Vector2> m_LightMapUVs;
    std::map<std::uint16_t, std::vector<Ogre::Vector2>> m_SurfaceUVs;
    MergeMesh m_CliffMergeMesh;
    StaticObjectManager m_StaticObjects;
    std::uint32_t m_SeaRebuildCount = 0;
    CliffDefines m_CliffDefines;
    std::string m_CliffEntityName;
    Ogre::SceneManager* m_SceneManager = nullptr;
    std::vector<PageRenderable> m_Renderables;
    float m_OriginX = 0, m_OriginZ = 0;
    float m_PageX = 0, m_PageY = 0;
    float m_TileOffsetX = 0, m_TileOffsetY = 0;
    PageRenderable m_Sea;
    Coastline m_Coastline;
    PageLightMaps m_PendingLightMaps;
    Ogre::Image m_LightMapImage;

private:
    // The pages among the vertex's owners, with the vertex's coordinates in each.
    struct OwnerPage {
        TilePageMesh* page;
        std::uint16_t x, y;
    };
    // A vertex lies in at most four pages; kept off the heap, as every edit asks.
    struct OwnerPages {
        std::array<OwnerPage, 4> pages;
        std::size_t count = 0;
        const OwnerPage* begin() const { return pages.data(); }
        const OwnerPage* end() const { return pages.data() + count; }
    };
    OwnerPages ownerPages(const TileVertex& vertex) const;
    // Marks the changes at the vertex in every page that holds it.
    void markInOwners(const TileVertex& vertex, std::uint8_t changes);
    void markChanged(std::uint16_t x, std::uint16_t y, std::uint8_t changes);
    // Calls `apply` with the coordinates of each vertex marked with `change`, column by
    // column, and clears the mark.
    template <typename Apply> void takeChanged(std::uint8_t change, Apply apply);
    // The vertex's coordinates in this page: its floor coordinates less the page's first.
    std::pair<std::uint16_t, std::uint16_t> localCoordinates(const TileVertex& vertex) const;
    TileVertex* editedVertex(std::uint16_t x, std::uint16_t y) const;
    void requireBatch() const;
    // The cliff set of a cliff type, or null (with a log line) when the text is not a
    // number or names no cliff set.
    const CliffDefine* cliffDefine(const std::string& typeText) const;
    // The corner normals in the order left-top, right-top, left-bottom, right-bottom.
    static std::array<Ogre::Vector3, 4> cornerNormals(const Tile& tile);
    // The group's cliff tiles with their cliff sets; a tile whose set is unknown becomes
    // plain ground.
    std::vector<std::pair<TileCliffData, const CliffDefine*>> checkedCliffs();
    // The name of a tile's piece in the merged cliff mesh.
    static std::string mergeName(std::uint16_t tx, std::uint16_t ty);
    void queueCliffTiles(const TileVertex& vertex);
    void createCliffEntity();
    void destroyCliffEntity();
    void writeIndexBuffer(const std::vector<std::uint16_t>& faces);
    void rebuildSea();
    void uploadUVs(std::uint16_t surface);
    Ogre::Vector3 tileOrigin(std::uint16_t tx, std::uint16_t ty, std::int16_t layer) const;
    // The static-object entity, or null when the page has none in the scene.
    Ogre::Entity* staticEntity() const;
    Ogre::Entity* cliffEntity() const;
    // A page without a light map is asked on every move of a character over it.
    bool m_NoLightMapLogged = false;
};

} // namespace Kest
