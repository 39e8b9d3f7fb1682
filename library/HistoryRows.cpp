/*
 * Translates one stored history row into the texts and data roles of a list card. Readable and
 * unreadable rows both go through fillRecordItem first; the code then reads back the roles it
 * needs and overrides title, date and badge. Last, the parts are joined into one sentence that
 * serves as accessible text and tooltip.
 */
#include "library/HistoryRows.h"

#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"

#include <QDateTime>
#include <QListWidgetItem>

QString historyTimeText(const QJsonObject& row)
{
    // A time that does not parse gives an empty string, which the spoken text later drops.
    const QDateTime time = beijingTime(row.value(QStringLiteral("historyTime")).toString());
    return time.isValid() ? time.toString(QStringLiteral("yyyy年M月d日 HH:mm")) : QString();
}

QString unreadableHistoryTitle()
{
    return QStringLiteral("无法读取的排盘历史");
}

QString unreadableHistoryText()
{
    return QStringLiteral("这条排盘历史的资料已损坏，无法读取；可以单独删除它。其他历史不受影响。");
}

void fillHistoryItem(QListWidgetItem* item, const QJsonObject& row, const QHash<QString, QString>& folderNames)
{
    if (isUnreadableRow(row)) {
        const QString title = unreadableHistoryTitle();
        fillRecordItem(item, row, title);
        item->setData(BrowserRole::IdRole, row);
        item->setText(title);
        const QString time = historyTimeText(row);
        item->setData(BrowserRole::DateRole, time);
        item->setData(BrowserRole::BadgeRole, QString());
        QStringList parts{title, item->data(BrowserRole::SummaryRole).toString(), time};
        parts.removeAll(QString());
        const QString spoken = parts.join(QStringLiteral("，"));
        item->setData(Qt::AccessibleTextRole, spoken);
        item->setToolTip(spoken);
        return;
    }
    // Only what a row can show is read: a question stored beyond the rules may be megabytes long.
    const QString question = singleLineText(shownText(row.value(QStringLiteral("question")).toString(), rowTextUnits));
    fillRecordItem(item, row, question);
    item->setData(BrowserRole::IdRole, row);
    // Read before the branch below can blank the role, because the spoken text still needs the
    // hexagrams.
    const QString hexagrams = item->data(BrowserRole::SummaryRole).toString();
    // Without a question the hexagram line moves up to be the title, and the summary is emptied so
    // it does not appear twice.
    if (question.isEmpty()) {
        item->setText(hexagrams);
        item->setData(BrowserRole::SummaryRole, QString());
    } else {
        item->setText(question);
    }
    const QString time = historyTimeText(row);
    item->setData(BrowserRole::DateRole, time);

    const bool saved = !row.value(QStringLiteral("caseId")).toString().isEmpty();
    // An unknown folder id looks up as an empty name, so a saved case then gets the general badge.
    const QString folderName = folderNames.value(row.value(QStringLiteral("caseFolder")).toString());
    item->setData(BrowserRole::BadgeRole,
            saved ? (folderName.isEmpty() ? QStringLiteral("已保存") : folderName) : QString());

    QStringList parts;
    if (saved) {
        parts << QStringLiteral("已保存");
    }
    // Symbols are reworded for speech on copies, leaving the roles unchanged: "乾 → 姤" is spoken as
    // "乾变姤".
    parts << question << QString(hexagrams).replace(QStringLiteral(" → "), QStringLiteral("变"))
          << item->data(BrowserRole::PillarsRole).toString().replace(QStringLiteral("、"), QStringLiteral(" "))
          << time;
    if (saved) {
        parts << folderName;
    }
    parts.removeAll(QString());
    const QString spoken = parts.join(QStringLiteral("，"));
    item->setData(Qt::AccessibleTextRole, spoken);
    item->setToolTip(spoken);
}
