#include "chartview/AccessibleTabBar.h"
#include "chartview/WindowHold.h"
#include "support/TestRegistry.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTabBar>
#include <QTest>

// A tab pressed through the accessibility layer while long work holds the program is chosen once
// the work is over, as every other press of the program is.
class AccessibleTabTest : public QObject {
    Q_OBJECT

private slots:
    void aTabPressedDuringAWaitIsChosenAfterIt()
    {
        QTabBar bar;
        bar.addTab(QStringLiteral("断语"));
        bar.addTab(QStringLiteral("批注"));
        bar.show();
        {
            const WindowHold hold;
            AccessibleTab(&bar, 1).doAction(QAccessibleActionInterface::pressAction());
            QApplication::processEvents();
            QCOMPARE(bar.currentIndex(), 0);
        }
        QTRY_COMPARE(bar.currentIndex(), 1);
        // Without a hold the press chooses at once.
        AccessibleTab(&bar, 0).doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(bar.currentIndex(), 0);
    }
};

SHIYUAN_TEST(AccessibleTabTest)
#include "AccessibleTabTest.moc"
