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

// One opaque colour in the DDS form, whose codec writes plain 32-bit pixels.
void writeDds(const std::filesystem::path& file, int size, Login::Rgb colour)
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = colour.r;
        pixels[i + 1] = colour.g;
        pixels[i + 2] = colour.b;
        pixels[i + 3] = 255;
    }
    Ogre::Image image;
    image.loadDynamicImage(pixels.data(), size, size, 1, Ogre::PF_BYTE_RGBA);
    Ogre::Image converted(Ogre::PF_A8R8G8B8, size, size);
    Ogre::PixelUtil::bulkPixelConversion(image.getPixelBox(), converted.getPixelBox());
    converted.save(file.string());
}

void writeMaterial(std::ostream& out, const std::string& material, const std::string& picture)
{
    out << "material " << material << "\n{\n    technique\n    {\n        pass\n        {\n"
        << "            lighting off\n            depth_check off\n            depth_write off\n"
        << "            scene_blend alpha_blend\n            texture_unit\n            {\n"
        << "                texture " << picture << "\n"
        << "                tex_address_mode clamp\n            }\n        }\n    }\n}\n\n";
}

void writeMaterials(const std::filesystem::path& folder)
{
    std::ofstream out(folder / "Login.material");
    for (const Login::Picture& picture : Login::PICTURES) {
        writeMaterial(out, std::string("Login/") + picture.name, std::string(picture.name) + ".png");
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
    writeDds(folder / Login::LOGO_BACK_TEXTURE, Login::PICTURE_SIZE, Login::LOGO_BACK_TEXTURE_COLOUR);
    writeMaterials(folder);
}

void writeSplash(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / Splash::FOLDER;
    std::filesystem::create_directories(folder);
    const int size = Splash::PICTURE_SIZE;
    writeDds(folder / "splash_logo_back.dds", size, Splash::LOGO_BACK_COLOUR);
    Canvas logo(size, size);
    const Login::Rgb c = Splash::LOGO_COLOUR;
    logo.paint([&](int x, int y) {
        const bool middle = x >= size / 4 && y >= size / 4 && x < size * 3 / 4 && y < size * 3 / 4;
        return std::array<std::uint8_t, 4>{c.r, c.g, c.b, static_cast<std::uint8_t>(middle ? 255 : 0)};
    });
    logo.save(folder / "splash_logo.png");
    writeDds(folder / Splash::LOADING_PICTURE, 16, Splash::LOADING_COLOUR);
    std::ofstream out(folder / "Splash.material");
    writeMaterial(out, "Splash/Splash_LogoBack", "splash_logo_back.dds");
    writeMaterial(out, "Splash/Splash_Logo", "splash_logo.png");
}

} // namespace QorContent
