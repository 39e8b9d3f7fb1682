#pragma once

#include "store/Store.h"
#include "sync/session/SyncTransport.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

// A signed-in account over a fake transport whose replies the test decides,
// and a workspace of its own.
namespace controlfix {

inline const QString account = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString installation = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString epochOne = QStringLiteral("33333333-3333-4333-8333-333333333333");
inline const QString epochTwo = QStringLiteral("44444444-4444-4444-8444-444444444444");

struct SentRequest {
    QByteArray method;
    QString path;
    QJsonObject body;
    session::SyncTransport::Done done;
};

class FakeTransport : public session::SyncTransport {
public:
    FakeTransport();

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override;
    QJsonObject session() const override { return record; }
    quint64 requestGeneration() const override { return generation; }
    QString installationId() const override { return installation; }

    // Answers every request at once when set; otherwise requests wait in sent.
    std::function<session::AccountReply(const SentRequest&)> answer;
    std::vector<SentRequest> sent;

    void signOut();
    void switchAccount(const QString& other);

private:
    QJsonObject record;
    quint64 generation = 1;
};

// The epoch inquiry's reply body.
QJsonObject epochReply(const QString& epoch = epochOne, bool restored = false, const QString& status = QStringLiteral("active"));

class Workspace {
public:
    Workspace();
    // The workspace kept in folder (which outlives this object).
    explicit Workspace(const QString& folder);
    Store& store() { return *opened; }
    void put(const QString& key, const QJsonObject& value);
    void putText(const QString& key, const QString& value);
    QJsonObject read(const QString& key);
    bool has(const QString& key);

private:
    QTemporaryDir folder;
    std::unique_ptr<Store> opened;
};

} // namespace controlfix
