/*
 * Turns map text into a SparseGraph in one forward pass: header, node table, then edges. The
 * record readers share the stream's fail state, which nothing here resets, so after one failed
 * read the later ones fail too. The first problem found is kept while loading goes on, and that is
 * the one returned.
 */
#include "NavMapReader.h"

#include <algorithm>

namespace Cortex {

namespace {

struct NodeRecord {
    int index = InvalidNodeIndex;
    double x = 0.0;
    double y = 0.0;
};

bool readNodeRecord(std::istream& in, NodeRecord& record)
{
    std::string label;
    in >> label >> record.index >> label >> record.x >> label >> record.y;
    // Tests fail() and not eof(): a last number that ends right at the end of the text sets only
    // eofbit and still counts.
    return !in.fail();
}

bool readEdgeRecord(std::istream& in, GraphEdge& edge)
{
    std::string label;
    in >> label >> edge.from >> label >> edge.to >> label >> edge.cost;
    return !in.fail();
}

} // namespace

std::string loadNavigationMap(SparseGraph& graph, std::istream& in)
{
    // Comes before the first return, so a rejected header does not leave the previous map in
    // place.
    graph.clear();
    int width = 0;
    int height = 0;
    int slots = 0;
    int records = 0;
    if (!(in >> width >> height >> slots >> records)) {
        return "the header (W H N M) is not four numbers";
    }
    if (width < 0 || height < 0 || width > MaxNavGridSide || height > MaxNavGridSide) {
        return "grid " + std::to_string(width) + " x " + std::to_string(height) + " is outside 0.." +
               std::to_string(MaxNavGridSide);
    }
    graph.setGridSize(width, height);

    std::string problem;
    // Cannot overflow: with both sides at most 2048 the product is at most 4194304.
    const int gridSlots = width * height;
    // On a 10 x 10 grid N = 150 becomes 100, and N = -5 becomes 0.
    if (slots < 0 || slots > gridSlots || slots > MaxNavNodeSlots) {
        problem = "node count " + std::to_string(slots) + " does not fit the grid";
        // Slots beyond the grid's cells are never reached by a point, so nothing is lost.
        slots = std::max(0, std::min(std::min(slots, gridSlots), MaxNavNodeSlots));
    }

    NodeRecord current;
    bool haveRecord = false;
    // Counts attempted reads, failed ones included, so the record held in `current` has the
    // zero-based number recordsRead - 1.
    int recordsRead = 0;
    if (records > 0) {
        haveRecord = readNodeRecord(in, current);
        recordsRead = 1;
    }
    // With N = 4 and indices 0, 2, 1, slots 0 and 2 are filled, 1 and 3 are invalid, and record 2
    // (index 1) is reported.
    for (int slot = 0; slot < slots; ++slot) {
        if (haveRecord && current.index == slot) {
            graph.addNode(SparseGraph::NodeType(slot, Vector2D(current.x, current.y)));
            haveRecord = false;
            if (recordsRead < records) {
                haveRecord = readNodeRecord(in, current);
                ++recordsRead;
            }
        } else {
            graph.addNode(SparseGraph::NodeType());
        }
    }
    // Records never taken (out of order, repeated, or beyond the table) are passed over, so
    // that the edges after them are still read.
    if (haveRecord && problem.empty()) {
        problem = "node record " + std::to_string(recordsRead - 1) + " (index " +
                  std::to_string(current.index) + ") is out of order or beyond the table";
    }
    while (!in.fail() && recordsRead < records) {
        readNodeRecord(in, current);
        ++recordsRead;
    }
    if (in.fail()) {
        return problem.empty() ? "a node record is missing or not numbers" : problem;
    }

    int edges = 0;
    if (!(in >> edges)) {
        return problem.empty() ? "the edge count is missing" : problem;
    }
    GraphEdge edge;
    // A negative count adds no edges; those added before a failed record stay.
    for (int i = 0; i < edges; ++i) {
        if (!readEdgeRecord(in, edge)) {
            return problem.empty() ? "edge record " + std::to_string(i) + " of " + std::to_string(edges) +
                                         " is missing or not numbers"
                                   : problem;
        }
        graph.addEdge(edge);
    }
    return problem;
}

} // namespace Cortex
