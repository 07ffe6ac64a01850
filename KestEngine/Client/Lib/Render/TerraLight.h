#pragma once

#include <OgreLight.h>
#include <OgreMovableObject.h>

#include <string>

namespace Kest {

// The light of the terrain scene: an Ogre light with a static flag. A flag of 1 keeps the
// light out of saved scene files.
class TerraLight : public Ogre::Light {
public:
    TerraLight();
    explicit TerraLight(const Ogre::String& name);
    TerraLight(const TerraLight&) = default;
    TerraLight& operator=(const TerraLight&) = default;
    ~TerraLight() override;

    const Ogre::String& getMovableType() const override;

    void setStatic(short flag) { mStatic = flag; }
    short getStatic() const { return mStatic; }

protected:
    // The base light's animable values, registered under this type's name.
    const Ogre::String& getAnimableDictionaryName() const override;
    void initialiseAnimableDictionary(Ogre::StringVector& names) const override;

private:
    short mStatic = 0;
};

// Makes "TerraLight" movable objects. Parameters are text in Ogre's usual forms: "type"
// ("point", "directional" or "spotlight"; anything else is refused) is applied first, then
// "position", "direction", "diffuseColour", "specularColour", "attenuation" (range,
// constant, linear, quadratic), "castShadows", "visible", "powerScale",
// "shadowFarDistance", "spotlightInner", "spotlightOuter" and "spotlightFalloff".
class TerraLightFactory : public Ogre::MovableObjectFactory {
public:
    static const std::string FACTORY_TYPE_NAME;

    ~TerraLightFactory() override;
    const Ogre::String& getType() const override;
    void destroyInstance(Ogre::MovableObject* object) override;

protected:
    Ogre::MovableObject* createInstanceImpl(const Ogre::String& name,
                                            const Ogre::NameValuePairList* params) override;
};

} // namespace Kest
