/*
 * Declares the network half of a module's sync run as a QObject that keeps the run's callbacks,
 * flags and counters as members between replies. A run enters through synchronize or settle, and
 * the private steps each take up one stage: preflight, open, push, pull, acknowledge, recovery or
 * retirement. Requests and their reply handlers are tied together by post.
 */
#pragma once

#include "sync/session/SyncSessionJournal.h"
#include "sync/session/SyncTransport.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

namespace session {

// Drives one module's run over the session protocol: asks the journal for
// every body, hands it every reply first, and picks the next step from the
// journal's stored record, so a run cut off anywhere goes on at the next one.
class SyncSessionClient : public QObject {
public:
    using HasMore = std::function<bool()>;
    using Release = SyncSessionJournal::Release;
    using Done = std::function<void(const AccountReply&)>;

    SyncSessionClient(SyncTransport& service, SyncSessionJournal& journal, QObject* parent, QJsonObject preflightReply);

    std::function<void(const QJsonObject&)> sessionObserver;

    void synchronize(HasMore hasMore, SyncSessionJournal::ApplyReceipt applyReceipt, Release release,
            SyncSessionJournal::ApplyStep applyPages, Done done);
    // Takes neither a HasMore question nor an ApplyStep, so a caller supplies only what receipts
    // and recovery need.
    void settle(SyncSessionJournal::ApplyReceipt applyReceipt, Release release, Done done);

private:
    void start(SyncSessionJournal::ApplyReceipt applyReceipt, Release release, SyncSessionJournal::ApplyStep applyPages,
            Done done, HasMore hasMore);
    void finish(const AccountReply& reply);
    void finish(const QString& code, const QString& message);
    void runGuarded(const std::function<void()>& step);
    bool isCurrent() const;
    // onError defaults to an empty std::function; calling one throws std::bad_function_call, so it
    // has to be tested before use.
    void post(const QString& op, QJsonObject body, std::function<void(const AccountReply&)> onReply,
            std::function<void(const AccountReply&)> onError = {});
    void handle(const AccountReply& reply);
    void preflight();
    void preflightReplied(const AccountReply& reply);

    // Run steps.
    void resume();
    void push();
    void open();
    void opened(const QJsonObject& reply, qint64 roundTripNs);
    void pull();
    void page();
    void commitPull(bool continueAfter);
    void retryPull(const AccountReply& reply);
    void acknowledge();
    void recover();
    // Receives the request along with the reply because the journal's recover takes both.
    void recovered(const QJsonObject& request, const AccountReply& reply);
    void inspectRetirement(bool allowPrepare);
    void retirementAnswered(const QString& basis, bool preparing, const AccountReply& reply, qint64 roundTripNs);

    // Both are references, not owned: the transport and the journal must outlive this client.
    SyncTransport& service;
    SyncSessionJournal& journal;
    QJsonObject preflightBody;
    quint64 sessionCounter;
    bool busy = false;
    bool recoveryTried = false;
    bool pulled = false;
    bool pushedMore = false;
    HasMore hasMore;
    int pullAttempts = 0;
    quint64 runId = 0;
    SyncSessionJournal::ApplyReceipt applyReceipt;
    Release release;
    SyncSessionJournal::ApplyStep applyPages;
    Done done;
};

} // namespace session
