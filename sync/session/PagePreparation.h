#pragma once

#include "StagedEntity.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <atomic>
#include <future>

namespace session {

// One entry of a staged page: its compact text (its part of the page text),
// and what reading it back gives: the entry's key and its text written again
// (the entry's evidence row).
struct PreparedEntry {
    QByteArray text;
    QString key;
    QByteArray readBack;
};

// A staged page's entries (the page text is "[" + their texts joined by
// "," + "]"). `readable` when every entry's text parses back to an object;
// for a record page, `staged` holds what the record adapter made of each
// entry read back, in order.
struct PreparedPage {
    QList<PreparedEntry> entries;
    bool readable = false;
    QList<StagedEntity> staged;

    // Whether the page text is exactly these bytes.
    bool isText(const QByteArray& bytes) const;
};

// The work on a page being staged that depends on its entries alone, done
// on worker threads while the store's thread checks the entries and writes
// the page's rows: the entries' compact texts (the page text), each entry
// parsed back from its text, and for the record module what the record
// adapter makes of each entity read back. Every worker has finished when
// finish() or the destructor returns; the destructor stops the work early. A
// page longer than any a server may send is left to the checks that refuse
// it and prepared here only as far as its text.
class PagePreparation {
public:
    PagePreparation(QJsonArray entries, bool records, SettledVersions settled = {});
    ~PagePreparation();

    PagePreparation(const PagePreparation&) = delete;
    PagePreparation& operator=(const PagePreparation&) = delete;

    // The compact text of the entries array, as QJsonDocument writes it.
    QByteArray pageText();
    // Waits for the rest.
    PreparedPage finish();

private:
    void run();

    const QJsonArray entries;
    const bool records;
    const SettledVersions settled;
    QList<QByteArray> texts;
    QList<PreparedEntry> read;
    QList<StagedEntity> made;
    std::atomic<bool> readable{true};
    std::atomic<bool> stopping{false};
    QByteArray joined;
    std::promise<void> textsMade;
    std::shared_future<void> textsReady;
    // Last: waited for before the lists it fills go away.
    std::future<void> work;
};

} // namespace session
