/*
 * Writes a material's render state out as text and digests that text with MD5. GetDescription
 * walks techniques, passes and texture units in their stored order, nesting each level in square
 * brackets and separating fields with bars; GetHash runs on its result. The field order and number
 * format are therefore part of the fingerprint, and changing either changes the hashes, so values
 * from before and after such a change cannot be compared.
 */
#include "MaterialHash.h"

#include "KestUtil.h"

#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include <locale>
#include <sstream>

namespace Kest {

namespace {

// Enumerations are written as signed decimal.
template <typename E> int asInt(E value)
{
    return static_cast<int>(value);
}

void describePass(std::ostringstream& out, const Ogre::Pass& pass)
{
    // Colours are packed into 8 bits per channel and print as one decimal number, opaque white as
    // 4294967295, so differences smaller than one step disappear. The reject value is cast because
    // a byte would be streamed as a character. Flags print as 0 or 1.
    out << pass.getAmbient().getAsABGR() << '|' << pass.getDiffuse().getAsABGR() << '|'
        << pass.getSpecular().getAsABGR() << '|' << pass.getSelfIllumination().getAsABGR() << '|'
        << pass.getVertexColourTracking() << '|' << asInt(pass.getSourceBlendFactor()) << '|'
        << asInt(pass.getShadingMode()) << '|' << asInt(pass.getDestBlendFactor()) << '|'
        << pass.getDepthCheckEnabled() << '|' << pass.getDepthWriteEnabled() << '|'
        << asInt(pass.getDepthFunction()) << '|' << asInt(pass.getDepthFunction()) << '|'
        << asInt(pass.getAlphaRejectFunction()) << '|' << static_cast<int>(pass.getAlphaRejectValue()) << '|'
        << pass.getLightingEnabled() << '|' << pass.getColourWriteEnabled() << '|'
        << asInt(pass.getOnlyLightType()) << '|' << pass.getIteratePerLight() << '|'
        << asInt(pass.getCullingMode()) << '|' << asInt(pass.getManualCullingMode()) << '|'
        << pass.getVertexProgramName() << '|' << pass.getFragmentProgramName();
}

void describeUnit(std::ostringstream& out, const Ogre::TextureUnitState& unit, bool withTextureName)
{
    const Ogre::LayerBlendModeEx& colour = unit.getColourBlendMode();
    const Ogre::LayerBlendModeEx& alpha = unit.getAlphaBlendMode();
    // Floating-point settings print with the stream's default six significant digits: scales of
    // 0.12345678 and 0.12345681 both become 0.123457 and count as equal.
    out << asInt(unit.getTextureType()) << '|' << unit.getTextureCoordSet() << '|' << asInt(colour.operation)
        << '|' << asInt(colour.source1) << '|' << asInt(colour.source2) << '|' << asInt(alpha.operation)
        << '|' << asInt(alpha.source1) << '|' << asInt(alpha.source2) << '|'
        << asInt(unit.getTextureAddressingMode().u) << '|' << unit.getTextureAnisotropy() << '|'
        << asInt(unit.getTextureFiltering(Ogre::FT_MIN)) << '|'
        << asInt(unit.getTextureFiltering(Ogre::FT_MAG)) << '|'
        << asInt(unit.getTextureFiltering(Ogre::FT_MIP)) << '|' << unit.getTextureRotate().valueRadians()
        << '|' << unit.getTextureUScale() << '|' << unit.getTextureUScroll() << '|' << unit.getTextureVScale()
        << '|' << unit.getTextureVScroll() << '|';
    const Ogre::TextureUnitState::EffectMap& effects = unit.getEffects();
    // The environment-map subtype is an extra field, present only when the unit has that effect.
    // Other effects add nothing here.
    auto environment = effects.find(Ogre::TextureUnitState::ET_ENVIRONMENT_MAP);
    if (environment != effects.end()) {
        out << environment->second.subtype << '|';
    }
    if (withTextureName) {
        out << unit.getTextureName();
    }
}

} // namespace

// The lookup happens once, but the material is shared and not copied, so each later call describes
// the state it has at that moment.
MaterialHash::MaterialHash(const AString& name)
    : m_Material(Ogre::MaterialManager::getSingleton().getByName(
          name.getString(), Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME))
{
}

std::string MaterialHash::GetDescription(bool withTextureNames) const
{
    std::ostringstream out;
    // The same text in every run, whatever locale the client sets.
    out.imbue(std::locale::classic());
    for (const Ogre::Technique* technique : m_Material->getTechniques()) {
        // The technique's name is part of the text, so materials that differ only in that name get
        // different fingerprints. One technique with one pass and one unit reads as "[t", the
        // name, "[", the pass, "[", the unit, "]]]".
        out << "[t" << technique->getName();
        for (const Ogre::Pass* pass : technique->getPasses()) {
            out << '[';
            describePass(out, *pass);
            for (const Ogre::TextureUnitState* unit : pass->getTextureUnitStates()) {
                out << '[';
                describeUnit(out, *unit, withTextureNames);
                out << ']';
            }
            out << ']';
        }
        out << ']';
    }
    return out.str();
}

// Compare only hashes taken with the same flag. Without names, materials that differ just in their
// textures match; with names, they do not.
std::string MaterialHash::GetHash(bool withTextureNames) const
{
    const std::string text = GetDescription(withTextureNames);
    unsigned char digest[16] = {};
    md5Digest(text.data(), text.size(), digest);
    return md5ToHex(digest);
}

} // namespace Kest
