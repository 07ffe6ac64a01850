/*
 * Writes page names and recognises them by the same pattern, so a change to the separator or the
 * number form in one function must be matched in the other.
 */
#include "TerraPageName.h"

#include <algorithm>

namespace Kest {

std::string terrainPageName(const std::string& floorName, unsigned column, unsigned row)
{
    return floorName + "_" + std::to_string(column) + "_" + std::to_string(row);
}

bool isTerrainPageName(const std::string& name, const std::string& floorName)
{
    const std::size_t first = floorName.size();
    if (name.size() <= first || name.compare(0, first, floorName) != 0 || name[first] != '_') {
        return false;
    }
    // With floor "F", "F_12_3" splits at index 4 into "12" and "3"; "F_12_3_x" fails because "3_x"
    // is not all digits.
    const std::size_t split = name.find('_', first + 1);
    const auto digits = [&name](std::size_t from, std::size_t to) {
        return to > from &&
               std::all_of(name.begin() + std::ptrdiff_t(from), name.begin() + std::ptrdiff_t(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    return split != std::string::npos && digits(first + 1, split) && digits(split + 1, name.size());
}

} // namespace Kest
