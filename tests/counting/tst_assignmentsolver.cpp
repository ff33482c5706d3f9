/*
 * Checks an optimal assignment method and two approximate ones, which pair rows with columns at
 * least cost. Costs are stored column by column, so the pair (r, c) is at r + rows * c, and an
 * assignment holds one column per row, or -1 for a row left alone. Results are compared with a
 * brute-force search on small random matrices, with hand-worked matrices, and with rules that must
 * hold for NaN, infinite and forbidden costs. The optimal method sizes the assignment and returns
 * its total; the approximate ones fill an assignment prepared by the caller and add to a total
 * already there.
 */
#include "counting/assignmentsolver.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

using counting::AssignmentSolver;

namespace {

using Costs = std::vector<float>;
using Assignment = std::vector<int>;

// Marks a pair that the approximate methods must not make, even if a row then stays alone.
constexpr float F = AssignmentSolver::Forbidden;

// The least total over every pairing of min(rows, columns) distinct pairs.
float bruteForceMinimum(const Costs& cost, size_t rows, size_t columns)
{
    const size_t pairs = std::min(rows, columns);
    float best = std::numeric_limits<float>::infinity();
    std::vector<bool> usedColumn(columns, false);
    // A std::function, since a plain lambda cannot call itself by name.
    std::function<void(size_t, size_t, float)> visit = [&](size_t row, size_t made, float sum) {
        if (made == pairs) {
            best = std::min(best, sum);
            return;
        }
        if (row == rows)
            return;
        // Skipping is allowed while more rows remain than pairs are needed. With 3 rows and 2
        // columns row 0 may be skipped, but then 2 rows face 2 pairs and both must be used.
        if (rows - row > pairs - made) // this row may stay without a column
            visit(row + 1, made, sum);
        for (size_t c = 0; c < columns; ++c) {
            if (usedColumn[c])
                continue;
            usedColumn[c] = true;
            visit(row + 1, made + 1, sum + cost[row + rows * c]);
            // Frees the column again so that the next choice for this row starts from the same
            // state.
            usedColumn[c] = false;
        }
    };
    visit(0, 0, 0.0f);
    return best;
}

// Pairs made, or -1 when a column is used twice or out of range.
int pairsIfInjective(const Assignment& assignment, size_t columns)
{
    std::vector<bool> used(columns, false);
    int pairs = 0;
    for (int column : assignment) {
        if (column < 0)
            continue;
        // The range test comes first, as it guards the index into used.
        if (size_t(column) >= columns || used[size_t(column)])
            return -1;
        used[size_t(column)] = true;
        ++pairs;
    }
    return pairs;
}

// Recomputes the total from the pairs, so a method's reported total can be checked against the
// pairs it returned.
float totalOf(const Assignment& assignment, const Costs& cost, size_t rows)
{
    float sum = 0;
    for (size_t r = 0; r < assignment.size(); ++r) {
        if (assignment[r] >= 0)
            sum += cost[r + rows * size_t(assignment[r])];
    }
    return sum;
}

using Method = void (*)(Assignment&, float&, const Costs&, size_t, size_t);

} // namespace

// Lets both vector types serve as columns of the data tables.
Q_DECLARE_METATYPE(Costs)
Q_DECLARE_METATYPE(Assignment)

class TestAssignmentSolver : public QObject
{
    Q_OBJECT

private slots:
    // Integer costs from a small range force ties; the optimal method must
    // still reach the oracle's minimum with an injective full pairing, and
    // the approximate methods pair as many and never total less.
    void matchesBruteForceOnRandomMatrices()
    {
        // The fixed seed makes a failing round come back on the next run with the same standard
        // library.
        std::mt19937 random(47);
        for (size_t rows = 1; rows <= 6; ++rows) {
            for (size_t columns = 1; columns <= 6; ++columns) {
                for (int round = 0; round < 40; ++round) {
                    // Both bounds are included: odd rounds draw from 0 to 3 for many ties, even
                    // rounds from 0 to 50.
                    const int range = round % 2 ? 3 : 50;
                    std::uniform_int_distribution<int> value(0, range);
                    Costs cost(rows * columns);
                    for (float& c : cost)
                        c = float(value(random));
                    const Costs original = cost;
                    const QByteArray where = QByteArray::number(qulonglong(rows)) + "x"
                        + QByteArray::number(qulonglong(columns)) + " round " + QByteArray::number(round);

                    // Left empty on purpose: solve has to give it one entry per row.
                    Assignment assignment;
                    const float total = AssignmentSolver::solve(cost, rows, columns, assignment);
                    // The solver must leave the caller's matrix as it was; the checks below read
                    // it again.
                    QCOMPARE(cost, original);
                    QCOMPARE(assignment.size(), rows);
                    QVERIFY2(pairsIfInjective(assignment, columns) == int(std::min(rows, columns)), where);
                    // Exact float comparison is sound here, because sums of at most six integers
                    // up to 50 have no rounding in any order.
                    QVERIFY2(total == bruteForceMinimum(cost, rows, columns), where);
                    QVERIFY2(total == totalOf(assignment, cost, rows), where);

                    for (Method method : {&AssignmentSolver::solveGreedy, &AssignmentSolver::solvePruned}) {
                        // Unlike solve, these methods expect the rows prepared with -1 and the
                        // total started by the caller.
                        Assignment approximate(rows, -1);
                        float approximateTotal = 0;
                        method(approximate, approximateTotal, cost, rows, columns);
                        QVERIFY2(pairsIfInjective(approximate, columns) == int(std::min(rows, columns)), where);
                        QVERIFY2(approximateTotal >= total, where);
                        QVERIFY2(approximateTotal == totalOf(approximate, cost, rows), where);
                    }
                }
            }
        }
    }

    // Matrices are given column by column.
    void solvesKnownMatrices_data()
    {
        QTest::addColumn<Costs>("cost");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<Assignment>("expected");
        QTest::addColumn<float>("total");

        QTest::newRow("two tracks swapped") << Costs{100, 0, 0, 100} << 2 << 2 << Assignment{1, 0} << 0.0f;
        // Pairing {1, 0} also costs 2, so this row fixes which of two equal solutions is returned.
        QTest::newRow("ties: first zero in column order") << Costs{1, 1, 1, 1} << 2 << 2 << Assignment{0, 1} << 2.0f;
        // Tracks at 0, 10, 20; blobs at 11 and 19.
        QTest::newRow("three tracks, two blobs")
            << Costs{11, 1, 9, 19, 9, 1} << 3 << 2 << Assignment{-1, 0, 1} << 2.0f;
        // Tracks at 0 and 10; blobs at 30, 9, 1.
        QTest::newRow("two tracks, three blobs")
            << Costs{30, 20, 9, 1, 1, 9} << 2 << 3 << Assignment{2, 1} << 2.0f;
        // Even with an empty matrix there is one entry per row.
        QTest::newRow("no blobs") << Costs{} << 3 << 0 << Assignment{-1, -1, -1} << 0.0f;
        QTest::newRow("no tracks") << Costs{} << 0 << 4 << Assignment{} << 0.0f;
        // Rows 0 and 1 both find their least cost in column 1. Taking the 0 of row 1 there leads
        // to 6 at best, while 1 + 2 + 2 gives 5.
        QTest::newRow("needs adjusting")
            << Costs{4, 2, 3, 1, 0, 5, 3, 2, 2} << 3 << 3 << Assignment{1, 0, 2} << 5.0f;
        QTest::newRow("negative costs") << Costs{-5, -1, -2, -9} << 2 << 2 << Assignment{0, 1} << -14.0f;
    }

    void solvesKnownMatrices()
    {
        QFETCH(Costs, cost);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(Assignment, expected);
        QFETCH(float, total);

        Assignment assignment;
        QCOMPARE(AssignmentSolver::solve(cost, size_t(rows), size_t(columns), assignment), total);
        QCOMPARE(assignment, expected);
    }

    // Values that are not finite or at the ends of float range must not keep
    // the optimal method from ending with a full injective pairing.
    void endsOnCostsThatAreNotFinite()
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float large = std::numeric_limits<float>::max();
        const float values[] = {0, 1, 2, -1, nan, inf, -inf, large, -large, large / 2, 1e30f};

        {
            Assignment assignment;
            // No pairing has a usable total, yet two distinct columns are still expected.
            AssignmentSolver::solve({nan, nan, nan, nan}, 2, 2, assignment);
            QCOMPARE(pairsIfInjective(assignment, 2), 2);
        }
        {
            // The finite pairing wins over any that uses a NaN.
            Assignment assignment;
            QCOMPARE(AssignmentSolver::solve({nan, 4, 3, nan}, 2, 2, assignment), 7.0f);
            QCOMPARE(assignment, (Assignment{1, 0}));
        }

        std::mt19937 random(1047);
        // The distribution includes its upper bound, hence the size less one.
        std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
        for (int round = 0; round < 3000; ++round) {
            // The two remainders go through all 25 sizes from 1 x 1 to 5 x 5, 120 times each.
            const size_t rows = 1 + round % 5;
            const size_t columns = 1 + (round / 5) % 5;
            Costs cost(rows * columns);
            for (float& c : cost)
                c = values[pick(random)];
            Assignment assignment;
            AssignmentSolver::solve(cost, rows, columns, assignment);
            // The total is not checked: with these values it can be infinite or NaN.
            QVERIFY(pairsIfInjective(assignment, columns) == int(std::min(rows, columns)));

            for (Method method : {&AssignmentSolver::solveGreedy, &AssignmentSolver::solvePruned}) {
                Assignment approximate(rows, -1);
                float approximateTotal = 0;
                method(approximate, approximateTotal, cost, rows, columns);
                // Fewer pairs are accepted here than from solve, because the approximate methods
                // leave a row alone rather than take a cost that is not finite.
                QVERIFY(pairsIfInjective(approximate, columns) >= 0);
                for (size_t r = 0; r < rows; ++r) {
                    if (approximate[r] >= 0)
                        QVERIFY(std::isfinite(cost[r + rows * size_t(approximate[r])]));
                }
            }
        }
    }

    // A matrix shorter than its sizes claim assigns nothing rather than
    // reading past its end.
    void refusesAMatrixShorterThanItsSize()
    {
        Assignment assignment;
        QCOMPARE(AssignmentSolver::solve({1, 2, 3}, 2, 2, assignment), 0.0f);
        // The rows still get their entries, so a caller can index the result by row.
        QCOMPARE(assignment, (Assignment{-1, -1}));
    }

    void approximateMethodsKeepForbiddenPairsApart_data()
    {
        QTest::addColumn<Costs>("cost");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<Assignment>("greedy");
        QTest::addColumn<float>("greedyTotal");
        QTest::addColumn<Assignment>("pruned");
        QTest::addColumn<float>("prunedTotal");

        QTest::newRow("all forbidden")
            << Costs{F, F, F, F, F, F} << 2 << 3 << Assignment{-1, -1} << 0.0f << Assignment{-1, -1} << 0.0f;
        // Row 1 can take only column 0: greedy takes it from row 0 first.
        QTest::newRow("single choice of a row")
            << Costs{1, 3, 2, F} << 2 << 2 << Assignment{0, -1} << 1.0f << Assignment{1, 0} << 5.0f;
        // Column 2 can go only to row 1, which then keeps only it.
        QTest::newRow("single choice of a column")
            << Costs{1, 3, 2, 4, F, 5} << 2 << 3 << Assignment{0, 1} << 5.0f << Assignment{0, 2} << 6.0f;
        QTest::newRow("diagonal only")
            << Costs{7, F, F, F, 8, F, F, F, 9} << 3 << 3 << Assignment{0, 1, 2} << 24.0f << Assignment{0, 1, 2}
            << 24.0f;
        // Rows 0 and 1 can both take just column 0; the cheaper row 1 gets it and row 0 stays
        // alone.
        QTest::newRow("more rows than allowed columns")
            << Costs{4, 2, F, F, F, 5} << 3 << 2 << Assignment{-1, 0, 1} << 7.0f << Assignment{-1, 0, 1} << 7.0f;
    }

    void approximateMethodsKeepForbiddenPairsApart()
    {
        QFETCH(Costs, cost);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(Assignment, greedy);
        QFETCH(float, greedyTotal);
        QFETCH(Assignment, pruned);
        QFETCH(float, prunedTotal);

        // The total is added to, and only assigned rows are written.
        Assignment assignment(size_t(rows), -1);
        // A start other than 0 tells adding to the total apart from overwriting it.
        float total = 100;
        AssignmentSolver::solveGreedy(assignment, total, cost, size_t(rows), size_t(columns));
        QCOMPARE(assignment, greedy);
        QCOMPARE(total, 100 + greedyTotal);

        // Needed between the calls: a row the second method leaves alone would otherwise keep
        // greedy's column.
        assignment.assign(size_t(rows), -1);
        total = 100;
        AssignmentSolver::solvePruned(assignment, total, cost, size_t(rows), size_t(columns));
        QCOMPARE(assignment, pruned);
        QCOMPARE(total, 100 + prunedTotal);
    }
};

// Creates no application object; the solver checks need no event loop.
QTEST_APPLESS_MAIN(TestAssignmentSolver)
#include "tst_assignmentsolver.moc"
