#pragma once

#include "PathQueries.h"
#include "SparseGraph.h"
#include "Trigger.h"

#include <OgreVector.h>

#include <memory>
#include <string>

// The navigation map of a city or battle scene: its walkable cells as a graph read from the
// scene's ".smap" file, route queries between ground points (x, z), and the last route
// found, for the entity code to walk. It owns the scene's trigger areas too, so that both
// live and die with the scene. Main thread only.
class Map {
public:
    // Loads the graph from the ".smap" resource of that name (the default resource group
    // first, then every other group; a missing file may be fetched on demand). A missing
    // file raises Ogre's file-not-found error, and a name that could reach outside the
    // game's data its invalid-parameters error; a damaged file is logged and loads what it
    // can.
    explicit Map(const std::string& fileName);
    ~Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // The navigation file of a scene, for city and battle alike: the scene name without
    // a final ".scene", followed by ".smap" ("Maps/City.scene" gives "Maps/City.smap").
    static std::string navigationFileName(const std::string& sceneName);

    // Searches a route between two ground points and stores it. 0: a route to the end's
    // cell (or, when none exists, an empty route); 1: a route to the walkable cell nearest
    // the end on the line back toward the start; 2: nothing searched (a point outside the
    // grid, no walkable cell at or beside the start, none between end and start), the
    // stored route untouched.
    //
    // A start in a cell without a node begins at the first walkable neighbour: left, right,
    // next row, previous row. Left and right are taken only inside the start's own row; a
    // neighbour on the far side of the map would make the character jump there.
    //
    // The search's own errors (a cycle in its tree, from a map that joins a cell to itself)
    // go to the engine log, each time; the first of each map also reaches the player, as a
    // system line of the announcement banner queued for the next frame, so nothing waits
    // on it inside the search or the move that asked for it.
    int searchPath(const Ogre::Vector2& start, const Ogre::Vector2& end);
    // Hands the stored route over and empties it; the route length keeps its value.
    void takePath(Cortex::Path& out);

    const Cortex::SparseGraph& getGraph() const { return *mGraph; }
    int getGridWidth() const { return mGridWidth; }
    int getGridHeight() const { return mGridHeight; }
    const Cortex::Path& getPath() const { return mPath; }
    Trigger& getTrigger() { return mTrigger; }

    // The length of the last route found, read directly by the walk timing; 0 when the last
    // search found none.
    double mPathLength = 0.0;

private:
    void loadGraph(const std::string& fileName);
    Cortex::Path searchReportingErrors(const Cortex::Vector2D& from, const Cortex::Vector2D& to);

    // First in, last out: the areas outlive the graph.
    Trigger mTrigger;
    int mGridWidth = 0;
    int mGridHeight = 0;
    std::unique_ptr<Cortex::SparseGraph> mGraph;
    Cortex::Path mPath;
    bool mSearchErrorShown = false;
};
