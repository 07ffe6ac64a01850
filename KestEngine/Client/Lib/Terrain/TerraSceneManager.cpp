/*
 * Runs a game scene on top of Ogre's octree scene manager: it loads and builds the tile floor,
 * answers height, normal and segment queries against it, and routes lights and sprite sets through
 * their own movable-object factories. Loading has two steps: prepareWorldGeometry reads the scene
 * file into mFloor, then buildWorldGeometry hangs that floor under mTerraNode. Queries find the
 * page under a world position and ask it in page-local coordinates; intersectSegment marches along
 * a ray on top of getHeightAt. Nodes come from createSceneNodeImpl as TerraNode, which the casts
 * in the node getters rely on.
 */
#include "TerraSceneManager.h"

#include "KestUtil.h"
#include "NodeHelper.h"
#include "Particles/ParticleSystemManager.h"
#include "Profiler.h"
#include "SpriteSet.h"
#include "TerraLight.h"
#include "TerraRaySceneQuery.h"
#include "TerraSerializer.h"

#include <OgreCamera.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>

#include <algorithm>

namespace Kest {

const std::string TerraSceneManagerFactory::FACTORY_TYPE_NAME = "KestTerraSceneManager";
const std::string TerraSceneManager::DYNAMIC_ROOT_NODE_NAME = "DynamicObjects";

namespace {

const std::string kUnitNodeName = "Unit";
const std::string kMiscNodeName = "Misc";
const std::string kTerraNodeName = "Terra";
const Ogre::Vector3 kMiss(-1, -1, -1);

[[noreturn]] void throwNotASceneFile()
{
    OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "Cannot load geometry file  may be this is not terra geometry file.",
                "TerraSceneManager::prepareWorldGeometry");
}

// Texture shadows need vertex and fragment programs and a GPU vendor Ogre could identify. Without
// a render system the answer is false. The constructor asks once, so a render system chosen later
// does not change the technique.
bool hasTextureShadowSupport()
{
    Ogre::RenderSystem* system = Ogre::Root::getSingleton().getRenderSystem();
    const Ogre::RenderSystemCapabilities* caps = system ? system->getCapabilities() : nullptr;
    return caps && caps->hasCapability(Ogre::RSC_VERTEX_PROGRAM) &&
           caps->hasCapability(Ogre::RSC_FRAGMENT_PROGRAM) && caps->getVendor() != Ogre::GPU_UNKNOWN;
}

} // namespace

TerraSceneManager::TerraSceneManager(const Ogre::String& name)
    : Ogre::OctreeSceneManager(name), mFloor(name + "Terra")
{
    setAmbientLight(Ogre::ColourValue(90.0f / 255, 89.0f / 255, 115.0f / 255, 1));
    setShadowTechnique(hasTextureShadowSupport() ? Ogre::SHADOWTYPE_TEXTURE_MODULATIVE
                                                 : Ogre::SHADOWTYPE_NONE);
    // The cast holds because the root node asks this manager for its children, and inside the
    // constructor's body the virtual createSceneNodeImpl already resolves to the TerraNode version
    // below. The node has to exist before Unit or Misc is asked for.
    static_cast<TerraNode*>(getRootSceneNode()->createChildSceneNode(
                                DYNAMIC_ROOT_NODE_NAME, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY))
        ->setAutoUpdateHeight(false);
}

Ogre::SceneNode* TerraSceneManager::createSceneNodeImpl()
{
    return OGRE_NEW TerraNode(this);
}

Ogre::SceneNode* TerraSceneManager::createSceneNodeImpl(const Ogre::String& name)
{
    return OGRE_NEW TerraNode(this, name);
}

TerraNode* TerraSceneManager::getTerraNode(const Ogre::String& name)
{
    return dynamic_cast<TerraNode*>(getSceneNode(name));
}

TerraSceneManager::~TerraSceneManager()
{
    // The floor is finalized first, while the scene nodes it was built under still exist; the base
    // destructor takes those down afterwards.
    if (mFloor.isInitialized()) {
        mFloor.Finalize();
    }
    // Sprite sets go while this manager is still whole. Their factory is registered for
    // the engine's whole life; without it there is nobody to delete them.
    if (Ogre::Root::getSingleton().hasMovableObjectFactory(SpriteSetFactory::FACTORY_TYPE_NAME)) {
        destroyAllSpriteSets();
    }
    // Destroying by type looks the factory up and raises an error when it is not registered. That
    // must not happen in a destructor, hence the test.
    if (Ogre::Root::getSingleton().hasMovableObjectFactory(TerraLightFactory::FACTORY_TYPE_NAME)) {
        destroyAllLights();
    }
}

const Ogre::String& TerraSceneManager::getTypeName() const
{
    return TerraSceneManagerFactory::FACTORY_TYPE_NAME;
}

// The name is checked before anything is torn down, so a refused name leaves the current world
// standing. Past that check the old world goes first, and a file that cannot be opened raises with
// no world loaded.
void TerraSceneManager::prepareWorldGeometry(const Ogre::String& fileName)
{
    // A scene name names a resource of the game's data, never a place of its own: one from
    // outside (a server's scene table) must not reach other files or devices.
    if (!isGameResourceName(fileName, ".scene")) {
        Ogre::LogManager::getSingleton().logError("prepareWorldGeometry refused the scene name '" + fileName + "'");
        throwNotASceneFile();
    }
    destroyWorldGeometry();
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    const Ogre::String& world = groups.getWorldResourceGroupName();
    Ogre::DataStreamPtr stream =
        groups.openResource(fileName, groups.resourceExists(world, fileName)
                                          ? world
                                          : Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    Ogre::LogManager::getSingleton().logMessage("prepareWorldGeometry " + fileName + " ...");
    prepareWorldGeometry(stream);
}

void TerraSceneManager::prepareWorldGeometry(Ogre::DataStreamPtr& stream, const Ogre::String&)
{
    AutoProfile profile("Kest::TerraSceneManager::prepareWorldGeometry");
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    // The world group is emptied before the next scene is read. If it is set to the default group
    // it is left alone, since other resources live there too, such as the textures lightMapTexture
    // loads.
    if (groups.getWorldResourceGroupName() != Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME) {
        groups.clearResourceGroup(groups.getWorldResourceGroupName());
    }
    if (!TerraSerializer::Load(stream, *this)) {
        throwNotASceneFile();
    }
}

void TerraSceneManager::setWorldGeometry(const Ogre::String& fileName)
{
    prepareWorldGeometry(fileName);
    buildWorldGeometry();
}

void TerraSceneManager::setWorldGeometry(Ogre::DataStreamPtr& stream, const Ogre::String&)
{
    prepareWorldGeometry(stream);
    buildWorldGeometry();
}

void TerraSceneManager::buildWorldGeometry()
{
    AutoProfile profile("Kest::TerraSceneManager::buildWorldGeometry");
    // The Terra node outlives destroyWorldGeometry, so a second build reuses it; creating it again
    // would clash with the name already taken.
    if (!mTerraNode) {
        mTerraNode = getRootSceneNode()->createChildSceneNode(kTerraNodeName, Ogre::Vector3::ZERO,
                                                              Ogre::Quaternion::IDENTITY);
    }
    mFloor.Initialize(mTerraNode);
    if (!mFloor.isInitialized()) {
        OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS,
                    "Cannot Initialize Terra, config file  may be this file is broken",
                    "TerraSceneManager::buildWorldGeometry");
    }
    setWorldGeometryVisiable(false);
}

void TerraSceneManager::destroyWorldGeometry()
{
    AutoProfile profile("Kest::TerraSceneManager::destroyWorldGeometry");
    if (mFloor.isInitialized()) {
        mFloor.Finalize();
    }
    destroyAllLights();
    NodeHelper(&getMiscNode()).destroyAllRecursive();
    // Particle systems are owned by their own manager, which may not exist. The zero move range
    // set afterwards stays until TerraSerializer reads the next scene's header.
    if (Particles::ParticleSystemManager* particles = Particles::ParticleSystemManager::getSingletonPtr()) {
        particles->destroyAllParticleSystems(this);
    }
    mCameraCtrl.setMoveRange(Ogre::FloatRect(0, 0, 0, 0));
}

void TerraSceneManager::setWorldGeometryVisiable(bool visible)
{
    if (mTerraNode) {
        mTerraNode->setVisible(visible, true);
    }
}

float TerraSceneManager::getHeightAt(float x, float z, TileGroup::UnMoveAbleEmun kind)
{
    // x and z are world coordinates, while the page works in its own: on a page with origin x 64,
    // world x 70 is asked for as 6. The -1 for no page is compared against in
    // TerraRaySceneQuery::execute, so it cannot be changed here alone.
    const TilePageMesh* page = mFloor.GetMesh(x, z);
    if (!page) {
        return -1.0f;
    }
    const Ogre::Vector3 origin = page->getOrigin();
    return page->GetHeight(x - origin.x, z - origin.z, kind);
}

Ogre::Vector3 TerraSceneManager::getNromalAt(float x, float z)
{
    const TilePageMesh* page = mFloor.GetMesh(x, z);
    if (!page) {
        return Ogre::Vector3::UNIT_Y;
    }
    const Ogre::Vector3 origin = page->getOrigin();
    return page->GetNormal(x - origin.x, z - origin.z);
}

// Tests points one world unit apart along the ray and takes the first at or below the terrain
// height there. The result is that tested point, not the exact crossing: going straight down
// inside the box from y 5.5 onto ground at 3, the tested heights are 5.5, 4.5, 3.5 and 2.5, and
// 2.5 is reported.
bool TerraSceneManager::intersectSegment(const Ogre::Vector3& start, const Ogre::Vector3& end,
                                         Ogre::Vector3* result, TileGroup::UnMoveAbleEmun kind)
{
    Ogre::Vector3 d = end - start;
    // With no horizontal part one height lookup can judge the start: on or under the ground it is
    // a hit at the start itself. This also settles a segment of no length lying there, before the
    // miss below.
    if (d.x == 0 && d.z == 0 && getHeightAt(start.x, start.z, kind) >= start.y) {
        if (result) {
            *result = start;
        }
        return true;
    }
    const Ogre::AxisAlignedBox& box = mFloor.getTerraBoundingBox();
    // A segment of no length above the ground has no direction to march in: a miss. An
    // upward one never leaves the box in x or z, so the march also ends once it is past
    // the heights any point can have (the box's y range, and -1 over a hole).
    if (d.isZeroLength()) {
        if (result) {
            *result = kMiss;
        }
        return false;
    }
    d.normalise();
    const Ogre::Ray ray(start, d);
    const std::pair<bool, Ogre::Real> entry = Ogre::Math::intersects(ray, box);
    if (!entry.first) {
        if (result) {
            *result = kMiss;
        }
        return false;
    }
    // The entry distance is 0 when the start lies inside the box, so the march then begins at the
    // start itself.
    Ogre::Vector3 p = ray.getPoint(entry.second);
    const Ogre::Vector3 low = box.getMinimum();
    const Ogre::Vector3 high = box.getMaximum();
    // The extra unit lets a falling ray be tested below the lowest height before the loop stops.
    // With low.y at 0 the limit is -2, and since a step drops at most 1, a ray still within x and
    // z gets a tested point between -1 and -2.
    const float floorY = std::min(low.y, -1.0f) - 1;
    const float ceilingY = std::max(high.y, -1.0f) + 1;
    while (p.x >= low.x && p.x <= high.x && p.z >= low.z && p.z <= high.z &&
           (d.y < 0 ? p.y >= floorY : p.y <= ceilingY)) {
        if (p.y <= getHeightAt(p.x, p.z, kind)) {
            if (result) {
                *result = p;
            }
            return true;
        }
        p += d;
    }
    if (result) {
        *result = kMiss;
    }
    return false;
}

Ogre::RaySceneQuery* TerraSceneManager::createRayQuery(const Ogre::Ray& ray, Ogre::uint32 mask)
{
    auto* query = OGRE_NEW TerraRaySceneQuery(this);
    query->setRay(ray);
    query->setQueryMask(mask);
    return query;
}

SpriteSet* TerraSceneManager::createSpriteSet(const std::string& name, unsigned int poolSize)
{
    Ogre::NameValuePairList params;
    params["poolSize"] = std::to_string(poolSize);
    return static_cast<SpriteSet*>(createMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME, &params));
}

SpriteSet* TerraSceneManager::getSpriteSet(const std::string& name) const
{
    return static_cast<SpriteSet*>(getMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME));
}

bool TerraSceneManager::hasSpriteSet(const std::string& name) const
{
    return hasMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME);
}

void TerraSceneManager::destroySpriteSet(const std::string& name)
{
    destroyMovableObject(name, SpriteSetFactory::FACTORY_TYPE_NAME);
}

void TerraSceneManager::destroySpriteSet(SpriteSet* spriteSet)
{
    destroyMovableObject(spriteSet);
}

void TerraSceneManager::destroyAllSpriteSets()
{
    destroyAllMovableObjectsByType(SpriteSetFactory::FACTORY_TYPE_NAME);
}

Ogre::Light* TerraSceneManager::createLight(const Ogre::String& name)
{
    return static_cast<Ogre::Light*>(createMovableObject(name, TerraLightFactory::FACTORY_TYPE_NAME));
}

Ogre::Light* TerraSceneManager::createLight()
{
    return createLight(mMovableNameGenerator.generate());
}

Ogre::Light* TerraSceneManager::getLight(const Ogre::String& name) const
{
    return static_cast<Ogre::Light*>(getMovableObject(name, TerraLightFactory::FACTORY_TYPE_NAME));
}

bool TerraSceneManager::hasLight(const Ogre::String& name) const
{
    return hasMovableObject(name, TerraLightFactory::FACTORY_TYPE_NAME);
}

void TerraSceneManager::destroyLight(const Ogre::String& name)
{
    destroyMovableObject(name, TerraLightFactory::FACTORY_TYPE_NAME);
}

void TerraSceneManager::destroyLight(Ogre::Light* light)
{
    destroyMovableObject(light);
}

void TerraSceneManager::destroyLight(TerraLight* light)
{
    destroyMovableObject(light);
}

void TerraSceneManager::destroyAllLights()
{
    destroyAllMovableObjectsByType(TerraLightFactory::FACTORY_TYPE_NAME);
}

// Collects the visible lights that reach the camera's view and compares them with the previous
// call's list. Only a difference rebuilds and sorts mLightsAffectingFrustum and marks the lights
// dirty, so that objects look theirs up again.
void TerraSceneManager::findLightsAffectingFrustum(const Ogre::Camera* camera)
{
    MovableObjectCollection* lights = getMovableObjectCollection(TerraLightFactory::FACTORY_TYPE_NAME);
    {
        OGRE_LOCK_MUTEX(lights->mutex);
        mTestLightInfos.clear();
        mTestLightInfos.reserve(lights->map.size());
        for (const auto& entry : lights->map) {
            auto* light = static_cast<Ogre::Light*>(entry.second);
            light->_setCameraRelative(mCameraRelativeRendering ? mCameraInProgress : nullptr);
            if (!light->isVisible()) {
                continue;
            }
            LightInfo info;
            info.light = light;
            info.type = light->getType();
            info.lightMask = light->getLightMask();
            // A directional light has no place to test against the frustum and is taken as it is.
            // Position and range still get fixed values, because the comparison with the cached
            // list looks at them too.
            if (info.type == Ogre::Light::LT_DIRECTIONAL) {
                info.position = Ogre::Vector3::ZERO;
                info.range = 0;
                mTestLightInfos.push_back(info);
                continue;
            }
            info.range = light->getAttenuationRange();
            info.position = light->getDerivedPosition();
            if (camera->isVisible(Ogre::Sphere(info.position, info.range))) {
                mTestLightInfos.push_back(info);
            }
        }
    }
    if (mCachedLightInfos == mTestLightInfos) {
        return;
    }
    mLightsAffectingFrustum.clear();
    for (const LightInfo& info : mTestLightInfos) {
        mLightsAffectingFrustum.push_back(info.light);
    }
    if (isShadowTechniqueTextureBased()) {
        for (Ogre::Light* light : mLightsAffectingFrustum) {
            light->_calcTempSquareDist(camera->getDerivedPosition());
        }
        // The last listener registered has the first say.
        const ListenerList listeners = mListeners;
        // any_of stops at the first listener that returns true, meaning it has ordered the list
        // itself. The loop runs over a copy, so a listener can be added or removed during the call
        // without upsetting the iteration.
        const bool sorted = std::any_of(listeners.rbegin(), listeners.rend(), [this](Listener* listener) {
            return listener->sortLightsAffectingFrustum(mLightsAffectingFrustum);
        });
        if (!sorted) {
            std::stable_sort(mLightsAffectingFrustum.begin(), mLightsAffectingFrustum.end(),
                             lightsForShadowTextureLess());
        }
    }
    mCachedLightInfos.swap(mTestLightInfos);
    _notifyLightsDirty();
}

TerraNode& TerraSceneManager::getDynamicRootNode()
{
    return static_cast<TerraNode&>(*getSceneNode(DYNAMIC_ROOT_NODE_NAME));
}

// The name is looked up in the whole manager, not just below the dynamic root, so a node of that
// name made elsewhere is returned as it is. Passing false makes the lookup answer null instead of
// raising, which is the cue to create the node.
TerraNode& TerraSceneManager::dynamicChild(const std::string& name)
{
    if (Ogre::SceneNode* node = getSceneNode(name, false)) {
        return static_cast<TerraNode&>(*node);
    }
    auto* node = static_cast<TerraNode*>(
        getDynamicRootNode().createChildSceneNode(name, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY));
    node->setAutoUpdateHeight(false);
    return *node;
}

TerraNode& TerraSceneManager::getUnitNode()
{
    return dynamicChild(kUnitNodeName);
}

TerraNode& TerraSceneManager::getMiscNode()
{
    return dynamicChild(kMiscNodeName);
}

boost::shared_ptr<MergeableMesh> TerraSceneManager::collisionGround() const
{
    return mFloor.dumpMeshData();
}

std::vector<std::string> TerraSceneManager::staticEntityNames() const
{
    std::vector<std::string> names;
    mFloor.getStaticEntitys(names);
    return names;
}

void TerraSceneManagerFactory::initMetaData() const
{
    mMetaData.typeName = FACTORY_TYPE_NAME;
    mMetaData.worldGeometrySupported = true;
}

Ogre::SceneManager* TerraSceneManagerFactory::createInstance(const Ogre::String& instanceName)
{
    return new TerraSceneManager(instanceName);
}

// Matches the plain new in createInstance; the two have to change together.
void TerraSceneManagerFactory::destroyInstance(Ogre::SceneManager* instance)
{
    delete instance;
}

} // namespace Kest
