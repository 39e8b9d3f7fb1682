#include "store/Store.h"

#include "store/AsideStatement.h"
#include "store/BoundedRead.h"
#include "store/EngineStatement.h"
#include "store/TextRules.h"
#include "store/WorkspaceIds.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

const char* const kNoteChanged = "批注已在其他窗口修改或删除，请重新打开";

// The columns of a note's content as a window reads it (see shownContent).
QString shownContentColumns()
{
    const QString needed = store::boundedReadCondition(QStringLiteral("content"));
    return QStringLiteral("CASE WHEN %1 THEN NULL ELSE content END,%1,rowid").arg(needed);
}

// A note's content as a window reads it, from the three columns of shownContentColumns from
// `first` on: a content too long to be kept whole is read piece by piece from the file.
QString shownContent(Store& store, const QSqlQuery& row, int first)
{
    if (!row.value(first + 1).toBool()) {
        return row.value(first).toString();
    }
    return QString::fromUtf8(
            store::readBoundedColumn(store.connection(), "notes", "content", row.value(first + 2).toLongLong(), false));
}

// Throws when the note is no longer as the window read it: gone, saved since, or another text.
void requireUnchanged(Store& store, const QString& recordId, const QJsonObject& note)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT %1 FROM notes WHERE id=? AND record=? AND updated_at=?")
                                          .arg(shownContentColumns()),
            {note.value(QStringLiteral("id")).toString(), recordId, note.value(QStringLiteral("updatedAt")).toString()});
    // A note is compared as far as a window reads it.
    if (!row.next()
            || shownContent(store, row, 0) != store::readStart(note.value(QStringLiteral("content")).toString())) {
        throw std::runtime_error(kNoteChanged);
    }
}

// How the notes of a case are read: whole, as far as a window shows them, or whole with a content
// too long to be read in a moment read beside the calling thread.
enum class NoteRead { Whole, Shown, Beside };

// The notes of a case, oldest first, read as `how` says (`waiting` for a read beside).
QJsonArray readNotes(Store& store, const QString& recordId, NoteRead how, const std::function<void()>& waiting = {})
{
    struct Row {
        QJsonObject note;
        bool deferred = false;
        bool gone = false;
    };
    std::vector<Row> read;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT id,created_at,updated_at,%1 FROM notes WHERE record=? "
                                                  "ORDER BY created_at,id")
                                           .arg(how == NoteRead::Whole ? QStringLiteral("content") : shownContentColumns()),
            {recordId});
    while (rows.next()) {
        const bool deferred = how == NoteRead::Beside && rows.value(4).toBool();
        const QString content = how == NoteRead::Whole ? rows.value(3).toString()
                : how == NoteRead::Shown               ? shownContent(store, rows, 3)
                : deferred                             ? QString()
                                                       : rows.value(3).toString();
        read.push_back({QJsonObject{{QStringLiteral("id"), rows.value(0).toString()},
                                {QStringLiteral("caseId"), recordId}, {QStringLiteral("content"), content},
                                {QStringLiteral("createdAt"), rows.value(1).toString()},
                                {QStringLiteral("updatedAt"), rows.value(2).toString()}},
                deferred});
    }
    rows.finish();
    if (std::any_of(read.begin(), read.end(), [](const Row& row) { return row.deferred; })) {
        // Read and kept in its note beside the caller: a content of megabytes is copied into the
        // note too.
        store::runWithEngineOffThread(store.connection(), [&](sqlite3* db) {
            store::EngineStatement content(db, QByteArrayLiteral("SELECT content FROM notes WHERE id=?"));
            for (Row& row : read) {
                if (!row.deferred) {
                    continue;
                }
                content.bindText(1, row.note.value(QStringLiteral("id")).toString());
                row.gone = !content.next();
                if (!row.gone) {
                    row.note.insert(QStringLiteral("content"), content.text(0));
                }
            }
        }, waiting);
    }
    QJsonArray result;
    for (const Row& row : read) {
        if (!row.gone) {
            result.append(row.note);
        }
    }
    return result;
}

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
        requireUnchanged(*this, recordId, existing);
        execute(QStringLiteral("UPDATE notes SET content=?,updated_at=? WHERE id=?"), {text, now, noteId});
    }, true);
    notifyChanged(recordId);
    return noteId;
}

void Store::removeNote(const QString& recordId, const QJsonObject& note)
{
    transact([&] {
        requireUnchanged(*this, recordId, note);
        execute(QStringLiteral("DELETE FROM notes WHERE id=?"), {note.value(QStringLiteral("id")).toString()});
    }, false);
    notifyChanged(recordId);
}

QJsonArray Store::notes(const QString& recordId)
{
    return readNotes(*this, recordId, NoteRead::Whole);
}

QJsonArray Store::notes(const QString& recordId, const std::function<void()>& waiting)
{
    return readNotes(*this, recordId, waiting ? NoteRead::Beside : NoteRead::Whole, waiting);
}

qint64 Store::caseBytes(const QString& recordId)
{
    QSqlQuery row = execute(QStringLiteral("SELECT (SELECT octet_length(payload) FROM records WHERE id=?1)+"
                                           "(SELECT coalesce(sum(octet_length(content)),0) FROM notes WHERE record=?1)"),
            {recordId});
    return row.next() ? row.value(0).toLongLong() : 0;
}

QJsonArray Store::shownNotes(const QString& recordId)
{
    return readNotes(*this, recordId, NoteRead::Shown);
}
