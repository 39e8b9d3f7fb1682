// Fills a fresh data folder with a library a user might have after some
// months: a few folders, a few hundred cases with judgments, notes and
// verification marks, and some casting history. The screenshots and the walks start from it.
//   shiyuan_sample_library <data folder> [cases]

#include "engine/ChartEngine.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

const QStringList folderNames{QStringLiteral("工作事业"), QStringLiteral("家宅健康"), QStringLiteral("学业考试"),
        QStringLiteral("出行失物")};

const QStringList questions{
        QStringLiteral("今年下半年能否调到总部"), QStringLiteral("这次面试结果如何"), QStringLiteral("合作项目能否签约"),
        QStringLiteral("父亲手术是否顺利"), QStringLiteral("新房何时可以入住"), QStringLiteral("母亲近来身体如何"),
        QStringLiteral("考研初试能否过线"), QStringLiteral("孩子转学是否顺利"), QStringLiteral("资格考试能否通过"),
        QStringLiteral("下月出差是否平安"), QStringLiteral("丢失的钥匙能否找回"), QStringLiteral("航班是否会延误"),
};

const QStringList judgments{
        QStringLiteral("官鬼持世旺相，动化进神，事可成。"), QStringLiteral("用神休囚无气，又逢月破，暂难如愿。"),
        QStringLiteral("世应相生，间爻发动，须托人从中说合。"), QStringLiteral(""),
};

const QStringList notes{
        QStringLiteral("三日后复占，卦象相同。"), QStringLiteral("已告知当事人，静候消息。"),
        QStringLiteral("应期或在寅月，待验。"),
};

const QStringList statuses{QStringLiteral("verified"), QStringLiteral("failed"), QString(), QString()};

QJsonObject castAt(const QDateTime& when, int seed)
{
    QJsonArray lines;
    for (int i = 0; i < 6; ++i) {
        lines.append(6 + (seed * 7 + i * 5 + seed / 3) % 4);
    }
    return engine::computeChart(QJsonObject{{QStringLiteral("time"), when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
            {QStringLiteral("lines"), lines}});
}

void fill(Store& store, int cases)
{
    QStringList folders;
    for (const QString& name : folderNames) {
        folders.append(store.addFolder(name));
    }
    // In UTC as the program keeps its times: written with a "Z", not an offset. The castings lie in
    // the past, the last one a day ago, some eleven hours apart (closer for a very large library:
    // the first one no earlier than 2001), as a user casts them; none is saved after now.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime last = now.addDays(-1);
    const qint64 span = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(last);
    const qint64 apart = cases > 1 ? std::min<qint64>(97 * 60 * 7, span / (cases - 1)) : 0;
    for (int i = 0; i < cases; ++i) {
        const int folder = (i * 5) % folders.size();
        const QString question = questions.at((folder * 3 + i / 4) % questions.size());
        const QDateTime when = last.addSecs(-apart * (cases - 1 - i));
        QJsonObject record{{QStringLiteral("folder"), folders.at(folder)}, {QStringLiteral("question"), question},
                {QStringLiteral("snapshot"), castAt(when, i)}};
        const QString id = store.addRecord(record, {}, {}, false, {});
        // Saved over the months after the casting, not all in this second; a later edit (a
        // judgment, a note, a verification mark) changes it after that.
        const QString saved = std::min(when.addSecs(3600), now).toString(Qt::ISODateWithMs);
        store.transact([&] {
            store.execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.createdAt',?,"
                                         "'$.updatedAt',?) WHERE id=?"),
                    {saved, saved, id});
        }, false);
        const QString judgment = judgments.at((i / 4 + 1) % judgments.size());
        if (!judgment.isEmpty()) {
            store.saveJudgment(id, judgment, {});
        }
        // Two of three cases carry one or two notes.
        for (int n = 0; i % 3 != 2 && n < 1 + (i / 4) % 2; ++n) {
            store.saveNote(id, notes.at((i + n) % notes.size()), {});
        }
        const QString status = statuses.at((i / 4 + i / 16) % statuses.size());
        if (!status.isEmpty()) {
            store.manageRecords({id}, folders.at(folder), Store::RecordAction::SetVerification, status, false, {});
        }
    }
    for (int i = 0; i < 12; ++i) {
        const QDateTime when = last.addDays(-12 + i);
        store.appendHistory(QJsonObject{{QStringLiteral("snapshot"), castAt(when, 1000 + i)},
                {QStringLiteral("question"), questions.at(i % questions.size())}});
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: shiyuan_sample_library <data folder> [cases]\n");
        return 2;
    }
    try {
        QDir().mkpath(arguments.at(1));
        Store store(arguments.at(1), nullptr, {});
        fill(store, arguments.size() > 2 ? arguments.at(2).toInt() : 300);
        store.flushEdits();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
