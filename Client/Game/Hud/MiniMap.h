#pragma once

#include "EventManager.h"

#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class Texture;
class Window;
} // namespace CEGUI
namespace Cortex {
class Observable;
}
class MiniMapPlayerCharacter;

// The small map in the top right corner of the main screen: the current map's picture
// "<map>_minimap.dds", moved inside a fixed frame so that the followed point (the own
// character in the city, a combatant or the camera in a battle) stays at the frame's centre
// under the self icon. The game owns it; the scene announces the map, the scene controllers
// place it and a marker reports the followed point. Main thread only.
class MiniMap : public SafeSubscriber {
public:
    // The picture's image set over its texture, and its one image.
    static const char* const kImageset; // "MiniMap_Imageset"
    static const char* const kImage;    // "MiniMap_Image"
    // One unit of the map's width and height is 64 world units.
    static constexpr double kUnitWorldSize = 64.0;
    // A picture exactly this wide is a placeholder shown at kDefaultImageSize pixels.
    static constexpr float kPlaceholderWidth = 32.0f;
    static constexpr float kDefaultImageSize = 256.0f;

    MiniMap();
    ~MiniMap() override;
    MiniMap(const MiniMap&) = delete;
    MiniMap& operator=(const MiniMap&) = delete;

    // Builds the windows under the main screen's root window. Without the layout the
    // minimap stays without windows (logged) and every handler does nothing.
    void initLayout(CEGUI::Window* mainScreenRoot);

    // Follows the observable: mode 1 its position (an entity), mode 2 the game camera
    // whenever it notifies (the battle scene). Shows the self icon only in mode 1. Nothing
    // before initLayout.
    void setSelfTarget(Cortex::Observable& target, int mode);

    int onChangeMiniMap(const std::string& name, const DynamicProperty& args);
    int onChangeMiniMapPos(const std::string& name, const DynamicProperty& args);
    int onMiniMapUIPos(const std::string& name, const DynamicProperty& args);

    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onGPSClicked(const CEGUI::EventArgs& args);
    bool onActiveClicked(const CEGUI::EventArgs& args);

    CEGUI::Window* getRoot() const { return mRoot; }
    CEGUI::Window* getMapImage() const { return mMapImage; }
    CEGUI::Window* getMapFrame() const { return mMapFrame; }
    bool hasPicture() const { return mTexture != nullptr; }
    bool isExpanded() const { return mExpanded; }
    const MiniMapPlayerCharacter* getSelfMarker() const { return mSelfMarker.get(); }

    // The picture's resource name for a map name: a scene file name loses its ".scene".
    // Empty for a name that is not a plain resource name (it comes from the server).
    static std::string pictureName(const std::string& mapName);

private:
    // The picture's size on screen: the texture's, or 256 x 256 for a placeholder.
    void imageSize(float& width, float& height) const;
    void releasePicture();

    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mMapImage = nullptr;
    CEGUI::Window* mMapFrame = nullptr;
    CEGUI::Window* mFrameShow = nullptr;
    CEGUI::Window* mFrameHide = nullptr;
    CEGUI::Window* mGPSButton = nullptr;
    CEGUI::Texture* mTexture = nullptr;
    bool mImageset = false;
    double mMapWidth = 0.0;
    double mMapHeight = 0.0;
    bool mExpanded = true;
    std::unique_ptr<MiniMapPlayerCharacter> mSelfMarker;
};
