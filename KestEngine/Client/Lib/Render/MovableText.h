#pragma once

#include <OgreAxisAlignedBox.h>
#include <OgreColourValue.h>
#include <OgreMaterial.h>
#include <OgreMovableObject.h>
#include <OgreRenderOperation.h>
#include <OgreRenderable.h>

#include <string>

namespace Ogre {

class Font;

// A line or block of text in the scene, always facing the camera that draws it: the glyphs
// of an overlay font as quads in buffers of its own, one colour for the whole text, drawn
// with a private copy of the font's material so it can be put over the scene.
class MovableText : public MovableObject, public Renderable {
public:
    enum HorizontalAlignment { ALIGN_LEFT, ALIGN_CENTER };
    enum VerticalAlignment { ALIGN_HANG, ALIGN_RAISED, ALIGN_HALF_RAISED };

    // Throws the rendering library's item-not-found error when there is no such font.
    MovableText(const String& name, const String& caption, const String& fontName, Real charHeight,
                const ColourValue& colour);
    ~MovableText() override;
    MovableText(const MovableText&) = delete;
    MovableText& operator=(const MovableText&) = delete;

    void setFontName(const String& fontName);
    void setCaption(const String& caption);
    void setColor(const ColourValue& colour);
    void setCharacterHeight(Real height);
    // 0 takes the advance from the font's "A".
    void setSpaceWidth(Real width);
    void setTextAlignment(const HorizontalAlignment& horizontal, const VerticalAlignment& vertical);
    // Only the y of the global translation moves the text.
    void setGlobalTranslation(Vector3 translation);
    // An offset in the camera's orientation.
    void setLocalTranslation(Vector3 translation);
    // Draws the text over the scene whatever lies in front of it.
    void showOnTop(bool show = true);

    const String& getFontName() const { return mFontName; }
    const String& getCaption() const { return mCaption; }
    const ColourValue& getColor() const { return mColour; }
    Real getCharacterHeight() const { return mCharHeight; }
    Real getSpaceWidth() const { return mSpaceWidth; }
    Vector3 getGlobalTranslation() const { return mGlobalTranslation; }
    Vector3 getLocalTranslation() const { return mLocalTranslation; }
    bool getShowOnTop() const { return mOnTop; }
    AxisAlignedBox GetAABB() { return mAABB; }

    Vector3 getWorldPosition() const;
    Quaternion getWorldOrientation() const;

    // MovableObject
    const String& getMovableType() const override;
    void _notifyCurrentCamera(Camera* camera) override;
    const AxisAlignedBox& getBoundingBox() const override { return mAABB; }
    Real getBoundingRadius() const override { return mRadius; }
    void _updateRenderQueue(RenderQueue* queue) override;
    void visitRenderables(Renderable::Visitor*, bool) override {}

    // Renderable
    const MaterialPtr& getMaterial() const override { return mMaterial; }
    void getRenderOperation(RenderOperation& op) override;
    void getWorldTransforms(Matrix4* xform) const override;
    Real getSquaredViewDepth(const Camera*) const override { return 0.0f; }
    const LightList& getLights() const override { return mLList; }

    // The number of glyph vertices the text draws.
    size_t getVertexCount() const;

protected:
    void _setupGeometry();
    void _updateColors();

    String mFontName;
    String mCaption;
    HorizontalAlignment mHorizontalAlignment = ALIGN_LEFT;
    VerticalAlignment mVerticalAlignment = ALIGN_HANG;
    ColourValue mColour;
    RenderOperation mRenderOp;
    AxisAlignedBox mAABB;
    LightList mLList;
    Real mCharHeight;
    Real mSpaceWidth = 0;
    bool mNeedUpdate = true;
    bool mUpdateColors = true;
    bool mOnTop = false;
    Real mRadius = 0;
    Vector3 mGlobalTranslation = Vector3::ZERO;
    Vector3 mLocalTranslation = Vector3::ZERO;
    Camera* mpCam = nullptr;
    Font* mpFont = nullptr;
    MaterialPtr mMaterial;

private:
    void dropMaterial();
};

} // namespace Ogre
