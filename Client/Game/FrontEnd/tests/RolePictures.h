#pragma once

// What the role screen's tests see of its pictures: the sample rig's figure as a role's
// character, its colours on a screenshot, and the pixels of a texture read back from the
// render system.

#include "CharacterRig.h"
#include "DynamicProperty.h"
#include "GUICompat.h"
#include "Marshaling.h"
#include "WireForms.h"

#include <CEGUI/Window.h>
#include <Ogre.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace RolePictures {

// Adds the sample rig's folder to a resource group of its own, as the game's characters
// are found.
inline void addRig()
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                               "FileSystem", "QorCharacters");
    groups.initialiseResourceGroup("QorCharacters");
}

// The keys of a role's bag that make its character: the rig's newbie figure with its cap.
inline void describeFigure(DynamicProperty& bag, double characterId)
{
    bag.set("Motherboard", PropertyValue(std::string(QorContent::CharacterRig::NEWBIE_MOTHERBOARD)));
    bag.set("CharID", PropertyValue(characterId));
    bag.set("Cap", PropertyValue(std::string(QorContent::CharacterRig::NEWBIE_PARTS[0].file)));
}

// "DefaultEquip" of message 30 with the same equipment table (binary map entries) for both
// sexes of both races.
inline std::string defaultEquip(const WireForms::Entries& table)
{
    using namespace WireForms;
    const std::string one = binaryMap(table);
    const std::string sexes =
        binaryMap({{strValue("Boy"), strValue(one)}, {strValue("Girl"), strValue(one)}});
    std::map<PropertyValue, PropertyValue> races;
    races[PropertyValue("Deens")] = PropertyValue(sexes);
    races[PropertyValue("Zazor")] = PropertyValue(sexes);
    std::string out;
    marshal(races, out);
    return out;
}

// The window's contents as a picture, written through a file as the test display has it.
inline Ogre::Image screenshot(Ogre::RenderWindow& window, const std::string& file)
{
    window.writeContentsToFile(file);
    std::ifstream in(file, std::ios::binary);
    Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&in, false));
    Ogre::Image shot;
    shot.load(stream, "png");
    return shot;
}

// Pixels of the picture inside the window's area that show one of the rig's body colours.
inline int rigPixels(const Ogre::Image& shot, const std::string& windowName)
{
    const CEGUI::Window* window = Kest::GUICompat::findWindow(CEGUI::String(windowName));
    if (!window) {
        return -1;
    }
    const CEGUI::Rectf area = window->getUnclippedOuterRect().get();
    int count = 0;
    for (std::uint32_t y = static_cast<std::uint32_t>(area.top());
         y < static_cast<std::uint32_t>(area.bottom()) && y < shot.getHeight(); ++y) {
        for (std::uint32_t x = static_cast<std::uint32_t>(area.left());
             x < static_cast<std::uint32_t>(area.right()) && x < shot.getWidth(); ++x) {
            const Ogre::ColourValue p = shot.getColourAt(x, y, 0);
            for (const QorContent::CharacterRig::Rgb& c : QorContent::CharacterRig::BODY_COLOURS) {
                if (std::abs(p.r * 255 - c.r) <= 6 && std::abs(p.g * 255 - c.g) <= 6 &&
                    std::abs(p.b * 255 - c.b) <= 6) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

// Pixels of the texture's top level, inside the rectangle, that are not fully transparent.
inline int opaquePixels(const Ogre::TexturePtr& texture, std::uint32_t left, std::uint32_t top,
                        std::uint32_t width, std::uint32_t height)
{
    Ogre::Image image;
    texture->convertToImage(image);
    int count = 0;
    for (std::uint32_t y = top; y < top + height && y < image.getHeight(); ++y) {
        for (std::uint32_t x = left; x < left + width && x < image.getWidth(); ++x) {
            count += image.getColourAt(x, y, 0).a > 0.0f ? 1 : 0;
        }
    }
    return count;
}

} // namespace RolePictures
