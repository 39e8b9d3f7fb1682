#include "library/HistoryRows.h"

#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "store/TextRules.h"

#include <QDateTime>
#include <QListWidgetItem>

QString historyTimeText(const QJsonObject& row)
{
    const QDateTime time = QDateTime::fromString(row.value(QStringLiteral("historyTime")).toString(),
            Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy年M月d日 HH:mm")) : QString();
}

void fillHistoryItem(QListWidgetItem* item, const QJsonObject& row, const QHash<QString, QString>& folderNames)
{
    const QString question = singleLineText(row.value(QStringLiteral("question")).toString());
    fillRecordItem(item, row, question);
    item->setData(BrowserRole::IdRole, row);
    const QString hexagrams = item->data(BrowserRole::SummaryRole).toString();
    if (question.isEmpty()) {
        item->setText(hexagrams);
        item->setData(BrowserRole::SummaryRole, QString());
    } else {
        item->setText(question);
    }
    const QString time = historyTimeText(row);
    item->setData(BrowserRole::DateRole, time);

    const bool saved = !row.value(QStringLiteral("caseId")).toString().isEmpty();
    const QString folderName = folderNames.value(row.value(QStringLiteral("caseFolder")).toString());
    item->setData(BrowserRole::BadgeRole,
            saved ? (folderName.isEmpty() ? QStringLiteral("已保存") : folderName) : QString());

    QStringList parts;
    if (saved) {
        parts << QStringLiteral("已保存");
    }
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
