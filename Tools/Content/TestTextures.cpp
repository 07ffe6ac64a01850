#include "TestTextures.h"
#include "Content.h"

#include <OgreImage.h>

#include <cstring>
#include <string>
#include <vector>

namespace QorContent {

namespace {

// Three by five pixel digits, one row per byte, the leftmost pixel in bit 2.
constexpr unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr int kDigitScale = 3;
constexpr int kNumberInset = 4;

class Canvas {
public:
    Canvas(int width, int height)
        : width(width), height(height), pixels(static_cast<size_t>(width) * height * 4)
    {
    }

    void fill(int x0, int y0, int w, int h, SpriteCells::Rgb colour)
    {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                unsigned char* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                pixel[0] = colour.r;
                pixel[1] = colour.g;
                pixel[2] = colour.b;
                pixel[3] = 255;
            }
        }
    }

    // The decimal number with its top left corner at (x, y).
    void number(int x, int y, int value)
    {
        const std::string text = std::to_string(value);
        for (char c : text) {
            const unsigned char* glyph = kDigits[c - '0'];
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 3; ++column) {
                    if (glyph[row] & (4 >> column)) {
                        fill(x + column * kDigitScale, y + row * kDigitScale, kDigitScale, kDigitScale,
                             {0, 0, 0});
                    }
                }
            }
            x += 4 * kDigitScale;
        }
    }

    void save(const std::filesystem::path& file)
    {
        Ogre::Image image;
        image.loadDynamicImage(pixels.data(), static_cast<Ogre::uint32>(width),
                               static_cast<Ogre::uint32>(height), 1, Ogre::PF_BYTE_RGBA);
        image.save(file.string());
    }

private:
    int width;
    int height;
    std::vector<unsigned char> pixels;
};

void writeSpriteCells(const std::filesystem::path& folder)
{
    using namespace SpriteCells;
    static_assert(kNumberInset + 7 * kDigitScale <= NUMBER_MARGIN, "two digits fit in the margin");
    Canvas canvas(CELL_SIZE * COLUMNS, CELL_SIZE * ROWS);
    for (int cell = 0; cell < COLUMNS * ROWS; ++cell) {
        const int x = (cell % COLUMNS) * CELL_SIZE;
        const int y = (cell / COLUMNS) * CELL_SIZE;
        canvas.fill(x, y, CELL_SIZE, CELL_SIZE, COLOURS[static_cast<size_t>(cell)]);
        canvas.number(x + kNumberInset, y + kNumberInset, cell);
    }
    canvas.save(folder / FILE_NAME);
}

} // namespace

void writeTestTextures(const std::filesystem::path& root)
{
    const std::filesystem::path folder = root / "Textures";
    std::filesystem::create_directories(folder);
    writeSpriteCells(folder);
}

} // namespace QorContent
