#include "Map.h"

#include "EngineLog.h"
#include "EventManager.h"
#include "KestUtil.h"
#include "NavMapReader.h"
#include "Profiler.h"

#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreResourceGroupManager.h>

#include <sstream>

namespace {

const std::string kSceneSuffix = ".scene";
const std::string kMapSuffix = ".smap";

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The search's errors go to the sink for as long as this lives. Searches run on the main
// thread and never nest, so the sink belongs to one search at a time.
class SearchErrorSink {
public:
    explicit SearchErrorSink(Cortex::AStarSearch::ErrorSink sink)
    {
        Cortex::AStarSearch::setErrorSink(std::move(sink));
    }
    ~SearchErrorSink() { Cortex::AStarSearch::setErrorSink(nullptr); }
    SearchErrorSink(const SearchErrorSink&) = delete;
    SearchErrorSink& operator=(const SearchErrorSink&) = delete;
};

} // namespace

Map::Map(const std::string& fileName) : mGraph(std::make_unique<Cortex::SparseGraph>())
{
    loadGraph(fileName);
    mGridWidth = mGraph->gridWidth();
    mGridHeight = mGraph->gridHeight();
}

Map::~Map()
{
    {
        Kest::AutoProfile profile("Map::~Map");
        mGraph.reset();
    }
    mPath.clear();
}

std::string Map::navigationFileName(const std::string& sceneName)
{
    if (endsWith(sceneName, kSceneSuffix)) {
        return sceneName.substr(0, sceneName.size() - kSceneSuffix.size()) + kMapSuffix;
    }
    return sceneName + kMapSuffix;
}

void Map::loadGraph(const std::string& fileName)
{
    // The scene name comes from the server's start tables: it names a resource of the game's
    // data and never a place of its own.
    if (!Kest::isGameResourceName(fileName, kMapSuffix)) {
        Ogre::LogManager::getSingleton().logError("Map refused the navigation file name '" + fileName + "'");
        OGRE_EXCEPT(Ogre::Exception::ERR_INVALIDPARAMS, "not a navigation file name: " + fileName,
                    "Map::loadGraph");
    }
    Ogre::DataStreamPtr stream = Ogre::ResourceGroupManager::getSingleton().openResource(
        fileName, Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, nullptr, true);
    std::istringstream text(stream->getAsString());
    const std::string problem = Cortex::loadNavigationMap(*mGraph, text);
    if (!problem.empty()) {
        Ogre::LogManager::getSingleton().logWarning("Map " + fileName + ": " + problem);
    }
}

int Map::searchPath(const Ogre::Vector2& start, const Ogre::Vector2& end)
{
    const Cortex::SparseGraph& graph = *mGraph;
    const int startCell = Cortex::cellAt(graph, start.x, start.y);
    const int endCell = Cortex::cellAt(graph, end.x, end.y);
    if (startCell < 0 || endCell < 0) {
        return 2;
    }

    Cortex::Vector2D from(start.x, start.y);
    if (!graph.isNodePresent(startCell)) {
        const int column = startCell % mGridWidth;
        const int neighbours[] = {column > 0 ? startCell - 1 : -1,
                                  column + 1 < mGridWidth ? startCell + 1 : -1, startCell + mGridWidth,
                                  startCell - mGridWidth};
        int taken = -1;
        for (int cell : neighbours) {
            if (cell >= 0 && graph.isNodePresent(cell)) {
                taken = cell;
                break;
            }
        }
        if (taken < 0) {
            return 2;
        }
        from = graph.getNode(taken).position;
    }

    Cortex::Vector2D to(end.x, end.y);
    bool endReplaced = false;
    if (!graph.isNodePresent(endCell)) {
        // Walks back from the end toward the start one cell length at a time. The grid is
        // convex, so a probe that has left it never finds a cell again: that ends the walk
        // as surely as passing the start, even for a damaged map's far-off node.
        const double reach = Cortex::distance(from, to);
        if (reach <= 0.0) {
            return 2;
        }
        const Cortex::Vector2D step = Cortex::normalize(from - to) * Cortex::CellSize;
        Cortex::Vector2D probe = to;
        while (reach > Cortex::distance(probe, to)) {
            probe = probe + step;
            const int cell = Cortex::cellAt(graph, probe.x, probe.y);
            if (cell < 0) {
                return 2;
            }
            if (graph.isNodePresent(cell)) {
                to = graph.getNode(cell).position;
                endReplaced = true;
                break;
            }
        }
        if (!endReplaced) {
            return 2;
        }
    }

    Cortex::Path path = searchReportingErrors(from, to);
    if (path.empty()) {
        mPath.clear();
        mPathLength = 0.0;
        return 0;
    }
    mPath.swap(path);
    mPathLength = Cortex::pathLength(mPath);
    return endReplaced ? 1 : 0;
}

Cortex::Path Map::searchReportingErrors(const Cortex::Vector2D& from, const Cortex::Vector2D& to)
{
    std::string firstError;
    Cortex::Path path;
    {
        SearchErrorSink sink([&firstError](const std::string& text, const std::string& caption) {
            const std::string line = text + ": " + caption;
            Kest::engineLog("Map: path search: " + line, Ogre::LML_CRITICAL);
            if (firstError.empty()) {
                firstError = line;
            }
        });
        path = Cortex::findPath(*mGraph, from.x, from.y, to.x, to.y);
    }
    // A damaged map fails the same way on every walk: the player hears of it once.
    if (!firstError.empty() && !mSearchErrorShown) {
        if (EventManager* events = EventManager::getSingletonPtr()) {
            DynamicProperty notice;
            // The banner's system lines: its font, in the warning red.
            notice.set("message",
                       PropertyValue("[font='DroidSansFallback14'][colour='FFFF3C3C']" + firstError));
            notice.set("name", PropertyValue(""));
            notice.set("id", PropertyValue(0.0));
            notice.set("link", PropertyValue(""));
            notice.set("type", PropertyValue("System"));
            events->queueEvent("UI_Announce", std::move(notice));
            mSearchErrorShown = true;
        }
    }
    return path;
}

void Map::takePath(Cortex::Path& out)
{
    out = mPath;
    mPath.clear();
}
