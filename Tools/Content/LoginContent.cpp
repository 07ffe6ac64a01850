#include "LoginContent.h"
#include "Canvas.h"
#include "Content.h"

#include <OgreImage.h>
#include <OgrePixelFormat.h>

#include <fstream>

namespace QorContent {

namespace {

void writePicture(const std::filesystem::path& folder, const Login::Picture& picture)
{
    const int size = Login::PICTURE_SIZE;
    Canvas canvas(size, size);
    const Login::Rgb c = picture.colour;
    canvas.paint([&](int x, int y) {
        const bool inside = picture.frame > 0 && x >= picture.frame && y >= picture.frame &&
                            x < size - picture.frame && y < size - picture.frame;
        return std::array<std::uint8_t, 4>{c.r, c.g, c.b, static_cast<std::uint8_t>(inside ? 0 : 255)};
    });
    canvas.save(folder / (std::string(picture.name) + ".png"));
}

void writeLogoBack(const std::filesystem::path& folder)
{
    const int size = Login::PICTURE_SIZE;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = Login::LOGO_BACK_TEXTURE_COLOUR.r;
        pixels[i + 1] = Login::LOGO_BACK_TEXTURE_COLOUR.g;
        pixels[i + 2] = Login::LOGO_BACK_TEXTURE_COLOUR.b;
        pixels[i + 3] = 255;
    }
    Ogre::Image image;
    image.loadDynamicImage(pixels.data(), size, size, 1, Ogre::PF_BYTE_RGBA);
    // The picture's name asks for the DDS form; its codec writes plain 32-bit pixels.
    Ogre::Image converted(Ogre::PF_A8R8G8B8, size, size);
    Ogre::PixelUtil::bulkPixelConversion(image.getPixelBox(), converted.getPixelBox());
    converted.save((folder / Login::LOGO_BACK_TEXTURE).string());
}

void writeMaterials(const std::filesystem::path& folder)
{
    std::ofstream out(folder / "Login.material");
    for (const Login::Picture& picture : Login::PICTURES) {
        out << "material Login/" << picture.name << "\n{\n    technique\n    {\n        pass\n        {\n"
            << "            lighting off\n            depth_check off\n            depth_write off\n"
            << "            scene_blend alpha_blend\n            texture_unit\n            {\n"
            << "                texture " << picture.name << ".png\n"
            << "                tex_address_mode clamp\n            }\n        }\n    }\n}\n\n";
    }
}

} // namespace

void writeLoginBackground(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / Login::FOLDER;
    std::filesystem::create_directories(folder);
    for (const Login::Picture& picture : Login::PICTURES) {
        writePicture(folder, picture);
    }
    writeLogoBack(folder);
    writeMaterials(folder);
}

} // namespace QorContent
