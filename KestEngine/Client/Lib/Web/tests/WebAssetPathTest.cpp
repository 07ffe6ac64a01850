#include "WebAssetPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Kest::isPlainResourceName;
using Kest::resolveWebCachePath;

namespace {

// An installation laid out as the client's: root/cache/web/ with a file in each level,
// a file beside the installation, and a link out of it.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("qor-asset-" + std::to_string(::getpid()));
        fs::remove_all(base);
        root = base / "game";
        fs::create_directories(root / "cache" / "web" / "img");
        std::ofstream(root / "cache" / "web" / "img" / "a.png") << "a";
        std::ofstream(root / "config.qor") << "c";
        std::ofstream(base / "secret.txt") << "s";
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
    for (const auto& row : table) {
        std::string resolved;
        ASSERT_TRUE(resolveWebCachePath(root.string(), cache, row.path, resolved)) << row.path;
        EXPECT_EQ(fs::path(resolved), fs::canonical(root / row.expected)) << row.path;
    }
}

TEST_F(Installation, PathsLeavingTheRootAreRefused)
{
    for (const char* path : {"__x/__x/__x/secret.txt", "../../../secret.txt", "__x/__x/../secret.txt",
                             "__x/__x/__x/__x/__x/__x/__x/__x/etc/passwd", "/etc/passwd", "out/secret.txt",
                             "__x/__x/__x/game2/x", ""}) {
        std::string resolved;
        EXPECT_FALSE(resolveWebCachePath(root.string(), cache, path, resolved)) << path;
    }
    std::string resolved;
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
