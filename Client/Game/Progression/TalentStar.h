#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One star of the talent chart, as the chart keeps it. The talent helper draws an icon from
// the name, icon and type; the chart places and links stars by the rest.
struct TalentStar {
    TalentStar() = default;
    // A star as the talent helper draws it; the chart fills in the rest.
    TalentStar(std::string starName, std::string iconImage, float kind = 0.0f)
        : name(std::move(starName)), icon(std::move(iconImage)), type(kind)
    {
    }

    // The star's key in the chart.
    std::string name;
    // The icon's image reference, as the GUI's "Image" property takes it.
    std::string icon;
    // The star kind, 1, 2 or 3 as a whole number: the plain, the large yellow or the blue look.
    float type = 0.0f;

    // Position as fractions of the chart's width and height (0 left or top, 1 right or bottom).
    float x = 0.0f;
    float y = 0.0f;
    // The talent the star teaches.
    std::string talent;
    // Names of the stars that follow this one (its lines) and of those that lead to it.
    std::vector<std::string> next;
    std::vector<std::string> prev;
    // The ring: the star shows once the ring limit of the player's level reaches it.
    float level = 0.0f;
    // Set once the ring limit reached the star; never cleared.
    std::uint8_t visible = 0;
};
