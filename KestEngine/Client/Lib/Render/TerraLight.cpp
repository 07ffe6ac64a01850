/*
 * Builds lights from text parameters through Ogre's factory mechanism. The factory creates the
 * light under a name, applies the light type first and the other parameters after it, and gives
 * the finished object to its caller. One type name serves the factory, the light's movable type
 * and its animable dictionary, so a light can be matched to the factory that must destroy it.
 */
#include "TerraLight.h"

#include <OgreException.h>
#include <OgreStringConverter.h>

#include <functional>
#include <memory>
#include <utility>

namespace Kest {

const std::string TerraLightFactory::FACTORY_TYPE_NAME = "TerraLight";

TerraLight::TerraLight() = default;

TerraLight::TerraLight(const Ogre::String& name) : Ogre::Light(name) {}

TerraLight::~TerraLight() = default;

const Ogre::String& TerraLight::getMovableType() const
{
    return TerraLightFactory::FACTORY_TYPE_NAME;
}

const Ogre::String& TerraLight::getAnimableDictionaryName() const
{
    return TerraLightFactory::FACTORY_TYPE_NAME;
}

// These are the names Ogre::Light itself understands when it creates an animable value. The
// dictionary is kept by type name, so this type has to fill its own even though the values are the
// base light's.
void TerraLight::initialiseAnimableDictionary(Ogre::StringVector& names) const
{
    for (const char* value : {"diffuseColour", "specularColour", "attenuation", "spotlightInner",
                              "spotlightOuter", "spotlightFalloff"}) {
        names.emplace_back(value);
    }
}

TerraLightFactory::~TerraLightFactory() = default;

const Ogre::String& TerraLightFactory::getType() const
{
    return FACTORY_TYPE_NAME;
}

// Pairs with the OGRE_NEW in createInstanceImpl; the virtual destructor lets the light be deleted
// through its base pointer.
void TerraLightFactory::destroyInstance(Ogre::MovableObject* object)
{
    OGRE_DELETE object;
}

Ogre::MovableObject* TerraLightFactory::createInstanceImpl(const Ogre::String& name,
                                                          const Ogre::NameValuePairList* params)
{
    // Held by a smart pointer until the end, so the light is freed if an unknown type or a setter
    // throws. Each release() passes ownership to the caller.
    auto light = std::unique_ptr<TerraLight>(OGRE_NEW TerraLight(name));
    if (!params) {
        return light.release();
    }
    using Ogre::StringConverter;
    // The comparison is case-sensitive: "Point" is refused. Without a "type" entry the light keeps
    // Ogre's default, a point light.
    const auto type = params->find("type");
    if (type != params->end()) {
        if (type->second == "point") {
            light->setType(Ogre::Light::LT_POINT);
        } else if (type->second == "directional") {
            light->setType(Ogre::Light::LT_DIRECTIONAL);
        } else if (type->second == "spotlight") {
            light->setType(Ogre::Light::LT_SPOTLIGHT);
        } else {
            OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "Invalid light type '" + type->second + "'.",
                        "LightFactory::createInstance");
        }
    }
    TerraLight& l = *light;
    // Scene files give a light its own position and direction, as Ogre's own light factory
    // reads them; Ogre 1.12 marks these deprecated in favour of a node but still honours them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const std::pair<const char*, std::function<void(const Ogre::String&)>> setters[] = {
        {"position", [&l](const Ogre::String& v) { l.setPosition(StringConverter::parseVector3(v)); }},
        {"direction", [&l](const Ogre::String& v) { l.setDirection(StringConverter::parseVector3(v)); }},
        {"diffuseColour", [&l](const Ogre::String& v) { l.setDiffuseColour(StringConverter::parseColourValue(v)); }},
        {"specularColour",
         [&l](const Ogre::String& v) { l.setSpecularColour(StringConverter::parseColourValue(v)); }},
        {"attenuation",
         [&l](const Ogre::String& v) {
             // The text "100 1 0.5 0" gives range 100, constant 1, linear 0.5 and quadratic 0.
             const Ogre::Vector4 a = StringConverter::parseVector4(v);
             l.setAttenuation(a.x, a.y, a.z, a.w);
         }},
        {"castShadows", [&l](const Ogre::String& v) { l.setCastShadows(StringConverter::parseBool(v)); }},
        {"visible", [&l](const Ogre::String& v) { l.setVisible(StringConverter::parseBool(v)); }},
        {"powerScale", [&l](const Ogre::String& v) { l.setPowerScale(StringConverter::parseReal(v)); }},
        {"shadowFarDistance",
         [&l](const Ogre::String& v) { l.setShadowFarDistance(StringConverter::parseReal(v)); }},
        {"spotlightInner", [&l](const Ogre::String& v) { l.setSpotlightInnerAngle(StringConverter::parseAngle(v)); }},
        {"spotlightOuter", [&l](const Ogre::String& v) { l.setSpotlightOuterAngle(StringConverter::parseAngle(v)); }},
        {"spotlightFalloff", [&l](const Ogre::String& v) { l.setSpotlightFalloff(StringConverter::parseReal(v)); }},
    };
#pragma GCC diagnostic pop
    // Setters run in table order, whatever the order of the parameters. An absent key leaves the
    // light's default in place, and a key that is not in the table is ignored without an error.
    for (const auto& [key, apply] : setters) {
        const auto found = params->find(key);
        if (found != params->end()) {
            apply(found->second);
        }
    }
    return light.release();
}

} // namespace Kest
