#pragma once

#include "engine/ChartEngine.h"
#include "library/CaseDocumentContent.h"
#include "store/Store.h"
#include "support/ErrorText.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Workspaces, charts, hand-made document entries and ZIP reading shared by the library tests.
namespace libraryfixtures {

using shiyuan::test::errorOf;
using shiyuan::test::whenShown;

// A fresh data folder with an open, unencrypted Store.
class Workspace {
public:
    Workspace() : store_(std::make_unique<Store>(dir_.path(), nullptr, QByteArray())) {}
    Store& store() { return *store_; }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<Store> store_;
};

// A chart the engine casts; variant picks one of three line sets and times (the second has no
// moving line, the third a hidden spirit).
inline QJsonObject chart(int variant)
{
    static const QList<QJsonArray> lines{{9, 8, 8, 8, 8, 6}, {7, 7, 7, 7, 7, 7}, {8, 8, 6, 8, 9, 7}};
    static const QStringList times{"2024-03-15T10:20:00", "2023-11-20T23:40:00", "2025-06-01T12:00:00"};
    return engine::computeChart(QJsonObject{{"time", times.at(variant % 3)}, {"lines", lines.at(variant % 3)}});
}

// Saves a case through the store and returns its id.
inline QString addCase(Store& store, const QString& folderId, const QString& question, int variant = 0,
        const QString& judgment = {}, const QString& status = {})
{
    QJsonObject record{{"folder", folderId}, {"question", question}, {"snapshot", chart(variant)}};
    if (!judgment.isEmpty()) {
        record.insert("judgment", judgment);
    }
    if (!status.isEmpty()) {
        record.insert("verificationStatus", status);
    }
    return store.addRecord(record, QString(), QString(), false, QString());
}

// A hand-made entry: six plate rows, with or without hidden spirits and moving lines.
inline library::CaseDocumentEntry entry(const QString& question, bool hidden, bool moving)
{
    library::CaseDocumentEntry e;
    e.question = question;
    e.dateText = QStringLiteral("2024年3月15日 10:20");
    e.pillarLine = QStringLiteral("干支： 甲辰年 丁卯月 戊寅日 丁巳时（旬空：申酉）");
    e.hexagramLine = moving ? QStringLiteral("得地雷复之山地剥") : QStringLiteral("得地雷复");
    const QStringList spirits{"玄武", "白虎", "螣蛇", "勾陈", "朱雀", "青龙"};
    for (int r = 0; r < 6; ++r) {
        const QString line = QStringLiteral("子孙酉金") + (r == 2 ? QStringLiteral(" 世") : QString());
        e.plateRows.append({spirits.at(r), hidden && r == 4 ? QStringLiteral("父母巳火") : QString(), line,
                moving && r == 0 ? QStringLiteral("官鬼寅木") : QString()});
        e.readingLines.append(QStringLiteral("第%1爻").arg(6 - r));
    }
    e.readingLines.prepend(QStringLiteral("本卦： 地雷复"));
    e.readingLines.prepend(QStringLiteral("干支： 戊寅日"));
    e.readingLines.prepend(QStringLiteral("日期： 2024年3月15日"));
    return e;
}

// The sample folder "工作" of the golden documents: a two-case group (a verified case with a
// two-paragraph judgment and a failed case whose question needs escaping) and an undecided case
// with ten notes. Returns the folder id.
QString seedSampleFolder(Store& store);

// Compares bytes with a golden file under tests/library/golden/; SHIYUAN_UPDATE_GOLDEN=1 rewrites
// the file instead. Returns the first differing line, empty when equal.
QString goldenDifference(const QString& name, const QByteArray& actual);

// One member of a ZIP read back through its local header (method 8 inflated).
struct ReadMember {
    QString name;
    QByteArray data;
};
QList<ReadMember> readZip(const QByteArray& archive);
quint32 u16(const QByteArray& bytes, qsizetype at);
quint32 u32(const QByteArray& bytes, qsizetype at);

// Structural check of a produced .docx; returns the first fault, empty when the package is sound.
QString docxFault(const QByteArray& docx);

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace libraryfixtures
