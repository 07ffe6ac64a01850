#pragma once

#include "AStarSearch.h"
#include "SparseGraph.h"
#include "Vector2D.h"

#include <list>

// What the world computes on a scene's navigation graph: the cell of a ground point, paths
// between two points, line of sight between points, and the walk of an entity along a
// path. The navigation map of a scene offers these for its own graph.
//
// The rules here (truncation of coordinates and cross products, the ±18 squares, the order
// of the tests) are shared with the server: characters must walk the same paths on both
// sides, so results have to agree to the bit, ties and touching cases included.
namespace Cortex {

typedef std::list<Vector2D> Path;

const double CellSize = 32.0;

// The slot of the cell holding the point (row × width + column), or -1 for a point outside
// the grid (column < 0 or ≥ width, row < 0 or ≥ height). The cell may hold no node.
int cellAt(const SparseGraph& graph, double x, double y);

// The walkable node of the cell holding the point, or -1 for a point outside the grid
// (column < 0 or ≥ width, row < 0 or ≥ height), beyond the node table, or in a cell
// without a node.
int nodeAt(const SparseGraph& graph, double x, double y);

// [start, waypoints kept by the line-of-sight smoothing..., end]; [start, end] when both lie
// in one cell; [start] alone when the end cannot be reached; empty when either point has
// no walkable node.
Path findPath(const SparseGraph& graph, double startX, double startY, double endX, double endY);

// The waypoints of a search that ran: start, the node positions of its path, and end
// (unless a coordinate of end is -1), with every waypoint dropped that the one before it
// can see past. The start point itself is not part of the result; a search that found no
// path gives an empty result.
Path smoothPath(const SparseGraph& graph, const AStarSearch& search, const Vector2D& start,
                const Vector2D& end);

// Whether nothing blocks the segment: every cell without a node in the rectangle between
// the nodes of the two points' cells stands for a square of ±18 units around its sample
// point, and a segment that crosses or only touches such a square is blocked. False when
// a point lies outside the grid, or when the two nodes lie so far apart (a damaged map)
// that the rectangle cannot be sampled.
bool isVisible(const SparseGraph& graph, const Vector2D& from, const Vector2D& to);

// Whether segment a–b meets segment c–d, touching included. Cross products are truncated
// to whole numbers first, so a point nearer to a line than that counts as lying on it.
bool segmentsIntersect(const Vector2D& a, const Vector2D& b, const Vector2D& c, const Vector2D& d);

// The sum of the distances between consecutive points; 0 for fewer than two.
double pathLength(const Path& path);

// Moves along the path for the time span at the speed (units per second) and consumes the
// points passed. Returns the new position with `direction` set to the vector from it to
// the point walked to (not normalised), the path then starting with those two points. At
// the end of the walk: the last point, an empty path and a direction of (-1, -1). A path of
// fewer than two points: (-1, -1), with the direction untouched. A step that ends exactly
// on an inner waypoint, or a time span that is not positive, stays where it is and keeps
// the rest of the path.
Vector2D advanceAlongPath(Path& path, double speed, double timeSpan, Vector2D& direction);

} // namespace Cortex
