/*
 * Holds what the light-map bakers share: choosing texture sizes, creating and removing the
 * textures, and working on finished pixels. A baker calls createTextures, writes colours into a
 * 32-bit buffer, and can then multiply, gap-fill and blur that buffer in place. A pixel word of
 * zero means that nothing was baked there, and the gap fill depends on this, so it has to run
 * while those zeros are still intact. Progress is kept in mState and passed to the listeners on
 * the thread that calls notifyState.
 */
#include "LightMap.h"

#include "MergeableMesh.h"

#include <OgreResourceGroupManager.h>
#include <OgreSceneNode.h>
#include <OgreTextureManager.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Kest {

namespace {

std::uint32_t* words(const Ogre::PixelBox& box)
{
    // Rows are addressed with rowPitch, which counts pixels, so the callers index these words as y
    // * rowPitch + x; the box must hold four-byte pixels.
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
    // Coordinates are stored vertex by vertex with all sets together, and the last set is the
    // light map's: with two sets, vertex 3 reads element 3 * 2 + 1 = 7. A set count of zero is
    // treated as one, and an index past the end yields the zero vector.
    const std::size_t at = std::size_t(vertex) * sets + sets - 1;
    return at < part.m_TexCoords.size() ? part.m_TexCoords[at] : Ogre::Vector2::ZERO;
}

bool LightMap::createTextures()
{
    std::vector<const MergeableMesh*> parts{mMesh.get()};
    for (const boost::shared_ptr<MergeableMesh>& sub : mMesh->m_SubMeshes) {
        parts.push_back(sub.get());
    }
    // All sizes are worked out before any texture is touched, so a false return leaves mTextures
    // as it was.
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
            // The old texture must leave the manager first, because the new one takes the same
            // name.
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
            // For terrain each triangle counts as a fixed area, whatever its vertex positions.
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
    // Zero tells createTextures that no texture can be made.
    if (mTextureMaxSize < 64) {
        return 0;
    }
    unsigned side = 64;
    // The negated comparison is deliberate in effect: it also holds when s is not a number, so the
    // side keeps doubling, whereas side * 1.2 <= s would stop at 64. A maximum of 1000 gives at
    // most 512.
    while (!(side * 1.2 > s) && side * 2 <= mTextureMaxSize) {
        side *= 2;
    }
    return side;
}

void LightMap::notifyState()
{
    for (Listener* listener : mListeners) {
        // Listeners receive a pointer to the live state, not a snapshot, and the bake waits until
        // each call returns.
        listener->onStateChanged(this, &mState);
    }
}

// Multiplies channel by channel as fractions, alpha included: 0x80 times 0x80 gives about 0.25, or
// 0x40. A zero word in dst stays zero, so gaps remain recognisable. The loop runs over dst's size,
// so src must be at least as large.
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

// Lists all 80 neighbours in the 9 by 9 square around a texel, sorted by squared distance, which
// the trailing numbers give. The first usable entry is therefore the nearest one; among equals the
// listed order decides, so reordering changes the baked picture.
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
    // Opaque black is the fallback for a gap with no baked texel in reach; it is not zero, so the
    // texel no longer counts as a gap.
    const std::uint32_t fill = Ogre::ColourValue::Black.getAsARGB();
    const auto width = int(box.getWidth());
    const auto height = int(box.getHeight());
    // Texels filled so far, one byte each: a filled texel never serves as a source.
    std::vector<std::uint8_t> filled(std::size_t(height) * box.rowPitch, 0);
    std::uint32_t* pixels = words(box);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const std::size_t index = std::size_t(y) * box.rowPitch + std::size_t(x);
            if (pixels[index] != 0) {
                continue;
            }
            // Marking the texel as filled keeps colour from creeping onwards as the scan advances.
            // If column 9 is the last baked one, columns 10 to 13 copy baked texels within four
            // steps, while column 14 finds none and stays black instead of copying column 13.
            filled[index] = 1;
            pixels[index] = fill;
            for (const auto& [dx, dy] : fillOffsets()) {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
                    continue;
                }
                const std::size_t neighbour = std::size_t(ny) * box.rowPitch + std::size_t(nx);
                if (pixels[neighbour] != 0 && !filled[neighbour]) {
                    pixels[index] = pixels[neighbour];
                    break;
                }
            }
        }
        // Progress advances once per column, so fillDone grows by the box's width in each call.
        ++mState.fillDone;
        notifyState();
    }
}

float LightMap::getTriangleArea(const Ogre::Vector3& a, const Ogre::Vector3& b, const Ogre::Vector3& c)
{
    return (b - a).crossProduct(c - a).length() / 2;
}

// Each weight is the signed area opposite a vertex divided by the signed whole, so points inside
// get positive weights for either winding, and a negative weight means outside. For a (0,0), b
// (1,0), c (0,1) and p (0.25,0.25) the result is 0.5, 0.25, 0.25.
Ogre::Vector3 LightMap::GetBarycentricCoordinates(const Ogre::Vector2& a, const Ogre::Vector2& b,
                                                  const Ogre::Vector2& c, const Ogre::Vector2& p)
{
    const float det = (b - a).crossProduct(c - a);
    // det is twice the UV area, so this catches triangles smaller than about half a texel on a
    // 1024 map and avoids dividing by nearly zero. None of the returned weights is negative, so a
    // caller testing signs accepts every point.
    if (std::fabs(det) < 0.000001f) {
        return Ogre::Vector3(0, 0, 1);
    }
    const float w0 = (b - p).crossProduct(c - p) / det;
    const float w1 = (c - p).crossProduct(a - p) / det;
    return Ogre::Vector3(w0, w1, 1 - w0 - w1);
}

// Uses lengths of cross products, which carry no sign: the first two weights are never negative,
// so p has to lie in the triangle for the weights to be meaningful. The triangle must have area,
// since it is the divisor.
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
    // Written so that a value that is not a number also ends up at 0, along with negative ones. At
    // the upper end 1.0 * 64 would be texel 64, which the minimum below brings back to 63.
    if (!(scaled >= 0)) {
        return 0;
    }
    return int(std::min<float>(std::trunc(scaled), float(n) - 1));
}

void LightMap::blurPixel(const Ogre::PixelBox& box, float sigma)
{
    if (sigma < 0) {
        // A negative sigma is a percentage of the longest extent: -1 on a 512 by 256 box becomes
        // 5.12 for both axes. Converting here keeps blurAxis from scaling each axis by its own
        // extent.
        sigma = -sigma * float(std::max({box.getWidth(), box.getHeight(), box.getDepth()})) / 100;
    }
    gaussianBlur(box, sigma, sigma, sigma);
}

// A Gaussian separates into one-dimensional blurs, so each axis filters in place what the previous
// one left; an axis one pixel long has nothing to blend.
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

// Coefficients of Deriche's recursive approximation of a Gaussian, whose cost per pixel does not
// grow with sigma. The a values weight input pixels and the b values weight earlier outputs, for a
// forward pass (a0, a1) and a backward pass (a2, a3). Sigma must be above zero because it is a
// divisor.
struct Deriche {
    explicit Deriche(float sigma)
    {
        const float alpha = 1.695f / sigma;
        const float e = std::exp(-alpha);
        const float e2 = std::exp(-2 * alpha);
        b1 = -2 * e;
        b2 = e2;
        // This scale makes cp + cn equal 1, so an evenly coloured area keeps its brightness after
        // both passes.
        const float k = (1 - e) * (1 - e) / (1 + 2 * alpha * e - e2);
        a0 = k;
        a1 = k * (alpha - 1) * e;
        a2 = k * (alpha + 1) * e;
        a3 = -k * e2;
        // The steady output of each pass for a constant input of 1; filterLines uses them to start
        // a line as though its edge pixel went on forever.
        cp = (a0 + a1) / (1 + b1 + b2);
        cn = (a2 + a3) / (1 + b1 + b2);
    }

    float a0, a1, a2, a3, b1, b2, cp, cn;
};

// One pixel's four channels as floats, kept in a scratch line.
struct Lanes {
    __m128 value;
};

// The four bytes of one pixel as four floats, one channel a lane.
inline __m128 loadPixel(const std::uint8_t* at)
{
    std::uint32_t word;
    std::memcpy(&word, at, sizeof(word));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(int(word));
    // Interleaving with zeros widens the bytes to 16 and then 32 bits without sign extension, so
    // 255 stays 255.
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// Each lane truncated and clamped to a byte rather than wrapped (clamping before
// truncating gives the same byte for every finite value).
inline void storePixel(std::uint8_t* at, __m128 value)
{
    value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    __m128i packed = _mm_cvttps_epi32(value);
    // Packs 32 bits to 16 and then to 8, leaving the four channels in the low word in the order
    // loadPixel read them.
    packed = _mm_packs_epi32(packed, packed);
    packed = _mm_packus_epi16(packed, packed);
    const auto word = std::uint32_t(_mm_cvtsi128_si32(packed));
    std::memcpy(at, &word, sizeof(word));
}

// Filters `lines` lines of n pixels side by side: pixel m of line j is at first + j *
// lineStep + m * step (in bytes). Each channel of each line goes through exactly the
// operations of the one-line filter (forward pass into the scratch line, then the backward
// pass adds its part), one lane each, so the bytes are those of filtering them one by one;
// lines side by side keep the processor busy while one line waits for its last result,
// and along y they read neighbouring pixels of a row together.
void filterLines(const Deriche& f, std::uint8_t* first, std::size_t lines, std::size_t lineStep,
                 std::size_t n, std::size_t step, std::vector<Lanes>& scratch)
{
    // Sizes the history arrays on the stack, so lines must not exceed it; blurAxis passes at most
    // 16.
    constexpr std::size_t kMostLines = 16;
    scratch.resize(n * lines);
    const __m128 a0 = _mm_set1_ps(f.a0), a1 = _mm_set1_ps(f.a1), a2 = _mm_set1_ps(f.a2),
                 a3 = _mm_set1_ps(f.a3), b1 = _mm_set1_ps(f.b1), b2 = _mm_set1_ps(f.b2);
    __m128 x1[kMostLines], x2[kMostLines], y1[kMostLines], y2[kMostLines];

    // Starting from the settled response to the first pixel, rather than from zero, keeps the edge
    // from fading towards black.
    for (std::size_t j = 0; j < lines; ++j) {
        x1[j] = loadPixel(first + j * lineStep);
        y1[j] = _mm_mul_ps(_mm_set1_ps(f.cp), x1[j]);
        y2[j] = y1[j];
    }
    // The forward pass leaves the image untouched and writes only to scratch, because the backward
    // pass needs the original pixels as its input too.
    for (std::size_t m = 0; m < n; ++m) {
        for (std::size_t j = 0; j < lines; ++j) {
            const __m128 xc = loadPixel(first + j * lineStep + m * step);
            // a0 xc + a1 xp - b1 yp - b2 yb, in that order.
            const __m128 y = _mm_sub_ps(
                _mm_sub_ps(_mm_add_ps(_mm_mul_ps(a0, xc), _mm_mul_ps(a1, x1[j])), _mm_mul_ps(b1, y1[j])),
                _mm_mul_ps(b2, y2[j]));
            scratch[m * lines + j].value = y;
            x1[j] = xc;
            y2[j] = y1[j];
            y1[j] = y;
        }
    }

    // The backward pass starts from the last pixel in the same way. Its output uses the two pixels
    // after the current one and not the current one itself, which the forward pass has already
    // counted through a0.
    for (std::size_t j = 0; j < lines; ++j) {
        x1[j] = loadPixel(first + j * lineStep + (n - 1) * step);
        x2[j] = x1[j];
        y1[j] = _mm_mul_ps(_mm_set1_ps(f.cn), x1[j]);
        y2[j] = y1[j];
    }
    // Truncation would turn a sum of 199.99997 into 199; this small addition brings it back to 200
    // without acting as rounding to nearest.
    const __m128 rounding = _mm_set1_ps(0.00005f);
    for (std::size_t k = n; k-- > 0;) {
        for (std::size_t j = 0; j < lines; ++j) {
            std::uint8_t* at = first + j * lineStep + k * step;
            // The pixel has to be read before storePixel overwrites it below, since the next two
            // steps need its unblurred value.
            const __m128 xc = loadPixel(at);
            // a2 xn + a3 xa - b1 yn - b2 ya, in that order.
            const __m128 y = _mm_sub_ps(
                _mm_sub_ps(_mm_add_ps(_mm_mul_ps(a2, x1[j]), _mm_mul_ps(a3, x2[j])), _mm_mul_ps(b1, y1[j])),
                _mm_mul_ps(b2, y2[j]));
            x2[j] = x1[j];
            x1[j] = xc;
            y2[j] = y1[j];
            y1[j] = y;
            storePixel(at, _mm_add_ps(_mm_add_ps(scratch[k * lines + j].value, y), rounding));
        }
    }
}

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
        // Here a negative sigma is a percentage of this axis's own extent: -2 along a 256-pixel
        // axis is 5.12.
        sigma = -sigma * float(extent) / 100;
    }
    // Below 0.1 the pixels are left as they are, which also keeps a zero sigma from reaching the
    // division in Deriche.
    if (sigma < 0.1f || axis == 'z') {
        return;
    }
    const Deriche filter(sigma);
    std::vector<Lanes> scratch;
    auto* bytes = static_cast<std::uint8_t*>(box.data);
    // Pitches count pixels, and each pixel has four bytes. All four channels are filtered alike,
    // so their order does not matter.
    const std::size_t rowBytes = box.rowPitch * 4;
    const std::size_t sliceBytes = box.slicePitch * 4;
    const std::size_t width = box.getWidth();
    const std::size_t height = box.getHeight();
    for (std::size_t z = 0; z < box.getDepth(); ++z) {
        std::uint8_t* slice = bytes + z * sliceBytes;
        if (axis == 'x') {
            // Four rows at a time.
            for (std::size_t y = 0; y < height; y += 4) {
                // Neighbouring lines are a row apart and pixels within a line four bytes apart.
                // The minimum shortens the last batch: ten rows run as 4, 4 and 2.
                filterLines(filter, slice + y * rowBytes, std::min<std::size_t>(4, height - y), rowBytes,
                            width, 4, scratch);
            }
        } else {
            // Sixteen columns at a time, walking down the rows.
            for (std::size_t x = 0; x < width; x += 16) {
                // The two steps swap roles here: lines are columns four bytes apart, and moving
                // along a line jumps a whole row.
                filterLines(filter, slice + x * 4, std::min<std::size_t>(16, width - x), 4, height, rowBytes,
                            scratch);
            }
        }
    }
}

} // namespace Kest
