#include "UiProbe.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>
#include <CEGUI/falagard/PropertyDefinition.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

class UiProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/qor-uiprobe-XXXXXX";
        folder = ::mkdtemp(name);
        // The GUI library's log goes beside the probe's file, not into the working folder.
        logger = std::make_unique<CEGUI::DefaultLogger>();
        logger->setLogFilename(folder + "/CEGUI.log");
        CEGUI::NullRenderer::bootstrapSystem();
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        root = windows.createWindow("DefaultWindow", "Root");
        CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(root);
        panel = add(root, "Panel", 10, 20, 200, 100, "Sign in");
        add(panel, "Start", 5, 6, 50, 10, "Start");
        CEGUI::Window* hidden = add(root, "Hidden", 0, 0, 30, 30, "gone");
        add(hidden, "Inner", 0, 0, 10, 10, "also gone");
        hidden->hide();
    }
    void TearDown() override
    {
        CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
        CEGUI::NullRenderer::destroySystem();
        logger.reset();
        fs::remove_all(folder);
        ::unsetenv("QOR_UI_PROBE");
    }
    static CEGUI::Window* add(CEGUI::Window* parent, const char* name, float x, float y, float w, float h,
                              const char* text)
    {
        CEGUI::Window* window = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", name);
        window->setPosition(CEGUI::UVector2(CEGUI::UDim(0, x), CEGUI::UDim(0, y)));
        window->setSize(CEGUI::USize(CEGUI::UDim(0, w), CEGUI::UDim(0, h)));
        window->setText(text);
        parent->addChild(window);
        return window;
    }
    // The file's windows by name; fails the test when it is no complete document.
    std::map<std::string, Json::Value> readBack(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        Json::Value document;
        std::string errors;
        Json::CharReaderBuilder builder;
        std::map<std::string, Json::Value> byName;
        if (!Json::parseFromStream(builder, in, &document, &errors)) {
            ADD_FAILURE() << errors;
            return byName;
        }
        for (const Json::Value& w : document["windows"]) {
            byName[w["name"].asString()] = w;
        }
        return byName;
    }

    std::string folder;
    std::unique_ptr<CEGUI::DefaultLogger> logger;
    CEGUI::Window* root = nullptr;
    CEGUI::Window* panel = nullptr;
};

} // namespace

// What a driving program reads: the visible windows by their full names, with their texts
// and screen rectangles; a hidden window and everything inside it are left out; the file
// is replaced whole, and no partial file stays behind.
TEST_F(UiProbeTest, WritesTheVisibleWindowsWithNamesTextsAndScreenRectangles)
{
    UiProbe probe(folder);
    ASSERT_TRUE(probe.write(root));
    std::map<std::string, Json::Value> windows = readBack(probe.path());
    ASSERT_EQ(3u, windows.size()) << testing::PrintToString(windows.size());
    ASSERT_EQ(1u, windows.count("Root/Panel/Start"));
    const Json::Value& start = windows["Root/Panel/Start"];
    EXPECT_EQ("Start", start["text"].asString());
    EXPECT_EQ("DefaultWindow", start["type"].asString());
    // Inside the panel: its place adds to the panel's.
    EXPECT_EQ(15, start["left"].asInt());
    EXPECT_EQ(26, start["top"].asInt());
    EXPECT_EQ(65, start["right"].asInt());
    EXPECT_EQ(36, start["bottom"].asInt());
    EXPECT_EQ("Sign in", windows["Root/Panel"]["text"].asString());
    EXPECT_EQ(0u, windows.count("Root/Hidden"));
    EXPECT_EQ(0u, windows.count("Root/Hidden/Inner"));

    // A change shows in the next file; a disabled window is marked.
    panel->getChild("Start")->setText("Starting");
    panel->disable();
    ASSERT_TRUE(probe.write(root));
    windows = readBack(probe.path());
    EXPECT_EQ("Starting", windows["Root/Panel/Start"]["text"].asString());
    EXPECT_TRUE(windows["Root/Panel/Start"]["disabled"].asBool());
    EXPECT_FALSE(windows["Root"]["disabled"].asBool());
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "CEGUI.log") {
            EXPECT_EQ(UiProbe::FILE_NAME, entry.path().filename().string());
            ++files;
        }
    }
    EXPECT_EQ(1, files);

    // A folder that cannot be written reports the failure.
    UiProbe nowhere(folder + "/missing");
    EXPECT_FALSE(nowhere.write(root));
}

// A password box is written as the screen shows it: its mask, never the typed text.
TEST_F(UiProbeTest, APasswordBoxGivesItsMaskNeverItsText)
{
    auto* password = static_cast<CEGUI::Editbox*>(
        CEGUI::WindowManager::getSingleton().createWindow("CEGUI/Editbox", "Password"));
    panel->addChild(password);
    password->setText("secret");
    password->setTextMasked(true);
    auto* account = CEGUI::WindowManager::getSingleton().createWindow("CEGUI/Editbox", "Account");
    panel->addChild(account);
    account->setText("ab");

    UiProbe probe(folder);
    ASSERT_TRUE(probe.write(root));
    std::map<std::string, Json::Value> windows = readBack(probe.path());
    ASSERT_EQ(1u, windows.count("Root/Panel/Password"));
    EXPECT_EQ("******", windows["Root/Panel/Password"]["text"].asString());
    EXPECT_EQ("ab", windows["Root/Panel/Account"]["text"].asString());
    std::ifstream in(probe.path());
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string::npos, whole.find("secret"));
}

// Only a named folder turns the probe on; once on, the frames write the context's windows
// no more often than the interval allows.
TEST_F(UiProbeTest, TheEnvironmentTurnsItOnAndFramesWriteAtItsPace)
{
    ::unsetenv("QOR_UI_PROBE");
    EXPECT_EQ(nullptr, UiProbe::fromEnvironment());
    ::setenv("QOR_UI_PROBE", "", 1);
    EXPECT_EQ(nullptr, UiProbe::fromEnvironment());
    ::setenv("QOR_UI_PROBE", folder.c_str(), 1);
    const std::unique_ptr<UiProbe> probe = UiProbe::fromEnvironment();
    ASSERT_NE(nullptr, probe);
    EXPECT_EQ(folder + "/" + UiProbe::FILE_NAME, probe->path());

    const auto t0 = std::chrono::steady_clock::now();
    probe->onFrame(t0);
    ASSERT_TRUE(fs::exists(probe->path()));
    EXPECT_EQ("Sign in", readBack(probe->path())["Root/Panel"]["text"].asString());
    fs::remove(probe->path());
    probe->onFrame(t0 + std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(probe->path())) << "written again within the interval";
    probe->onFrame(t0 + std::chrono::milliseconds(250));
    EXPECT_TRUE(fs::exists(probe->path()));
}

// A tree's rows placed without the tree's own layout of them, which needs its skin's
// scroll bars.
struct TreeRows : CEGUI::Tree {
    static void add(CEGUI::Tree& tree, CEGUI::TreeItem* row)
    {
        (tree.*(&TreeRows::d_listItems)).push_back(row);
    }
};

// A tree's rows are no windows: they come with their tree, each followed by its own rows, a
// closed branch's too.
TEST_F(UiProbeTest, ATreeGivesItsRows)
{
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    auto* tree = static_cast<CEGUI::Tree*>(windows.createWindow("CEGUI/Tree", "Recipes"));
    panel->addChild(tree);
    auto* weapons = new CEGUI::TreeItem("Weapons");
    weapons->getItemList().push_back(new CEGUI::TreeItem("Steel Sword"));
    TreeRows::add(*tree, weapons);
    auto* materials = new CEGUI::TreeItem("Materials");
    materials->getItemList().push_back(new CEGUI::TreeItem("Steel Bar"));
    materials->getItemList().push_back(new CEGUI::TreeItem("Jade Charm"));
    materials->toggleIsOpen();
    TreeRows::add(*tree, materials);

    UiProbe probe(folder);
    ASSERT_TRUE(probe.write(root));
    std::map<std::string, Json::Value> shown = readBack(probe.path());
    const auto rows = [&](const std::string& name) {
        std::vector<std::string> texts;
        for (const Json::Value& item : shown[name]["items"]) {
            texts.push_back(item.asString());
        }
        return texts;
    };
    EXPECT_EQ(rows("Root/Panel/Recipes"),
              (std::vector<std::string>{"Weapons", "Steel Sword", "Materials", "Steel Bar", "Jade Charm"}));
    EXPECT_FALSE(shown["Root/Panel/Start"].isMember("items"));
}

// A row that draws its own columns (a battle report's result and time left) gives them
// apart from its caption; a window without them gives none.
TEST_F(UiProbeTest, ARowGivesTheColumnsItDraws)
{
    CEGUI::Window* row = add(panel, "Report", 0, 40, 180, 20, "");
    std::vector<std::unique_ptr<CEGUI::PropertyDefinition<CEGUI::String>>> columns;
    for (const char* column : {"Text1", "Text2", "Text3"}) {
        columns.push_back(std::make_unique<CEGUI::PropertyDefinition<CEGUI::String>>(column, "", "", "",
                                                                                     false, false, "", ""));
        row->addProperty(columns.back().get());
        columns.back()->initialisePropertyReceiver(row);
    }
    row->setProperty("Text1", "Victory");
    row->setProperty("Text2", "6d 23h");
    row->setProperty("Text3", "Arena");

    UiProbe probe(folder);
    ASSERT_TRUE(probe.write(root));
    std::map<std::string, Json::Value> shown = readBack(probe.path());
    std::vector<std::string> texts;
    for (const Json::Value& text : shown["Root/Panel/Report"]["columns"]) {
        texts.push_back(text.asString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Victory", "6d 23h", "Arena"}));
    EXPECT_FALSE(shown["Root/Panel/Start"].isMember("columns"));
    for (const auto& column : columns) {
        row->removeProperty(column->getName());
    }
}
