/*
 * Hands the shared boundary check a predicate that accepts every index, so no row is left out.
 */
#include "engine/BoundaryRows.h"
#include "support/TestRegistry.h"

#include <QTest>

class BoundarySweepTest : public QObject {
    Q_OBJECT

private slots:
    void everyBoundaryRow()
    {
        checkBoundaryRows([](std::size_t) { return true; });
    }
};

SHIYUAN_TEST(BoundarySweepTest)
#include "BoundarySweepTest.moc"
