#include "chartview/PlateFonts.h"
#include "support/TestRegistry.h"

#include <QGuiApplication>
#include <QTest>

class PlateFontsTest : public QObject {
    Q_OBJECT

private slots:
    // Every plate weight has a family to draw with, the application's own when its font is missing.
    void everyWeightHasAFamily()
    {
        const QMap<int, QString>& families = plateFontFamilies();
        QCOMPARE(families.keys(), (QList<int>{400, 500, 600, 700}));
        for (const QString& family : families)
            QVERIFY(!family.isEmpty());
        QCOMPARE(&plateFontFamilies(), &families);
    }
};

SHIYUAN_TEST(PlateFontsTest)
#include "PlateFontsTest.moc"
