#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// The large maps that path search is measured and checked on, drawn as rows for
// buildNavGrid: the same maps for the benchmark and for the tests that pin its routes.
namespace navLayouts {

const int GridSize = 256;

// A town: blocks of 16 × 16 cells with two-cell streets between them; inside each block,
// a few buildings of random size. Every street cell is walkable, so all corners connect.
inline std::vector<std::string> townRows()
{
    std::vector<std::string> rows(GridSize, std::string(GridSize, '.'));
    std::mt19937 random(5);
    std::uniform_int_distribution<int> offset(0, 6);
    std::uniform_int_distribution<int> extent(3, 8);
    for (int blockRow = 0; blockRow < GridSize; blockRow += 16) {
        for (int blockColumn = 0; blockColumn < GridSize; blockColumn += 16) {
            for (int building = 0; building < 3; ++building) {
                const int top = blockRow + 2 + offset(random);
                const int left = blockColumn + 2 + offset(random);
                const int bottom = std::min(top + extent(random), blockRow + 15);
                const int right = std::min(left + extent(random), blockColumn + 15);
                for (int row = top; row < bottom; ++row) {
                    for (int column = left; column < right; ++column) {
                        rows[row][column] = '#';
                    }
                }
            }
        }
    }
    return rows;
}

// City walls: a wall across the map every 32 columns, each with one gate of 4 cells,
// alternately near the top and near the bottom, so a walk from one corner to the opposite
// one winds through all of them.
inline std::vector<std::string> wallRows()
{
    std::vector<std::string> rows(GridSize, std::string(GridSize, '.'));
    int wall = 0;
    for (int column = 31; column < GridSize - 1; column += 32, ++wall) {
        const int gate = wall % 2 ? 8 : GridSize - 12;
        for (int row = 0; row < GridSize; ++row) {
            if (row < gate || row >= gate + 4) {
                rows[row][column] = '#';
            }
        }
    }
    return rows;
}

} // namespace navLayouts
