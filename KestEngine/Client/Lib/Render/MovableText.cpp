/*
 * Draws a caption as textured glyph quads that hang on a scene node and face the camera. Setters
 * that change the layout or colour only raise flags; the vertex buffers are rebuilt or recoloured
 * when the render queue is next updated or the render operation is fetched. Positions with texture
 * coordinates and colours live in two separate buffers, so a colour change leaves the layout
 * alone. The camera must have been announced through _notifyCurrentCamera before
 * getWorldTransforms can produce a matrix.
 */
#include "MovableText.h"

#include <OgreCamera.h>
#include <OgreHardwareBufferManager.h>
#include <OgreMaterialManager.h>
#include <OgreNode.h>
#include <OgreRenderQueue.h>
#include <Overlay/OgreFont.h>
#include <Overlay/OgreFontManager.h>

#include <algorithm>
#include <cmath>

namespace Ogre {

namespace {

const String kMovableType = "MovableText";
constexpr unsigned short kPositionBinding = 0;
constexpr unsigned short kColourBinding = 1;
// Two triangles without shared vertices, as no index buffer is used.
constexpr size_t kGlyphVertices = 6;

} // namespace

MovableText::MovableText(const String& name, const String& caption, const String& fontName, Real charHeight,
                         const ColourValue& colour)
    : MovableObject(name), mCaption(caption), mColour(colour), mCharHeight(charHeight)
{
    // The font comes first because laying out the caption asks it for glyph widths and texture
    // coordinates.
    setFontName(fontName);
    _setupGeometry();
}

MovableText::~MovableText()
{
    // The vertex data belongs to this object; the render operation only carries the pointer.
    OGRE_DELETE mRenderOp.vertexData;
    mRenderOp.vertexData = nullptr;
    dropMaterial();
}

void MovableText::dropMaterial()
{
    if (!mMaterial) {
        return;
    }
    // The registration may already be gone: setFontName drops it by name.
    MaterialManager& materials = MaterialManager::getSingleton();
    if (materials.getByHandle(mMaterial->getHandle())) {
        materials.remove(mMaterial->getHandle());
    }
    mMaterial.reset();
}

void MovableText::setFontName(const String& fontName)
{
    MaterialManager& materials = MaterialManager::getSingleton();
    const String materialName = mName + "Material";
    if (materials.resourceExists(materialName, RGN_AUTODETECT)) {
        materials.remove(materialName, RGN_AUTODETECT);
    }
    // Nothing is reloaded when the same font is already in use. After a failed lookup mpFont is
    // null, so asking again for the same name tries again.
    if (fontName == mFontName && mMaterial && mpFont) {
        return;
    }
    mFontName = fontName;
    mpFont = FontManager::getSingleton().getByName(fontName, RGN_AUTODETECT).get();
    if (!mpFont) {
        OGRE_EXCEPT(Exception::ERR_ITEM_NOT_FOUND, "Could not find font " + fontName,
                    "MovableText::setFontName");
    }
    // Loading has to come before the clone, because the font creates its material while it loads.
    mpFont->load();
    dropMaterial();
    // Each text works on its own clone, so its depth settings do not affect other users of the
    // font.
    mMaterial = mpFont->getMaterial()->clone(materialName);
    if (!mMaterial->isLoaded()) {
        mMaterial->load();
    }
    // Text on top ignores the depth of the scene but writes its own; otherwise it is hidden by
    // nearer geometry and leaves the depth buffer unchanged.
    mMaterial->setDepthCheckEnabled(!mOnTop);
    mMaterial->setDepthBias(1.0f, 1.0f);
    mMaterial->setDepthWriteEnabled(mOnTop);
    mMaterial->setLightingEnabled(false);
    mNeedUpdate = true;
}

void MovableText::setCaption(const String& caption)
{
    if (caption != mCaption) {
        mCaption = caption;
        mNeedUpdate = true;
    }
}

void MovableText::setColor(const ColourValue& colour)
{
    if (colour != mColour) {
        mColour = colour;
        // Only the colour buffer has to be refilled, not the layout.
        mUpdateColors = true;
    }
}

void MovableText::setCharacterHeight(Real height)
{
    if (height != mCharHeight) {
        mCharHeight = height;
        mNeedUpdate = true;
    }
}

void MovableText::setSpaceWidth(Real width)
{
    if (width != mSpaceWidth) {
        mSpaceWidth = width;
        mNeedUpdate = true;
    }
}

void MovableText::setTextAlignment(const HorizontalAlignment& horizontal, const VerticalAlignment& vertical)
{
    if (horizontal != mHorizontalAlignment) {
        mHorizontalAlignment = horizontal;
        mNeedUpdate = true;
    }
    if (vertical != mVerticalAlignment) {
        mVerticalAlignment = vertical;
        mNeedUpdate = true;
    }
}

void MovableText::setGlobalTranslation(Vector3 translation)
{
    // Neither translation needs a rebuild: both are applied in getWorldTransforms, outside the
    // vertex data.
    mGlobalTranslation = translation;
}

void MovableText::setLocalTranslation(Vector3 translation)
{
    mLocalTranslation = translation;
}

void MovableText::showOnTop(bool show)
{
    if (mOnTop == show || !mMaterial) {
        return;
    }
    mOnTop = show;
    mMaterial->setDepthBias(1.0f, 1.0f);
    mMaterial->setDepthCheckEnabled(!mOnTop);
    mMaterial->setDepthWriteEnabled(mOnTop);
}

void MovableText::_setupGeometry()
{
    if (mRenderOp.vertexData) {
        OGRE_DELETE mRenderOp.vertexData;
        mRenderOp.vertexData = nullptr;
        // The colour buffer goes with the old vertex data, so the new one has to be filled again.
        mUpdateColors = true;
    }
    mRenderOp.operationType = RenderOperation::OT_TRIANGLE_LIST;
    mRenderOp.useIndexes = false;
    mAABB.setNull();
    mRadius = 0;
    mNeedUpdate = false;

    // The renderer cannot make empty buffers: an empty caption has none and draws nothing.
    const size_t vertexCount = kGlyphVertices * mCaption.size();
    if (vertexCount == 0) {
        mUpdateColors = false;
        return;
    }
    mRenderOp.vertexData = OGRE_NEW VertexData();
    mRenderOp.vertexData->vertexStart = 0;
    mRenderOp.vertexData->vertexCount = vertexCount;
    VertexDeclaration* declaration = mRenderOp.vertexData->vertexDeclaration;
    declaration->addElement(kPositionBinding, 0, VET_FLOAT3, VES_POSITION);
    // Binding 0 interleaves three position floats and two texture floats, 20 bytes per vertex.
    declaration->addElement(kPositionBinding, VertexElement::getTypeSize(VET_FLOAT3), VET_FLOAT2,
                            VES_TEXTURE_COORDINATES, 0);
    declaration->addElement(kColourBinding, 0, VET_UBYTE4_NORM, VES_DIFFUSE);
    HardwareBufferManager& buffers = HardwareBufferManager::getSingleton();
    HardwareVertexBufferSharedPtr positions = buffers.createVertexBuffer(
        declaration->getVertexSize(kPositionBinding), vertexCount, HardwareBuffer::HBU_DYNAMIC_WRITE_ONLY);
    HardwareVertexBufferSharedPtr colours = buffers.createVertexBuffer(
        declaration->getVertexSize(kColourBinding), vertexCount, HardwareBuffer::HBU_DYNAMIC_WRITE_ONLY);
    mRenderOp.vertexData->vertexBufferBinding->setBinding(kPositionBinding, positions);
    mRenderOp.vertexData->vertexBufferBinding->setBinding(kColourBinding, colours);

    // A space width of 0 means one derived from the letter A: with an aspect ratio of 0.6 and a
    // character height of 1 a space advances 1.2 units.
    const Real spaceAdvance =
        mSpaceWidth != 0 ? mSpaceWidth : mpFont->getGlyphAspectRatio('A') * mCharHeight * 2.0f;
    Real raise = 0;
    if (mVerticalAlignment == ALIGN_RAISED) {
        raise = mCharHeight;
    } else if (mVerticalAlignment == ALIGN_HALF_RAISED) {
        raise = mCharHeight * 0.5f;
    }
    const auto lineBreaks = std::count(mCaption.begin(), mCaption.end(), '\n');
    // Each line is two character heights tall, so raised text starts higher by that much per line
    // break. With height 1, ALIGN_RAISED and one break, the first line runs from 4 to 2 and the
    // second from 2 to 0.
    Real top = 1.0f + raise + 2.0f * raise * static_cast<Real>(lineBreaks);
    Real left = -1.0f;

    Vector3 low(Math::POS_INFINITY);
    Vector3 high(Math::NEG_INFINITY);
    Real largest = 0;
    size_t written = 0;
    // The old contents may be discarded because the draw count is later cut to the vertices
    // written here.
    HardwareBufferLockGuard lock(positions, HardwareBuffer::HBL_DISCARD);
    auto* out = static_cast<float*>(lock.pData);
    auto vertex = [&](Real x, Real y, Real u, Real v) {
        const Vector3 point(x, y, -1.0f);
        *out++ = point.x;
        *out++ = point.y;
        *out++ = point.z;
        *out++ = u;
        *out++ = v;
        low.makeFloor(point);
        high.makeCeil(point);
        largest = std::max(largest, point.squaredLength());
    };

    bool lineStart = true;
    Real lineWidth = 0;
    for (size_t i = 0; i < mCaption.size(); ++i) {
        // Each byte is one glyph. The unsigned cast keeps bytes above 127 from turning into
        // negative character codes.
        const auto byte = static_cast<unsigned char>(mCaption[i]);
        if (lineStart) {
            lineWidth = 0;
            // The width of the whole line must be known before its first glyph is placed, so it is
            // summed ahead, up to the next break, with the same advances the layout uses.
            for (size_t j = i; j < mCaption.size() && mCaption[j] != '\n'; ++j) {
                const auto next = static_cast<unsigned char>(mCaption[j]);
                lineWidth +=
                    next == ' ' ? spaceAdvance : 2.0f * mCharHeight * mpFont->getGlyphAspectRatio(next);
            }
            lineStart = false;
        }
        if (byte == '\n') {
            left = -1.0f;
            top -= 2.0f * mCharHeight;
            lineStart = true;
            // Breaks and spaces move the pen but write no vertices.
            continue;
        }
        if (byte == ' ') {
            left += spaceAdvance;
            continue;
        }
        const Font::UVRect& uv = mpFont->getGlyphTexCoords(byte);
        const Real width = 2.0f * mCharHeight * mpFont->getGlyphAspectRatio(byte);
        const Real x0 = mHorizontalAlignment == ALIGN_LEFT ? left : left - lineWidth / 2.0f;
        const Real bottom = top - 2.0f * mCharHeight;
        vertex(x0, top, uv.left, uv.top);
        vertex(x0, bottom, uv.left, uv.bottom);
        vertex(x0 + width, top, uv.right, uv.top);
        vertex(x0 + width, top, uv.right, uv.top);
        vertex(x0, bottom, uv.left, uv.bottom);
        vertex(x0 + width, bottom, uv.right, uv.bottom);
        left += width;
        written += kGlyphVertices;
    }
    // The buffer was sized for every character, but only visible glyphs filled it: "a b" reserves
    // 18 vertices and draws 12.
    mRenderOp.vertexData->vertexCount = written;
    // A caption of nothing but blanks keeps the null box and zero radius set at the start, as the
    // running bounds are still infinite.
    if (written > 0) {
        mAABB.setExtents(low, high);
        mRadius = std::sqrt(largest);
    }
    lock.unlock();
    if (mUpdateColors) {
        _updateColors();
    }
}

void MovableText::_updateColors()
{
    mUpdateColors = false;
    if (!mRenderOp.vertexData) {
        return;
    }
    const uint32 colour = mColour.getAsBYTE();
    HardwareVertexBufferSharedPtr buffer =
        mRenderOp.vertexData->vertexBufferBinding->getBuffer(kColourBinding);
    HardwareBufferLockGuard lock(buffer, HardwareBuffer::HBL_DISCARD);
    auto* out = static_cast<uint32*>(lock.pData);
    // Fills the whole buffer, past the drawn count, so the colour does not depend on how many
    // glyphs are visible.
    std::fill(out, out + buffer->getNumVertices(), colour);
}

size_t MovableText::getVertexCount() const
{
    return mRenderOp.vertexData ? mRenderOp.vertexData->vertexCount : 0;
}

Vector3 MovableText::getWorldPosition() const
{
    return mParentNode ? mParentNode->_getDerivedPosition() : Vector3::ZERO;
}

Quaternion MovableText::getWorldOrientation() const
{
    return mpCam ? mpCam->getDerivedOrientation() : Quaternion::IDENTITY;
}

const String& MovableText::getMovableType() const
{
    return kMovableType;
}

void MovableText::_notifyCurrentCamera(Camera* camera)
{
    mpCam = camera;
}

void MovableText::_updateRenderQueue(RenderQueue* queue)
{
    if (!isVisible()) {
        return;
    }
    // The layout goes first, since it can replace the colour buffer or raise the colour flag
    // itself.
    if (mNeedUpdate) {
        _setupGeometry();
    }
    if (mUpdateColors) {
        _updateColors();
    }
    // Captions that are empty or only blanks are never queued, so the renderer gets no draw
    // without vertices.
    if (getVertexCount() > 0) {
        queue->addRenderable(this, mRenderQueueID, OGRE_RENDERABLE_DEFAULT_PRIORITY);
    }
}

void MovableText::getRenderOperation(RenderOperation& op)
{
    // An invisible text leaves the caller's operation untouched.
    if (!isVisible()) {
        return;
    }
    if (mNeedUpdate) {
        _setupGeometry();
    }
    if (mUpdateColors) {
        _updateColors();
    }
    op = mRenderOp;
}

void MovableText::getWorldTransforms(Matrix4* xform) const
{
    // Without a camera or a parent node there is nothing to orient or place the text by, and the
    // caller's matrix stays as it was.
    if (!isVisible() || !mpCam || !mParentNode) {
        return;
    }
    // Always turned toward the camera; half the node's scale, as the glyphs span two units
    // per character height.
    Matrix3 rotation;
    mpCam->getDerivedOrientation().ToRotationMatrix(rotation);
    const Vector3 scale = mParentNode->_getDerivedScale() * 0.5f;
    Matrix3 scaling = Matrix3::ZERO;
    scaling[0][0] = scale.x;
    scaling[1][1] = scale.y;
    scaling[2][2] = scale.z;
    // The global offset is applied along the world's y axis, while the local one is turned with
    // the camera and so moves the text along the screen's axes. Neither is multiplied by the
    // node's scale.
    const Vector3 position = mParentNode->_getDerivedPosition() + Vector3(0, mGlobalTranslation.y, 0) +
                             rotation * mLocalTranslation;
    *xform = Matrix4(rotation * scaling);
    // Scaling is applied before rotation, so an uneven node scale stretches the text along its own
    // width and height; the position is set last and is not scaled or turned.
    xform->setTrans(position);
}

} // namespace Ogre
