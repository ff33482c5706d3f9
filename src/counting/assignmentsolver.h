#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace counting {

// Pairs tracks (rows) with blobs (columns) so that each row gets at most one
// column and each column at most one row. Costs are stored column by column:
// the cost of row i and column j is cost[i + rows * j]. An assignment holds
// one entry per row: its column, or -1. Every call works on its own copy of
// the costs; nothing is kept between calls.
class AssignmentSolver
{
public:
    // An entry of this value marks a pair the approximate methods may not
    // assign; the optimal method treats it as an ordinary (large) cost.
    static constexpr float Forbidden = std::numeric_limits<float>::max();

    // Resizes the assignment to `rows` (new entries -1) and runs the optimal
    // method; returns the total cost of the assigned pairs.
    static float solve(const std::vector<float>& cost, size_t rows, size_t columns, std::vector<int>& assignment);

    // Munkres: an assignment of least total cost with min(rows, columns)
    // pairs. A cost that is not finite counts as the largest float.
    static void solveOptimal(std::vector<int>& assignment, float& total, const std::vector<float>& cost,
                             size_t rows, size_t columns);

    // Approximate methods: they set only the rows they assign and add those
    // pairs' costs to the total. Entries that are forbidden or not finite
    // are never assigned.
    static void solveGreedy(std::vector<int>& assignment, float& total, const std::vector<float>& cost,
                            size_t rows, size_t columns);
    // Greedy after pruning the pairs that rows or columns with a single
    // allowed entry rule out; for matrices with many forbidden entries.
    static void solvePruned(std::vector<int>& assignment, float& total, const std::vector<float>& cost,
                            size_t rows, size_t columns);
};

} // namespace counting
