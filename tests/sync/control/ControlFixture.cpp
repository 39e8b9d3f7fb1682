/*
 * Supplies test doubles for account requests and a metadata store. A request is recorded in a list
 * and is either answered at once through a pluggable callback or left pending with its completion
 * handler. Account changes alter the session record, then signal listeners. The workspace half
 * opens a store and reads or writes its metadata rows as JSON or raw text.
 */
#include "ControlFixture.h"

#include "store/CipherDriver.h"

#include <QJsonDocument>
#include <QSqlQuery>

namespace controlfix {

FakeTransport::FakeTransport()
    : record{{QStringLiteral("profile"), QJsonObject{{QStringLiteral("id"), account}}},
              {QStringLiteral("accessToken"), QStringLiteral("token")}}
{
}

void FakeTransport::request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject*, Done done)
{
    // The QObject argument is ignored, so a completion handler is not tied to that object's
    // lifetime.
    SentRequest sentRequest{method, path, body, std::move(done)};
    if (answer) {
        const session::AccountReply reply = answer(sentRequest);
        // Recorded before the handler runs, so a handler inspecting the list finds its own request
        // there.
        sent.push_back(sentRequest);
        sent.back().done(reply);
        return;
    }
    sent.push_back(std::move(sentRequest));
}

void FakeTransport::signOut()
{
    record = {};
    // Bumped before the signal, so directly connected slots see the new generation and the emptied
    // record.
    ++generation;
    emit changed();
}

void FakeTransport::switchAccount(const QString& other)
{
    // Replaces the profile but keeps any access token; after a sign-out there is none to keep.
    record.insert(QStringLiteral("profile"), QJsonObject{{QStringLiteral("id"), other}});
    ++generation;
    emit changed();
}

QJsonObject epochReply(const QString& epoch, bool restored, const QString& status)
{
    return {{QStringLiteral("protocolVersion"), 1}, {QStringLiteral("serverEpoch"), epoch},
            {QStringLiteral("restored"), restored}, {QStringLiteral("status"), status},
            {QStringLiteral("heads"), QJsonObject{}}};
}

Workspace::Workspace()
{
    store::registerWorkspaceDrivers();
    opened = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
}

Workspace::Workspace(const QString& path)
{
    store::registerWorkspaceDrivers();
    opened = std::make_unique<Store>(path, nullptr, QByteArray());
}

void Workspace::put(const QString& key, const QJsonObject& value)
{
    putText(key, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
}

void Workspace::putText(const QString& key, const QString& value)
{
    // A repeated key overwrites its earlier value. The text is not checked as JSON.
    opened->execute(QStringLiteral("INSERT OR REPLACE INTO metadata(key,value) VALUES(?,?)"), {key, value});
}

QJsonObject Workspace::read(const QString& key)
{
    QSqlQuery row = opened->execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    // A missing row, malformed JSON and a non-object all give an empty object: stored text "[1]"
    // reads as {}, while has() still returns true.
    return row.next() ? QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object() : QJsonObject{};
}

bool Workspace::has(const QString& key)
{
    QSqlQuery row = opened->execute(QStringLiteral("SELECT 1 FROM metadata WHERE key=?"), {key});
    return row.next();
}

} // namespace controlfix
