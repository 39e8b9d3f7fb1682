#pragma once

// Damage in the simulation of devices of one account, as random actions of
// their own drawn from a stream of their own:
// - an outbox row of the record, group or history module cut short or emptied,
//   as a tool or a crash leaves it, met by the next run or the next start;
// - rows a tool removed with foreign keys off (a case whose notes stay behind,
//   a folder whose cases stay, a case group whose members stay), met by the
//   start-up repair of a workspace bound to the account;
// - a case another client wrote to the server with a judgment longer than a
//   device can store, on a case the devices hold or a new one with a note,
//   which every device must set aside and name, and the other client's later
//   write that any device can store again, over a judgment still too long
//   (one a user kept their own judgment over in a review is left alone).
// What the damage took for good (texts only a removed row held) and what the
// other client replaced go into the simulation's bookkeeping of texts, and so
// does the judgment no device can store, by the mark it begins with; what the
// repair made or moved is watched on the server: no version of it changes
// unless a user changed it, and the repair's placeholder question never
// reaches the server for a case the server held.
#include "support/SyncServer.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <random>
#include <set>
#include <vector>

class Store;

namespace simulation {

// What one damage did: the line for the log (empty when there was nothing to damage), the texts
// it took that nothing can bring back, the texts another client replaced and those it wrote, the
// entities another client changed ("case:id"), and the cases of the damaged device whose stand-in
// the repair makes shows nothing of what the server holds of them: what its user writes in one
// meets the server's case as a change of another device would.
struct Harm {
    QString line;
    QStringList lost;
    QStringList replaced;
    QStringList written;
    QStringList changed;
    QStringList hidden;
    // Cases whose folder row or own row a tool removed, with the folder they were in: the repair
    // moves them, or makes their stand-in, into its own folder here, while the server (or their
    // creation still waiting) keeps them where they were.
    QMap<QString, QString> movedFrom;
};

// Rows a tool removes from a closed workspace: the statement, and what it does to the library.
struct Removal {
    QString statement;
    Harm harm;
};

class Damage {
public:
    Damage(syncserver::SyncServerModel& server, quint64 seed);

    // Whether the next action is a damage; which device and which kind.
    bool due();
    int pick(int size);

    // One outbox row of the workspace file cut short or emptied (the store may be open or closed).
    Harm cutOutboxRow(const QString& file);

    // Rows of the open store's library that a tool is about to remove; an empty statement when
    // there is nothing of the kind drawn. The server versions of what the repair will make or
    // move are watched from here on.
    Removal planRemoval(Store& store);

    // Another client writes a judgment no device can store into a case of the server (an existing
    // one, or a new one with a note); or writes a judgment every device can store over it again.
    Harm writeOverLong();
    Harm healOverLong();
    bool overLongOnServer() const;

    // The cases the server still holds live with a judgment no device can store, by id → the name a
    // device gives it: each device keeps what it held of them (or nothing), so they and what hangs
    // on them may differ between devices.
    QMap<QString, QString> setAsideCases() const;
    // A text absent from a device is excused while the device names the case it hangs on as set
    // aside (detail is what the device shows).
    bool excused(const QString& text, const QString& detail) const;
    // The mark that begins the judgment no device can store of a case set aside on the server, or
    // empty: a review that names the case as one the device cannot store shows the user that text.
    QString judgmentMark(const QString& caseId) const;
    // Every case set aside on the server named in detail.
    bool namesEverySetAside(const QString& detail) const;

    // The server holds nothing the repair made or moved as a change of the user: touched holds
    // the entities users changed since the last check ("case:id", "group:id", ...). An empty
    // text, or what was wrong.
    QString checkServer(const std::vector<std::set<QString>>& touched);
    // The server's record dataset was cleared or replaced: what the repair made or moved was of the
    // old dataset, which every device leaves behind as it moves onto the new one.
    // notes: the contents of the notes in the repair's placeholder cases whose original the new
    // dataset lacks; such a placeholder may go up under the id the move gives it.
    void datasetReplaced(const std::set<QString>& notes);
    // A device still on the old dataset is about to move onto the new one: notes as above, of the
    // placeholders its repair made since the dataset went.
    void placeholdersMoving(const std::set<QString>& notes);

    int damages = 0;

private:
    // SHIYUAN_SIMULATION_DAMAGE=off runs the seeds without damage, to tell its faults from the others.
    bool noDamage = qEnvironmentVariable("SHIYUAN_SIMULATION_DAMAGE") == QLatin1String("off");
    syncserver::SyncServerModel& server;
    std::mt19937_64 random;
    quint64 seed;
    int counter = 0;
    // What the repair made or moved, by server key, with its version when the damage was done.
    QMap<QString, qint64> watched;
    // Cases the server never held when a tool removed them: their placeholder may go up.
    std::set<QString> placeholderAllowed;
    // Notes of placeholders that moved onto a new dataset (datasetReplaced, placeholdersMoving).
    std::set<QString> movedPlaceholderNotes;
    // Ids of server cases a note of movedPlaceholderNotes was seen to name at a check.
    std::set<QString> casesMovedWithNotes;
    // Cases on the server with a judgment no device can store, by id → the name a device gives it.
    QMap<QString, QString> overLong;
    // The mark that begins each such judgment, by case id.
    QMap<QString, QString> marks;
    // Texts that hang on such a case (the mark of its judgment, its notes), by text → case id.
    QMap<QString, QString> hanging;

    bool stillOverLong(const QString& id) const;
    qint64 serverVersion(const QString& key) const;
    // Whether a check saw the server case hold, or have held before a user deleted it, a note of a
    // placeholder that moved onto a new dataset, with the text it moved with.
    bool movedWithItsNotes(const QString& caseId) const;
    // Records the cases the server's notes show went up with a moved placeholder's notes.
    void noteCasesMovedWithNotes();
    void watch(const QString& key);
    QJsonObject liveEntity(const QString& key) const;
    QString token();
};

} // namespace simulation
