/*
 * Bakes static lights into a mesh's light-map textures on the CPU, with shadow rays and optional
 * ambient occlusion. build creates the textures, copies the lights into plain values, fills the
 * caches and passes each mesh part to buildImpl. For each light, buildImpl runs its tasks twice:
 * first the triangles compete for texels, then the owners shade them. Tasks draw triangles from
 * one shared cursor, on a CompileThread worker or on the calling thread if the slot has none.
 * mWorld and the caches must be ready before the first task starts.
 */
#include "DirectLightMap.h"

#include "MergeableMesh.h"
#include "TerraLight.h"
#include "TerraPageName.h"

#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace Kest {

namespace {

// One direct bake at a time: the cursor belongs to the process, not to a light map.
std::atomic<std::uint32_t> s_triangleCursor{0};

constexpr std::chrono::milliseconds kLook(10);

Ogre::ColourValue colourAt(const Ogre::PixelBox& box, std::size_t x, std::size_t y)
{
    Ogre::ColourValue colour;
    colour.setAsARGB(reinterpret_cast<const std::uint32_t*>(box.data)[y * box.rowPitch + x]);
    return colour;
}

void setColourAt(const Ogre::PixelBox& box, std::size_t x, std::size_t y, const Ogre::ColourValue& colour)
{
    reinterpret_cast<std::uint32_t*>(box.data)[y * box.rowPitch + x] = colour.getAsARGB();
}

// A (width x height) ARGB buffer of its own, every byte `fill`.
struct BakeBuffer {
    // The multiplication repeats the byte four times: fill 1 gives 0x01010101. box points into
    // words, so words must be declared first and never resized, and a copied BakeBuffer would
    // still point at the original's pixels.
    BakeBuffer(std::size_t width, std::size_t height, std::uint8_t fill)
        : words(width * height, std::uint32_t(fill) * 0x01010101u),
          box(std::uint32_t(width), std::uint32_t(height), 1, Ogre::PF_A8R8G8B8, words.data())
    {
    }
    std::vector<std::uint32_t> words;
    Ogre::PixelBox box;
};

float angleBetween(const Ogre::Vector3& a, const Ogre::Vector3& b)
{
    // Rounding can take the dot product of two unit vectors slightly past 1, where acos returns
    // NaN; the clamp prevents that.
    return std::acos(std::clamp(a.normalisedCopy().dotProduct(b.normalisedCopy()), -1.0f, 1.0f));
}

} // namespace

// Reads the light's world-space values once, so the workers use plain numbers instead of scene
// objects. bakePixel needs the direction at unit length, for the ray and for the Lambert term.
BakeLight BakeLight::from(const Ogre::Light& light)
{
    BakeLight baked;
    baked.type = light.getType();
    baked.position = light.getDerivedPosition();
    baked.direction = light.getDerivedDirection().normalisedCopy();
    baked.diffuse = light.getDiffuseColour();
    baked.range = light.getAttenuationRange();
    baked.constant = light.getAttenuationConstant();
    baked.linear = light.getAttenuationLinear();
    baked.quadratic = light.getAttenuationQuadric();
    baked.inner = light.getSpotlightInnerAngle().valueRadians();
    baked.outer = light.getSpotlightOuterAngle().valueRadians();
    baked.powerScale = light.getPowerScale();
    return baked;
}

DirectLightMap::DirectLightMap(boost::shared_ptr<MergeableMesh> mesh, Ogre::SceneNode* node)
    : LightMap(std::move(mesh), node)
{
}

DirectLightMap::~DirectLightMap() = default;

void DirectLightMap::setAmbientLight(const Ogre::ColourValue& colour)
{
    mAmbient = colour * 0.5f;
    mAmbient.a = 1;
}

// Builds 17 rotations: the identity plus four angles about each of four horizontal axes. Applied
// to the up vector, they give one ray along the normal and sixteen that lean 40 or 80 degrees away
// from it. A function's static is initialised once even if several workers make the first call
// together.
const std::vector<Ogre::Quaternion>& DirectLightMap::aoRotations()
{
    static const std::vector<Ogre::Quaternion> rotations = [] {
        std::vector<Ogre::Quaternion> made{Ogre::Quaternion::IDENTITY};
        const Ogre::Vector3 axes[] = {Ogre::Vector3::UNIT_Z, Ogre::Vector3::UNIT_X,
                                      Ogre::Vector3(1, 0, 1).normalisedCopy(),
                                      Ogre::Vector3(-1, 0, 1).normalisedCopy()};
        for (float degrees : {-80.0f, -40.0f, 40.0f, 80.0f}) {
            for (const Ogre::Vector3& axis : axes) {
                made.emplace_back(Ogre::Degree(degrees), axis);
            }
        }
        return made;
    }();
    return rotations;
}

std::vector<Ogre::Light*> DirectLightMap::collectLights() const
{
    std::vector<Ogre::Light*> lights;
    Ogre::SceneManager* scene = mNode->getCreator();
    const Ogre::AxisAlignedBox& box = mNode->_getWorldAABB();
    for (const auto& [name, object] : scene->getMovableObjects(TerraLightFactory::FACTORY_TYPE_NAME)) {
        // Only static terrain lights are baked; the others light the scene at run time.
        auto* light = dynamic_cast<TerraLight*>(object);
        if (!light || light->getStatic() == 0) {
            continue;
        }
        if (light->getType() == Ogre::Light::LT_DIRECTIONAL ||
            box.intersects(Ogre::Sphere(light->getDerivedPosition(), light->getAttenuationRange()))) {
            lights.push_back(light);
        }
    }
    return lights;
}

bool DirectLightMap::build()
{
    destroyTextures();
    if (!createTextures()) {
        return false;
    }
    const std::vector<Ogre::Light*> found = collectLights();
    std::vector<BakeLight> lights;
    for (Ogre::Light* light : found) {
        lights.push_back(BakeLight::from(*light));
    }
    mWorld = mNode->_getFullTransform();

    // Index 0 is the mesh itself, followed by its submeshes; mTextures must have the same order.
    std::vector<const MergeableMesh*> parts{mMesh.get()};
    for (const boost::shared_ptr<MergeableMesh>& sub : mMesh->m_SubMeshes) {
        parts.push_back(sub.get());
    }
    mState = State();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // One unit of work is one triangle under one light: 300 indices and 3 lights add 100 * 3 =
        // 300. mDone counts the same units, in the baking pass only.
        mState.total += std::uint32_t(parts[i]->m_Indices.size() / 3 * lights.size());
        if (mFillPixel) {
            mState.fillTotal += std::uint32_t(mTextures[i]->getWidth()) * std::uint32_t(mTextureMultiple);
        }
    }
    mState.lights = std::uint32_t(lights.size());
    mDone->store(0);

    prepareCaches();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        buildImpl(*parts[i], mTextures[i], lights);
    }
    mMeshCache.clear();
    mImageCache.clear();
    return true;
}

void DirectLightMap::prepareCaches()
{
    mMeshCache.clear();
    mImageCache.clear();
    OpcodeManager* collision = OpcodeManager::getSingletonPtr();
    if (!collision) {
        return;
    }
    for (const auto& [name, object] : mNode->getCreator()->getMovableObjects("Entity")) {
        auto* entity = static_cast<Ogre::Entity*>(object);
        if (collision->getEntityCollisionObject(name) == entity) {
            genTxtCroodMap(entity, boost::shared_ptr<MergeableMesh>(new MergeableMesh(entity)));
        }
    }
}

void DirectLightMap::genTxtCroodMap(Ogre::Entity* entity, const boost::shared_ptr<MergeableMesh>& mesh)
{
    // The entry is created even if no part has a texture. rayHit then still knows the entity,
    // getMeshPointColor returns Black with alpha 1, and the surface blocks light. Without an entry
    // the hit would be ignored.
    std::vector<TexturedPart>& parts = mMeshCache[entity->getName()];
    std::vector<boost::shared_ptr<MergeableMesh>> all{mesh};
    all.insert(all.end(), mesh->m_SubMeshes.begin(), mesh->m_SubMeshes.end());
    for (const boost::shared_ptr<MergeableMesh>& part : all) {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(part->m_MaterialName);
        if (!material) {
            continue;
        }
        material->load();
        bool found = false;
        for (Ogre::Technique* technique : material->getTechniques()) {
            for (Ogre::Pass* pass : technique->getPasses()) {
                for (Ogre::TextureUnitState* unit : pass->getTextureUnitStates()) {
                    const Ogre::TexturePtr& texture = unit->_getTexturePtr();
                    if (!found && texture) {
                        parts.push_back({part, texture, unit->getTextureCoordSet()});
                        found = true;
                    }
                }
            }
        }
        // Keyed by texture name, so parts and entities that share a texture have it read back
        // once.
        if (found && !mImageCache.count(parts.back().texture->getName())) {
            auto image = std::make_shared<Ogre::Image>();
            parts.back().texture->convertToImage(*image);
            mImageCache[parts.back().texture->getName()] = image;
        }
    }
}

Ogre::ColourValue DirectLightMap::getMeshPointColor(const std::string& entity, std::uint32_t triangle,
                                                    const Ogre::Vector3& weights)
{
    auto cached = mMeshCache.find(entity);
    if (cached == mMeshCache.end()) {
        return Ogre::ColourValue::Black;
    }
    std::size_t i = std::size_t(triangle) * 3;
    for (const TexturedPart& textured : cached->second) {
        const MergeableMesh& part = *textured.part;
        // The triangle number runs on through the cached parts. With parts of 30 and 60 indices,
        // triangle 12 starts at 36, which becomes 6 in the second part.
        if (i >= part.m_Indices.size()) {
            i -= part.m_Indices.size();
            continue;
        }
        const auto sets = std::size_t(std::max(part.m_TexCoordSetCount, 1));
        Ogre::Vector2 uv[3];
        for (std::size_t k = 0; k < 3 && i + k < part.m_Indices.size(); ++k) {
            // Coordinates are interleaved by set: with 2 sets, vertex 5 and set 1 give entry 11.
            const std::size_t at = std::size_t(part.m_Indices[i + k]) * sets + textured.texCoordSet;
            uv[k] = at < part.m_TexCoords.size() ? part.m_TexCoords[at] : Ogre::Vector2::ZERO;
        }
        // These weights are ordered differently from those in eachTexel: z belongs to the first
        // corner, x to the second and y to the third.
        const Ogre::Vector2 point = uv[0] * weights.z + uv[1] * weights.x + uv[2] * weights.y;
        auto image = mImageCache.find(textured.texture->getName());
        if (image == mImageCache.end() || image->second->getWidth() == 0 || image->second->getHeight() == 0) {
            return Ogre::ColourValue::Black;
        }
        const Ogre::Image& picture = *image->second;
        const int x = getPixelCoordinate(point.x, picture.getWidth());
        const int y = getPixelCoordinate(point.y, picture.getHeight());
        return picture.getColourAt(std::size_t(x), std::size_t(y), 0);
    }
    return Ogre::ColourValue::Black;
}

TexelClaims::TexelClaims(std::size_t width, std::size_t height)
    : width(width), height(height), owner(new std::atomic<std::uint32_t>[width * height]),
      occludedBy(width * height, kNone)
{
    reset();
}

// Forgets the owners but keeps occludedBy, so occlusion is not traced again for an unchanged
// owner. Relaxed stores are enough because no task is running, and the next post makes them
// visible to the workers.
void TexelClaims::reset()
{
    for (std::size_t i = 0; i < width * height; ++i) {
        owner[i].store(kNone, std::memory_order_relaxed);
    }
}

// Runs one pass over the triangles and returns only when the slots it used are idle. buildImpl
// relies on that: the tasks, claims and buffers are its locals, and the next pass needs this one's
// results. The cursor is reset before a task can draw from it.
void DirectLightMap::runTasks(std::vector<bakeTriangleThread>& tasks)
{
    s_triangleCursor.store(0);
    for (bakeTriangleThread& task : tasks) {
        // A slot without a running worker is baked right here, so that a bake never
        // waits on a worker that is not there.
        if (CompileThread::s_readyFlags[std::size_t(task.slot)].load() == 0) {
            // Returns only when the cursor is used up; with no workers at all, the first task does
            // the whole pass and the others find nothing left.
            task();
        } else {
            CompileThread::post(task.slot, &task);
        }
    }
    const auto progress = [this] {
        std::this_thread::sleep_for(kLook);
        mState.done = mDone->load();
        notifyState();
    };
    // A small part has a single task, in slot 0. notifyState is called while slots 1 and 0 are
    // awaited, but not during the waits for 2 and 3.
    if (tasks.size() > 1) {
        while (!CompileThread::isIdle(1)) {
            progress();
        }
        CompileThread::waitIdle(2);
        CompileThread::waitIdle(3);
    }
    while (!CompileThread::isIdle(0)) {
        progress();
    }
    mState.done = mDone->load();
}

void DirectLightMap::buildImpl(const MergeableMesh& part, const Ogre::TexturePtr& texture,
                               const std::vector<BakeLight>& lights)
{
    // The bake can use a finer grid than the texture: 256 texels with a multiple of 2 are baked as
    // 512, and blitFromMemory scales the result down.
    const std::size_t width = texture->getWidth() * std::size_t(std::max(mTextureMultiple, 1));
    const std::size_t height = texture->getHeight() * std::size_t(std::max(mTextureMultiple, 1));
    BakeBuffer result(width, height, 0);
    BakeBuffer occlusion(width, height, 1);
    mState.phase = 0;

    const bool hasLightMapSet = part.m_TexCoordSetCount > 0 && !part.m_TexCoords.empty();
    if (hasLightMapSet && !lights.empty()) {
        TexelClaims claims(width, height);
        // From 21 indices, or 7 triangles, the work is shared among the four slots.
        const int taskCount = part.m_Indices.size() > 20 ? CompileThread::kSlots : 1;
        std::vector<bakeTriangleThread> tasks{static_cast<std::size_t>(taskCount)};
        for (int slot = 0; slot < taskCount; ++slot) {
            bakeTriangleThread& task = tasks[std::size_t(slot)];
            task.resultBox = &result.box;
            task.occlusionBox = &occlusion.box;
            task.claims = &claims;
            task.mesh = &part;
            task.indexCount = std::uint32_t(part.m_Indices.size());
            task.lightMap = this;
            task.slot = slot;
        }
        for (const BakeLight& light : lights) {
            if (&light != &lights.front()) {
                claims.reset();
            }
            // Every texel's owner must be known before any is baked.
            for (bool claiming : {true, false}) {
                for (bakeTriangleThread& task : tasks) {
                    task.light = &light;
                    task.claiming = claiming;
                }
                runTasks(tasks);
            }
        }
    }

    // Ambient is added before the multiplication, so occlusion darkens it along with the baked
    // lights.
    addAmbient(result.box);
    mulPixels(result.box, occlusion.box);
    fillInvalidPixels(result.box);
    if (mBlur) {
        blurPixel(result.box, 1.0f);
    }
    texture->getBuffer()->blitFromMemory(result.box);
}

// Each triangle of a pass is drawn by exactly one task, in no fixed order between tasks. Its first
// index doubles as its identity in the claims.
void bakeTriangleThread::operator()()
{
    const std::vector<std::uint32_t>& indices = mesh->m_Indices;
    for (;;) {
        // With 9 indices, the draws 0, 3 and 6 are triangles and 9 ends the loop.
        const std::uint32_t i = s_triangleCursor.fetch_add(3);
        if (i + 2 >= indexCount) {
            break;
        }
        const std::uint32_t a = indices[i];
        const std::uint32_t b = indices[i + 1];
        const std::uint32_t c = indices[i + 2];
        if (claiming) {
            lightMap->claimTriangle(*light, *claims, i, mesh->m_Vertices[a], mesh->m_Vertices[b],
                                    mesh->m_Vertices[c], lightMapCoordinate(*mesh, a),
                                    lightMapCoordinate(*mesh, b), lightMapCoordinate(*mesh, c));
            continue;
        }
        lightMap->bakeTriangle(*light, *resultBox, *occlusionBox, *claims, i, mesh->m_Vertices[a],
                               mesh->m_Vertices[b], mesh->m_Vertices[c], lightMapCoordinate(*mesh, a),
                               lightMapCoordinate(*mesh, b), lightMapCoordinate(*mesh, c));
        lightMap->mDone->fetch_add(1);
    }
    // After this store runTasks may return and the task and its buffers may be destroyed, so no
    // member may be used below it.
    CompileThread::finish(slot);
}

// Calls visit for texels whose centre lies inside the triangle in light-map space, passing the
// world position and the corner weights. A weight of exactly 0 passes, so a centre on an edge
// shared by two triangles is visited for both; the claims decide which one shades it.
template <typename Visit>
void DirectLightMap::eachTexel(std::size_t width, std::size_t height, const PosNormalVB& vertex0,
                               const PosNormalVB& vertex1, const PosNormalVB& vertex2,
                               const Ogre::Vector2& uv0, const Ogre::Vector2& uv1, const Ogre::Vector2& uv2,
                               Visit visit) const
{
    const int x0 = getPixelCoordinate(std::min({uv0.x, uv1.x, uv2.x}), unsigned(width));
    const int x1 = getPixelCoordinate(std::max({uv0.x, uv1.x, uv2.x}), unsigned(width));
    const int y0 = getPixelCoordinate(std::min({uv0.y, uv1.y, uv2.y}), unsigned(height));
    const int y1 = getPixelCoordinate(std::max({uv0.y, uv1.y, uv2.y}), unsigned(height));
    const Ogre::Vector3 p0 = mWorld * vertex0.position;
    const Ogre::Vector3 p1 = mWorld * vertex1.position;
    const Ogre::Vector3 p2 = mWorld * vertex2.position;
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            const Ogre::Vector2 p((float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height));
            const Ogre::Vector3 w = GetBarycentricCoordinates(uv0, uv1, uv2, p);
            if (w.x < 0 || w.y < 0 || w.z < 0) {
                continue;
            }
            visit(std::size_t(x), std::size_t(y), p0 * w.x + p1 * w.y + p2 * w.z, w);
        }
    }
}

namespace {

// Whether the light reaches the point at all: point and spot lights end at their range,
// spot lights also at the edge of their cone; the sun reaches everywhere.
bool reaches(const BakeLight& light, const Ogre::Vector3& point)
{
    if (light.type == Ogre::Light::LT_DIRECTIONAL) {
        return true;
    }
    if (light.range < (point - light.position).length()) {
        return false;
    }
    // outer is the full cone angle: a 60 degree cone ends 30 degrees off its axis.
    return light.type != Ogre::Light::LT_SPOTLIGHT ||
           !(light.outer / 2 < angleBetween(point - light.position, light.direction));
}

} // namespace

// Registers the triangle for the texels it covers and the light reaches. The lowest first index
// wins whatever order the threads run in, so the owners do not depend on timing: if triangles 12
// and 6 meet on a texel, 6 keeps it.
void DirectLightMap::claimTriangle(const BakeLight& light, TexelClaims& claims, std::uint32_t first,
                                   const PosNormalVB& vertex0, const PosNormalVB& vertex1,
                                   const PosNormalVB& vertex2, const Ogre::Vector2& uv0,
                                   const Ogre::Vector2& uv1, const Ogre::Vector2& uv2)
{
    eachTexel(claims.width, claims.height, vertex0, vertex1, vertex2, uv0, uv1, uv2,
              [&](std::size_t x, std::size_t y, const Ogre::Vector3& point, const Ogre::Vector3&) {
                  if (!reaches(light, point)) {
                      return;
                  }
                  std::atomic<std::uint32_t>& owner = claims.owner[y * claims.width + x];
                  std::uint32_t held = owner.load(std::memory_order_relaxed);
                  // A failed exchange reloads held, and the loop ends once a lower or equal index
                  // is stored.
                  while (first < held &&
                         !owner.compare_exchange_weak(held, first, std::memory_order_relaxed)) {
                  }
              });
}

// Shades the texels this triangle won, so the claiming pass must be complete before it runs. A
// texel covered by several triangles thus receives each light once.
void DirectLightMap::bakeTriangle(const BakeLight& light, Ogre::PixelBox& resultBox,
                                  Ogre::PixelBox& occlusionBox, TexelClaims& claims, std::uint32_t first,
                                  const PosNormalVB& vertex0, const PosNormalVB& vertex1,
                                  const PosNormalVB& vertex2, const Ogre::Vector2& uv0,
                                  const Ogre::Vector2& uv1, const Ogre::Vector2& uv2)
{
    eachTexel(claims.width, claims.height, vertex0, vertex1, vertex2, uv0, uv1, uv2,
              [&](std::size_t x, std::size_t y, const Ogre::Vector3& point, const Ogre::Vector3& w) {
                  const std::size_t texel = y * claims.width + x;
                  // Owned texels passed the reach test when they were claimed.
                  if (claims.owner[texel].load(std::memory_order_relaxed) != first) {
                      return;
                  }
                  const Ogre::Vector3 normal =
                      (vertex0.normal * w.x + vertex1.normal * w.y + vertex2.normal * w.z).normalisedCopy();
                  Ogre::ColourValue colour;
                  bakePixel(light, point, normal, colour);
                  // No other task writes this texel during this light: what it holds is what
                  // the earlier lights left.
                  colour += colourAt(resultBox, x, y);
                  colour.saturate();
                  setColourAt(resultBox, x, y, colour);
                  // Occlusion does not depend on the light, so it is reused while the owner stays
                  // the same. If another triangle owns the texel under a later light, its value
                  // replaces the old one.
                  if (claims.occludedBy[texel] != first) {
                      Ogre::ColourValue occlusion(1, 1, 1, 1);
                      bakePixelAO(point, normal, occlusion);
                      setColourAt(occlusionBox, x, y, occlusion);
                      claims.occludedBy[texel] = first;
                  }
              });
}

// Computes one light's share at a point: shadow ray, Lambert term, attenuation and spot falloff.
// out starts as Black, whose alpha of 1 keeps a shadowed texel different from an untouched 0, so
// addAmbient still lights it.
void DirectLightMap::bakePixel(const BakeLight& light, const Ogre::Vector3& point,
                               const Ogre::Vector3& normal, Ogre::ColourValue& out)
{
    Ogre::ColourValue diffuse = light.diffuse * 0.5f;
    diffuse.a = 1;
    float attenuation = 1;
    float spot = 1;
    out = Ogre::ColourValue::Black;

    // A directional light has no origin, so its ray starts 3000 units back along the direction.
    float distance = 3000;
    Ogre::Vector3 direction = light.direction;
    Ogre::Vector3 origin = point - direction * 3000;
    if (light.type != Ogre::Light::LT_DIRECTIONAL) {
        distance = (light.position - point).length();
        direction = (point - light.position).normalisedCopy();
        origin = light.position;
        attenuation = light.quadratic * distance * distance + light.linear * distance + light.constant;
        if (light.type == Ogre::Light::LT_SPOTLIGHT) {
            const float angle = angleBetween(point - light.position, light.direction);
            const float half = (light.outer - light.inner) / 2;
            // Equal cone angles make a hard edge: everything inside is fully lit.
            spot = half > 0 ? std::clamp(1 - (angle - light.inner / 2) / half, 0.0f, 1.0f) : 1.0f;
        }
    }

    Ogre::ColourValue hit(1, 1, 1, 1);
    float hitDistance = 0;
    if (rayHit(Ogre::Ray(origin, direction), point, distance, hit, hitDistance) == 2) {
        return;
    }
    const float lambert = -normal.dotProduct(direction);
    if (lambert < 0) {
        return;
    }
    const float factor = lambert / attenuation * spot;
    // hit.a is 0 when no translucent surface was crossed, which leaves the plain diffuse colour;
    // otherwise the gathered tint replaces that share of it.
    Ogre::ColourValue colour = hit * hit.a + diffuse * (1 - hit.a);
    colour.a = 1;
    out = colour * light.powerScale * factor;
    out.saturate();
    // Happens when every channel rounds to 0, as at grazing angles. 0.004 is just enough for a
    // stored 1, since 0.004 * 255 = 1.02.
    if (out.getAsABGR() == 0) {
        // A reached texel never reads as empty.
        out.r = out.g = out.b = 0.004f;
    }
}

// Returns 0 for a free path, 1 if the ray crossed only surfaces that let light through, and 2 if
// it is blocked. colour receives the gathered tint, with its opacity in alpha; hitDistance stays
// at the full distance if no hit counts.
int DirectLightMap::rayHit(const Ogre::Ray& ray, const Ogre::Vector3& target, float distance,
                           Ogre::ColourValue& colour, float& hitDistance)
{
    // Eighteen rays a texel: each thread keeps its list rather than allocate one a ray.
    thread_local std::vector<OpcodeManager::CollisionResult> results;
    results.clear();
    if (OpcodeManager* collision = OpcodeManager::getSingletonPtr()) {
        collision->rayTest(ray, 2 * distance, results);
    }
    colour.a = 0;
    hitDistance = distance;
    int outcome = 0;
    for (const OpcodeManager::CollisionResult& result : results) {
        // Leaves out hits on the target's own surface or behind it: for a distance of 50, one at
        // 49.95 is skipped and one at 49.8 counts.
        if (result.distance + 0.1f >= distance) {
            continue;
        }
        const int before = outcome;
        const float beforeDistance = hitDistance;
        hitDistance = result.distance;
        outcome = 2;
        // bakePixelAO passes the ray's origin as target, so for its rays the first hit that counts
        // ends the search, whatever its material.
        if (target == ray.getOrigin() || isTerrainPageName(result.thisName)) {
            return 2;
        }
        // The caches were filled before the workers started and are only read while they
        // run, so the workers look them up side by side.
        if (!mMeshCache.count(result.thisName)) {
            // Not an entity: the hit is ignored and the ray goes on.
            outcome = before;
            hitDistance = beforeDistance;
            continue;
        }
        const Ogre::ColourValue surface =
            getMeshPointColor(result.thisName, result.faceIndex, result.thisBarycentric);
        if (surface.a >= 0.9f) {
            return 2;
        }
        outcome = 1;
        if (surface.a <= 0) {
            continue;
        }
        // Opacities combine so that two surfaces of 0.5 give 0.75. A single surface adds half its
        // colour, matching the halved diffuse light in bakePixel.
        const float alpha = 1 - (1 - colour.a) * (1 - surface.a);
        colour = (surface * surface.a + colour * colour.a * (1 - surface.a)) / alpha / 2;
        colour.a = alpha;
    }
    return outcome;
}

// Stores how open the surroundings are as a grey value. If mCheckLightAccessibility is 0, out
// stays as the caller set it.
void DirectLightMap::bakePixelAO(const Ogre::Vector3& point, const Ogre::Vector3& normal,
                                 Ogre::ColourValue& out)
{
    if (mCheckLightAccessibility == 0) {
        return;
    }
    out = Ogre::ColourValue::White;
    // The zero fallback axis lets Ogre choose one itself when the normal points straight down.
    const Ogre::Quaternion up = Ogre::Vector3::UNIT_Y.getRotationTo(normal, Ogre::Vector3::ZERO);
    int sum = 0;
    const Ogre::Vector3 origin = point + normal;
    for (const Ogre::Quaternion& rotation : aoRotations()) {
        const Ogre::Vector3 direction = ((up * rotation) * Ogre::Vector3::UNIT_Y).normalisedCopy();
        Ogre::ColourValue scratch;
        float hit = 0;
        rayHit(Ogre::Ray(origin, direction), origin, 16.0f, scratch, hit);
        // A free ray adds 16, a blocked one its distance without the fraction. If one of the 17
        // rays stops at 4.7, sum is 16 * 16 + 4 = 260 and k is 260 / 272, about 0.96.
        sum += int(hit);
    }
    const float k = float(sum) / (float(aoRotations().size()) * 16.0f);
    out = Ogre::ColourValue::White * k;
    out.a = 1;
}

void DirectLightMap::addAmbient(Ogre::PixelBox& resultBox)
{
    for (std::size_t y = 0; y < resultBox.getHeight(); ++y) {
        for (std::size_t x = 0; x < resultBox.getWidth(); ++x) {
            // A zero word marks a texel no light claimed. It gets no ambient and stays 0, so the
            // steps after this one can still tell it from a baked texel.
            if (reinterpret_cast<const std::uint32_t*>(resultBox.data)[y * resultBox.rowPitch + x] == 0) {
                continue;
            }
            Ogre::ColourValue colour = colourAt(resultBox, x, y) + mAmbient;
            colour.saturate();
            setColourAt(resultBox, x, y, colour);
        }
    }
}

} // namespace Kest
