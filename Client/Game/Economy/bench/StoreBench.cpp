// Message 703 with 200 items on the store page in a running browser. Main thread: the
// message's handling in the client, from the event to the page call handed to the browser.
// Until shown: from the event until the page's item list holds all 200. Reference, in the
// same run and the same page: the page itself reads the same 200 items from a local JSON
// file and adds them with the same functions. Goal: under 2 ms on the main thread, and the
// time until shown within twice the reference.
#include "Chrome.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "StoreMessages.h"
#include "StoreRules.h"
#include "StoreUI.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>
#include <json/writer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

const int kItems = 200;

class TitledStore : public StoreUI {
public:
    using StoreUI::StoreUI;
    void OnChangeTitle(Kest::WebView*, const std::string& t) override { title = t; }
    std::string title;
};

DynamicProperty itemList()
{
    DynamicProperty message;
    message.set("0", PropertyValue(StoreMessages::kItemList));
    for (int n = 1; n <= kItems; ++n) {
        const std::string i = std::to_string(n);
        message.set("li" + i, PropertyValue("item-" + i));
        message.set("ln" + i, PropertyValue("Item number " + i));
        message.set("ld" + i, PropertyValue("A fine thing to own, number " + i + " of the catalogue"));
        message.set("lp" + i, PropertyValue(std::to_string(10 * n)));
        message.set("lu" + i, PropertyValue("1"));
        message.set("lm" + i, PropertyValue("gold"));
        message.set("ls" + i, PropertyValue(n % 5 == 0 ? "HOT" : ""));
        if (n % 7 == 0) {
            message.set("lt" + i, PropertyValue(1.0));
        }
    }
    return message;
}

struct World {
    World() : f(true, 1024, 768)
    {
        setenv("QOR_WEBENGINE", QOR_WEBENGINE_PATH, 1);
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        events = std::make_unique<EventManager>();
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        setMainScreenRootWindowSource([this] { return sheet; });
        folder = std::filesystem::temp_directory_path() / ("qor-store-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "cache/web");
        // The reference's file: the same items as the message, as the page's arguments.
        std::string fault;
        const Json::Value calls = StoreRules::itemListCalls(message, fault);
        Json::Value items(Json::arrayValue);
        for (const Json::Value& call : calls) {
            if (call[0].asString() == "addItem") {
                items.append(call[1]);
            }
        }
        std::ofstream(folder / "store-bench-items.json")
            << Json::writeString(Json::StreamWriterBuilder(), items);
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup("StoreBench");
        groups.addResourceLocation(QOR_WEB_PAGES_DIR, "FileSystem", "StoreBench");
        groups.addResourceLocation(folder.string(), "FileSystem", "StoreBench");
        groups.initialiseResourceGroup("StoreBench");
        Kest::Chrome::getSingleton().init("QorGame", "en-US", Kest::AString((folder / "cache/web/").string()),
                                          Kest::AString());
        store = std::make_unique<TitledStore>(StoreNeighbours());
        ready = pump([this] { return store->pageReady(); }, 20000);
        // The page's signal that its list is complete: its title, set by a call that queues
        // behind the store's own calls.
        run("window.benchDone=function(k){document.title='done:'+"
            "document.querySelectorAll('#items .item').length+':'+k;};");
    }
    ~World()
    {
        store.reset();
        std::filesystem::remove_all(folder);
    }
    template <typename Pred> bool pump(Pred done, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Kest::Chrome::getSingleton().Update();
            f.engine->Root().renderOneFrame();
            if (done()) {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    }
    void run(const std::string& script) { store->page()->_getWebView()->executeScript(script); }

    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    CEGUI::Window* sheet = nullptr;
    std::filesystem::path folder;
    DynamicProperty message = itemList();
    std::unique_ptr<TitledStore> store;
    bool ready = false;
    int round = 0;
};

World& world()
{
    static World w;
    return w;
}

// The page's signal that its list holds every item: its title.
std::string doneMark(int round)
{
    return "done:" + std::to_string(kItems) + ":" + std::to_string(round);
}

void untilShown(benchmark::State& state, const std::function<void(World&, int)>& start)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("the store page did not load (no browser?)");
        return;
    }
    for (auto _ : state) {
        const int round = ++w.round;
        const auto begin = std::chrono::steady_clock::now();
        start(w, round);
        if (!w.pump([&] { return w.store->title == doneMark(round); }, 20000)) {
            state.SkipWithError("the page did not show the items");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}

void BM_ItemListUntilShown(benchmark::State& state)
{
    untilShown(state, [](World& w, int round) {
        w.events->fireEvent("_p_703", w.message);
        Kest::JSArray args(Json::arrayValue);
        args.append(round);
        w.store->page()->callFunction("benchDone", args);
    });
}
BENCHMARK(BM_ItemListUntilShown)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReferenceFromJsonFile(benchmark::State& state)
{
    untilShown(state, [](World& w, int round) {
        w.run("fetch('store-bench-items.json').then(function(r){return r.json();}).then(function(items){"
              "resetItem();for(var i=0;i<items.length;++i)addItem.apply(window,items[i]);select_tab();"
              "benchDone(" +
              std::to_string(round) + ");});");
    });
}
BENCHMARK(BM_ReferenceFromJsonFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// Last: its calls keep the browser busy for a while after it.
void BM_ItemListMainThread(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("the store page did not load (no browser?)");
        return;
    }
    for (auto _ : state) {
        w.events->fireEvent("_p_703", w.message);
    }
    // Let the browser work through the calls before the next benchmark.
    w.run("document.title='settled'");
    w.pump([&w] { return w.store->title == "settled"; }, 60000);
}
BENCHMARK(BM_ItemListMainThread)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
