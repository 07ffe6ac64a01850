#include "GlobalDefine.h"

#include "KestUtil.h"
#include "PathDefine.h"
#include "TextHelpers.h"
#include "WebPage.h"
#include "Window/WindowControl.h"

#include <OgreLogManager.h>

#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#ifndef QOR_DEBUG_KEY
#define QOR_DEBUG_KEY 0
#endif

const char* const GlobalDefine::kConfigFileName = "config.qor";

namespace {

struct Default {
    const char* key;
    int type; // PropertyValue::type(): 1 int, 2 flt, 3 str
    PropertyValue value;
};

const std::vector<Default>& configDefaults()
{
    static const std::vector<Default> table = {
        {"Language", 3, PropertyValue(std::string())}, // replaced by the user's language
        {"Fullscreen", 1, PropertyValue(0)},
        {"Width", 1, PropertyValue(1200)},
        {"Height", 1, PropertyValue(750)},
        {"WinStyle", 3, PropertyValue("Max")},
        {"Top", 1, PropertyValue(0)},
        {"Left", 1, PropertyValue(0)},
        {"fsaa", 1, PropertyValue(0)},
        {"Skin", 3, PropertyValue("qorDefault")},
        {"Username", 3, PropertyValue("")},
        {"LicenceAccept", 3, PropertyValue("")},
        {"LastLoginRole", 1, PropertyValue(-1)},
        {"ChatWidth", 2, PropertyValue(450.0)},
        {"ChatHeightPercent", 2, PropertyValue(static_cast<double>(3.0f / 14.0f))},
        {"Tabs", 3, PropertyValue("")},
        {"SoundVolume", 2, PropertyValue(0.5)},
        {"MusicVolume", 2, PropertyValue(0.5)},
        {"FontSize", 3, PropertyValue("10")},
        {"Tips", 1, PropertyValue(0)},
        {"DbgKey", 1, PropertyValue(0)},
    };
    return table;
}

const std::vector<Default>& roleDefaults()
{
    static const std::vector<Default> table = {
        {"Tabs", 3, PropertyValue("")},
        {"Guide", 1, PropertyValue(0)},
    };
    return table;
}

void applyDefaults(DynamicProperty& bag, const std::vector<Default>& table)
{
    for (const Default& d : table) {
        PropertyValue value = d.value;
        if (std::string(d.key) == "Language" && &table == &configDefaults()) {
            value = PropertyValue(getUserLanguage());
        }
        if (!bag.isExist(d.key) || bag.get(d.key).isNull()) {
            bag.set(d.key, value);
        } else if (bag.get(d.key).type() != d.type) {
            bag.remove(d.key);
            bag.set(d.key, value);
        }
    }
}

std::string systemPath(const Kest::AString& path)
{
    std::string p = path.toUtf8();
    for (char& c : p) {
        if (c == '\\') {
            c = '/';
        }
    }
    return p;
}

} // namespace

void readSettingsFile(const Kest::AString& path, DynamicProperty& bag)
{
    std::ifstream in(systemPath(path), std::ios::binary);
    if (!in.good()) {
        return;
    }
    std::string text;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        // The text form never holds this byte; reading ends there.
        if (static_cast<unsigned char>(*it) == 0xFF) {
            break;
        }
        text.push_back(*it);
    }
    try {
        bag.unmarshaling(text);
    } catch (...) {
        // A damaged file keeps what was decoded; the defaults fill the rest.
    }
}

bool writeSettingsFile(const Kest::AString& path, const DynamicProperty& bag)
{
    std::string text;
    bag.marshaling(text);
    return writeFileReplacing(path, text);
}

bool writeFileReplacing(const Kest::AString& path, const std::string& text)
{
    const std::string target = systemPath(path);
    // A temporary name of each write's own: two clients in one folder never write into one
    // file, and a file or link left under a fixed name is never written through. O_EXCL
    // with O_NOFOLLOW creates the file or fails.
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd == -1; ++attempt) {
        temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd == -1 && errno != EEXIST) {
            return false;
        }
    }
    if (fd == -1) {
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // On the disk before it takes the file's name: a crash right after the rename must
    // not leave an empty or partial file behind.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // And the rename itself, which lives in the folder.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir != -1) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

GlobalDefine::GlobalDefine()
    : root(PathDefine::getSingletonPtr() ? PathDefine::getSingleton().rootPath : Kest::AString())
{
}

GlobalDefine::GlobalDefine(const Kest::AString& rootFolder) : root(rootFolder) {}

GlobalDefine::~GlobalDefine()
{
    saveConfig();
}

void GlobalDefine::loadConfig()
{
    readSettingsFile(Kest::joinPath(root, Kest::AString(kConfigFileName)), config);
    applyConfigDefaults();
    // Without a display, the largest size a window can have at all.
    int width = 0xFFFF;
    int height = 0xFFFF;
    Platform::getScreenSize(0, width, height);
    fitWindowSizeToScreen(width, height);
}

void GlobalDefine::applyConfigDefaults()
{
    applyDefaults(config, configDefaults());
}

void GlobalDefine::fitWindowSizeToScreen(int screenWidth, int screenHeight)
{
    const struct {
        const char* key;
        int largest;
    } sides[] = {{"Width", screenWidth}, {"Height", screenHeight}};
    for (const auto& side : sides) {
        if (!config.isExist(side.key) || config.get(side.key).type() != 1) {
            continue;
        }
        const Integer value = config.get(side.key).getInteger();
        if (value <= 0 || value > side.largest) {
            for (const Default& d : configDefaults()) {
                if (std::string(d.key) == side.key) {
                    config.set(side.key, d.value);
                }
            }
        }
    }
}

std::string GlobalDefine::safeFolderName(const std::string& name)
{
    static const char* const hex = "0123456789ABCDEF";
    auto escape = [](unsigned char c) {
        std::string e = "%";
        e.push_back(hex[c >> 4]);
        e.push_back(hex[c & 15]);
        return e;
    };
    if (name == "." || name == "..") {
        std::string out;
        for (char c : name) {
            out += escape(static_cast<unsigned char>(c));
        }
        return out;
    }
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') {
            out += escape(c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

void GlobalDefine::loadAccountConfig(const Kest::AString& realm, const Kest::AString& role)
{
    std::string realmText = realm.getString();
    if (realmText.size() >= 100) {
        realmText.resize(99);
    }
    roleConfig = DynamicProperty();
    // Realm and role names come from the server: they must not lead out of "cache/".
    roleConfigFolder =
        Kest::AString("/cache/" + safeFolderName(realmText) + "/" + safeFolderName(role.getString()) + "/");
    readSettingsFile(Kest::joinPath(root, Kest::AString(roleConfigFolder.getString() + kConfigFileName)),
                     roleConfig);
    applyDefaults(roleConfig, roleDefaults());
}

void GlobalDefine::saveConfig()
{
    writeSettingsFile(Kest::joinPath(root, Kest::AString(kConfigFileName)), config);
    if (!roleConfigFolder.empty()) {
        Kest::makeDirectories(Kest::joinPath(root, roleConfigFolder));
        writeSettingsFile(Kest::joinPath(root, Kest::AString(roleConfigFolder.getString() + kConfigFileName)),
                          roleConfig);
    }
}

bool GlobalDefine::isDebugMode() const
{
    const long long key = QOR_DEBUG_KEY;
    if (key == 0 || !config.isExist("DbgKey") || config.get("DbgKey").type() != 1) {
        return false;
    }
    return config.get("DbgKey").getInteger() == key;
}

bool GlobalDefine::pageMayWriteSetting(const std::string& key)
{
    // The debug key would turn on what only a developer may turn on, and the remembered
    // account name is the half of the sign-on a page could otherwise swap under the player.
    if (key == "DbgKey" || key == "Username") {
        return false;
    }
    // Only the player's own settings: the servers' addresses, the certificates and trusted
    // keys, and every other key the run or the installation writes stay out of a page's reach.
    const std::vector<Default>& table = configDefaults();
    return std::any_of(table.begin(), table.end(), [&key](const Default& d) { return key == d.key; });
}

int GlobalDefine::settingType(const std::string& key)
{
    for (const Default& d : configDefaults()) {
        if (key == d.key) {
            return d.type;
        }
    }
    return 0;
}

namespace {

// The value a reader of the setting takes: the stored one when it has the table's type, else
// the table's default; null for a key outside the table or of another type than `type`.
const PropertyValue* settingValue(const DynamicProperty& config, const std::string& key, int type)
{
    for (const Default& d : configDefaults()) {
        if (key != d.key) {
            continue;
        }
        if (d.type != type) {
            return nullptr;
        }
        if (config.isExist(key) && config.get(key).type() == type) {
            return &config.get(key);
        }
        return &d.value;
    }
    return nullptr;
}

} // namespace

long long GlobalDefine::intSetting(const std::string& key, long long fallback) const
{
    const PropertyValue* value = settingValue(config, key, 1);
    return value ? static_cast<long long>(value->getInteger()) : fallback;
}

double GlobalDefine::floatSetting(const std::string& key, double fallback) const
{
    const PropertyValue* value = settingValue(config, key, 2);
    return value ? value->getDouble() : fallback;
}

std::string GlobalDefine::textSetting(const std::string& key, const std::string& fallback) const
{
    const PropertyValue* value = settingValue(config, key, 3);
    return value ? value->getString() : fallback;
}

namespace {

// The bytes as valid UTF-8: each malformed sequence becomes U+FFFD; NUL bytes stay.
std::string pageText(const std::string& bytes)
{
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        std::wstring wide;
        Kest::ansiToWide(bytes.substr(start, end - start).c_str(), wide);
        std::string part;
        Kest::wideToAnsi(wide.c_str(), part);
        out += part;
        if (end == bytes.size()) {
            return out;
        }
        out.push_back('\0');
        start = end + 1;
    }
}

// A value from a page for a setting of this kind (PropertyValue::type()); false when it is
// of another kind.
bool settingFromPage(int type, const Json::Value& value, PropertyValue& out)
{
    const bool number =
        value.type() == Json::intValue || value.type() == Json::uintValue || value.type() == Json::realValue;
    switch (type) {
    case 1: {
        if (value.isBool()) {
            out = PropertyValue(value.asBool() ? 1 : 0);
            return true;
        }
        if (!number) {
            return false;
        }
        const double d = value.asDouble();
        if (!(d > static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 1.0 &&
              d < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0)) {
            return false;
        }
        out = PropertyValue(static_cast<int>(d));
        return true;
    }
    case 2:
        if (!number) {
            return false;
        }
        out = PropertyValue(value.asDouble());
        return true;
    case 3:
        if (!value.isString()) {
            return false;
        }
        out = PropertyValue(value.asString());
        return true;
    default:
        return false;
    }
}

void logLine(const std::string& text)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(text);
    }
}

} // namespace

Json::Value GlobalDefine::settingsForPage() const
{
    Json::Value values(Json::objectValue);
    for (const auto& [key, value] : config) {
        switch (value.type()) {
        case 1:
            values[key] = static_cast<Json::Int>(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(value.getInteger())));
            break;
        case 2:
            values[key] = value.getDouble();
            break;
        default:
            values[key] = pageText(value.type() == 3 ? value.data() : std::string());
            break;
        }
    }
    return values;
}

void GlobalDefine::pushConfigToPage(Kest::WebPage& page)
{
    if (page.getViewListener()) {
        page.bind(Kest::AString("Qor"), Kest::AString("setConfig"),
                  Kest::makeDelegate(this, &GlobalDefine::setConfigFromPage));
    }
    page.keepObjectProperties("Qor", settingsForPage());
}

void GlobalDefine::setConfigFromPage(Platform::WebView* view, const Json::Value& args)
{
    if (!args.isArray() || args.size() != 2 || !args[0].isString()) {
        return;
    }
    const std::string key = args[0].asString();
    if (!pageMayWriteSetting(key) || !config.isExist(key)) {
        logLine("A page may not change the setting " + pageText(key.substr(0, 64)) + ".");
        return;
    }
    PropertyValue value;
    if (!settingFromPage(config.get(key).type(), args[1], value)) {
        logLine("A page gave the setting " + key + " a value of another kind: refused.");
        return;
    }
    config.set(key, value);
    if (view) {
        Json::Value changed(Json::objectValue);
        changed[key] = args[1];
        view->setObjectValues("Qor", changed);
    }
}
