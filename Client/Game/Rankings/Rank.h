#pragma once

#include "EventManager.h"
#include "PageSurface.h"
#include "WebPage.h"

#include <CEGUI/String.h>

#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

// The ranking tables: a dialog whose content is the page "rank.html", drawn off screen into
// the texture that the dialog's page pane shows. The client asks the game server for one
// page of a ladder (720) and hands the rows it gets (721) to the page's functions, which lay
// the table out; the page asks for other ladders and pages through the bound method
// "Rank"."getClass". Built at construction, then hidden and shown; closed when the loading
// screen closes the scene's windows. Main thread only.
class Rank : public SafeSubscriber, public Kest::WebPage::ChromeViewListener {
public:
    // The name of the window the GUI deactivated last (the game keeps it); may be null.
    explicit Rank(const CEGUI::String* lastDeactivatedWindow = nullptr);
    ~Rank() override;
    Rank(const Rank&) = delete;
    Rank& operator=(const Rank&) = delete;

    int onOpenRankDialog(const std::string& name, const DynamicProperty& args);
    int onRankTable(const std::string& name, const DynamicProperty& args);
    // Bound to the page's "Rank"."getClass": (ladder type, page number).
    void getClass(Kest::WebView* view, const Kest::JSArray& args);

    bool onClose(const CEGUI::EventArgs& args);
    bool onPageSized(const CEGUI::EventArgs& args);
    bool onHandled(const CEGUI::EventArgs& args);
    // The page has the mouse and the keys only while its dialog is the active one: the engine
    // hands them to the focused page wherever its rectangle lies, also under another dialog.
    bool onActivated(const CEGUI::EventArgs& args);
    bool onDeactivated(const CEGUI::EventArgs& args);
    // A switch to a battle, a replay or the city closes the dialog with the scene's others.
    int onSceneChange(const std::string& name, const DynamicProperty& args);

    CEGUI::Window* root() const { return rootWindow; }
    CEGUI::Window* pagePane() const { return pageWindow; }
    Kest::WebPage* page() const { return rankPage; }

    // The calls that hand a message 721 to the page, each [name, [arguments]], in order;
    // empty when the message is not one to show (the reason in `fault`).
    static Kest::JSArray pageCalls(const DynamicProperty& args, bool socialThroughGameServer,
                                   std::string& fault);
    // Whether the social service runs through game-server messages (setting "SNSMODULE").
    static bool socialThroughGameServer();

    static Rank* instance;

    static const char* const kLayout;   // "RankDialog.layout"
    static const char* const kRootName; // "RankDialog"
    static const char* const kPageName; // "Rank/Page"
    static const char* const kImageset; // "Rank/Page/Imageset"
    static const char* const kAddress;  // "asset://kest_resource/rank.html"

private:
    void createWindows();
    void sendRequest(const std::string& type, double page);
    void closeDialog();

    CEGUI::Window* rootWindow = nullptr;
    CEGUI::Window* pageWindow = nullptr;
    Kest::WebPage* rankPage = nullptr;
    PageSurface surface{kImageset, "webpage"};
    CEGUI::Window* attachedTo = nullptr;
    const CEGUI::String* lastDeactivated;
};
