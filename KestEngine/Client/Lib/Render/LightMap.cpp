#include "LightMap.h"

#include "MergeableMesh.h"

#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace Kest {

namespace {

std::uint32_t* words(const Ogre::PixelBox& box)
{
    return reinterpret_cast<std::uint32_t*>(box.data);
}

} // namespace

LightMap::LightMap(boost::shared_ptr<MergeableMesh> mesh, Ogre::SceneNode* node)
    : mMesh(std::move(mesh)), mNode(node)
{
}

LightMap::~LightMap() = default;

std::string LightMap::getMeshName() const
{
    return mMesh->m_Name;
}

Ogre::Vector2 lightMapCoordinate(const MergeableMesh& part, std::uint32_t vertex)
{
    const auto sets = std::size_t(std::max(part.m_TexCoordSetCount, 1));
    const std::size_t at = std::size_t(vertex) * sets + sets - 1;
    return at < part.m_TexCoords.size() ? part.m_TexCoords[at] : Ogre::Vector2::ZERO;
}

bool LightMap::createTextures()
{
    std::vector<const MergeableMesh*> parts{mMesh.get()};
    for (const boost::shared_ptr<MergeableMesh>& sub : mMesh->m_SubMeshes) {
        parts.push_back(sub.get());
    }
    std::vector<unsigned> sides;
    for (const MergeableMesh* part : parts) {
        sides.push_back(calcAdaptTextureSize(part));
        if (sides.back() == 0) {
            return false;
        }
    }
    mTextures.assign(parts.size(), Ogre::TexturePtr());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name = "LightMap_" + mNode->getName() + parts[i]->m_Name;
        Ogre::TextureManager& textures = Ogre::TextureManager::getSingleton();
        // A mesh baked again bakes into its earlier texture, so that materials showing it
        // show the new bake; one of another size makes way.
        if (Ogre::TexturePtr earlier = textures.getByName(name)) {
            if (earlier->getWidth() == sides[i] && earlier->getHeight() == sides[i]) {
                mTextures[i] = earlier;
                continue;
            }
            textures.remove(earlier);
        }
        mTextures[i] = textures.createManual(name, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME,
                                             Ogre::TEX_TYPE_2D, sides[i], sides[i], Ogre::MIP_DEFAULT,
                                             Ogre::PF_A8R8G8B8, Ogre::TU_DEFAULT);
    }
    return true;
}

void LightMap::destroyTextures()
{
    for (Ogre::TexturePtr& texture : mTextures) {
        if (texture) {
            Ogre::TextureManager::getSingleton().remove(texture->getName(), texture->getGroup());
            texture.reset();
        }
    }
    mTextures.clear();
}

unsigned LightMap::calcAdaptTextureSize(const MergeableMesh* part) const
{
    double worldArea = 0;
    double uvArea = 0;
    const std::vector<std::uint32_t>& indices = part->m_Indices;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        if (mIsTerra) {
            worldArea += 2048;
        } else {
            worldArea += getTriangleArea(part->m_Vertices[indices[i]].position,
                                         part->m_Vertices[indices[i + 1]].position,
                                         part->m_Vertices[indices[i + 2]].position);
        }
        const Ogre::Vector2 a = lightMapCoordinate(*part, indices[i]);
        const Ogre::Vector2 b = lightMapCoordinate(*part, indices[i + 1]);
        const Ogre::Vector2 c = lightMapCoordinate(*part, indices[i + 2]);
        uvArea += std::fabs(((c.y - a.y) * (a.x - b.x) - (c.x - a.x) * (a.y - b.y)) * 0.5);
    }
    // Without UV area (or without triangles) s is infinite or not a number: the largest
    // side below the maximum.
    const double s = std::sqrt(worldArea / uvArea) * mPixelsMultiple;
    if (mTextureMaxSize < 64) {
        return 0;
    }
    unsigned side = 64;
    while (!(side * 1.2 > s) && side * 2 <= mTextureMaxSize) {
        side *= 2;
    }
    return side;
}

void LightMap::notifyState()
{
    for (Listener* listener : mListeners) {
        listener->onStateChanged(this, &mState);
    }
}

void LightMap::mulPixels(const Ogre::PixelBox& dst, const Ogre::PixelBox& src)
{
    for (std::size_t y = 0; y < dst.getHeight(); ++y) {
        for (std::size_t x = 0; x < dst.getWidth(); ++x) {
            std::uint32_t& d = words(dst)[y * dst.rowPitch + x];
            Ogre::ColourValue a;
            Ogre::ColourValue b;
            a.setAsARGB(d);
            b.setAsARGB(words(src)[y * src.rowPitch + x]);
            d = (a * b).getAsARGB();
        }
    }
}

const std::vector<std::pair<int, int>>& LightMap::fillOffsets()
{
    static const std::vector<std::pair<int, int>> offsets{
        {1, 0},   {0, 1},   {0, -1},  {-1, 0},                                       // 1
        {1, -1},  {1, 1},   {-1, -1}, {-1, 1},                                       // 2
        {2, 0},   {0, -2},  {0, 2},   {-2, 0},                                       // 4
        {1, 2},   {2, -1},  {1, -2},  {-1, -2}, {-1, 2},  {-2, -1}, {-2, 1}, {2, 1}, // 5
        {2, -2},  {-2, -2}, {-2, 2},  {2, 2},                                        // 8
        {-3, 0},  {0, -3},  {0, 3},   {3, 0},                                        // 9
        {-1, -3}, {-1, 3},  {1, 3},   {1, -3},  {-3, -1}, {3, -1},  {-3, 1}, {3, 1}, // 10
        {-3, 2},  {-3, -2}, {-2, 3},  {2, -3},  {-2, -3}, {2, 3},   {3, -2}, {3, 2}, // 13
        {0, -4},  {-4, 0},  {0, 4},   {4, 0},                                        // 16
        {1, 4},   {-4, 1},  {-4, -1}, {1, -4},  {-1, -4}, {-1, 4},  {4, -1}, {4, 1}, // 17
        {3, 3},   {3, -3},  {-3, -3}, {-3, 3},                                       // 18
        {-4, -2}, {2, 4},   {-2, 4},  {2, -4},  {-2, -4}, {4, -2},  {-4, 2}, {4, 2}, // 20
        {3, -4},  {-4, -3}, {-3, 4},  {-3, -4}, {3, 4},   {4, -3},  {-4, 3}, {4, 3}, // 25
        {-4, -4}, {4, -4},  {-4, 4},  {4, 4},                                        // 32
    };
    return offsets;
}

void LightMap::fillInvalidPixels(const Ogre::PixelBox& box)
{
    if (!mFillPixel) {
        return;
    }
    mState.phase = 1;
    const std::uint32_t fill = Ogre::ColourValue::Black.getAsARGB();
    std::unordered_set<std::size_t> filled;
    const auto width = int(box.getWidth());
    const auto height = int(box.getHeight());
    std::uint32_t* pixels = words(box);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const std::size_t index = std::size_t(y) * box.rowPitch + std::size_t(x);
            if (pixels[index] != 0) {
                continue;
            }
            filled.insert(index);
            pixels[index] = fill;
            for (const auto& [dx, dy] : fillOffsets()) {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
                    continue;
                }
                const std::size_t neighbour = std::size_t(ny) * box.rowPitch + std::size_t(nx);
                if (pixels[neighbour] != 0 && !filled.count(neighbour)) {
                    pixels[index] = pixels[neighbour];
                    break;
                }
            }
        }
        ++mState.fillDone;
        notifyState();
    }
}

float LightMap::getTriangleArea(const Ogre::Vector3& a, const Ogre::Vector3& b, const Ogre::Vector3& c)
{
    return (b - a).crossProduct(c - a).length() / 2;
}

Ogre::Vector3 LightMap::GetBarycentricCoordinates(const Ogre::Vector2& a, const Ogre::Vector2& b,
                                                  const Ogre::Vector2& c, const Ogre::Vector2& p)
{
    const float det = (b - a).crossProduct(c - a);
    if (std::fabs(det) < 0.000001f) {
        return Ogre::Vector3(0, 0, 1);
    }
    const float w0 = (b - p).crossProduct(c - p) / det;
    const float w1 = (c - p).crossProduct(a - p) / det;
    return Ogre::Vector3(w0, w1, 1 - w0 - w1);
}

Ogre::Vector3 LightMap::GetBarycentricCoordinates(const Ogre::Vector3& a, const Ogre::Vector3& b,
                                                  const Ogre::Vector3& c, const Ogre::Vector3& p)
{
    const float area = (b - a).crossProduct(c - a).length();
    const float w0 = (b - p).crossProduct(c - p).length() / area;
    const float w1 = (p - a).crossProduct(c - a).length() / area;
    return Ogre::Vector3(w0, w1, 1 - w0 - w1);
}

int LightMap::getPixelCoordinate(float f, unsigned n)
{
    const float scaled = f * float(n);
    if (!(scaled >= 0)) {
        return 0;
    }
    return int(std::min<float>(std::trunc(scaled), float(n) - 1));
}

void LightMap::blurPixel(const Ogre::PixelBox& box, float sigma)
{
    if (sigma < 0) {
        sigma = -sigma * float(std::max({box.getWidth(), box.getHeight(), box.getDepth()})) / 100;
    }
    gaussianBlur(box, sigma, sigma, sigma);
}

void LightMap::gaussianBlur(const Ogre::PixelBox& box, float sigmaX, float sigmaY, float sigmaZ)
{
    if (box.getWidth() > 1) {
        blurAxis(box, 'x', sigmaX);
    }
    if (box.getHeight() > 1) {
        blurAxis(box, 'y', sigmaY);
    }
    if (box.getDepth() > 1) {
        blurAxis(box, 'z', sigmaZ);
    }
}

namespace {

struct Deriche {
    explicit Deriche(float sigma)
    {
        const float alpha = 1.695f / sigma;
        const float e = std::exp(-alpha);
        const float e2 = std::exp(-2 * alpha);
        b1 = -2 * e;
        b2 = e2;
        const float k = (1 - e) * (1 - e) / (1 + 2 * alpha * e - e2);
        a0 = k;
        a1 = k * (alpha - 1) * e;
        a2 = k * (alpha + 1) * e;
        a3 = -k * e2;
        cp = (a0 + a1) / (1 + b1 + b2);
        cn = (a2 + a3) / (1 + b1 + b2);
    }

    // One line of n bytes, stride bytes apart: forward pass into the scratch line, then the
    // backward pass adds its part. Results are clamped to a byte rather than wrapped.
    void line(std::uint8_t* x, std::size_t n, std::size_t stride, std::vector<float>& scratch) const
    {
        scratch.resize(n);
        float xp = x[0];
        float yp = cp * xp;
        float yb = yp;
        for (std::size_t m = 0; m < n; ++m) {
            const float xc = x[m * stride];
            const float y = a0 * xc + a1 * xp - b1 * yp - b2 * yb;
            scratch[m] = y;
            xp = xc;
            yb = yp;
            yp = y;
        }
        float xn = x[(n - 1) * stride];
        float xa = xn;
        float yn = cn * xn;
        float ya = yn;
        for (std::size_t k = n; k-- > 0;) {
            const float xc = x[k * stride];
            const float y = a2 * xn + a3 * xa - b1 * yn - b2 * ya;
            xa = xn;
            xn = xc;
            ya = yn;
            yn = y;
            x[k * stride] = std::uint8_t(std::clamp(std::trunc(scratch[k] + y + 0.00005f), 0.0f, 255.0f));
        }
    }

    float a0, a1, a2, a3, b1, b2, cp, cn;
};

} // namespace

void LightMap::blurAxis(const Ogre::PixelBox& box, char axis, float sigma)
{
    if (axis != 'x' && axis != 'y' && axis != 'z') {
        throw std::invalid_argument("Given axis must be x,y or z");
    }
    if (sigma < 0) {
        const std::size_t extent = axis == 'x'   ? box.getWidth()
                                   : axis == 'y' ? box.getHeight()
                                                 : box.getDepth();
        sigma = -sigma * float(extent) / 100;
    }
    if (sigma < 0.1f || axis == 'z') {
        return;
    }
    const Deriche filter(sigma);
    std::vector<float> scratch;
    auto* bytes = static_cast<std::uint8_t*>(box.data);
    const std::size_t rowBytes = box.rowPitch * 4;
    const std::size_t sliceBytes = box.slicePitch * 4;
    for (std::size_t channel = 0; channel < 4; ++channel) {
        for (std::size_t z = 0; z < box.getDepth(); ++z) {
            std::uint8_t* slice = bytes + z * sliceBytes + channel;
            if (axis == 'x') {
                for (std::size_t y = 0; y < box.getHeight(); ++y) {
                    filter.line(slice + y * rowBytes, box.getWidth(), 4, scratch);
                }
            } else {
                for (std::size_t x = 0; x < box.getWidth(); ++x) {
                    filter.line(slice + x * 4, box.getHeight(), rowBytes, scratch);
                }
            }
        }
    }
}

} // namespace Kest
