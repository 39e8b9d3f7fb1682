/*
 * Checks the text that metadata upserts leave in the store, the format of outbox keys, and what a
 * protocol failure carries. The storage slot opens a Store on a temporary directory, writes one
 * key through upserts inside transactions, and reads the text back with plain SQL. The drivers are
 * registered before that Store opens. The failure slot needs no store.
 */
#include "support/TestRegistry.h"

#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/SyncMetadata.h"
#include "store/SyncProtocolFailure.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class SyncMetadataTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void upsertWritesOneCompactRow()
    {
        QTemporaryDir dir;
        Store store(dir.path(), nullptr, QByteArray());
        // Collects the value of each matching row, so comparing with a one-element list also fails
        // if an upsert adds a second row instead of replacing the first.
        const auto stored = [&] {
            QStringList values;
            QSqlQuery rows = store.execute("SELECT value FROM metadata WHERE key='sync.test'");
            while (rows.next()) {
                values.append(rows.value(0).toString());
            }
            return values;
        };
        store.transact([&] { tracking::upsertMetadata(store, "sync.test", {}); }, false);
        QCOMPARE(stored(), QStringList{"{}"});
        QJsonObject first;
        first.insert("zeta", 1);
        first.insert("名", "卦例");
        first.insert("alpha", QJsonArray{true});
        // Same members as the first object, inserted in reverse. QJsonObject keeps its keys
        // sorted, so both must serialise to identical text.
        QJsonObject second;
        second.insert("alpha", QJsonArray{true});
        second.insert("名", "卦例");
        second.insert("zeta", 1);
        store.transact([&] { tracking::upsertMetadata(store, "sync.test", first); }, false);
        const QStringList once = stored();
        store.transact([&] { tracking::upsertMetadata(store, "sync.test", second); }, false);
        QCOMPARE(stored(), once);
        QCOMPARE(once, QStringList{"{\"alpha\":[true],\"zeta\":1,\"名\":\"卦例\"}"});
        // The number is padded to 16 digits, 42 becoming fourteen zeros and "42", so that text
        // order matches numeric order; unpadded, "10" would sort before "9".
        QCOMPARE(tracking::outboxKey("sync.outbox.zeduza.", 42), QString("sync.outbox.zeduza.0000000000000042"));
        QCOMPARE(tracking::outboxKey("sync.outbox.groups.", 7), QString("sync.outbox.groups.0000000000000007"));
    }

    void protocolFailuresCarryTheirCodeAndMessage()
    {
        try {
            throw SyncProtocolFailure("SYNC_GROUP_CASES_PENDING", "请先完成关联卦例同步，本机分组已保留");
        } catch (const std::exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString("请先完成关联卦例同步，本机分组已保留"));
            const auto* failure = dynamic_cast<const SyncProtocolFailure*>(&error);
            QVERIFY(failure);
            // Code and message must both survive a copy, and the copy's what() must agree with its
            // own message.
            const SyncProtocolFailure copy = *failure;
            QCOMPARE(copy.code, QString("SYNC_GROUP_CASES_PENDING"));
            QCOMPARE(QString::fromUtf8(copy.what()), copy.message);
        }
    }
};

SHIYUAN_TEST(SyncMetadataTest)
#include "SyncMetadataTest.moc"
