#include "SimulationDamage.h"

#include "store/Store.h"
#include "store/TitleSortKey.h"
#include "store/WorkspaceIds.h"
#include "support/SyncRig.h"

#include <QSqlQuery>

namespace simulation {

namespace {

// The placeholder question the start-up repair gives a case it made again for the notes it left.
const QString placeholderQuestion = QStringLiteral("原卦例已不存在，此卦例为保留其批注而建");

QStringList column(Store& store, const QString& sql, const QList<QVariant>& bound = {})
{
    QStringList found;
    QSqlQuery rows = store.execute(sql, bound);
    while (rows.next()) {
        found << rows.value(0).toString();
    }
    return found;
}

// A text (a quoted name) as SQL spells it.
QString quoted(const QString& text)
{
    return '\'' + QString(text).replace('\'', QStringLiteral("''")) + '\'';
}

} // namespace

Damage::Damage(syncserver::SyncServerModel& server, quint64 seed)
    : server(server), random(seed ^ 0xda3a6e5eedULL), seed(seed)
{
}

bool Damage::due()
{
    return !noDamage && random() % 100 < 9;
}

int Damage::pick(int size)
{
    return size <= 0 ? -1 : int(random() % quint64(size));
}

QString Damage::token()
{
    return QStringLiteral("T%1.9%2").arg(seed).arg(++counter);
}

Harm Damage::cutOutboxRow(const QString& file)
{
    // Every outbox row of the three modules with what it holds, read as a tool would.
    QStringList keys;
    QStringList kinds;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery rows(db);
            rows.exec(QStringLiteral(
                    "SELECT key,CASE WHEN NOT json_valid(value) THEN 'damaged' "
                    "WHEN key LIKE 'sync.outbox.zeduza.%' THEN json_extract(value,'$.mutation.entityType')||' '||"
                    "json_extract(value,'$.mutation.operation') WHEN key LIKE 'sync.outbox.groups.%' THEN 'group '||"
                    "CASE WHEN json_type(value,'$.request.group')='object' THEN 'write' ELSE 'delete' END "
                    "ELSE 'history '||ifnull(json_extract(value,'$.action.operation'),'') END "
                    "FROM metadata WHERE key LIKE 'sync.outbox.%' ORDER BY key"));
            while (rows.next()) {
                keys << rows.value(0).toString();
                kinds << rows.value(1).toString();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));
    if (keys.isEmpty()) {
        return {};
    }
    const int n = pick(int(keys.size()));
    const int how = pick(3);
    const QString value = how == 0 ? QStringLiteral("''")
            : how == 1             ? QStringLiteral("substr(value,1,length(value)/2)")
                                   : QStringLiteral("substr(value,1,%1)").arg(1 + pick(12));
    const QString statement = QStringLiteral("UPDATE metadata SET value=%1 WHERE key=%2").arg(value, quoted(keys.at(n)));
    if (syncrig::writeBeside(file, statement) == 0) {
        return {};
    }
    ++damages;
    return {QStringLiteral("损坏待同步记录 %1（%2）%3").arg(keys.at(n), kinds.at(n),
                    how == 0 ? QStringLiteral("清空") : QStringLiteral("截断")),
            {}, {}, {}, {}, {}, {}};
}

Removal Damage::planRemoval(Store& store)
{
    const int kind = pick(3);
    Removal removal;
    if (kind == 0) {
        // A case whose notes stay behind: its judgment comes back only where the server holds it.
        const QStringList cases = column(store, QStringLiteral("SELECT DISTINCT record FROM notes ORDER BY record"));
        if (cases.isEmpty()) {
            return {};
        }
        const QString id = cases.at(pick(int(cases.size())));
        const QString judgment = syncrig::judgmentOf(store, id);
        const QJsonObject held = liveEntity("case:" + id);
        if (held.isEmpty()) {
            placeholderAllowed.insert(id);
        }
        if (!judgment.isEmpty() && held.value("payload").toObject().value("judgment").toString() != judgment) {
            removal.harm.lost << judgment;
        }
        watch("case:" + id);
        for (const QString& group : column(store, QStringLiteral("SELECT group_id FROM case_group_members WHERE record=?"), {id})) {
            watch("group:" + group);
        }
        removal.statement = "DELETE FROM records WHERE id=" + quoted(id);
        removal.harm.line = "工具删除卦例行 " + id;
        removal.harm.hidden << "case:" + id;
        // The stand-in sits in the repair's folder; the server, or the case's creation still
        // waiting, keeps the case where it was.
        removal.harm.movedFrom.insert(
                id, column(store, QStringLiteral("SELECT folder FROM records WHERE id=?"), {id}).value(0));
    } else if (kind == 1) {
        // A folder whose cases stay behind.
        const QStringList folders = column(store, QStringLiteral("SELECT DISTINCT folder FROM records ORDER BY folder"));
        if (folders.isEmpty()) {
            return {};
        }
        const QString id = folders.at(pick(int(folders.size())));
        watch("folder:" + id);
        for (const QString& caseId : column(store, QStringLiteral("SELECT id FROM records WHERE folder=?"), {id})) {
            watch("case:" + caseId);
            removal.harm.movedFrom.insert(caseId, id);
        }
        for (const QString& group : column(store, QStringLiteral("SELECT id FROM case_groups WHERE folder=?"), {id})) {
            watch("group:" + group);
        }
        removal.statement = "DELETE FROM folders WHERE id=" + quoted(id);
        removal.harm.line = "工具删除分类行 " + id;
    } else {
        // A case group whose members stay behind.
        const QStringList groups = column(store, QStringLiteral("SELECT id FROM case_groups ORDER BY id"));
        if (groups.isEmpty()) {
            return {};
        }
        const QString id = groups.at(pick(int(groups.size())));
        watch("group:" + id);
        removal.statement = "DELETE FROM case_groups WHERE id=" + quoted(id);
        removal.harm.line = "工具删除卦例组行 " + id;
    }
    ++damages;
    return removal;
}

Harm Damage::writeOverLong()
{
    QStringList cases;
    for (const auto& [key, entity] : server.entities) {
        if (key.startsWith(QLatin1String("case:")) && entity.value("deleted") != QJsonValue(true)) {
            cases << key;
        }
    }
    if (cases.isEmpty()) {
        return {};
    }
    const QString key = cases.at(pick(int(cases.size())));
    // The judgment begins with a mark of its own, the text the bookkeeping follows (no device holds
    // the whole judgment).
    const QString mark = token();
    const QString tooLong = mark + QString(10001, QChar(0x957f));
    Harm harm;
    harm.written << mark;
    if (pick(2) == 0) {
        // Over a case the devices hold: its judgment there is replaced by the other client.
        const QJsonObject payload = liveEntity(key).value("payload").toObject();
        const QString id = key.section(':', 1);
        harm.replaced << payload.value("judgment").toString();
        if (marks.contains(id)) {
            harm.replaced << marks.value(id);
        }
        server.writeEntity(key, {{"judgment", tooLong}});
        watched.remove(key);
        overLong.insert(id, QStringLiteral("卦例「%1」").arg(payload.value("title").toString()));
        marks.insert(id, mark);
        hanging.insert(mark, id);
        // Its notes hang on it again: a device that never stored the case cannot store them.
        for (const auto& [noteKey, note] : server.entities) {
            const QJsonObject notePayload = note.value("payload").toObject();
            if (noteKey.startsWith(QLatin1String("note:")) && note.value("deleted") != QJsonValue(true)
                    && notePayload.value("caseId").toString() == id) {
                hanging.insert(notePayload.value("content").toString(), id);
            }
        }
        harm.line = "另一客户端写入过长断语 " + key;
        // The other client changed what the case's folder holds too: a deletion of it meets that.
        harm.changed << key << "folder:" + payload.value("folderId").toString();
    } else {
        // A new case in the same folder, with a note the devices can store once the case can be.
        QJsonObject entity = liveEntity(key);
        const QString id = newId();
        const QString question = QStringLiteral("问%1").arg(token());
        QJsonObject payload = entity.value("payload").toObject();
        payload.insert("judgment", tooLong);
        payload.insert("question", question);
        payload.insert("title", question);
        // As any client writes them: the forms the title is compared and sorted in.
        payload.insert("titleNormalized", question.normalized(QString::NormalizationForm_KC).trimmed().toLower());
        payload.insert("titleSortKey", titleSortKey(question));
        entity.insert("entityId", id);
        entity.insert("payload", payload);
        entity.insert("serverVersion", ++server.revision);
        QJsonObject fields;
        for (auto it = payload.begin(); it != payload.end(); ++it) {
            fields.insert(it.key(), server.revision);
        }
        entity.insert("fieldVersions", fields);
        server.entities["case:" + id] = entity;
        overLong.insert(id, QStringLiteral("卦例「%1」").arg(question));
        marks.insert(id, mark);
        hanging.insert(mark, id);
        // The other client changed what the folder holds: a device's deletion of it meets that.
        harm.changed << "case:" + id << "folder:" + payload.value("folderId").toString();
        for (const auto& [noteKey, note] : server.entities) {
            if (!noteKey.startsWith(QLatin1String("note:")) || note.value("deleted") == QJsonValue(true)) {
                continue;
            }
            const QString noteId = newId();
            const QString text = token();
            QJsonObject made = note;
            QJsonObject notePayload = made.value("payload").toObject();
            notePayload.insert("caseId", id);
            notePayload.insert("content", text);
            made.insert("entityId", noteId);
            made.insert("payload", notePayload);
            made.insert("serverVersion", ++server.revision);
            QJsonObject noteFields;
            for (auto it = notePayload.begin(); it != notePayload.end(); ++it) {
                noteFields.insert(it.key(), server.revision);
            }
            made.insert("fieldVersions", noteFields);
            server.entities["note:" + noteId] = made;
            harm.changed << "note:" + noteId;
            hanging.insert(text, id);
            harm.written << text;
            break;
        }
        harm.line = QStringLiteral("另一客户端新建断语过长的卦例 %1 %2").arg(question, id);
    }
    ++damages;
    return harm;
}

Harm Damage::healOverLong()
{
    Harm harm;
    for (auto it = overLong.cbegin(); it != overLong.cend(); ++it) {
        const QString key = "case:" + it.key();
        if (liveEntity(key).isEmpty()) {
            harm.line += QStringLiteral("（过长断语的卦例 %1 已删除）").arg(it.key());
            continue;
        }
        const QString text = token();
        const QString folder = liveEntity(key).value("payload").toObject().value("folderId").toString();
        // The write replaces whatever judgment the server holds: the over-long one (followed by its
        // mark), or the one a user kept over it in a review, which goes as any other client's change
        // over it would.
        if (stillOverLong(it.key())) {
            harm.replaced << marks.value(it.key());
        } else {
            harm.replaced << liveEntity(key).value("payload").toObject().value("judgment").toString();
        }
        server.writeEntity(key, {{"judgment", text}});
        watched.remove(key);
        harm.written << text;
        harm.line += QStringLiteral("另一客户端改短断语 %1 %2 ").arg(key, text);
        harm.changed << key << "folder:" + folder;
    }
    overLong.clear();
    marks.clear();
    hanging.clear();
    return harm;
}

bool Damage::overLongOnServer() const
{
    for (auto it = overLong.cbegin(); it != overLong.cend(); ++it) {
        if (stillOverLong(it.key())) {
            return true;
        }
    }
    return false;
}

// A user may have deleted such a case since, or kept their own judgment over it in a review: only
// a live case whose judgment is still too long is set aside.
bool Damage::stillOverLong(const QString& id) const
{
    return overLong.contains(id)
            && liveEntity("case:" + id).value("payload").toObject().value("judgment").toString().size() > 10000;
}

QMap<QString, QString> Damage::setAsideCases() const
{
    QMap<QString, QString> cases;
    for (auto it = overLong.cbegin(); it != overLong.cend(); ++it) {
        if (stillOverLong(it.key())) {
            cases.insert(it.key(), it.value());
        }
    }
    return cases;
}

bool Damage::excused(const QString& text, const QString& detail) const
{
    const auto hangs = hanging.constFind(text);
    return hangs != hanging.cend() && stillOverLong(*hangs) && detail.contains(overLong.value(*hangs));
}

QString Damage::judgmentMark(const QString& caseId) const
{
    return stillOverLong(caseId) ? marks.value(caseId) : QString();
}

bool Damage::namesEverySetAside(const QString& detail) const
{
    for (auto it = overLong.cbegin(); it != overLong.cend(); ++it) {
        if (stillOverLong(it.key()) && !detail.contains(it.value())) {
            return false;
        }
    }
    return true;
}

QString Damage::checkServer(const std::vector<std::set<QString>>& touched)
{
    noteCasesMovedWithNotes();
    for (const auto& [key, entity] : server.entities) {
        const QString question = entity.value("payload").toObject().value("question").toString();
        if (key.startsWith(QLatin1String("case:")) && entity.value("deleted") != QJsonValue(true)
                && question.startsWith(placeholderQuestion) && !placeholderAllowed.count(key.section(':', 1))
                && !movedWithItsNotes(key.section(':', 1))) {
            return QStringLiteral("the server holds the repair's placeholder for %1: %2").arg(key, question);
        }
    }
    for (auto it = watched.begin(); it != watched.end();) {
        bool changedByUser = false;
        for (const auto& keys : touched) {
            changedByUser = changedByUser || keys.count(it.key()) > 0;
        }
        if (changedByUser) {
            it = watched.erase(it);
            continue;
        }
        const qint64 now = serverVersion(it.key());
        if (now != it.value()) {
            return QStringLiteral("the server version of %1 went from %2 to %3 by a repair alone")
                    .arg(it.key())
                    .arg(it.value())
                    .arg(now);
        }
        ++it;
    }
    return {};
}

void Damage::datasetReplaced(const std::set<QString>& notes)
{
    watched.clear();
    movedPlaceholderNotes.insert(notes.cbegin(), notes.cend());
}

void Damage::placeholdersMoving(const std::set<QString>& notes)
{
    movedPlaceholderNotes.insert(notes.cbegin(), notes.cend());
}

void Damage::noteCasesMovedWithNotes()
{
    // A note a user deleted since still names the case it went up with: the server's last live
    // payload of it hangs on the case with the placeholder's text. Every check follows each run,
    // so a placeholder that went up is seen here with its notes as they went up with it.
    for (const auto& [key, entity] : server.entities) {
        const QJsonObject payload = server.lastLivePayload(key);
        if (key.startsWith(QLatin1String("note:")) && movedPlaceholderNotes.count(payload.value("content").toString())) {
            casesMovedWithNotes.insert(payload.value("caseId").toString());
        }
    }
}

bool Damage::movedWithItsNotes(const QString& caseId) const
{
    // Once seen so, the case stays the one that went up on the move: a user may since change or
    // delete the note it went up with (on any device, once it is the account's) without the case
    // becoming the repair's doing.
    return casesMovedWithNotes.count(caseId) > 0;
}

qint64 Damage::serverVersion(const QString& key) const
{
    if (key.startsWith(QLatin1String("group:"))) {
        const auto groups = server.backup().rows["zeduza-groups"];
        const auto found = groups.find(key.section(':', 1));
        return found == groups.end() ? -1 : found->second.value("version").toInteger();
    }
    const auto found = server.entities.find(key);
    if (found == server.entities.end()) {
        return -1;
    }
    return found->second.value("deleted").toBool() ? -found->second.value("serverVersion").toInteger()
                                                    : found->second.value("serverVersion").toInteger();
}

// Only what the server holds (or held and deleted) is watched: what it never held goes up as new.
void Damage::watch(const QString& key)
{
    const qint64 version = serverVersion(key);
    if (version != -1 && !watched.contains(key)) {
        watched.insert(key, version);
    }
}

QJsonObject Damage::liveEntity(const QString& key) const
{
    const auto found = server.entities.find(key);
    return found == server.entities.end() || found->second.value("deleted") == QJsonValue(true) ? QJsonObject()
                                                                                             : found->second;
}

} // namespace simulation
