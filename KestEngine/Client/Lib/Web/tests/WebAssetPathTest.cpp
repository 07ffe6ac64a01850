/*
 * Tests how a path asked for by a web page turns into a file on disk, and which files are held
 * back. The fixture builds a small installation in the temporary folder before each of its tests
 * and removes it afterwards. Paths are resolved against the cache folder with the installation
 * root as the outer limit; the resolved file then goes through the check for the player's private
 * files, and it counts as served only when both steps agree. The tests on names alone need neither
 * the fixture nor the disk.
 */
#include "WebAssetPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Kest::canonicalWebFolder;
using Kest::isPlainResourceName;
using Kest::isPrivateWebFile;
using Kest::isPrivateWebFileName;
using Kest::resolveWebCachePath;

namespace {

// An installation laid out as the client's: root/cache/web/ with a file in each level,
// a file beside the installation, and a link out of it.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps two test programs running at once apart. Tests of one process share
        // the name, so anything left by an earlier run is removed before building.
        base = fs::temp_directory_path() / ("qor-asset-" + std::to_string(::getpid()));
        fs::remove_all(base);
        root = base / "game";
        fs::create_directories(root / "cache" / "web" / "img");
        std::ofstream(root / "cache" / "web" / "img" / "a.png") << "a";
        std::ofstream(root / "config.qor") << "c";
        std::ofstream(base / "secret.txt") << "s";
        // The link's target holds secret.txt, so "out/secret.txt" names a file that exists. Its
        // refusal has to come from following the link, not from a missing file.
        fs::create_symlink(base, root / "cache" / "web" / "out");
        cache = (root / "cache" / "web").string() + "/";
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path base;
    fs::path root;
    std::string cache;
};

} // namespace

TEST_F(Installation, PathsInsideTheRootResolve)
{
    const struct {
        const char* path;
        fs::path expected;
    } table[] = {
        {"img/a.png", fs::path("cache/web/img/a.png")},
        {"__x/__x/config.qor", fs::path("config.qor")},
        {"img/../img/a.png", fs::path("cache/web/img/a.png")},
        {"__x/web/img/a.png", fs::path("cache/web/img/a.png")},
    };
    // Each leading "__x/" steps up one folder from the cache: "__x/__x/config.qor" goes from
    // cache/web to cache to the root and gives root/config.qor.
    for (const auto& row : table) {
        std::string resolved;
        ASSERT_TRUE(resolveWebCachePath(root.string(), cache, row.path, resolved)) << row.path;
        // The expected side is made canonical too, since the temporary folder may itself be
        // reached through a link.
        EXPECT_EQ(fs::path(resolved), fs::canonical(root / row.expected)) << row.path;
    }
}

TEST_F(Installation, PathsLeavingTheRootAreRefused)
{
    // Three steps up from cache/web reach the folder above the root, where secret.txt lies.
    // "game2" begins with the root's own name "game", so comparing bare text prefixes would not
    // tell the two folders apart.
    for (const char* path : {"__x/__x/__x/secret.txt", "../../../secret.txt", "__x/__x/../secret.txt",
                             "__x/__x/__x/__x/__x/__x/__x/__x/etc/passwd", "/etc/passwd", "out/secret.txt",
                             "__x/__x/__x/game2/x", ""}) {
        std::string resolved;
        EXPECT_FALSE(resolveWebCachePath(root.string(), cache, path, resolved)) << path;
    }
    std::string resolved;
    // The explicit length of 12 keeps the null character and the "/x" behind it. Cut at the null,
    // the path would be "img/a.png", which exists and resolves.
    EXPECT_FALSE(resolveWebCachePath(root.string(), cache, std::string("img/a.png\0/x", 12), resolved));
}

TEST(AssetResourceNames, OnlyPlainRelativeNamesReachTheResourceSystem)
{
    for (const char* name : {"logo.html", "ui/logo.png", "a.b/c"}) {
        EXPECT_TRUE(isPlainResourceName(name)) << name;
    }
    for (const char* name : {"", "/etc/passwd", "../x", "ui/../../x", "./x", "__x/config.qor", "a\\..\\b"}) {
        EXPECT_FALSE(isPlainResourceName(name)) << name;
    }
}

TEST_F(Installation, ThePlayersFilesAreRefusedHoweverThePathIsWritten)
{
    // The player's files as the client lays them out, beside assets of the game.
    fs::create_directories(root / "dump");
    fs::create_directories(root / "cache" / "Realm" / "Role");
    fs::create_directories(root / "cache" / "images");
    fs::create_directories(root / "cache" / "web" / "profile");
    for (const fs::path& file :
         {fs::path("crash.qor"), fs::path("config.qor.tmp"), fs::path("Kest.log"), fs::path("KestBack.log"),
          fs::path("dump/1.dmp"), fs::path("dump/config.crs"), fs::path("cache/Realm/Role/config.qor"),
          fs::path("cache/web/profile/Cookies"), fs::path("cache/images/icon.png"), fs::path("readme.txt")}) {
        std::ofstream(root / file) << "x";
    }
    // Both links have harmless names inside the cache, so only the resolved target can show that
    // they lead to private files.
    fs::create_symlink(root / "config.qor", root / "cache" / "web" / "settings");
    fs::create_symlink(root / "dump", root / "cache" / "web" / "dumps");
    // The folders are compared with resolved paths, so they are brought to the same canonical
    // form, after they have been created.
    const std::vector<std::string> privateFolders = {canonicalWebFolder((root / "dump").string()),
                                                     canonicalWebFolder(cache + "profile")};
    const auto served = [&](const std::string& path) {
        std::string resolved;
        return resolveWebCachePath(root.string(), cache, path, resolved) &&
               !isPrivateWebFile(resolved, privateFolders);
    };
    for (const char* path :
         {"__x/__x/crash.qor", "__x/__x/config.qor", "__x/__x/config.qor.tmp", "__x/__x/Kest.log",
          "__x/__x/KestBack.log", "__x/__x/dump/1.dmp", "__x/__x/dump/config.crs",
          "__x/Realm/Role/config.qor", "profile/Cookies", "__x/web/profile/Cookies", "__x//__x/config.qor",
          "__x/.//__x/./config.qor", "img/../__x/__x/Kest.log", "__x/__x/Config.QOR", "__x/__x/DUMP/1.dmp",
          "settings", "dumps/1.dmp", "__x/__x/cache/web/profile"}) {
        EXPECT_FALSE(served(path)) << path;
    }
    for (const char* path :
         {"img/a.png", "__x/images/icon.png", "__x/__x/cache/images/icon.png", "__x/__x/readme.txt"}) {
        EXPECT_TRUE(served(path)) << path;
    }
}

TEST(PrivateWebFileNames, SettingsLogsAndUploadLimitsByNameAlone)
{
    // Letter case does not matter, and a further ending after .qor or .log, as in "Kest.log.1",
    // does not hide the file.
    for (const char* name :
         {"config.qor", "Locale/default.qor", "cache/r/r/CONFIG.QOR", "config.qor.tmp", "config.qor.a1B2c3",
          "Kest.log", "KestBack.LOG", "webengine.log", "Kest.log.1", "dump/config.crs"}) {
        EXPECT_TRUE(isPrivateWebFileName(name)) << name;
    }
    // Near misses: "x.logo.png" contains ".log" and "store.qorx" contains ".qor", but another
    // letter follows directly, so neither is private.
    for (const char* name :
         {"logo.html", "catalog.png", "blog/a.png", "x.logo.png", "qor.png", "store.qorx"}) {
        EXPECT_FALSE(isPrivateWebFileName(name)) << name;
    }
}
