#pragma once

#include "SparseGraph.h"

#include <string>
#include <vector>

// Navigation graphs drawn as text, one string per row: '.' is a walkable cell, anything
// else a cell without a node. Nodes sit at the cell centres (a cell without a node at the
// origin, as the map loader leaves it); each walkable cell is joined to its walkable right
// and lower neighbours, in cell order, the way a map file lists them.
inline void buildNavGrid(Cortex::SparseGraph& graph, const std::vector<std::string>& rows, double cost = 32.0)
{
    const int height = static_cast<int>(rows.size());
    const int width = height ? static_cast<int>(rows[0].size()) : 0;
    graph.clear();
    graph.setGridSize(width, height);
    auto walkable = [&](int column, int row) { return rows[row][column] == '.'; };
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (walkable(column, row)) {
                const Cortex::Vector2D centre(column * 32 + 16, row * 32 + 16);
                graph.addNode(Cortex::SparseGraph::NodeType(row * width + column, centre));
            } else {
                graph.addNode(Cortex::SparseGraph::NodeType());
            }
        }
    }
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const int index = row * width + column;
            if (column + 1 < width) {
                graph.addEdge(Cortex::GraphEdge(index, index + 1, cost));
            }
            if (row + 1 < height) {
                graph.addEdge(Cortex::GraphEdge(index, index + width, cost));
            }
        }
    }
}
