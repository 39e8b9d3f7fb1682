// Texts of 50 MB stored before texts were limited in bytes (or by another
// device), in every field the window shows: a case's question (the library
// list and the detail), a case's judgment, a note (the 批注 tab), and a
// history entry's question (排盘历史 and its preview). Each step is done as
// the user does it and the event loop is run until it is idle; the figure of
// a step is its longest stall of the window's thread: the step's own call or
// any one turn of the event loop after it. A second benchmark edits a case
// that holds such a text.

#include "LibraryBenchFixture.h"

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "chartview/Detail.h"
#include "chartview/RecordBrowser.h"
#include "engine/ChartEngine.h"
#include "engine/SnapshotCodec.h"
#include "library/CaseDocumentDialog.h"
#include "mainwindow/MainWindow.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr qsizetype kTextBytes = 50 * 1000 * 1000;

// About kTextBytes of UTF-8: lines of Chinese, Latin letters carrying combining marks, and
// punctuation, so that wrapping, shaping and cluster breaks all have work.
QString hugeText()
{
    const QString block = QStringLiteral("天地玄黄，宇宙洪荒。日月盈昃 ") + QStringLiteral("a")
            + QString(40, QChar(0x0301)) + QStringLiteral("，辰宿列张。\n");
    const qsizetype blockBytes = block.toUtf8().size();
    return block.repeated(int(kTextBytes / blockBytes));
}

// The longest stall of a step: the longest gap between the ticks of a 5 ms timer during its call
// (work that waits beside the window lets it tick), then each turn of the event loop after it,
// until the loop has had nothing to do for a few turns in a row (a listing read beside the thread
// ends in a queued call) and `done` holds (work on a worker thread ends in a queued call).
double longestStall(const std::function<void()>& step, const std::function<bool()>& done = {})
{
    StallClock stalls;
    stalls.start();
    step();
    double longest = stalls.stop();
    int idle = 0;
    QElapsedTimer total;
    total.start();
    QElapsedTimer turn;
    while ((idle < 20 || (done && !done())) && total.elapsed() < 120000) {
        turn.restart();
        const bool worked = QApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
        idle = worked ? 0 : idle + 1;
        if (!worked) {
            QThread::msleep(5);
        }
    }
    return longest;
}

struct Library;
Library& library();

struct Library {
    QTemporaryDir directory;
    std::unique_ptr<Store> store;
    std::unique_ptr<MainWindow> window;
    const QString folder = QStringLiteral("huge");
    const QString questionCase = QStringLiteral("case-question");
    const QString judgmentCase = QStringLiteral("case-judgment");
    const QString noteCase = QStringLiteral("case-note");

    Library()
    {
        store::registerWorkspaceDrivers();
        qAddPostRoutine([] { library().window.reset(); });
        store = std::make_unique<Store>(directory.path(), nullptr, QByteArray());
        fill(*store, hugeText());
        window = std::make_unique<MainWindow>(*store);
        window->resize(1280, 800);
        window->show();
        QApplication::processEvents();
    }

    // `huge` in each field, stored as an older version stored them: the store's writers would refuse the texts now.
    void fill(Store& into, const QString& huge) const
    {
        const QJsonObject snapshot = engine::compactSnapshot(engine::computeChart(
                {{"time", "2024-01-11T01:30:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}}));
        into.transact([&] {
            into.execute("INSERT INTO folders(id,name,payload) VALUES(?,?,?)",
                    {folder, QStringLiteral("大文本"),
                            storedJsonText({{"createdAt", "2020-01-01T00:00:00.000Z"},
                                    {"updatedAt", "2020-01-01T00:00:00.000Z"}, {"sortMode", "time_desc"}})});
            const auto add = [&](const QString& id, const QString& question, const QString& judgment,
                                     const QString& created) {
                const QString title = singleLineText(question);
                const QJsonObject payload{{"question", question}, {"title", title}, {"judgment", judgment},
                        {"createdAt", created}, {"updatedAt", created}, {"verificationStatus", "unknown"},
                        {"snapshot", snapshot}};
                into.execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                        {id, folder, storedJsonText(payload), titleSortKey(title)});
            };
            // The newest first: opening the folder selects the case with the huge question.
            add(questionCase, huge, QString(), "2024-03-01T00:00:00.000Z");
            add(judgmentCase, QStringLiteral("问断语"), huge, "2024-02-01T00:00:00.000Z");
            add(noteCase, QStringLiteral("问批注"), QString(), "2024-01-01T00:00:00.000Z");
            into.execute("INSERT INTO notes(id,record,content,created_at,updated_at) VALUES(?,?,?,?,?)",
                    {QStringLiteral("note-huge"), noteCase, huge, "2024-01-02T00:00:00.000Z",
                            "2024-01-02T00:00:00.000Z"});
        }, false);
        into.appendHistory({{"question", huge}, {"judgment", QString()}, {"snapshot", snapshot}});
    }

    Detail* detail() const { return window->findChild<Detail*>(); }
};

Library& library()
{
    static Library shared;
    return shared;
}

void BM_HugeTextsShown(benchmark::State& state)
{
    Library& lib = library();
    double listAndQuestion = 0;
    double judgment = 0;
    double note = 0;
    double historyQuestion = 0;
    for (auto _ : state) {
        auto* list = lib.window->findChild<RecordBrowser*>(QStringLiteral("browser"));
        // The library list and the detail of its first case, the huge question.
        listAndQuestion = longestStall([&] {
            lib.window->refreshBrowser(lib.folder, true);
            lib.window->activateItem(list->currentItem());
        });
        listAndQuestion = std::max(listAndQuestion, longestStall([&] {
            lib.window->showRecord(lib.questionCase);
            list->viewport()->repaint();
        }));
        judgment = longestStall([&] {
            lib.window->showRecord(lib.judgmentCase);
            lib.window->repaint();
        });
        note = longestStall([&] {
            lib.window->showRecord(lib.noteCase);
            lib.detail()->findChild<QTabWidget*>()->setCurrentIndex(1);
            lib.window->repaint();
        });
        historyQuestion = longestStall([&] {
            lib.window->history();
            lib.window->repaint();
        });
        historyQuestion = std::max(historyQuestion, longestStall([&] {
            auto* history = lib.window->findChild<QListWidget*>(QStringLiteral("historyList"));
            history->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
            lib.window->repaint();
        }));
        lib.window->closeListPage();
        state.SetIterationTime(std::max({listAndQuestion, judgment, note, historyQuestion}) / 1e3);
    }
    state.counters["list_and_question_ms"] = listAndQuestion;
    state.counters["judgment_ms"] = judgment;
    state.counters["note_ms"] = note;
    state.counters["history_question_ms"] = historyQuestion;
}
BENCHMARK(BM_HugeTextsShown)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Editing a case that holds a huge text elsewhere: a letter typed into the question of the case
// with the huge judgment (staged, shown, listed), then the save that writes the case, whose whole
// row is read and written again on the window's thread.
void BM_HugeCaseEdited(benchmark::State& state)
{
    Library& lib = library();
    double keystroke = 0;
    double save = 0;
    for (auto _ : state) {
        lib.window->refreshBrowser(lib.folder, true);
        lib.window->showRecord(lib.judgmentCase);
        auto* question = lib.detail()->findChild<QTextEdit*>(QStringLiteral("recordQuestion"));
        keystroke = longestStall([&] {
            question->moveCursor(QTextCursor::End);
            question->insertPlainText(QStringLiteral("问"));
        });
        save = longestStall([&] { lib.store->flushEdits(); });
        state.SetIterationTime(std::max(keystroke, save) / 1e3);
    }
    state.counters["keystroke_ms"] = keystroke;
    state.counters["save_ms"] = save;
}
BENCHMARK(BM_HugeCaseEdited)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The first read of a backup's export (what 导出备份 reads before its choice of folders shows),
// over cases whose question, judgment and note are of 50 MB: each is refused by what a window
// reads of it.
void BM_HugeBackupRead(benchmark::State& state)
{
    Library& lib = library();
    double read = 0;
    for (auto _ : state) {
        read = longestStall([&] {
            QList<ExportNote> found;
            benchmark::DoNotOptimize(exportPortable(*lib.store, nullptr, false, &found));
        });
        state.SetIterationTime(read / 1e3);
    }
    state.counters["read_ms"] = read;
}
BENCHMARK(BM_HugeBackupRead)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The case documents of one case whose judgment, then of one whose note, is of 50 MB, as 导出 in
// the dialog writes them (a text document: the texts' short lines, each a paragraph of a Word
// document, put such a document beyond its size, as the title of the case whose question is of
// 50 MB puts any of its documents): the read of the case, the document built on a worker thread, and the file written.
double caseDocumentsStall(Library& lib, const QString& recordId, QString& failure)
{
    QTemporaryDir target;
    auto* dialog = new library::CaseDocumentDialog(*lib.store, lib.window.get(), lib.folder, {recordId});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setPathChooser([&](QWidget*, const QString&, const QString&, const QString& suffix) {
        return target.filePath(QStringLiteral("huge.") + suffix);
    });
    dialog->findChild<QComboBox*>(QStringLiteral("documentFileFormat"))->setCurrentIndex(1);
    dialog->show();
    QApplication::processEvents();
    const QPointer<QWidget> open(dialog);
    // A box the export shows (a failure) is told and closed, so that the benchmark goes on.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            failure = box->text();
            box->reject();
            if (open) {
                open->close();
            }
        }
    });
    boxes.start(100);
    const double stall = longestStall(
            [&] { dialog->findChild<QPushButton*>(QStringLiteral("documentExport"))->click(); },
            [&] { return open.isNull(); });
    return QFileInfo(target.filePath(QStringLiteral("huge.txt"))).size() > 0 ? stall : -1;
}

void BM_HugeCaseDocuments(benchmark::State& state)
{
    Library& lib = library();
    double judgment = 0;
    double note = 0;
    QString failure;
    for (auto _ : state) {
        judgment = caseDocumentsStall(lib, lib.judgmentCase, failure);
        note = caseDocumentsStall(lib, lib.noteCase, failure);
        if (judgment < 0 || note < 0) {
            static std::string told;
            told = "the documents were not written: " + failure.toStdString();
            state.SkipWithError(told.c_str());
            break;
        }
        state.SetIterationTime(std::max(judgment, note) / 1e3);
    }
    state.counters["judgment_ms"] = judgment;
    state.counters["note_ms"] = note;
}
BENCHMARK(BM_HugeCaseDocuments)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Start-up over a workspace holding those texts, and over the same cases with texts of a few
// words: the workspace opened (with its checks), the main window made and shown, until it idles.
struct StartUp {
    double open = 0;
    double window = 0;
    double idle = 0;
    double total() const { return open + window + idle; }
};

StartUp startUp(const QString& path)
{
    StartUp times;
    QElapsedTimer clock;
    clock.start();
    Store store(path, nullptr, QByteArray());
    times.open = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    MainWindow window(store);
    window.resize(1280, 800);
    window.show();
    times.window = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    longestStall([] {});
    times.idle = double(clock.nsecsElapsed()) / 1e6;
    return times;
}

void BM_HugeStart(benchmark::State& state)
{
    Library& lib = library();
    QTemporaryDir hugeDirectory;
    QTemporaryDir shortDirectory;
    {
        Store huge(hugeDirectory.path(), nullptr, QByteArray());
        lib.fill(huge, hugeText());
        Store plain(shortDirectory.path(), nullptr, QByteArray());
        lib.fill(plain, QStringLiteral("丢失的钥匙能否找回"));
    }
    StartUp withHuge;
    StartUp withShort;
    for (auto _ : state) {
        withShort = startUp(shortDirectory.path());
        withHuge = startUp(hugeDirectory.path());
        state.SetIterationTime(withHuge.total() / 1e3);
    }
    state.counters["huge_open_ms"] = withHuge.open;
    state.counters["huge_window_ms"] = withHuge.window;
    state.counters["huge_idle_ms"] = withHuge.idle;
    state.counters["short_texts_ms"] = withShort.total();
}
BENCHMARK(BM_HugeStart)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
