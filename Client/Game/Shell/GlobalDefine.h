#pragma once

#include "DynamicProperty.h"
#include "KestSingleton.h"
#include "KestString.h"
#include "System/X11Display.h"

#include <cstdint>
#include <string>
#include <vector>

// The player's settings ("config.qor" in the installation root, in the property bag's text
// form), the per-role settings ("config.qor" under "cache/<realm>/<role>/"), the fields of
// the command line, the current account, realm and server, and the main loop's time
// scale. Main thread only.
namespace Json {
class Value;
}
namespace Kest {
class WebPage;
}
namespace Platform {
class WebView;
}

class GlobalDefine : public Kest::Singleton<GlobalDefine> {
public:
    // The settings file's name, in the installation root and in each role folder.
    static const char* const kConfigFileName; // "config.qor"

    // Reads and writes under this root (PathDefine's root when none is given).
    GlobalDefine();
    explicit GlobalDefine(const Kest::AString& root);
    // Saves first.
    virtual ~GlobalDefine();
    GlobalDefine(const GlobalDefine&) = delete;
    GlobalDefine& operator=(const GlobalDefine&) = delete;

    // Reads the settings file, gives every key a valid value, and fits the window size to
    // the screen the game window opens on.
    void loadConfig();
    void applyConfigDefaults();
    // A stored "Width" or "Height" that a screen of this size cannot show (not above 0, or
    // beyond the screen) goes back to its default, so a later save writes the default.
    void fitWindowSizeToScreen(int screenWidth, int screenHeight);
    void loadAccountConfig(const Kest::AString& realm, const Kest::AString& role);
    void saveConfig();

    // Debug mode: the setting "DbgKey" equals the build's debug key (never with key 0).
    bool isDebugMode() const;

    // Hands the settings to a page's script as the members of its object "Qor", in this
    // document and the game's later ones (settingsForPage), and, on a page with a view
    // listener, binds "Qor.setConfig" to setConfigFromPage.
    void pushConfigToPage(Kest::WebPage& page);
    // The settings as a page's script gets them: "int" as a number from its low 32 bits,
    // "flt" as a number, anything else as text read as UTF-8 (bytes that are no UTF-8
    // become U+FFFD, so that no setting keeps the page from getting the others).
    Json::Value settingsForPage() const;
    // Qor.setConfig(key, value): exactly two arguments, a key that pages may write
    // (pageMayWriteSetting) and a value of the setting's own kind: a number for "int" (cut
    // toward zero, within 32 bits) or a boolean (0 or 1), a number for "flt", a text for
    // "str". A value of another kind would leave readers of the setting with a type they
    // cannot read, and is refused. The view's "Qor" then holds the value as it came.
    void setConfigFromPage(Platform::WebView* view, const Json::Value& args);
    // The settings that the game's pages may change: the keys of the settings table but the
    // debug key and the remembered account name. Never a key outside the table (the hosts,
    // certificates and trusted keys the installation is given).
    static bool pageMayWriteSetting(const std::string& key);
    // The type of a setting of the settings table, as PropertyValue::type() gives it (1 int,
    // 2 flt, 3 str); 0 for a key outside the table.
    static int settingType(const std::string& key);

    // A setting of the settings table as its readers take it: its value, or the table's
    // default when it is missing or of another type (as reading the file gives it), so that
    // no value a page or a damaged file left can make a reader throw. For a key outside the
    // table, or of another type than asked, the reader's own fallback.
    long long intSetting(const std::string& key, long long fallback = 0) const;
    double floatSetting(const std::string& key, double fallback = 0.0) const;
    std::string textSetting(const std::string& key, const std::string& fallback = std::string()) const;

    // A folder-name part made safe to join under "cache/": separators, control characters,
    // ":" and the names "." and ".." are written as "%XX"; any other name stays as it is.
    static std::string safeFolderName(const std::string& name);

    Kest::AString userName;
    std::string serverHost;
    std::uint16_t serverPort = 0;
    std::string loginService;
    std::string realmName;
    Kest::AString roleConfigFolder;
    std::vector<std::string> args;
    Platform::WindowId launcherWindow = 0;
    std::string loginTicket;
    std::string updateListUrl;
    std::string resourceBaseUrl;
    std::string payPageUrl;
    std::string browserMainPage;
    std::string startPageUrl;
    float timeScale = 1.0f;
    DynamicProperty config;
    DynamicProperty roleConfig;

    const Kest::AString& rootFolder() const { return root; }

private:
    Kest::AString root;
};

// Reads a settings file into the bag; a missing or damaged file adds nothing (what was
// decoded before a fault stays).
void readSettingsFile(const Kest::AString& path, DynamicProperty& bag);
// Writes the bag's text form to a temporary file of its own beside the path, flushes it to
// the disk, renames it into place and syncs the folder. False when it could not be
// written (the old file then stays as it was).
bool writeSettingsFile(const Kest::AString& path, const DynamicProperty& bag);
// The same for any bytes: settings, lists.
bool writeFileReplacing(const Kest::AString& path, const std::string& bytes);
