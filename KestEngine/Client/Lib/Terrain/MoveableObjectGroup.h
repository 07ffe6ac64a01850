#pragma once

#include "MergeMesh.h"

#include <OgreQuaternion.h>
#include <OgreVector.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Ogre {
class SceneManager;
class SceneNode;
} // namespace Ogre

namespace Kest {

// A mesh placed on the terrain. It is no scene node of its own: its manager merges it with
// the other objects of its page. A height of FLT_MAX stands on the terrain and follows
// its edits; the all-zero rotation takes the terrain's tilt and follows it too.
class TerraStaticObject {
public:
    // What an object tells its manager.
    class ObjectManager {
    public:
        virtual void _ObjectUpdated(TerraStaticObject& object) = 0;
        virtual void RemoveObject(const std::string& name) = 0;

    protected:
        ~ObjectManager() = default;
    };

    TerraStaticObject(ObjectManager& manager, const std::string& fileName, const std::string& name, float x,
                      float z, float height, const Ogre::Quaternion& rotation, const Ogre::Vector3& scale,
                      bool castShadows, const std::string& material);
    TerraStaticObject(const TerraStaticObject&) = delete;
    TerraStaticObject& operator=(const TerraStaticObject&) = delete;
    virtual ~TerraStaticObject() = default;

    // Re-reads height and tilt from the terrain (only while following its height).
    virtual void _notifyHeightChanged();
    virtual void setAutoUpdateHeight(bool on) { m_AutoUpdateHeight = on; }
    virtual bool getAutoUpdateHeight() const { return m_AutoUpdateHeight; }
    virtual void setAutoUpdateOrientation(bool on) { m_AutoUpdateOrientation = on; }
    virtual bool getAutoUpdateOrientation() const { return m_AutoUpdateOrientation; }
    virtual void setHeight(float height);
    virtual void setRotate(const Ogre::Quaternion& rotation);
    virtual void setScale(const Ogre::Vector3& scale);
    virtual Ogre::SceneNode* getParentNode() const { return m_ParentNode; }
    // The object may be gone when this returns.
    virtual void removeSelf();

    const std::string& getFileName() const { return m_FileName; }
    const std::string& getName() const { return m_Name; }
    const std::string& getMaterial() const { return m_Material; }
    const Ogre::Vector3& getPos() const { return m_Position; }
    const Ogre::Vector3& getScale() const { return m_Scale; }
    const Ogre::Quaternion& getRota() const { return m_Rotation; }
    int getTileX() const { return m_TileX; }
    int getTileY() const { return m_TileY; }
    bool getCastShadows() const { return m_CastShadows; }
    void _setParentNode(Ogre::SceneNode* node) { m_ParentNode = node; }

private:
    void readHeight();
    void readTilt();

    std::string m_FileName;
    std::string m_Name;
    std::string m_Material;
    Ogre::Vector3 m_Position;
    Ogre::Vector3 m_Scale;
    Ogre::Quaternion m_Rotation;
    Ogre::SceneNode* m_ParentNode = nullptr;
    int m_TileX;
    int m_TileY;
    bool m_CastShadows;
    bool m_AutoUpdateOrientation = false;
    bool m_AutoUpdateHeight = false;
    ObjectManager& m_Manager;
};

// The objects of one page by name and by tile, put into or taken out of the scene under
// the page's node.
class BaseObjectManager : public TerraStaticObject::ObjectManager {
public:
    using Objects = std::map<std::string, boost::shared_ptr<TerraStaticObject>>;

    explicit BaseObjectManager(const std::string& name);
    BaseObjectManager(const BaseObjectManager&) = default;
    BaseObjectManager& operator=(const BaseObjectManager&) = delete;

    void _ObjectUpdated(TerraStaticObject& object) override = 0;
    // Unknown names are ignored.
    void RemoveObject(const std::string& name) override;

protected:
    virtual void _AddObjectToScene(TerraStaticObject& object) = 0;
    virtual void _RemoveObjectFromScene(const std::string& name) = 0;

public:
    virtual ~BaseObjectManager();
    virtual void Initialize(Ogre::SceneNode* root);
    // Takes the objects out of the scene; they stay in the manager.
    virtual void Finalize();
    virtual void BeginUpdate();
    virtual void EndUpdate();
    // At the add position; an empty name becomes the manager's name and the add counter.
    // A name in use replaces that object.
    virtual TerraStaticObject* AddObject(const std::string& fileName, const std::string& name, float height,
                                         const Ogre::Quaternion& rotation, const Ogre::Vector3& scale,
                                         bool castShadows, const std::string& material);
    // Floor vertex (x, y) changed height: the objects of the four tiles around it follow.
    virtual void NotifyHeightChanged(std::uint16_t x, std::uint16_t y);
    virtual TerraStaticObject* GetObjectA(const std::string& name) const;
    virtual const Objects& GetAllObjects() const { return m_Objects; }

    void _SetAddPosition(float x, float z);
    const std::string& getName() const { return m_Name; }
    Ogre::SceneNode* getRootNode() const { return m_RootNode; }

protected:
    Objects m_Objects;
    std::map<int, std::map<int, std::set<std::string>>> m_TileIndex;
    unsigned m_AddCounter = 0;
    bool m_beBegin = false;
    float m_AddX = 0;
    float m_AddZ = 0;
    std::string m_Name;
    Ogre::SceneNode* m_RootNode = nullptr;
};

// The static objects of a page merged into one mesh, shown as the entity
// name + "Static__Entity" and rebuilt at the end of every bracket.
class StaticObjectManager : public BaseObjectManager {
public:
    explicit StaticObjectManager(const std::string& name);
    // The merge mesh cannot be copied.
    StaticObjectManager(const StaticObjectManager&) = delete;
    StaticObjectManager& operator=(const StaticObjectManager&) = delete;
    ~StaticObjectManager() override;

    void _ObjectUpdated(TerraStaticObject& object) override;
    void RemoveObject(const std::string& name) override;

protected:
    void _AddObjectToScene(TerraStaticObject& object) override;
    void _RemoveObjectFromScene(const std::string& name) override;

public:
    void BeginUpdate() override;
    void EndUpdate() override;
    TerraStaticObject* AddObject(const std::string& fileName, const std::string& name, float height,
                                 const Ogre::Quaternion& rotation, const Ogre::Vector3& scale, bool castShadows,
                                 const std::string& material) override;
    virtual std::uint32_t getNumOfTriangle();
    // Finalize while the page's node lets go of all its objects in one loop: that loop
    // still lists the merged entity and takes it off itself, so the entity is neither
    // detached nor destroyed now (either would change or free what the loop walks), but
    // at the next rebuild or with the manager.
    void _FinalizeInNodeRelease();

    // Empty while there is no merged entity.
    const std::string& getEntityName() const { return m_EntityName; }
    MergeMesh& getMergeMesh() { return m_MergeMesh; }

private:
    void destroyEntity();

    MergeMesh m_MergeMesh;
    std::string m_EntityName;
    // Where the merged entity was made: the scene of the page node it hangs under.
    Ogre::SceneManager* m_EntityScene = nullptr;
    bool m_KeepEntity = false;
};

} // namespace Kest
