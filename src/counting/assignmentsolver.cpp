/*
 * Matches the rows of a cost matrix to its columns, using each row and each column at most once.
 * solveOptimal() looks for the smallest total with the Munkres (Hungarian) algorithm,
 * solveGreedy() keeps taking the cheapest cell left, and solvePruned() first thins out the allowed
 * cells and settles forced choices, then finishes greedily. Matrices are column-major, and the
 * work is done on a copy in which the largest float marks a forbidden cell. The result is a column
 * index per row in assignment and an amount added to total; input that usable() rejects leaves
 * both untouched in these three methods.
 */
#include "counting/assignmentsolver.h"

#include <cmath>
#include <limits>

namespace counting {

namespace {

// The greedy and pruned methods never pick a cell with this value. Munkres treats it as merely
// very expensive and may use it to complete a matching.
constexpr float Largest = AssignmentSolver::Forbidden;

// Dividing avoids the product rows * columns, which could overflow size_t. With 7 costs and 3
// columns, 7 / 3 = 2 admits two rows and refuses three; surplus costs are ignored. columns is
// tested first, so the division never meets zero.
bool usable(const std::vector<int>& assignment, const std::vector<float>& cost, size_t rows, size_t columns)
{
    return rows > 0 && columns > 0 && assignment.size() >= rows && cost.size() / columns >= rows;
}

// The caller's costs with every value that is not finite made the largest float.
std::vector<float> workingCopy(const std::vector<float>& cost, size_t count)
{
    // Needs at least count costs, which the callers have established through usable().
    std::vector<float> copy(cost.begin(), cost.begin() + std::ptrdiff_t(count));
    for (float& value : copy) {
        if (!std::isfinite(value))
            value = Largest;
    }
    return copy;
}

// Sums stay at the largest float instead of overflowing to infinity, so an
// adjustment of the largest value still leaves an exact zero behind.
float saturatedAdd(float value, float h)
{
    const float sum = value + h;
    return sum > Largest ? Largest : sum;
}

float saturatedSubtract(float value, float h)
{
    // When h is negative this is an addition and can overflow upwards too. No lower limit is
    // needed, because callers never subtract more than the value itself.
    const float difference = value - h;
    return difference > Largest ? Largest : difference;
}

// Munkres with star, prime and cover marks over a column-major matrix.
class Munkres
{
public:
    Munkres(const std::vector<float>& cost, size_t rows, size_t columns)
        : rows_(rows)
        , columns_(columns)
        , minDim_(rows < columns ? rows : columns)
        , dist_(workingCopy(cost, rows * columns))
        , star_(rows * columns, false)
        , newStar_(rows * columns, false)
        , prime_(rows * columns, false)
        , coveredRows_(rows, false)
        , coveredColumns_(columns, false)
    {
    }

    // Each augment() adds one star until minDim_ columns have one. Take rows {1, 2} and {1, 4}:
    // reduction gives {0, 1} and {0, 3} and stars (0, 0). No uncovered zero is left, so adjust()
    // takes 1 off column 1, giving {0, 0} and {0, 2}. Priming (0, 1) and then (1, 0) lets
    // augment() move row 0 to column 1 and give column 0 to row 1. The total is 2 + 1 = 3, against
    // 1 + 4 = 5.
    void run(std::vector<int>& assignment)
    {
        reduceAndStar();
        while (!allCovered()) {
            size_t row = 0;
            size_t column = 0;
            // adjust() keeps marks and covers and makes a new uncovered zero, so the search goes
            // on from its earlier primes.
            while (!primeZeros(row, column))
                adjust();
            augment(row, column);
        }
        // When rows outnumber columns some rows have no star, and their entries in assignment stay
        // as they were.
        for (size_t r = 0; r < rows_; ++r) {
            for (size_t c = 0; c < columns_; ++c) {
                if (star_[at(r, c)]) {
                    assignment[r] = int(c);
                    break;
                }
            }
        }
    }

private:
    size_t at(size_t row, size_t column) const { return row + rows_ * column; }

    void reduceAndStar()
    {
        // Only the shorter side is reduced, since each of its lines is part of every complete
        // matching: a constant taken off such a line shifts all totals equally. With 2 rows and 3
        // columns one column stays free, so reducing columns could change which matching is best.
        if (rows_ <= columns_) {
            for (size_t r = 0; r < rows_; ++r) {
                float smallest = dist_[at(r, 0)];
                for (size_t c = 1; c < columns_; ++c) {
                    if (dist_[at(r, c)] < smallest)
                        smallest = dist_[at(r, c)];
                }
                for (size_t c = 0; c < columns_; ++c)
                    dist_[at(r, c)] = saturatedSubtract(dist_[at(r, c)], smallest);
            }
            for (size_t r = 0; r < rows_; ++r) {
                for (size_t c = 0; c < columns_; ++c) {
                    // The column covers double as a list of taken columns, and the break limits
                    // the row to one star, so no two stars share a line.
                    if (dist_[at(r, c)] == 0.0f && !coveredColumns_[c]) {
                        star_[at(r, c)] = true;
                        coveredColumns_[c] = true;
                        break;
                    }
                }
            }
        } else {
            for (size_t c = 0; c < columns_; ++c) {
                float smallest = dist_[at(0, c)];
                for (size_t r = 1; r < rows_; ++r) {
                    if (dist_[at(r, c)] < smallest)
                        smallest = dist_[at(r, c)];
                }
                for (size_t r = 0; r < rows_; ++r)
                    dist_[at(r, c)] = saturatedSubtract(dist_[at(r, c)], smallest);
            }
            for (size_t c = 0; c < columns_; ++c) {
                for (size_t r = 0; r < rows_; ++r) {
                    if (dist_[at(r, c)] == 0.0f && !coveredRows_[r]) {
                        star_[at(r, c)] = true;
                        coveredColumns_[c] = true;
                        coveredRows_[r] = true;
                        break;
                    }
                }
            }
            // The row covers only kept the stars in different rows; primeZeros() has to start with
            // every row uncovered.
            coveredRows_.assign(rows_, false);
        }
    }

    // Meaningful only right after reduceAndStar() or augment(), when exactly the starred columns
    // are covered; primeZeros() uncovers some of them in between.
    bool allCovered() const
    {
        size_t count = 0;
        for (bool covered : coveredColumns_)
            count += covered ? 1 : 0;
        return count == minDim_;
    }

    // Primes uncovered zeros pass by pass; true with the first primed zero
    // that has no star in its row, false when a pass finds no uncovered zero.
    bool primeZeros(size_t& primeRow, size_t& primeColumn)
    {
        bool found = true;
        while (found) {
            found = false;
            for (size_t c = 0; c < columns_; ++c) {
                if (coveredColumns_[c])
                    continue;
                for (size_t r = 0; r < rows_; ++r) {
                    if (coveredRows_[r] || dist_[at(r, c)] != 0.0f)
                        continue;
                    prime_[at(r, c)] = true;
                    size_t starColumn = 0;
                    while (starColumn < columns_ && !star_[at(r, starColumn)])
                        ++starColumn;
                    if (starColumn == columns_) {
                        primeRow = r;
                        primeColumn = c;
                        return true;
                    }
                    // Covering the row in place of its star's column keeps the star covered and
                    // opens the other zeros of that column. The column may lie to the left of c,
                    // hence another pass. A covered row is not primed again, so it holds a single
                    // prime for augment() to find.
                    coveredRows_[r] = true;
                    coveredColumns_[starColumn] = false;
                    found = true;
                    break;
                }
            }
        }
        return false;
    }

    void augment(size_t row, size_t column)
    {
        // The path is read from star_ while changes go to newStar_; in one matrix the search down
        // the column could find the star just placed.
        newStar_ = star_;
        newStar_[at(row, column)] = true;
        size_t starRow = firstStarInColumn(column);
        // Goes from the star in the column to the prime in that star's row and swaps their roles.
        // Each star removed is replaced by one in the same row, so the starting prime is the net
        // gain of one.
        while (starRow < rows_) {
            newStar_[at(starRow, column)] = false;
            size_t primeColumn = 0;
            while (primeColumn < columns_ && !prime_[at(starRow, primeColumn)])
                ++primeColumn;
            if (primeColumn == columns_)
                break; // cannot happen with consistent marks
            newStar_[at(starRow, primeColumn)] = true;
            column = primeColumn;
            starRow = firstStarInColumn(column);
        }
        star_.swap(newStar_);
        // The next search starts afresh: no primes, no covered rows, and each starred column
        // covered.
        prime_.assign(prime_.size(), false);
        coveredRows_.assign(rows_, false);
        for (size_t c = 0; c < columns_; ++c) {
            bool starred = false;
            for (size_t r = 0; r < rows_ && !starred; ++r)
                starred = star_[at(r, c)];
            coveredColumns_[c] = starred;
        }
    }

    // Returns rows_ when the column has no star, which ends the path in augment().
    size_t firstStarInColumn(size_t column) const
    {
        size_t r = 0;
        while (r < rows_ && !star_[at(r, column)])
            ++r;
        return r;
    }

    // Runs when no uncovered zero is left, so h is above zero. Uncovered cells drop by h, doubly
    // covered ones rise by h and the others keep their value, apart from rounding and saturation.
    // With h = 2 an uncovered 2 becomes 0, a doubly covered 5 becomes 7, and a starred zero in a
    // covered row goes 0, 2, 0. Adding first keeps values from passing below zero.
    void adjust()
    {
        float h = Largest;
        for (size_t r = 0; r < rows_; ++r) {
            if (coveredRows_[r])
                continue;
            for (size_t c = 0; c < columns_; ++c) {
                if (!coveredColumns_[c] && dist_[at(r, c)] < h)
                    h = dist_[at(r, c)];
            }
        }
        for (size_t r = 0; r < rows_; ++r) {
            if (!coveredRows_[r])
                continue;
            for (size_t c = 0; c < columns_; ++c)
                dist_[at(r, c)] = saturatedAdd(dist_[at(r, c)], h);
        }
        for (size_t c = 0; c < columns_; ++c) {
            if (coveredColumns_[c])
                continue;
            for (size_t r = 0; r < rows_; ++r)
                dist_[at(r, c)] = saturatedSubtract(dist_[at(r, c)], h);
        }
    }

    const size_t rows_;
    const size_t columns_;
    // The number of pairs in a complete matching, such as 2 for 2 rows and 5 columns.
    const size_t minDim_;
    std::vector<float> dist_;
    std::vector<bool> star_;
    std::vector<bool> newStar_;
    std::vector<bool> prime_;
    std::vector<bool> coveredRows_;
    std::vector<bool> coveredColumns_;
};

// Assigns the smallest allowed entry, forbids its row and column, and repeats.
void greedyLoop(std::vector<float>& dist, std::vector<int>& assignment, float& total, size_t rows,
                size_t columns)
{
    // No choice is taken back, so the total can exceed the optimum: rows {1, 2} and {1, 4} give
    // (0, 0) and then (1, 1), 5 in all where 3 is possible. Of equal values the lowest row wins,
    // then the lowest column.
    for (;;) {
        float smallest = Largest;
        size_t bestRow = rows;
        size_t bestColumn = columns;
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns; ++c) {
                const float value = dist[r + rows * c];
                if (value != Largest && (bestRow == rows || value < smallest)) {
                    smallest = value;
                    bestRow = r;
                    bestColumn = c;
                }
            }
        }
        if (bestRow == rows)
            return;
        assignment[bestRow] = int(bestColumn);
        total += smallest;
        // The chosen cell is wiped as well, so each turn leaves fewer allowed cells and the loop
        // ends.
        for (size_t r = 0; r < rows; ++r)
            dist[r + rows * bestColumn] = Largest;
        for (size_t c = 0; c < columns; ++c)
            dist[bestRow + rows * c] = Largest;
    }
}

// The working matrix of the pruned method with its allowed entries counted
// per row and per column. Its passes run along "lines" (rows or columns)
// and look across them, so one routine serves both directions.
struct PrunedMatrix
{
    // With RowsFirst a line is a row and a cross line a column; ColumnsFirst swaps the two.
    enum Direction { RowsFirst, ColumnsFirst };

    PrunedMatrix(std::vector<float> costs, size_t rowCount, size_t columnCount)
        : dist(std::move(costs))
        , rows(rowCount)
        , columns(columnCount)
        , validPerRow(rows, 0)
        , validPerColumn(columns, 0)
    {
        for (size_t c = 0; c < columns; ++c) {
            for (size_t r = 0; r < rows; ++r) {
                if (dist[r + rows * c] == Largest)
                    continue;
                ++validPerRow[r];
                ++validPerColumn[c];
            }
        }
    }

    bool anyAllowed() const
    {
        for (size_t count : validPerRow) {
            if (count > 0)
                return true;
        }
        return false;
    }
    bool anyForbidden() const
    {
        size_t allowed = 0;
        for (size_t count : validPerRow)
            allowed += count;
        return allowed < rows * columns;
    }

    size_t lineCount(Direction d) const { return d == RowsFirst ? rows : columns; }
    size_t crossCount(Direction d) const { return d == RowsFirst ? columns : rows; }
    std::vector<size_t>& validPerLine(Direction d) { return d == RowsFirst ? validPerRow : validPerColumn; }
    std::vector<size_t>& validPerCross(Direction d) { return d == RowsFirst ? validPerColumn : validPerRow; }
    float& entry(Direction d, size_t line, size_t cross)
    {
        return d == RowsFirst ? dist[line + rows * cross] : dist[cross + rows * line];
    }
    bool allowed(Direction d, size_t line, size_t cross) { return entry(d, line, cross) != Largest; }

    // A line with an allowed entry whose cross line has no other choice
    // gives up its allowed entries in cross lines that have one.
    bool pruneLines(Direction d)
    {
        std::vector<size_t>& perLine = validPerLine(d);
        std::vector<size_t>& perCross = validPerCross(d);
        bool changed = false;
        // Counts change at once, so later lines of the same pass see them. Let columns be the
        // lines, row 0 allow only column 0 and row 1 allow both: column 0 gives up its cell in row
        // 1, whose count falls from 2 to 1, and row 1 is left with column 1.
        for (size_t line = 0; line < lineCount(d); ++line) {
            bool singleChoice = false;
            for (size_t cross = 0; cross < crossCount(d) && !singleChoice; ++cross)
                singleChoice = allowed(d, line, cross) && perCross[cross] == 1;
            if (!singleChoice)
                continue;
            for (size_t cross = 0; cross < crossCount(d); ++cross) {
                // Only a cross line with another entry loses one, so none is emptied.
                if (allowed(d, line, cross) && perCross[cross] > 1) {
                    entry(d, line, cross) = Largest;
                    --perCross[cross];
                    --perLine[line];
                    changed = true;
                }
            }
        }
        return changed;
    }

    // Columns against rows with a single entry, then rows against columns
    // with one, until nothing changes.
    void prune()
    {
        bool changed = true;
        // Ends because every change removes an allowed entry and none is ever added.
        while (changed) {
            changed = pruneLines(ColumnsFirst);
            // With one column a row cannot have both a single-entry column and another one to give
            // up, so the pass would change nothing.
            if (columns > 1)
                changed = pruneLines(RowsFirst) || changed;
        }
    }

    // Lines with several allowed entries, all of them in cross lines with a
    // single one, take their smallest. The counts are left as they are.
    void assignSingleChoices(Direction d, std::vector<int>& assignment, float& total)
    {
        const std::vector<size_t>& perLine = validPerLine(d);
        const std::vector<size_t>& perCross = validPerCross(d);
        // If row 0 alone allows columns 0 and 1, at costs 3 and 2, it takes column 1 and adds 2;
        // no other row could have used either.
        for (size_t line = 0; line < lineCount(d); ++line) {
            if (perLine[line] <= 1)
                continue;
            float smallest = Largest;
            size_t best = crossCount(d);
            bool open = false;
            for (size_t cross = 0; cross < crossCount(d) && !open; ++cross) {
                if (!allowed(d, line, cross))
                    continue;
                if (perCross[cross] > 1)
                    open = true;
                else if (best == crossCount(d) || entry(d, line, cross) < smallest) {
                    best = cross;
                    smallest = entry(d, line, cross);
                }
            }
            // An open line is left to greedyLoop(). best is still unset when an earlier assignment
            // has wiped the line's cells, which the unchanged counts do not show.
            if (open || best == crossCount(d))
                continue;
            const size_t row = d == RowsFirst ? line : best;
            const size_t column = d == RowsFirst ? best : line;
            assignment[row] = int(column);
            total += smallest;
            for (size_t r = 0; r < rows; ++r)
                dist[r + rows * column] = Largest;
            for (size_t c = 0; c < columns; ++c)
                dist[row + rows * c] = Largest;
        }
    }

    std::vector<float> dist;
    // Must stay declared before the two count vectors, whose initializers read rows and columns.
    const size_t rows;
    const size_t columns;
    std::vector<size_t> validPerRow;
    std::vector<size_t> validPerColumn;
};

} // namespace

float AssignmentSolver::solve(const std::vector<float>& cost, size_t rows, size_t columns,
                              std::vector<int>& assignment)
{
    // resize() writes -1 only into the elements it adds, so a vector passed in empty ends with -1
    // for each unmatched row.
    assignment.resize(rows, -1);
    float total = 0.0f;
    solveOptimal(assignment, total, cost, rows, columns);
    return total;
}

void AssignmentSolver::solveOptimal(std::vector<int>& assignment, float& total, const std::vector<float>& cost,
                                    size_t rows, size_t columns)
{
    if (!usable(assignment, cost, rows, columns))
        return;
    Munkres(cost, rows, columns).run(assignment);
    // Sums the caller's costs, because the working copy has been reduced. Unmatched rows are told
    // by a negative entry, so assignment has to come in filled with negative values.
    for (size_t r = 0; r < rows; ++r) {
        if (assignment[r] >= 0)
            total += cost[r + rows * size_t(assignment[r])];
    }
}

void AssignmentSolver::solveGreedy(std::vector<int>& assignment, float& total, const std::vector<float>& cost,
                                   size_t rows, size_t columns)
{
    if (!usable(assignment, cost, rows, columns))
        return;
    std::vector<float> dist = workingCopy(cost, rows * columns);
    greedyLoop(dist, assignment, total, rows, columns);
}

void AssignmentSolver::solvePruned(std::vector<int>& assignment, float& total, const std::vector<float>& cost,
                                   size_t rows, size_t columns)
{
    if (!usable(assignment, cost, rows, columns))
        return;
    PrunedMatrix matrix(workingCopy(cost, rows * columns), rows, columns);
    // With every cell allowed there is nothing to prune, and the greedy loop does all the work.
    if (matrix.anyForbidden()) {
        if (!matrix.anyAllowed())
            return;
        matrix.prune();
        matrix.assignSingleChoices(PrunedMatrix::RowsFirst, assignment, total);
        matrix.assignSingleChoices(PrunedMatrix::ColumnsFirst, assignment, total);
    }
    // Picks up the lines that were left open or had one entry; cells of lines already assigned are
    // forbidden by now.
    greedyLoop(matrix.dist, assignment, total, rows, columns);
}

} // namespace counting
