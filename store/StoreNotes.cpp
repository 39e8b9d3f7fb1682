#include "store/Store.h"

#include "store/TextRules.h"
#include "store/WorkspaceIds.h"

#include <stdexcept>

namespace {

const char* const kNoteChanged = "批注已在其他窗口修改或删除，请重新打开";

} // namespace

QString Store::saveNote(const QString& recordId, const QString& content, const QJsonObject& existing)
{
    const QString text = validateTextField(content, QStringLiteral("批注"), longTextLimit, false);
    const bool isNew = existing.isEmpty();
    const QString noteId = isNew ? newId() : existing.value(QStringLiteral("id")).toString();
    const QString now = utcNowText();
    transact([&] {
        if (isNew) {
            QSqlQuery count = execute(QStringLiteral("SELECT count(*) FROM notes WHERE record=?"), {recordId});
            const qint64 stored = count.next() ? count.value(0).toLongLong() : 0;
            count.finish();
            if (stored >= 100) {
                throw std::runtime_error("每个卦例最多添加100条批注");
            }
            execute(QStringLiteral("INSERT INTO notes VALUES(?,?,?,?,?)"), {noteId, recordId, text, now, now});
            return;
        }
        const QSqlQuery update = execute(
                QStringLiteral("UPDATE notes SET content=?,updated_at=? WHERE id=? AND record=? AND updated_at=? "
                               "AND content=?"),
                {text, now, noteId, recordId, existing.value(QStringLiteral("updatedAt")).toString(),
                        existing.value(QStringLiteral("content")).toString()});
        if (update.numRowsAffected() != 1) {
            throw std::runtime_error(kNoteChanged);
        }
    }, true);
    notifyChanged(recordId);
    return noteId;
}

void Store::removeNote(const QString& recordId, const QJsonObject& note)
{
    transact([&] {
        const QSqlQuery removal = execute(
                QStringLiteral("DELETE FROM notes WHERE id=? AND record=? AND updated_at=? AND content=?"),
                {note.value(QStringLiteral("id")).toString(), recordId,
                        note.value(QStringLiteral("updatedAt")).toString(),
                        note.value(QStringLiteral("content")).toString()});
        if (removal.numRowsAffected() != 1) {
            throw std::runtime_error(kNoteChanged);
        }
    }, false);
    notifyChanged(recordId);
}

QJsonArray Store::notes(const QString& recordId)
{
    QJsonArray result;
    QSqlQuery rows = execute(
            QStringLiteral("SELECT id,content,created_at,updated_at FROM notes WHERE record=? ORDER BY created_at,id"),
            {recordId});
    while (rows.next()) {
        result.append(QJsonObject{{QStringLiteral("id"), rows.value(0).toString()},
                {QStringLiteral("caseId"), recordId}, {QStringLiteral("content"), rows.value(1).toString()},
                {QStringLiteral("createdAt"), rows.value(2).toString()},
                {QStringLiteral("updatedAt"), rows.value(3).toString()}});
    }
    return result;
}
