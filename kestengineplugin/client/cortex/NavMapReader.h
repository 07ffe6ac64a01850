#pragma once

#include "SparseGraph.h"

#include <istream>
#include <string>

namespace Cortex {

// Largest grid side a navigation map may declare, in cells (65536 world units), and the
// largest node table: a table is allocated before its records are read, so a damaged
// count must not ask for gigabytes.
const int MaxNavGridSide = 2048;
const int MaxNavNodeSlots = 1 << 20;

// Builds the graph from the text of a ".smap" file: W, H, N, M, M node records
// ("label index label x label y", ascending index), E, E edge records ("label from label
// to label cost"). Labels are words of any length that nobody reads.
//
// Slot i takes the current node record when its index is i, else it gets an invalid node;
// so a record out of order or repeated is never taken and every later slot stays invalid.
// The records after it are passed over and the edges are read as usual.
// A token that is not a number ends the reading there: the slots left over become
// invalid and no further edge is added (the record that failed is not used either), but
// the load itself always completes. A W or H outside 0..MaxNavGridSide leaves an empty
// graph; N is held to W × H and MaxNavNodeSlots; E to the records the text holds.
//
// Returns what was wrong with the text, empty when nothing was.
std::string loadNavigationMap(SparseGraph& graph, std::istream& in);

} // namespace Cortex
