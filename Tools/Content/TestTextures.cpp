/*
 * Paints a grid of numbered, coloured cells on one canvas and saves it as a picture.
 * writeTestTextures makes the folder first, then writeSpriteCells fills each cell before drawing
 * its number, since the fill would cover it.
 */
#include "TestTextures.h"
#include "Canvas.h"
#include "Content.h"

namespace QorContent {

namespace {

void writeSpriteCells(const std::filesystem::path& folder)
{
    using namespace SpriteCells;
    static_assert(kNumberInset + 7 * kDigitScale <= NUMBER_MARGIN, "two digits fit in the margin");
    Canvas canvas(CELL_SIZE * COLUMNS, CELL_SIZE * ROWS);
    for (int cell = 0; cell < COLUMNS * ROWS; ++cell) {
        // Cell 6 is in column 2 of row 1, so its corner is (128, 64).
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
