#include "casting/HistoryDetail.h"
#include "chartview/Plate.h"
#include "chartview/WindowHold.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QJsonArray>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using namespace shiyuan::test;

namespace {

struct HistoryFixture {
    HistoryFixture()
    {
        store = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
        const QJsonObject snapshot = engine::computeChart(
                QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}});
        first = store->appendHistory(QJsonObject{{"question", "问一"}, {"judgment", ""}, {"source", "manual"},
                {"snapshot", snapshot}});
        second = store->appendHistory(QJsonObject{{"question", ""}, {"judgment", "旧断"}, {"source", "manual"},
                {"snapshot", snapshot}});
        detail = std::make_unique<HistoryDetail>(*store, nullptr);
        detail->resize(900, 600);
        detail->show();
    }
    ~HistoryFixture() { detail.reset(); }

    QJsonObject entry(const QString& id)
    {
        for (const QJsonValue& value : store->history()) {
            if (value.toObject().value("historyId").toString() == id) {
                return value.toObject();
            }
        }
        return {};
    }
    QTextEdit* editor() const { return findNamed<QTextEdit>(detail.get(), QStringLiteral("historyJudgment")); }
    QLabel* state() const { return findNamed<QLabel>(detail.get(), QStringLiteral("historySaveState")); }
    // Whether a save of the judgment is coming: the pause after typing or the longest wait runs.
    bool saveComing() const
    {
        return findNamed<QTimer>(detail.get(), QStringLiteral("judgmentSavePause"))->isActive()
                || findNamed<QTimer>(detail.get(), QStringLiteral("judgmentSaveLimit"))->isActive();
    }

    QTemporaryDir folder;
    std::unique_ptr<Store> store;
    QString first;
    QString second;
    std::unique_ptr<HistoryDetail> detail;
};

} // namespace

class HistoryDetailTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }
    void cleanup() { closeAllWindows(); }

    // Typing is written after the pause; a change from elsewhere shows
    // without marking the editor dirty.
    void judgmentIsWrittenBack()
    {
        HistoryFixture fixture;
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.first)));
        QCOMPARE(findNamed<QLabel>(fixture.detail.get(), "historyQuestion")->accessibleName(),
                QStringLiteral("所问何事，问一"));
        fixture.editor()->setPlainText(QStringLiteral("新断"));
        QTRY_COMPARE(fixture.entry(fixture.first).value("judgment").toString(), QStringLiteral("新断"));
        QVERIFY(fixture.detail->saveJudgment(true));

        fixture.store->updateHistoryText(fixture.first, QJsonObject{{"judgment", "同步来的断语"}});
        QCOMPARE(fixture.editor()->toPlainText(), QStringLiteral("同步来的断语"));
        QVERIFY(!fixture.saveComing());
        QCOMPARE(fixture.entry(fixture.first).value("judgment").toString(), QStringLiteral("同步来的断语"));

        // An entry without a question hides the question label.
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.second)));
        QVERIFY(findNamed<QLabel>(fixture.detail.get(), "historyQuestion")->isHidden());
        QCOMPARE(fixture.editor()->toPlainText(), QStringLiteral("旧断"));
    }

    // A question of any length the rules take leaves the chart most of its column: a long one
    // stands a few lines tall and scrolls there, by the wheel and by the keys while it has the
    // focus, whose mark goes round the part in view. A short one is as tall as its text.
    void aLongQuestionLeavesTheChartItsRoom_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("one line") << QStringLiteral("问今年财运") << false;
        QTest::newRow("two lines") << QStringLiteral("问今年财运\n何时得财") << false;
        QTest::newRow("500 characters") << QString(500, QChar(0x95ee)) << true;
        QTest::newRow("many short lines") << QStringLiteral("问\n").repeated(40).trimmed() << true;
    }

    void aLongQuestionLeavesTheChartItsRoom()
    {
        QFETCH(QString, question);
        QFETCH(bool, scrolls);
        // A look keeps room round a reachable label for its focus mark.
        useLook(QStringLiteral("light"), false);
        HistoryFixture fixture;
        const QString id = fixture.store->appendHistory(QJsonObject{{"question", question}, {"judgment", ""},
                {"source", "manual"}, {"snapshot", fixture.entry(fixture.first).value("snapshot")}});
        // The history pane of a window at 1366×768.
        fixture.detail->resize(860, 560);
        fixture.detail->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.detail.get()));
        QVERIFY(fixture.detail->setHistory(fixture.entry(id)));
        QCoreApplication::processEvents();

        auto* label = findNamed<QLabel>(fixture.detail.get(), "historyQuestion");
        QCOMPARE(label->accessibleName(), QStringLiteral("所问何事，") + question);
        auto* chart = qobject_cast<QScrollArea*>(fixture.detail->chartPlate()->parentWidget()->parentWidget());
        QVERIFY2(chart->height() * 2 >= chart->parentWidget()->height(),
                qPrintable(QStringLiteral("chart %1 of %2").arg(chart->height()).arg(chart->parentWidget()->height())));
        QLabel fourLines(QStringLiteral("一\n二\n三\n四"));
        fourLines.setFont(label->font());
        fourLines.setContentsMargins(label->contentsMargins());
        QVERIFY(label->visibleRegion().boundingRect().height() <= fourLines.sizeHint().height());

        // The whole text is in reach of the scroll bar; a short one needs none and gets no room beyond it.
        auto* box = qobject_cast<QScrollArea*>(label->parentWidget()->parentWidget());
        QVERIFY(box != nullptr);
        QScrollBar* bar = box->verticalScrollBar();
        QTRY_COMPARE(bar->isVisible(), scrolls);
        QCOMPARE(label->height(), label->heightForWidth(label->width()));
        QCOMPARE(bar->maximum() + box->viewport()->height(), label->height());
        if (!scrolls) {
            QCOMPARE(box->height(), label->height());
            return;
        }

        label->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(label->hasFocus());
        QTest::keyClick(label, Qt::Key_Down);
        const int lineDown = bar->value();
        QVERIFY(lineDown > 0);
        QTest::keyClick(label, Qt::Key_PageDown);
        QVERIFY(bar->value() > lineDown);
        QTest::keyClick(label, Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        // Tab on to the chart leaves the lines where they were.
        QTest::keyClick(label, Qt::Key_Tab);
        QTRY_VERIFY(!label->hasFocus());
        QCOMPARE(bar->value(), bar->maximum());
        label->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(label->hasFocus());
        QTest::keyClick(label, Qt::Key_PageUp);
        QVERIFY(bar->value() < bar->maximum());
        QTest::keyClick(label, Qt::Key_Home);
        QCOMPARE(bar->value(), 0);

        // (The label leaves the wheel to the box's viewport beneath it.)
        QWheelEvent wheel(QPointF(10, 10), box->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box->viewport(), &wheel);
        QTRY_VERIFY(bar->value() > 0);

        // Between the ends, the mark still closes above and below the lines in view.
        bar->setValue(bar->maximum() / 2);
        const QImage marked = box->grab().toImage();
        label->clearFocus();
        QTRY_VERIFY(!label->hasFocus());
        const QImage plain = box->grab().toImage();
        const int middle = box->viewport()->width() / 2;
        QVERIFY(marked.pixel(middle, 1) != plain.pixel(middle, 1));
        QVERIFY(marked.pixel(middle, marked.height() - 2) != plain.pixel(middle, plain.height() - 2));
        // Where the mark goes, no sliver of a line: the bands above and below the lines in view are bare.
        const int band = label->contentsMargins().top();
        QVERIFY(band > 0);
        for (const int y : {0, band - 1, plain.height() - band, plain.height() - 1}) {
            for (int x = 0; x < box->viewport()->width(); ++x) {
                QVERIFY2(plain.pixel(x, y) == plain.pixel(0, 0), qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
            }
        }
    }

    // A save that falls due while an import or a long read holds the program (an import's
    // writes share one transaction) waits for the hold's end, then writes.
    void aSaveDueDuringAHoldWaitsForIt()
    {
        HistoryFixture fixture;
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.first)));
        {
            const WindowHold hold;
            fixture.editor()->setPlainText(QStringLiteral("等待中的断语"));
            QVERIFY(fixture.saveComing());
            // The save falls due (after the pause, then the longest wait) while the hold stands.
            QTRY_VERIFY_WITH_TIMEOUT(!fixture.saveComing(), 30000);
            QCOMPARE(fixture.entry(fixture.first).value("judgment").toString(), QString());
        }
        QTRY_COMPARE(fixture.entry(fixture.first).value("judgment").toString(), QStringLiteral("等待中的断语"));
    }

    // A judgment the store refuses stays in the editor; switching entries is
    // refused with a warning, and the next good save clears the notice.
    void refusedJudgmentStays()
    {
        HistoryFixture fixture;
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.first)));
        const QString tooLong(10001, QChar(0x65ad));
        fixture.editor()->setPlainText(tooLong);
        QTRY_VERIFY(fixture.state()->isVisibleTo(fixture.detail.get()));
        QCOMPARE(fixture.state()->text(), QStringLiteral("断语保存失败，内容仍保留在编辑框中"));
        {
            MessageBoxCatcher boxes;
            QVERIFY(!fixture.detail->setHistory(fixture.entry(fixture.second)));
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("断语保存失败"));
        }
        QCOMPARE(fixture.detail->shownEntry().value("historyId").toString(), fixture.first);
        QCOMPARE(fixture.editor()->toPlainText(), tooLong);
        QCOMPARE(fixture.entry(fixture.first).value("judgment").toString(), QString());

        fixture.editor()->setPlainText(QStringLiteral("短断"));
        QVERIFY(fixture.detail->saveJudgment(true));
        QVERIFY(fixture.state()->isHidden());
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.second)));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(HistoryDetailTest)
#include "HistoryDetailTest.moc"
