// The tests' sync server behind the session transport, for the benchmarks
// that run sync end to end: it answers in this process on a thread of its
// own, as a remote server works while the client goes on, one request at a
// time, with request and reply bodies passed as JSON text as on the wire; the
// client reads each reply on its own thread, as the account client does.
// The server's own time is counted, and the client's own time between a push
// reply and its acknowledgement and between an acknowledgement and the next
// push.
#pragma once

#include "SyncBenchSupport.h"
#include "support/SyncServer.h"
#include "sync/session/SyncTransport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QThreadPool>

#include <atomic>

namespace syncbench {

inline QJsonObject throughText(const QJsonObject& object)
{
    return QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)).object();
}

class TimedTransport : public session::SyncTransport {
public:
    explicit TimedTransport(syncserver::SyncServerModel& model) : server(model)
    {
        answering.setMaxThreadCount(1);
        clock.start();
    }
    ~TimedTransport() override { answering.waitForDone(); }

    std::atomic<qint64> serverNs = 0;
    // The client's time from a push reply to its acknowledgement, and from an acknowledgement's
    // reply to the next push; pushes sent.
    qint64 receiptNs = 0;
    qint64 prepareNs = 0;
    int pushes = 0;
    // From the first push sent to the reply of the last acknowledgement.
    qint64 pushingNs() const { return lastAckAt > firstPushAt ? lastAckAt - firstPushAt : 0; }

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override
    {
        const qint64 now = clock.nsecsElapsed();
        if (path.endsWith(QLatin1String("/ack")) && lastReply.endsWith(QLatin1String("/push"))) {
            receiptNs += now - lastReplyAt;
        } else if (path.endsWith(QLatin1String("/push")) && lastReply.endsWith(QLatin1String("/ack"))) {
            prepareNs += now - lastReplyAt;
        }
        if (path.endsWith(QLatin1String("/push")) && pushes++ == 0) {
            firstPushAt = now;
        }
        const QJsonObject sent = throughText(body);
        answering.start([this, method, path, sent, context = QPointer<QObject>(context), done = std::move(done)] {
            QElapsedTimer timer;
            timer.start();
            const syncserver::Answer answer = server.answer(method, path, sent);
            QByteArray text = syncserver::answerText(answer.body);
            serverNs += timer.nsecsElapsed();
            QMetaObject::invokeMethod(context, [this, path, done, text = std::move(text), status = answer.status] {
                lastReply = path;
                lastReplyAt = clock.nsecsElapsed();
                if (path.endsWith(QLatin1String("/ack"))) {
                    lastAckAt = lastReplyAt;
                }
                const QJsonObject received = QJsonDocument::fromJson(text).object();
                session::AccountReply reply{received, {}, {}, status};
                if (status >= 300) {
                    reply = session::AccountReply{{}, received.value("code").toString(),
                            received.value("message").toString(), status};
                }
                done(reply);
            }, Qt::QueuedConnection);
        });
    }
    QJsonObject session() const override { return profile; }
    quint64 requestGeneration() const override { return 1; }
    QString installationId() const override { return installation; }

    QString installation = kInstallation;

private:
    syncserver::SyncServerModel& server;
    QJsonObject profile{{"profile", QJsonObject{{"id", kAccount}}}};
    QThreadPool answering;
    QElapsedTimer clock;
    QString lastReply;
    qint64 lastReplyAt = 0;
    qint64 firstPushAt = 0;
    qint64 lastAckAt = 0;
};

} // namespace syncbench
