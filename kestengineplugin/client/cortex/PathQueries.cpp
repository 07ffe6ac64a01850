#include "PathQueries.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace Cortex {

namespace {

// Half the side of the square that a cell without a node stands for in a sight test.
const double ObstacleHalfSide = 18.0;

// Every way a segment can meet an obstacle square (a crossing, or a cross product
// truncated to 0 with the point inside the other segment's box) leaves a point of the
// segment within 2 units of the square. Samples farther away than this cannot block, so a
// sight test looks only at the samples along the segment; the answer is the same as when
// every sample of the rectangle is tried.
const double SampleReach = ObstacleHalfSide + 4.0;

// Farther than this from a segment's line, the centre of an obstacle square cannot block
// it (see meetsSquare): 18√2 + 1 rounded up.
const double SquareReach = 27.0;

// The column or row of a coordinate: the coordinate truncated toward zero, then its 32nd
// part truncated toward zero. False for a value no int can hold.
bool cellCoordinate(double value, int& cell)
{
    if (!(value > -2147483648.0 && value < 2147483648.0)) {
        return false;
    }
    cell = static_cast<int>(static_cast<int>(value) * 0.03125);
    return true;
}

// The node slot of the point's cell, or -1 outside the grid. The upper edges are outside
// too: a column of exactly the width would otherwise name the first cell of the next row.
long long cellIndex(const SparseGraph& graph, double x, double y)
{
    int column = 0;
    int row = 0;
    if (!cellCoordinate(x, column) || !cellCoordinate(y, row)) {
        return -1;
    }
    if (column < 0 || column >= graph.gridWidth() || row < 0 || row >= graph.gridHeight()) {
        return -1;
    }
    return static_cast<long long>(row) * graph.gridWidth() + column;
}

// A cross product truncated toward zero to an integer is only ever asked for its sign and
// whether it is 0: 1 or -1 for a magnitude of 1 or more, 0 below that. Comparing gives the
// same answers as truncating, which the baseline instruction set cannot do in one step.
// A NaN (from infinite coordinates) truncates to NaN, which has no sign and is not 0.
const int NoSide = 2;

int truncatedCrossSide(const Vector2D& u, const Vector2D& v)
{
    const double cross = u.x * v.y - u.y * v.x;
    if (cross >= 1.0) {
        return 1;
    }
    if (cross <= -1.0) {
        return -1;
    }
    return std::isnan(cross) ? NoSide : 0;
}

bool oppositeSides(int a, int b)
{
    return (a == 1 && b == -1) || (a == -1 && b == 1);
}

// Whether the value, which must lie inside ±2^62, is a whole number: converting it to an
// integer and back keeps exactly the whole numbers, and costs less than rounding it down.
bool isWhole(double value)
{
    return static_cast<double>(static_cast<long long>(value)) == value;
}

// Whether p lies in the closed bounding box of c and d.
bool onSegmentBox(const Vector2D& p, const Vector2D& c, const Vector2D& d)
{
    return std::min(c.x, d.x) <= p.x && p.x <= std::max(c.x, d.x) && std::min(c.y, d.y) <= p.y &&
           p.y <= std::max(c.y, d.y);
}

// segmentsIntersect, inline for the sight tests, which run it a few thousand times a route.
inline bool meets(const Vector2D& a, const Vector2D& b, const Vector2D& c, const Vector2D& d)
{
    const int d1 = truncatedCrossSide(a - c, d - c);
    const int d2 = truncatedCrossSide(b - c, d - c);
    const int d3 = truncatedCrossSide(c - a, b - a);
    const int d4 = truncatedCrossSide(d - a, b - a);
    if (oppositeSides(d1, d2) && oppositeSides(d3, d4)) {
        return true;
    }
    return (d1 == 0 && onSegmentBox(a, c, d)) || (d2 == 0 && onSegmentBox(b, c, d)) ||
           (d3 == 0 && onSegmentBox(c, a, b)) || (d4 == 0 && onSegmentBox(d, a, b));
}

// Whether the segment meets the square around the obstacle sample at (x, y).
//
// Each way of meeting a side leaves the square's centre within 18√2 + 1 of the segment's
// line: a crossing or an end on a side puts a point of the square on the line, and a
// cross product truncated to 0 with a corner inside the segment's box means that corner
// lies closer to the line than 1 unit. A centre farther than 27 units from the line is
// passed with one cross product instead of the four side tests.
inline bool meetsSquare(double x, double y, const Vector2D& from, const Vector2D& to)
{
    const Vector2D along = to - from;
    const double offLine = (x - from.x) * along.y - (y - from.y) * along.x;
    if (offLine * offLine > SquareReach * SquareReach * (along.x * along.x + along.y * along.y)) {
        return false;
    }
    const Vector2D c0(x - ObstacleHalfSide, y - ObstacleHalfSide);
    const Vector2D c1(x + ObstacleHalfSide, y - ObstacleHalfSide);
    const Vector2D c2(x + ObstacleHalfSide, y + ObstacleHalfSide);
    const Vector2D c3(x - ObstacleHalfSide, y + ObstacleHalfSide);
    // The four side tests are alternatives, so their order does not change the answer. A
    // segment that meets the square nearly always crosses a side facing its from end:
    // those two go first. Each side keeps its own corner order, on which the rounding of
    // the cross products depends.
    if (from.x < x ? meets(from, to, c3, c0) : meets(from, to, c1, c2)) {
        return true;
    }
    if (from.y < y ? meets(from, to, c0, c1) : meets(from, to, c2, c3)) {
        return true;
    }
    return (from.x < x ? meets(from, to, c1, c2) : meets(from, to, c3, c0)) ||
           (from.y < y ? meets(from, to, c2, c3) : meets(from, to, c0, c1));
}

// Whether the sample at (x, y) is an obstacle whose square the segment meets.
bool blocksSight(const SparseGraph& graph, double x, double y, const Vector2D& from, const Vector2D& to)
{
    return nodeAt(graph, x, y) == InvalidNodeIndex && meetsSquare(x, y, from, to);
}

// Whether the value is a multiple of 2^-31 well inside ±2^20: sums and differences of such
// values and multiples of 32 are exact.
bool isFixedPoint(double value)
{
    if (!(std::fabs(value) < 1048576.0)) {
        return false;
    }
    return isWhole(value * 2147483648.0); // 2^31: exact, and below 2^51
}

// The range of y that the segment a–b covers while its x lies in [left, right].
bool segmentRowsInSlab(const Vector2D& a, const Vector2D& b, double left, double right, double& low,
                       double& high)
{
    if (a.x == b.x) {
        if (a.x < left || a.x > right) {
            return false;
        }
        low = std::min(a.y, b.y);
        high = std::max(a.y, b.y);
        return true;
    }
    double t0 = (left - a.x) / (b.x - a.x);
    double t1 = (right - a.x) / (b.x - a.x);
    if (t0 > t1) {
        std::swap(t0, t1);
    }
    t0 = std::max(t0, 0.0);
    t1 = std::min(t1, 1.0);
    if (t0 > t1) {
        return false;
    }
    const double y0 = a.y + (b.y - a.y) * t0;
    const double y1 = a.y + (b.y - a.y) * t1;
    low = std::min(y0, y1);
    high = std::max(y0, y1);
    return true;
}

// The sample coordinates along one side of a sight rectangle: start, start + 32, … while
// not above end, each the sum of the one before and 32, the way a sweep of the rectangle
// steps them. For the coordinates of maps (whole numbers or short binary fractions well
// inside ±2^20) every sum is exact, so the k-th sample is start + 32k and any sample can
// be reached without stepping; other coordinates are stepped into a table once.
class SampleAxis {
public:
    SampleAxis(double start, double end, std::vector<double>& table) : mStart(start), mTable(table)
    {
        if (isFixedPoint(start) && isFixedPoint(end)) {
            mExact = true;
            mCount = end < start ? 0 : static_cast<int>(std::floor((end - start) / CellSize)) + 1;
            return;
        }
        // A rectangle this wide comes only from node positions far outside their cells.
        if (!((end - start) / CellSize < MaxSamples)) {
            mCount = -1;
            return;
        }
        mTable.clear();
        for (double value = start; value <= end; value += CellSize) {
            if (value + CellSize == value) {
                mCount = -1;
                return;
            }
            mTable.push_back(value);
        }
        mCount = static_cast<int>(mTable.size());
    }

    // False when the rectangle is too large to sample.
    bool usable() const { return mCount >= 0; }
    int count() const { return mCount; }
    double at(int k) const { return mExact ? mStart + CellSize * k : mTable[k]; }

    // The first sample not below value (count() when there is none).
    int firstFrom(double value) const
    {
        int k = 0;
        if (mExact) {
            const double steps = std::ceil((value - mStart) * (1.0 / CellSize));
            k = steps > 0 ? (steps < mCount ? static_cast<int>(steps) : mCount) : 0;
            // The division may round: settle on the exact boundary.
            while (k > 0 && at(k - 1) >= value) {
                --k;
            }
            while (k < mCount && at(k) < value) {
                ++k;
            }
        } else {
            k = static_cast<int>(std::lower_bound(mTable.begin(), mTable.end(), value) - mTable.begin());
        }
        return k;
    }
    // The last sample not above value (-1 when there is none).
    int lastUpTo(double value) const
    {
        int k = firstFrom(value);
        if (k < mCount && at(k) == value) {
            return k;
        }
        return k - 1;
    }
    // Whether value is one of the samples.
    bool holds(double value) const
    {
        if (!mExact) {
            return std::binary_search(mTable.begin(), mTable.end(), value);
        }
        const double steps = (value - mStart) * (1.0 / CellSize);
        return steps >= 0 && steps < mCount && steps == std::floor(steps) &&
               at(static_cast<int>(steps)) == value;
    }

private:
    static constexpr double MaxSamples = 1 << 20;

    double mStart;
    std::vector<double>& mTable;
    bool mExact = false;
    int mCount = 0;
};

// An obstacle sample that blocked a sight test.
struct Obstacle {
    bool known = false;
    double x = 0.0;
    double y = 0.0;
};

// Whether every sample of columns firstColumn..lastColumn and rows firstRow..lastRow has
// a walkable node. The cell of a coordinate never decreases as the coordinate grows, so
// the samples' cells lie in the box between the cells of the first and the last samples;
// a box without a blocked cell (nor one outside the grid) holds no obstacle. An empty
// range of samples holds none either.
bool openGround(const SparseGraph& graph, const SampleAxis& columns, int firstColumn, int lastColumn,
                const SampleAxis& rows, int firstRow, int lastRow)
{
    if (lastColumn < firstColumn || lastRow < firstRow) {
        return true;
    }
    int column0 = 0;
    int column1 = 0;
    int row0 = 0;
    int row1 = 0;
    if (!cellCoordinate(columns.at(firstColumn), column0) ||
        !cellCoordinate(columns.at(lastColumn), column1) || !cellCoordinate(rows.at(firstRow), row0) ||
        !cellCoordinate(rows.at(lastRow), row1)) {
        return false;
    }
    return graph.blockedCellsIn(column0, row0, column1, row1) == 0;
}

// Columns of samples looked at together before one by one.
const int ColumnRun = 8;

// An end of a sight segment, with the node of its cell (null outside the grid or the
// node table): the two nodes span the rectangle of samples.
struct SightEnd {
    Vector2D point;
    const Vector2D* cellNode = nullptr;
    // Both coordinates of the node are fixed-point values, so the samples of a rectangle
    // between two such nodes are exactly its smaller corner plus multiples of 32.
    bool exactNode = false;
};

SightEnd sightEnd(const SparseGraph& graph, const Vector2D& point)
{
    SightEnd end;
    end.point = point;
    const long long cell = cellIndex(graph, point.x, point.y);
    if (cell >= 0 && cell < graph.numNodes()) {
        end.cellNode = &graph.getNode(static_cast<int>(cell)).position;
        end.exactNode = isFixedPoint(end.cellNode->x) && isFixedPoint(end.cellNode->y);
    }
    return end;
}

// The sight test of isVisible; the samples may be tried in any order, the answer is the
// same. found: set to the obstacle that blocks the segment, when one does (a test may
// also fail without one).
bool isVisible(const SparseGraph& graph, const SightEnd& fromEnd, const SightEnd& toEnd, Obstacle& found)
{
    if (!fromEnd.cellNode || !toEnd.cellNode) {
        return false;
    }
    const Vector2D& from = fromEnd.point;
    const Vector2D& to = toEnd.point;
    const Vector2D& p = *fromEnd.cellNode;
    const Vector2D& q = *toEnd.cellNode;
    const double minX = std::min(p.x, q.x);
    const double maxX = std::max(p.x, q.x);
    const double minY = std::min(p.y, q.y);
    const double maxY = std::max(p.y, q.y);

    thread_local std::vector<double> columnTable;
    thread_local std::vector<double> rowTable;
    const SampleAxis columns(minX, maxX, columnTable);
    const SampleAxis rows(minY, maxY, rowTable);
    if (!columns.usable() || !rows.usable()) {
        return false;
    }

    // Only the samples near the segment, starting at its from end: a segment that is
    // blocked is mostly blocked close to where it starts.
    const int firstColumn = columns.firstFrom(std::min(from.x, to.x) - SampleReach);
    const int lastColumn = columns.lastUpTo(std::max(from.x, to.x) + SampleReach);
    const int firstRowNear = rows.firstFrom(std::min(from.y, to.y) - SampleReach);
    const int lastRowNear = rows.lastUpTo(std::max(from.y, to.y) + SampleReach);
    if (lastColumn < firstColumn || lastRowNear < firstRowNear ||
        openGround(graph, columns, firstColumn, lastColumn, rows, firstRowNear, lastRowNear)) {
        return true;
    }
    const bool rightward = from.x <= to.x;
    const bool downward = from.y <= to.y;
    const int columnCount = lastColumn - firstColumn + 1;
    for (int i = 0; i < columnCount;) {
        // A run of columns with open ground under all of their samples near the segment is
        // passed at once; only the columns of a run with a blocked cell are looked at.
        const int run = std::min(ColumnRun, columnCount - i);
        const int runFirst = rightward ? firstColumn + i : lastColumn - i - run + 1;
        const int runLast = runFirst + run - 1;
        double low = 0.0;
        double high = 0.0;
        if (!segmentRowsInSlab(from, to, columns.at(runFirst) - SampleReach,
                               columns.at(runLast) + SampleReach, low, high) ||
            openGround(graph, columns, runFirst, runLast, rows, rows.firstFrom(low - SampleReach),
                       rows.lastUpTo(high + SampleReach))) {
            i += run;
            continue;
        }
        for (const int end = i + run; i < end; ++i) {
            const int column = rightward ? firstColumn + i : lastColumn - i;
            const double x = columns.at(column);
            if (!segmentRowsInSlab(from, to, x - SampleReach, x + SampleReach, low, high)) {
                continue;
            }
            const int firstRow = rows.firstFrom(low - SampleReach);
            const int lastRow = rows.lastUpTo(high + SampleReach);
            if (openGround(graph, columns, column, column, rows, firstRow, lastRow)) {
                continue;
            }
            for (int j = 0; j <= lastRow - firstRow; ++j) {
                const double y = rows.at(downward ? firstRow + j : lastRow - j);
                if (blocksSight(graph, x, y, from, to)) {
                    found.known = true;
                    found.x = x;
                    found.y = y;
                    return false;
                }
            }
        }
    }
    return true;
}

// Whether the value is one of the samples lo, lo + 32, ... up to hi, for fixed-point lo
// and hi (and so the same answer as SampleAxis::holds).
inline bool onExactSamples(double value, double lo, double hi)
{
    if (!(value >= lo && value <= hi)) {
        return false;
    }
    // At most (hi - lo) / 32, below 2^16.
    const double steps = (value - lo) * (1.0 / CellSize);
    return isWhole(steps) && lo + CellSize * steps == value;
}

// The obstacles that blocked the last sight tests from one waypoint, latest first. Segments
// from a waypoint to the candidates after it are nearly parallel, so most are blocked by
// one of the few obstacles that blocked the ones before: trying those first settles most
// tests with one square instead of a sweep. Where the segments sweep along a wall, the
// point where they cross it moves on by at most about a cell per candidate, so the blocked
// cells beside those obstacles are tried next.
class RecentObstacles {
public:
    // Whether one of them, or a blocked cell beside one, is a sample of the test from–to
    // and blocks it. They were obstacles when found, and the graph has not changed since.
    bool block(const SparseGraph& graph, const SightEnd& from, const SightEnd& to)
    {
        if (!from.exactNode || !to.exactNode) {
            return false;
        }
        const double minX = std::min(from.cellNode->x, to.cellNode->x);
        const double maxX = std::max(from.cellNode->x, to.cellNode->x);
        const double minY = std::min(from.cellNode->y, to.cellNode->y);
        const double maxY = std::max(from.cellNode->y, to.cellNode->y);
        auto blocks = [&](double x, double y) {
            return onExactSamples(x, minX, maxX) && onExactSamples(y, minY, maxY) &&
                   meetsSquare(x, y, from.point, to.point);
        };
        for (int i = 0; i < mCount; ++i) {
            const Obstacle& o = mObstacles[i];
            if (blocks(o.x, o.y)) {
                std::rotate(mObstacles, mObstacles + i, mObstacles + i + 1);
                return true;
            }
        }
        // A sample beside a known obstacle is one too when its cell has no node; the
        // squares are tried before the cells are looked up, as most lie off the segment.
        for (int i = 0; i < mCount; ++i) {
            const Obstacle o = mObstacles[i];
            for (const double dx : {-CellSize, 0.0, CellSize}) {
                for (const double dy : {-CellSize, 0.0, CellSize}) {
                    const double x = o.x + dx;
                    const double y = o.y + dy;
                    if ((dx != 0 || dy != 0) && blocks(x, y) && nodeAt(graph, x, y) == InvalidNodeIndex) {
                        add(Obstacle{true, x, y});
                        return true;
                    }
                }
            }
        }
        return false;
    }

    void add(const Obstacle& obstacle)
    {
        mCount = std::min(mCount + 1, Kept);
        std::copy_backward(mObstacles, mObstacles + mCount - 1, mObstacles + mCount);
        mObstacles[0] = obstacle;
    }

private:
    static constexpr int Kept = 4;
    Obstacle mObstacles[Kept];
    int mCount = 0;
};

// The last waypoint that waypoint c can see, or c itself when it sees none after it.
std::size_t farthestVisible(const SparseGraph& graph, const std::vector<SightEnd>& waypoints, std::size_t c)
{
    RecentObstacles recent;
    for (std::size_t j = waypoints.size() - 1; j > c; --j) {
        if (recent.block(graph, waypoints[c], waypoints[j])) {
            continue;
        }
        Obstacle found;
        if (isVisible(graph, waypoints[c], waypoints[j], found)) {
            return j;
        }
        // A test can also fail without an obstacle (a waypoint outside the grid, or nodes
        // too far apart to sample): nothing to remember then.
        if (found.known) {
            recent.add(found);
        }
    }
    return c;
}

} // namespace

int cellAt(const SparseGraph& graph, double x, double y)
{
    // Width and height are ints, so a slot inside the grid fits one.
    return static_cast<int>(cellIndex(graph, x, y));
}

int nodeAt(const SparseGraph& graph, double x, double y)
{
    const long long index = cellIndex(graph, x, y);
    if (index < 0 || index >= graph.numNodes()) {
        return InvalidNodeIndex;
    }
    const int slot = static_cast<int>(index);
    return graph.getNode(slot).index == InvalidNodeIndex ? InvalidNodeIndex : slot;
}

Path findPath(const SparseGraph& graph, double startX, double startY, double endX, double endY)
{
    const int source = nodeAt(graph, startX, startY);
    const int target = nodeAt(graph, endX, endY);
    if (source == InvalidNodeIndex || target == InvalidNodeIndex) {
        return Path();
    }
    const Vector2D start(startX, startY);
    const Vector2D end(endX, endY);
    if (source == target) {
        return Path{start, end};
    }
    AStarSearch search(graph, source, target);
    search.run();
    Path path = smoothPath(graph, search, start, end);
    path.push_front(start);
    return path;
}

Path smoothPath(const SparseGraph& graph, const AStarSearch& search, const Vector2D& start,
                const Vector2D& end)
{
    thread_local std::vector<int> nodes;
    search.pathToTarget(nodes);
    if (nodes.empty()) {
        return Path();
    }
    std::vector<SightEnd> waypoints;
    waypoints.reserve(nodes.size() + 2);
    waypoints.push_back(sightEnd(graph, start));
    for (int node : nodes) {
        waypoints.push_back(sightEnd(graph, graph.getNode(node).position));
    }
    if (end.x != -1 && end.y != -1) {
        waypoints.push_back(sightEnd(graph, end));
    }

    const std::size_t count = waypoints.size();
    std::vector<std::size_t> keep(1, 0);
    std::size_t c = 0;
    while (count > 1 && c < count) {
        const std::size_t f = farthestVisible(graph, waypoints, c);
        if (f != c) {
            keep.push_back(f);
            c = f;
        } else {
            ++c;
            if (c < count) {
                keep.push_back(c);
            }
        }
    }

    Path result;
    for (std::size_t i = 1; i < keep.size(); ++i) {
        result.push_back(waypoints[keep[i]].point);
    }
    return result;
}

bool isVisible(const SparseGraph& graph, const Vector2D& from, const Vector2D& to)
{
    Obstacle found;
    return isVisible(graph, sightEnd(graph, from), sightEnd(graph, to), found);
}

bool segmentsIntersect(const Vector2D& a, const Vector2D& b, const Vector2D& c, const Vector2D& d)
{
    return meets(a, b, c, d);
}

double pathLength(const Path& path)
{
    double length = 0.0;
    if (path.size() < 2) {
        return length;
    }
    for (auto previous = path.begin(), point = std::next(previous); point != path.end();
         previous = point, ++point) {
        length += distance(*previous, *point);
    }
    return length;
}

Vector2D advanceAlongPath(Path& path, double speed, double timeSpan, Vector2D& direction)
{
    if (path.size() < 2) {
        return Vector2D(-1, -1);
    }
    const Vector2D destination = path.back();
    Vector2D current = path.front();
    path.pop_front();

    while (timeSpan > 0 && !path.empty()) {
        const Vector2D point = path.front();
        path.pop_front();
        const double segment = distance(current, point);
        if (speed * timeSpan < segment) {
            const Vector2D reached = current + normalize(point - current) * speed * timeSpan;
            path.push_front(point);
            path.push_front(reached);
            direction = point - reached;
            return reached;
        }
        timeSpan -= segment / speed;
        current = point;
    }

    if (!path.empty()) {
        // The time ran out on a waypoint (or there was none): stay there and walk on next
        // time, instead of jumping to the destination.
        direction = path.front() - current;
        path.push_front(current);
        return current;
    }
    path.clear();
    direction = Vector2D(-1, -1);
    return destination;
}

} // namespace Cortex
