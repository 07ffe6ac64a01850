/*
 * Builds and animates the picture behind the login windows from Ogre overlays: a tiled background,
 * a ship that bobs, three layers of drifting clouds and a logo drawn by a web page. init parses
 * the overlay scripts held below, registers for window and frame events, caches the moving
 * elements and opens the logo page; until it has set backgroundOverlay, the callbacks leave the
 * scene alone. Coordinates are for a 1920 by 1200 design, and layout derives one scale from the
 * window, in design pixels per window pixel, by which positions and sizes are divided. Each frame
 * first checks for a changed window size, then turns elapsed time into ticks that index
 * precomputed tables and push the clouds. The destructor takes the listeners off and hides the
 * overlays, which stay with Ogre for reuse.
 */
#include "LoginBack.h"

#include "Chrome.h"
#include "QOREngine.h"

#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreOverlay.h>
#include <OgreOverlayContainer.h>
#include <OgreOverlayManager.h>
#include <OgrePass.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreTextureUnitState.h>

#include <algorithm>

// init creates the page under this name and the destructor destroys it by the same name, so both
// have to use this constant.
const char* const LoginBack::kLogoPageName = "QORLoginOverlays/LogoOverlay";
const char* const LoginBack::kLogoAddress = "asset://kest_resource/logo.html";

namespace {

// The overlays in Ogre's overlay script format, carried in the program so that nothing
// on disk can change the login screen's layout. Parsed in this order.
const char kLoginOverlayScript[] = R"overlay(
overlay QORLoginOverlays/LoginOverlay
{
    zorder 200
    container Panel(QORLoginOverlays/RootPanel)
    {
        metrics_mode pixels
        left 0
        top 0
        width 1920
        height 1200
        container Panel(QORLoginOverlays/BGPanel)
        {
            metrics_mode pixels
            left 0
            top 0
            width 1920
            height 1200
            container Panel(QORLoginOverlays/BG00Panel)
            {
                metrics_mode pixels
                left 0
                top 0
                width 1024
                height 1024
                material Login/login_background00
            }
            container Panel(QORLoginOverlays/BG01Panel)
            {
                metrics_mode pixels
                left 1023
                top 0
                width 896
                height 1024
                material Login/login_background01
                uv_coords 0 0 0.875 1
            }
            container Panel(QORLoginOverlays/BG10Panel)
            {
                metrics_mode pixels
                left 0
                top 1023
                width 1024
                height 176
                material Login/login_background10
                uv_coords 0 0 1 0.6875
            }
            container Panel(QORLoginOverlays/BG11Panel)
            {
                metrics_mode pixels
                left 1023
                top 1023
                width 896
                height 176
                material Login/login_background11
                uv_coords 0 0 0.875 0.6875
            }
        }
    }
}
)overlay";

// Six pieces climb from the lower left to the upper right of a 3103 by 889 strip. The copy starts
// one strip width to the right and one strip height higher, at (3103, -889), so the two form one
// unbroken diagonal band. moveClouds depends on this offset.
const char kLoginCloud1OverlayScript[] = R"overlay(
overlay QORLoginOverlays/LoginCloud1Overlay
{
    zorder 201
    container Panel(QORLoginOverlays/Cloud1Panel)
    {
        metrics_mode pixels
        left 0
        top 0
        width 3103
        height 889
        container Panel(QORLoginOverlays/Cloud11Panel)
        {
            metrics_mode pixels
            left 0
            top 654
            width 360
            height 216
            material Login/login_cloud2
            uv_coords 0.615234375 0.0107421875 0.9990234375 0.2138671875
        }
        container Panel(QORLoginOverlays/Cloud12Panel)
        {
            metrics_mode pixels
            left 360
            top 435
            width 964
            height 387
            material Login/login_cloud3
            uv_coords 0.0078125 0.568359375 0.94921875 0.9462890625
        }
        container Panel(QORLoginOverlays/Cloud13Panel)
        {
            metrics_mode pixels
            left 1311
            top 380
            width 302
            height 239
            material Login/login_cloud3
            uv_coords 0.705078125 0.2900390625 1 0.5234375
        }
        container Panel(QORLoginOverlays/Cloud14Panel)
        {
            metrics_mode pixels
            left 1512
            top 265
            width 360
            height 216
            material Login/login_cloud2
            uv_coords 0.615234375 0.0107421875 0.9990234375 0.2138671875
        }
        container Panel(QORLoginOverlays/Cloud15Panel)
        {
            metrics_mode pixels
            left 1867
            top 53
            width 964
            height 387
            material Login/login_cloud3
            uv_coords 0.0078125 0.568359375 0.94921875 0.9462890625
        }
        container Panel(QORLoginOverlays/Cloud16Panel)
        {
            metrics_mode pixels
            left 2816
            top 0
            width 302
            height 239
            material Login/login_cloud3
            uv_coords 0.705078125 0.2900390625 1 0.5234375
        }
    }
    container Panel(QORLoginOverlays/Cloud1PanelCopy)
    {
        metrics_mode pixels
        left 3103
        top -889
        width 3103
        height 889
        container Panel(QORLoginOverlays/Cloud11PanelCopy)
        {
            metrics_mode pixels
            left 0
            top 654
            width 360
            height 216
            material Login/login_cloud2
            uv_coords 0.615234375 0.0107421875 0.9990234375 0.2138671875
        }
        container Panel(QORLoginOverlays/Cloud12PanelCopy)
        {
            metrics_mode pixels
            left 360
            top 435
            width 964
            height 387
            material Login/login_cloud3
            uv_coords 0.0078125 0.568359375 0.94921875 0.9462890625
        }
        container Panel(QORLoginOverlays/Cloud13PanelCopy)
        {
            metrics_mode pixels
            left 1311
            top 380
            width 302
            height 239
            material Login/login_cloud3
            uv_coords 0.705078125 0.2900390625 1 0.5234375
        }
        container Panel(QORLoginOverlays/Cloud14PanelCopy)
        {
            metrics_mode pixels
            left 1512
            top 265
            width 360
            height 216
            material Login/login_cloud2
            uv_coords 0.615234375 0.0107421875 0.9990234375 0.2138671875
        }
        container Panel(QORLoginOverlays/Cloud15PanelCopy)
        {
            metrics_mode pixels
            left 1867
            top 53
            width 964
            height 387
            material Login/login_cloud3
            uv_coords 0.0078125 0.568359375 0.94921875 0.9462890625
        }
        container Panel(QORLoginOverlays/Cloud16PanelCopy)
        {
            metrics_mode pixels
            left 2816
            top 0
            width 302
            height 239
            material Login/login_cloud3
            uv_coords 0.705078125 0.2900390625 1 0.5234375
        }
    }
}
)overlay";

// The strip starts at top 150, so its copy, one strip height of 887 higher, starts at 150 - 887 =
// -737, and one strip width to the right at 2869.
const char kLoginCloud2OverlayScript[] = R"overlay(
overlay QORLoginOverlays/LoginCloud2Overlay
{
    zorder 202
    container Panel(QORLoginOverlays/Cloud2Panel)
    {
        metrics_mode pixels
        left 0
        top 150
        width 2869
        height 887
        container Panel(QORLoginOverlays/Cloud21Panel)
        {
            metrics_mode pixels
            left 0
            top 589
            width 867
            height 298
            material Login/login_cloud3
            uv_coords 0 0.0009765625 0.8466796875 0.2900390625
        }
        container Panel(QORLoginOverlays/Cloud22Panel)
        {
            metrics_mode pixels
            left 1039
            top 316
            width 699
            height 271
            material Login/login_cloud3
            uv_coords 0.0009765625 0.298828125 0.6826171875 0.560546875
        }
        container Panel(QORLoginOverlays/Cloud23Panel)
        {
            metrics_mode pixels
            left 1609
            top 156
            width 867
            height 298
            material Login/login_cloud3
            uv_coords 0 0.0009765625 0.8466796875 0.2900390625
        }
        container Panel(QORLoginOverlays/Cloud24Panel)
        {
            metrics_mode pixels
            left 2170
            top 0
            width 699
            height 271
            material Login/login_cloud3
            uv_coords 0.0009765625 0.298828125 0.6826171875 0.560546875
        }
    }
    container Panel(QORLoginOverlays/Cloud2PanelCopy)
    {
        metrics_mode pixels
        left 2869
        top -737
        width 2869
        height 887
        container Panel(QORLoginOverlays/Cloud21PanelCopy)
        {
            metrics_mode pixels
            left 0
            top 589
            width 867
            height 298
            material Login/login_cloud3
            uv_coords 0 0.0009765625 0.8466796875 0.2900390625
        }
        container Panel(QORLoginOverlays/Cloud22PanelCopy)
        {
            metrics_mode pixels
            left 1039
            top 316
            width 699
            height 271
            material Login/login_cloud3
            uv_coords 0.0009765625 0.298828125 0.6826171875 0.560546875
        }
        container Panel(QORLoginOverlays/Cloud23PanelCopy)
        {
            metrics_mode pixels
            left 1609
            top 156
            width 867
            height 298
            material Login/login_cloud3
            uv_coords 0 0.0009765625 0.8466796875 0.2900390625
        }
        container Panel(QORLoginOverlays/Cloud24PanelCopy)
        {
            metrics_mode pixels
            left 2170
            top 0
            width 699
            height 271
            material Login/login_cloud3
            uv_coords 0.0009765625 0.298828125 0.6826171875 0.560546875
        }
    }
}
)overlay";

// Same pattern with a strip of 3858 by 1420 that starts at top 100: the copy is at left 3858 and
// top 100 - 1420 = -1320. Its z-order of 203 draws it in front of the other two cloud layers, but
// behind the ship at 210.
const char kLoginCloud3OverlayScript[] = R"overlay(
overlay QORLoginOverlays/LoginCloud3Overlay
{
    zorder 203
    container Panel(QORLoginOverlays/Cloud3Panel)
    {
        metrics_mode pixels
        left 0
        top 100
        width 3858
        height 1420
        container Panel(QORLoginOverlays/Cloud31Panel)
        {
            metrics_mode pixels
            left 0
            top 1036
            width 931
            height 384
            material Login/login_cloud1
            uv_coords 0.0107421875 0.009765625 0.9189453125 0.384765625
        }
        container Panel(QORLoginOverlays/Cloud32Panel)
        {
            metrics_mode pixels
            left 1038
            top 760
            width 662
            height 394
            material Login/login_cloud2
            uv_coords 0 0.015625 0.615234375 0.3740234375
        }
        container Panel(QORLoginOverlays/Cloud33Panel)
        {
            metrics_mode pixels
            left 1789
            top 398
            width 999
            height 608
            material Login/login_cloud1
            uv_coords 0.009765625 0.3974609375 0.9736328125 0.98828125
        }
        container Panel(QORLoginOverlays/Cloud34Panel)
        {
            metrics_mode pixels
            left 2834
            top 0
            width 1024
            height 585
            material Login/login_cloud2
            uv_coords 0 0.4228515625 1 0.990234375
        }
    }
    container Panel(QORLoginOverlays/Cloud3PanelCopy)
    {
        metrics_mode pixels
        left 3858
        top -1320
        width 3858
        height 1420
        container Panel(QORLoginOverlays/Cloud31PanelCopy)
        {
            metrics_mode pixels
            left 0
            top 1036
            width 931
            height 384
            material Login/login_cloud1
            uv_coords 0.0107421875 0.009765625 0.9189453125 0.384765625
        }
        container Panel(QORLoginOverlays/Cloud32PanelCopy)
        {
            metrics_mode pixels
            left 1038
            top 760
            width 662
            height 394
            material Login/login_cloud2
            uv_coords 0 0.015625 0.615234375 0.3740234375
        }
        container Panel(QORLoginOverlays/Cloud33PanelCopy)
        {
            metrics_mode pixels
            left 1789
            top 398
            width 999
            height 608
            material Login/login_cloud1
            uv_coords 0.009765625 0.3974609375 0.9736328125 0.98828125
        }
        container Panel(QORLoginOverlays/Cloud34PanelCopy)
        {
            metrics_mode pixels
            left 2834
            top 0
            width 1024
            height 585
            material Login/login_cloud2
            uv_coords 0 0.4228515625 1 0.990234375
        }
    }
}
)overlay";

// Stands in for the logo until the page has loaded; OnFinishLoadingFrame then hides the panel. Its
// z-order of 247 is above the ship and clouds and below the 250 given to the page. The size and
// place here hold until the first layout.
const char kLoginLogoBackOverlayScript[] = R"overlay(
overlay QORLoginOverlays/LoginLogoBackOverlay
{
    zorder 247
    container Panel(QORLoginOverlays/LogoBackPanel)
    {
        metrics_mode pixels
        left 0
        top 0
        width 1024
        height 512
        material Login/login_logo_back
    }
}
)overlay";

// ShipPanel names no metrics mode, so Ogre reads its numbers as fractions of the window; layout
// sets it in those units. The panels inside are in pixels. Driver, reflections and wind are
// children of ShipContainer, so moving that one element carries the whole ship.
const char kLoginShipOverlayScript[] = R"overlay(
overlay QORLoginOverlays/LoginShipOverlay
{
    zorder 210
    container Panel(QORLoginOverlays/ShipPanel)
    {
        left 0
        top 0
        width 1
        height 1
        container Panel(QORLoginOverlays/ShipContainer)
        {
            metrics_mode pixels
            left 0
            top 0
            width 974
            height 684
            material Login/login_ship
            uv_coords 0 0 0.951171875 0.66796875
            container Panel(QORLoginOverlays/ShipReflect1Container)
            {
                metrics_mode pixels
                left 0
                top 0
                width 459
                height 300
                material Login/login_reflect1
                uv_coords 0.00390625 0.01953125 0.4521484375 0.60546875
            }
            container Panel(QORLoginOverlays/ShipReflect2Container)
            {
                metrics_mode pixels
                left 0
                top 0
                width 459
                height 300
                material Login/login_reflect2
                uv_coords 0.466796875 0.025390625 0.673828125 0.779296875
            }
            container Panel(QORLoginOverlays/ShipDriverContainer)
            {
                metrics_mode pixels
                left 208
                top 310
                width 304
                height 267
                material Login/login_driver
                uv_coords 0 0 0.59375 0.521484375
            }
            container Panel(QORLoginOverlays/ShipWindContainer)
            {
                metrics_mode pixels
                left 46.95
                top -16.95
                width 858
                height 854
                material Login/login_wind
                uv_coords 0 0 0.837890625 0.833984375
            }
        }
    }
}
)overlay";

// Ties an overlay's name to the script that defines it, so init can tell whether the script still
// has to be parsed.
struct Script {
    // Must equal the name inside the text. If they differed, the lookup in init would not find the
    // overlay and the script would be parsed again on the next login screen.
    const char* overlay;
    // Read in place by the stream in init, so it has to have static storage.
    const char* text;
    // Length without the terminating zero, which is not part of the script.
    std::size_t size;
};
// The sizes come from sizeof on the arrays themselves, which counts the terminating zero, hence
// the minus one. With a pointer in place of an array, sizeof would give the size of the pointer.
const Script kScripts[] = {
    {"QORLoginOverlays/LoginOverlay", kLoginOverlayScript, sizeof kLoginOverlayScript - 1},
    {"QORLoginOverlays/LoginCloud1Overlay", kLoginCloud1OverlayScript, sizeof kLoginCloud1OverlayScript - 1},
    {"QORLoginOverlays/LoginCloud2Overlay", kLoginCloud2OverlayScript, sizeof kLoginCloud2OverlayScript - 1},
    {"QORLoginOverlays/LoginCloud3Overlay", kLoginCloud3OverlayScript, sizeof kLoginCloud3OverlayScript - 1},
    {"QORLoginOverlays/LoginLogoBackOverlay", kLoginLogoBackOverlayScript,
     sizeof kLoginLogoBackOverlayScript - 1},
    {"QORLoginOverlays/LoginShipOverlay", kLoginShipOverlayScript, sizeof kLoginShipOverlayScript - 1},
};

// Shown, and hidden again, in this order.
const char* const kShownOrder[] = {
    "QORLoginOverlays/LoginOverlay",       "QORLoginOverlays/LoginShipOverlay",
    "QORLoginOverlays/LoginCloud1Overlay", "QORLoginOverlays/LoginCloud2Overlay",
    "QORLoginOverlays/LoginCloud3Overlay", "QORLoginOverlays/LoginLogoBackOverlay",
};

// The geometry each layout gives an element, in design pixels. A cloud's piece has a twin of
// the same geometry, named with "Copy" at the end, in its strip's copy.
struct Place {
    // Name without the "QORLoginOverlays/" prefix, which element() adds.
    const char* element;
    float left, top, width, height;
    // When true, layout applies the same row a second time to the element with "Copy" appended.
    // The strips themselves have separate rows, because strip and copy start in different places.
    bool twin = false;
};
// These numbers replace the ones in the scripts at the first layout, and they can differ:
// BG01Panel is at left 1023 in its script and 1024 here, and ShipReflect1Container moves from (0,
// 0) to (516, 110). To move a listed element, change its row. The four background tiles add up to
// the design size, 1024 + 896 = 1920 by 1024 + 176 = 1200. At a scale of 1.5, BG01Panel starts at
// 682.67 and is 597.33 wide, so it ends at 1280.
const Place kPlaces[] = {
    {"BG00Panel", 0, 0, 1024, 1024},
    {"BG01Panel", 1024, 0, 896, 1024},
    {"BG10Panel", 0, 1024, 1024, 176},
    {"BG11Panel", 1024, 1024, 896, 176},
    {"ShipReflect1Container", 516, 110, 459, 300},
    {"ShipReflect2Container", 433, 254, 203, 386},
    {"ShipDriverContainer", 206, 310, 304, 267},
    {"ShipWindContainer", 83, 16, 858, 854},
    // The clouds go back to their places in the scripts, so a resize restarts the drift.
    {"Cloud1Panel", 0, 0, 3103, 889},
    {"Cloud1PanelCopy", 3103, -889, 3103, 889},
    {"Cloud11Panel", 0, 654, 360, 216, true},
    {"Cloud12Panel", 360, 435, 964, 387, true},
    {"Cloud13Panel", 1311, 380, 302, 239, true},
    {"Cloud14Panel", 1512, 265, 360, 216, true},
    {"Cloud15Panel", 1867, 53, 964, 387, true},
    {"Cloud16Panel", 2816, 0, 302, 239, true},
    {"Cloud2Panel", 0, 150, 2869, 887},
    {"Cloud2PanelCopy", 2869, -737, 2869, 887},
    {"Cloud21Panel", 0, 589, 867, 298, true},
    {"Cloud22Panel", 1039, 316, 699, 271, true},
    {"Cloud23Panel", 1609, 156, 867, 298, true},
    {"Cloud24Panel", 2170, 0, 699, 271, true},
    {"Cloud3Panel", 0, 100, 3858, 1420},
    {"Cloud3PanelCopy", 3858, -1320, 3858, 1420},
    {"Cloud31Panel", 0, 1036, 931, 384, true},
    {"Cloud32Panel", 1038, 760, 662, 394, true},
    {"Cloud33Panel", 1789, 398, 999, 608, true},
    {"Cloud34Panel", 2834, 0, 1024, 585, true},
};

// Per cloud layer: the strip's size and how far it drifts each tick, in design pixels.
struct CloudLayer {
    // left and down are distances per tick. Their ratio has to equal width to height, so that a
    // strip that has moved left by its width has also moved down by its height, and the copy
    // arrives exactly where the strip began.
    double width, height, left, down;
};
const CloudLayer kCloudLayers[] = {
    {3103, 889, double(0.05f) * 3103 / 889, double(0.05f)},
    {2869, 887, double(0.2f) * 2869 / 887, double(0.2f)},
    {3858, 1420, double(0.8f) * 3858 / 1420, double(0.8f)},
};

// Adds the common prefix: "ShipPanel" looks up "QORLoginOverlays/ShipPanel". The scripts must have
// been parsed before the first call.
Ogre::OverlayElement* element(const std::string& name)
{
    return Ogre::OverlayManager::getSingleton().getOverlayElement("QORLoginOverlays/" + name);
}

// Each run is {first tick, last tick, value} with both ends included. There is no range check, so
// a last tick must be below kTicks, and a tick that no run covers keeps the value it had.
void fillRuns(std::array<float, LoginBack::kTicks>& table, std::initializer_list<std::array<float, 3>> runs)
{
    // The bounds travel as floats because they share an array with the value; whole numbers this
    // small are exact in a float, so the casts lose nothing.
    for (const auto& run : runs) {
        for (int i = static_cast<int>(run[0]); i <= static_cast<int>(run[1]); ++i) {
            table[static_cast<std::size_t>(i)] = run[2];
        }
    }
}

// Straight segments of one 150-tick cycle, each from its start to the next one's start;
// the running value is summed step by step in single precision.
void fillCycle(std::array<Ogre::Vector2, LoginBack::kTicks>& table,
               const std::array<Ogre::Vector2, 5>& points)
{
    // Ticks per segment. They add up to 150, and the cycle is written twice, at tick and at tick +
    // kTicks / 2, so changing a length means changing another to keep the sum at half the table.
    const int lengths[] = {35, 40, 36, 39};
    std::size_t tick = 0;
    for (std::size_t segment = 0; segment < 4; ++segment) {
        // Starting again from the exact point keeps the rounding of one segment's running sum out
        // of the next.
        const Ogre::Vector2 from = points[segment];
        const Ogre::Vector2 to = points[segment + 1];
        const float n = static_cast<float>(lengths[segment]);
        const Ogre::Vector2 step((to.x - from.x) / n, (to.y - from.y) / n);
        Ogre::Vector2 value = from;
        for (int k = 0; k < lengths[segment]; ++k, ++tick) {
            // The value is stored before the step is added, so a segment holds its start but not
            // its end; the end is the first entry of the next segment. For windGrowth the first
            // step is 7.5 / 35 in x, entry 0 is (0, 0) and entry 35 is exactly (7.5, 0).
            table[tick] = value;
            // The second half repeats the first, so the ship and wind go through two cycles while
            // the reflections go through one.
            table[tick + LoginBack::kTicks / 2] = value;
            value.x += step.x;
            value.y += step.y;
        }
    }
}

} // namespace

// Fills the four tables that frameRenderingQueued reads by tick. The alpha runs join without gaps
// from 0 to 299, so the tables need at least 300 entries.
void LoginBack::fillTables(AnimationTables& t)
{
    // Single ticks that alternate between two values make the reflection flicker before it
    // settles: ticks 45 to 48 go 0.89, 1, 0.89, 1, then 0.89 holds to tick 50 and 0.86 from 51 to
    // 90.
    fillRuns(t.reflect1Alpha,
             {{0, 44, 1.0f},     {45, 45, 0.89f},   {46, 46, 1.0f},    {47, 47, 0.89f},   {48, 48, 1.0f},
              {49, 50, 0.89f},   {51, 90, 0.86f},   {91, 91, 0.89f},   {92, 92, 1.0f},    {93, 93, 0.89f},
              {94, 94, 1.0f},    {95, 95, 0.89f},   {96, 151, 0.69f},  {152, 152, 0.89f}, {153, 153, 1.0f},
              {154, 154, 0.89f}, {155, 155, 1.0f},  {156, 156, 0.89f}, {157, 157, 1.0f},  {158, 158, 0.89f},
              {159, 205, 0.86f}, {206, 206, 0.89f}, {207, 207, 1.0f},  {208, 208, 0.89f}, {209, 209, 1.0f},
              {210, 210, 0.89f}, {211, 299, 1.0f}});
    fillRuns(t.reflect2Alpha,
             {{0, 19, 1.0f},    {20, 20, 0.9f},   {21, 21, 1.0f},   {22, 22, 0.9f},    {23, 23, 1.0f},
              {24, 24, 0.9f},   {25, 37, 0.86f},  {38, 38, 0.9f},   {39, 39, 1.0f},    {40, 53, 0.9f},
              {54, 54, 1.0f},   {55, 55, 0.9f},   {56, 56, 1.0f},   {57, 57, 0.9f},    {58, 58, 1.0f},
              {59, 59, 0.9f},   {60, 108, 1.0f},  {109, 109, 0.9f}, {110, 145, 0.86f}, {146, 146, 0.9f},
              {147, 147, 1.0f}, {148, 148, 0.9f}, {149, 149, 1.0f}, {150, 150, 0.9f},  {151, 221, 0.71f},
              {222, 222, 0.9f}, {223, 223, 1.0f}, {224, 224, 0.9f}, {225, 225, 1.0f},  {226, 261, 0.9f},
              {262, 262, 1.0f}, {263, 263, 0.9f}, {264, 299, 0.86f}});
    // Added to the wind's design size of 858 by 854: at tick 75, after 35 + 40 ticks, it is 867.5
    // by 851.5. The first and last points are equal, so the cycle closes without a jump.
    fillCycle(t.windGrowth, {Ogre::Vector2(0, 0), Ogre::Vector2(7.5f, 0), Ogre::Vector2(9.5f, -2.5f),
                             Ogre::Vector2(7, -0.55f), Ogre::Vector2(0, 0)});
    // Offsets of the ship from its resting place, in design pixels with y pointing down: at tick
    // 35 it is 4 to the right and 6 up. This list must also end where it starts.
    fillCycle(t.shipOffset, {Ogre::Vector2(0, 0), Ogre::Vector2(4, -6), Ogre::Vector2(10, -4),
                             Ogre::Vector2(8, 2), Ogre::Vector2(0, 0)});
}

LoginBack::LogoPlace LoginBack::logoPlace(float w, float h, float s)
{
    return LogoPlace{static_cast<int>(0.9796875f * w - 618.0f / s), static_cast<int>(0.0203125f * h),
                     static_cast<int>(1024.0f / s), static_cast<int>(512.0f / s)};
}

// Registers nothing and touches no overlay; that is left to init, which has to be called before
// the scene appears.
LoginBack::LoginBack() = default;

// Each part is undone under its own test, because init may not have run or may have stopped part
// of the way, and because Chrome or Ogre's root may already be gone.
LoginBack::~LoginBack()
{
    // The page goes at the engine's next update and must not call back into this object.
    if (logoPage) {
        logoPage->setViewListener(nullptr);
    }
    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
        chrome->destroyPage(kLogoPageName);
    }
    // Null when init did not get as far as finding its overlays; then this object has shown none.
    if (backgroundOverlay) {
        // The overlays stay with the overlay manager for the next login screen.
        Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
        for (const char* name : kShownOrder) {
            if (Ogre::Overlay* overlay = overlays.getByName(name)) {
                overlay->hide();
            }
        }
    }
    // The registry keeps a plain pointer to this object and would call it after its end if it were
    // not removed. The same holds for the frame listener below.
    if (listenedWindow) {
        OgreBites::WindowEventUtilities::removeWindowEventListener(listenedWindow, this);
    }
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->removeFrameListener(this);
    }
}

// The order matters: the scripts must be parsed before overlays and elements are looked up, and
// elements must be cached before the first layout, which uses them.
void LoginBack::init()
{
    // backgroundOverlay doubles as the mark of a built scene, so a second call does nothing and
    // does not register the listeners twice.
    if (backgroundOverlay) {
        return;
    }
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    Ogre::RenderWindow* window = engine ? engine->getRenderWindowPtr() : nullptr;
    // Without an engine or a window the scene is still built, but it gets no layout here, and
    // frameStarted has no window to watch.
    if (window) {
        OgreBites::WindowEventUtilities::addWindowEventListener(window, this);
        listenedWindow = window;
    }
    Ogre::Root::getSingleton().addFrameListener(this);

    Ogre::OverlayManager& overlays = Ogre::OverlayManager::getSingleton();
    for (const Script& script : kScripts) {
        // An earlier login screen of this run left the overlay: it is taken as it is.
        if (overlays.getByName(script.overlay)) {
            continue;
        }
        // The stream reads the program's own array: false stops it from freeing that memory when
        // it closes, and true makes it read-only. The const_cast is there because the constructor
        // takes a plain void pointer.
        Ogre::DataStreamPtr stream(
            new Ogre::MemoryDataStream(const_cast<char*>(script.text), script.size, false, true));
        overlays.parseScript(stream, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
    }

    fillTables(tables);

    if (Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr()) {
        logoPage = chrome->createPageWithOverlayer(kLogoPageName);
        // The listener is set before openURL below, so the end of loading cannot come before there
        // is someone to tell. Without a page, logoPage stays unset and the LogoBackPanel picture
        // remains as the logo.
        if (logoPage) {
            logoPage->setViewListener(this);
        }
    }

    backgroundOverlay = overlays.getByName("QORLoginOverlays/LoginOverlay");
    shipOverlay = overlays.getByName("QORLoginOverlays/LoginShipOverlay");
    cloudOverlays = {overlays.getByName("QORLoginOverlays/LoginCloud1Overlay"),
                     overlays.getByName("QORLoginOverlays/LoginCloud2Overlay"),
                     overlays.getByName("QORLoginOverlays/LoginCloud3Overlay")};
    logoBackOverlay = overlays.getByName("QORLoginOverlays/LoginLogoBackOverlay");
    // Every overlay is used without a test, so each name looked up above must be one that a script
    // defines. The z-orders, not the order of these calls, decide what covers what.
    for (Ogre::Overlay* overlay : {backgroundOverlay, shipOverlay, cloudOverlays[0], cloudOverlays[1],
                                   cloudOverlays[2], logoBackOverlay}) {
        overlay->show();
    }
    rootPanel = element("RootPanel");
    bgTiles = {element("BG00Panel"), element("BG01Panel"), element("BG10Panel"), element("BG11Panel")};
    shipPanel = element("ShipPanel");
    shipContainer = element("ShipContainer");
    shipReflect1 = element("ShipReflect1Container");
    shipReflect2 = element("ShipReflect2Container");
    shipDriver = element("ShipDriverContainer");
    shipWind = element("ShipWindContainer");
    // Strip and copy alternate, so layer n is at 2n and 2n + 1, which is how moveClouds finds
    // them.
    cloudStrips = {element("Cloud1Panel"),     element("Cloud1PanelCopy"), element("Cloud2Panel"),
                   element("Cloud2PanelCopy"), element("Cloud3Panel"),     element("Cloud3PanelCopy")};

    if (logoPage) {
        logoPage->resize(1024, 1024);
        logoPage->openURL(Kest::AString(kLogoAddress), std::string(), std::string());
    }
    // Sizes the scene at once, since the window need not report a size it already has.
    if (window) {
        windowResized(window);
    }
    pendingTime = 0.0f;
}

// Reached from the window registry, from init and from frameStarted. The size is noted even when
// layout then refuses it: a minimised window is remembered as zero, so its return counts as a
// change and brings a new layout.
void LoginBack::windowResized(Ogre::RenderWindow* window)
{
    if (!backgroundOverlay || !window) {
        return;
    }
    seenWidth = window->getWidth();
    seenHeight = window->getHeight();
    layout(static_cast<float>(seenWidth), static_cast<float>(seenHeight));
}

// Computes the scale and applies it to the whole scene. Since the table holds the clouds' starting
// places, each call also restarts their drift, but the tick index goes on.
void LoginBack::layout(float width, float height)
{
    // A minimised window has no size to scale to: the last layout stays until it returns.
    if (!backgroundOverlay || width <= 0.0f || height <= 0.0f) {
        return;
    }
    windowWidth = width;
    windowHeight = height;
    const float rx = 1920.0f / width;
    const float ry = 1200.0f / height;
    // The first case fits the height of a window no taller than 1200 that is narrower in shape
    // than the design, and lets the sides run over. 1280 by 1024 gives rx 1.5 and ry 1.171875, so
    // the root panel is 1638.4 wide and starts at -179.2. Otherwise the width is fitted: 1920 by
    // 1080 gives scale 1 and a panel 1200 high that starts at -60. In both cases the window is at
    // most 1920 design pixels wide, which moveClouds relies on.
    if (ry >= 1.0f && rx > ry) {
        scale = ry;
        rootPanel->setDimensions(1920.0f / scale, height);
        rootPanel->setPosition((width - 1920.0f / scale) / 2.0f, 0.0f);
    } else {
        scale = rx;
        rootPanel->setDimensions(width, 1200.0f / scale);
        rootPanel->setPosition(0.0f, (height - 1200.0f / scale) / 2.0f);
    }
    for (const Place& place : kPlaces) {
        for (int copy = 0; copy < (place.twin ? 2 : 1); ++copy) {
            Ogre::OverlayElement* e = element(std::string(place.element) + (copy ? "Copy" : ""));
            e->setPosition(place.left / scale, place.top / scale);
            e->setDimensions(place.width / scale, place.height / scale);
        }
    }
    // Sets the size alone; the position belongs to the bobbing in frameRenderingQueued.
    shipContainer->setDimensions(974.0f / scale, 684.0f / scale);
    // ShipPanel is measured in fractions of the window, so its pixel size is divided by the window
    // size. The fixed position is in the same units: in a 1920 by 1200 window it is about 146
    // pixels left of the edge and 343 down.
    shipPanel->setDimensions((974.0f / scale) / width, (684.0f / scale) / height);
    shipPanel->setPosition(-0.07597536f, 0.28583333f);

    const LogoPlace logo = logoPlace(width, height, scale);
    if (logoReady) {
        // The page's panel takes no place left of the window.
        logoPage->setPosition(static_cast<unsigned>(std::max(0, logo.x)), static_cast<unsigned>(logo.y));
        logoPage->resize(1024, 512, static_cast<unsigned>(logo.width), static_cast<unsigned>(logo.height));
    } else {
        Ogre::OverlayElement* back = element("LogoBackPanel");
        back->setDimensions(static_cast<float>(logo.width), static_cast<float>(logo.height));
        back->setPosition(static_cast<float>(logo.x), static_cast<float>(logo.y));
    }
}

// The game window tells its own listeners of a new size, not the rendering library's
// registry this listens on, and the window can still have its first size at init: a size
// that changed since the scene last looked is caught as the frame starts, before the frame
// draws the scene (once the frame's rendering is queued, it is drawn at the old layout).
bool LoginBack::frameStarted(const Ogre::FrameEvent&)
{
    // windowResized updates the seen size, so one change leads to one layout and not to one in
    // every frame.
    if (backgroundOverlay && listenedWindow &&
        (listenedWindow->getWidth() != seenWidth || listenedWindow->getHeight() != seenHeight)) {
        windowResized(listenedWindow);
    }
    // A false result from a frame listener would end Ogre's rendering loop.
    return true;
}

// Advances the animation by whole ticks, independent of the frame rate, and then sets the state
// for the current tick.
bool LoginBack::frameRenderingQueued(const Ogre::FrameEvent& evt)
{
    if (!backgroundOverlay) {
        return true;
    }
    // No layout has happened yet, so there is no scale to divide by. Time is not collected
    // meanwhile, and the animation does not jump once it starts.
    if (scale <= 0.0f) {
        return true;
    }
    pendingTime += evt.timeSinceLastFrame;
    // The cast drops the fraction, and the part not used stays in pendingTime: a frame 2.5 ticks
    // long gives 2 ticks and leaves half a tick for the next.
    const int ticks = static_cast<int>(pendingTime / kTick);
    if (ticks > 0) {
        tickIndex += ticks;
        pendingTime -= static_cast<float>(ticks) * kTick;
    }
    // After a long frame the clock catches up one cycle per frame; nothing moves meanwhile.
    if (tickIndex >= kTicks) {
        tickIndex -= kTicks;
        return true;
    }
    const auto i = static_cast<std::size_t>(tickIndex);
    const std::pair<const char*, float> reflections[] = {{"Login/login_reflect1", tables.reflect1Alpha[i]},
                                                         {"Login/login_reflect2", tables.reflect2Alpha[i]}};
    for (const auto& [name, alpha] : reflections) {
        Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(
            name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
        // The alpha is set on the first texture unit of the first pass, so a material that lacks
        // any of these is passed over and the rest of the animation goes on.
        if (material && material->getNumTechniques() > 0 && material->getTechnique(0)->getNumPasses() > 0 &&
            material->getTechnique(0)->getPass(0)->getNumTextureUnitStates() > 0) {
            // Multiplies the texture's own alpha by the table's value, which is the second
            // argument: a texel at 0.5 with a table value of 0.86 is drawn at 0.43. The change is
            // made to the material itself, not to the panel.
            material->getTechnique(0)->getPass(0)->getTextureUnitState(0)->setAlphaOperation(
                Ogre::LBX_MODULATE, Ogre::LBS_TEXTURE, Ogre::LBS_MANUAL, 1.0f, alpha, 0.0f);
        }
    }
    const Ogre::Vector2 growth = tables.windGrowth[i];
    // The top left corner stays at its design place, so the wind grows and shrinks at its right
    // and lower edges.
    shipWind->setDimensions((858.0f + growth.x) / scale, (854.0f + growth.y) / scale);
    shipWind->setPosition(83.0f / scale, 16.0f / scale);
    const Ogre::Vector2 offset = tables.shipOffset[i];
    shipContainer->setPosition(offset.x / scale, offset.y / scale);
    // Clouds move by the ticks passed in this frame, unlike the table values, which depend on the
    // index alone; a frame shorter than a tick leaves them where they are.
    if (ticks > 0) {
        moveClouds(ticks);
    }
    return true;
}

// The drift has no counter: the elements' current positions are its state, and each call moves
// them on from there.
void LoginBack::moveClouds(int ticks)
{
    for (std::size_t layer = 0; layer < 3; ++layer) {
        const CloudLayer& c = kCloudLayers[layer];
        Ogre::OverlayElement* strip = cloudStrips[layer * 2];
        Ogre::OverlayElement* copy = cloudStrips[layer * 2 + 1];
        // Design distance turned into window pixels: at scale 1.5 the third layer's 2.17 per tick
        // becomes about 1.45.
        const double dx = ticks * c.left / scale;
        const double dy = ticks * c.down / scale;
        for (Ogre::OverlayElement* e : {strip, copy}) {
            e->setPosition(static_cast<float>(e->getLeft() - dx), static_cast<float>(e->getTop() + dy));
        }
        // Once the leading strip's right end is inside the window, the other one follows
        // right behind it, to the right and up; the two take turns without end.
        const float w = static_cast<float>(c.width) / scale;
        const float h = static_cast<float>(c.height) / scale;
        // In a 1920 wide window at scale 1 the first layer's limit is 1920 - 3103 = -1183. From
        // there on the copy is set behind the strip in each call, which also removes rounding
        // differences between them. When the copy itself reaches -1183, the strip is at -4286,
        // wholly outside, and can move behind it unseen. This works because the strips, at least
        // 2869 wide, are wider than the window in design pixels.
        if (strip->getLeft() <= windowWidth - w) {
            copy->setPosition(strip->getLeft() + w, strip->getTop() - h);
        }
        if (copy->getLeft() <= windowWidth - w) {
            strip->setPosition(copy->getLeft() + w, copy->getTop() - h);
        }
    }
}

void LoginBack::OnFinishLoadingFrame(Kest::WebView*, const std::string& url)
{
    if (url == "about:blank" || !logoPage || !backgroundOverlay) {
        return;
    }
    Ogre::MaterialPtr material = logoPage->getMaterial();
    if (material && material->getNumTechniques() > 0 && material->getTechnique(0)->getNumPasses() > 0) {
        Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
        // Lets the scene show through where the page is transparent.
        pass->setSceneBlending(Ogre::SBT_TRANSPARENT_ALPHA);
        // A page kept from an earlier login screen, or a second load, has its backing
        // picture already.
        bool backed = false;
        // The test looks at the material, not at a flag of this object, because the material can
        // outlive it. A second unit would blend the picture in again.
        for (unsigned short u = 0; u < pass->getNumTextureUnitStates(); ++u) {
            backed = backed || pass->getTextureUnitState(u)->getTextureName() == "Login_log_back.dds";
        }
        if (!backed) {
            try {
                // Loaded before the texture unit is created, so a failure leaves the pass as it
                // was, without an empty unit.
                Ogre::TexturePtr picture = Ogre::TextureManager::getSingleton().load(
                    "Login_log_back.dds", Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME,
                    Ogre::TEX_TYPE_2D, 0);
                Ogre::TextureUnitState* unit = pass->createTextureUnitState();
                unit->setTexture(picture);
                unit->setTextureCoordSet(0);
                // Mixes by the alpha reached so far: the page's colour times alpha plus the
                // picture's times one minus alpha. Where the page has alpha 0.25, a quarter of the
                // colour is the page's and three quarters the picture's.
                unit->setColourOperationEx(Ogre::LBX_BLEND_CURRENT_ALPHA, Ogre::LBS_CURRENT,
                                           Ogre::LBS_TEXTURE, Ogre::ColourValue::White,
                                           Ogre::ColourValue::White, 0.0f);
            } catch (const Ogre::Exception& e) {
                // The page still shows, only without its backing.
                Ogre::LogManager::getSingleton().logMessage("Login background: no logo backing: " +
                                                            e.getDescription());
            }
        }
    }
    logoPage->show();
    logoReady = true;
    // Without a layout yet, the first one places the page.
    if (scale > 0.0f) {
        // The same placing as in layout, repeated here because no resize may follow the load; a
        // change to one belongs in the other as well.
        const LogoPlace logo = logoPlace(windowWidth, windowHeight, scale);
        logoPage->setPosition(static_cast<unsigned>(std::max(0, logo.x)), static_cast<unsigned>(logo.y));
        logoPage->resize(1024, 512, static_cast<unsigned>(logo.width), static_cast<unsigned>(logo.height));
    }
    if (Ogre::Overlay* overlay = logoPage->getOverlay()) {
        overlay->setZOrder(250);
    }
    element("LogoBackPanel")->hide();
}
