#pragma once

#include <string>

// One star of the talent chart, as the chart keeps it. The talent helper draws an icon from
// these three fields; the chart's own code adds what it needs for placing and linking stars.
struct TalentStar {
    // The star's key in the chart.
    std::string name;
    // The icon's image reference, as the GUI's "Image" property takes it.
    std::string icon;
    // The star kind, 1, 2 or 3 as a whole number: the plain, the large yellow or the blue look.
    float type = 0.0f;
};
