/*
 * Lays an edit's members over a stored record and writes the result back. writeStagedEdit reads
 * the row, stagedWrite merges and checks it in memory, and one UPDATE then sets the three columns
 * together. An exception before that UPDATE leaves the row as it was.
 */
#include "store/StagedEdit.h"

#include "store/EngineStatement.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"

#include <stdexcept>

namespace {

const QString kQuestion = QStringLiteral("question");
const QString kJudgment = QStringLiteral("judgment");
const QString kFolder = QStringLiteral("folder");
const QString kTitle = QStringLiteral("title");

} // namespace

StagedWrite stagedWrite(const QString& folder, const QByteArray& payload, const QJsonObject& edit)
{
    QJsonObject record = parseJsonObject(payload, "资料格式损坏");
    for (auto it = edit.begin(); it != edit.end(); ++it) {
        record.insert(it.key(), it.value());
    }
    StagedWrite write;
    write.folder = edit.contains(kFolder) ? edit.value(kFolder).toString() : folder;
    // The folder goes to its own column and the id identifies the row, so neither is kept in the
    // payload.
    record.remove(kFolder);
    record.remove(QStringLiteral("id"));
    // Only texts named in the edit are checked, so an older text does not block an unrelated
    // change.
    if (edit.contains(kQuestion)) {
        record.insert(kQuestion, validateQuestion(record.value(kQuestion).toString()));
    }
    if (edit.contains(kJudgment)) {
        record.insert(kJudgment, validateJudgment(record.value(kJudgment).toString()));
    }
    // Taken from the merged record, so an edit without a title still gets the key of the stored
    // one.
    write.titleKey = titleSortKey(record.value(kTitle).toString());
    write.payload = storedJsonText(record);
    return write;
}

void writeStagedEdit(sqlite3* db, const QString& recordId, const QJsonObject& edit)
{
    StagedWrite write;
    {
        // This statement is destroyed at the end of the block, before the UPDATE is made.
        store::EngineStatement row(db, QByteArrayLiteral("SELECT folder,payload FROM records WHERE id=?"));
        row.bindText(1, recordId);
        if (!row.next()) {
            throw std::runtime_error("卦例已不存在，修改尚未保存");
        }
        const QByteArrayView payload = row.view(1);
        write = stagedWrite(row.text(0), QByteArray(payload.data(), payload.size()), edit);
    }
    store::EngineStatement update(db, QByteArrayLiteral("UPDATE records SET folder=?,payload=?,title_key=? WHERE id=?"));
    update.bindText(1, write.folder);
    update.bindText(2, write.payload);
    update.bindText(3, write.titleKey);
    update.bindText(4, recordId);
    update.next();
}
