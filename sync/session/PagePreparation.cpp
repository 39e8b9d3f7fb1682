/*
 * Turns a page's entries into compact JSON on worker threads while the owning thread goes on. A
 * background run first writes each entry's text, then parses the texts back for finish().
 * pageText() waits for the first stage alone, so the page can be written before the second ends.
 * Both stages fill lists sized beforehand, each item writing its own slot, so no lock is needed.
 */
#include "PagePreparation.h"

#include "store/ParallelWork.h"
#include "SyncRecordAdapter.h"

#include <QByteArrayView>
#include <QJsonDocument>

#include <algorithm>
#include <exception>

namespace session {

// Walks a view along the bytes, cutting off each entry's text in turn, so no joined copy is built;
// with no entries only "[]" matches.
bool PreparedPage::isText(const QByteArray& bytes) const
{
    QByteArrayView rest(bytes);
    if (!rest.startsWith('[') || !rest.endsWith(']')) {
        return false;
    }
    rest = rest.sliced(1, rest.size() - 2);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            if (!rest.startsWith(',')) {
                return false;
            }
            rest = rest.sliced(1);
        }
        if (!rest.startsWith(entries.at(i).text)) {
            return false;
        }
        rest = rest.sliced(entries.at(i).text.size());
    }
    return rest.isEmpty();
}

namespace {

// The most entries a page may hold.
constexpr qsizetype kLongestPage = 100;

} // namespace

PagePreparation::PagePreparation(QJsonArray entries, bool records, SettledVersions settled)
    : entries(std::move(entries)),
      records(records),
      settled(std::move(settled)),
      texts(this->entries.size()),
      read(this->entries.size()),
      made(records ? this->entries.size() : 0),
      textsReady(textsMade.get_future().share())
{
    // Started in the body, once every member that run() uses has been built.
    work = std::async(std::launch::async, [this] { run(); });
}

PagePreparation::~PagePreparation()
{
    stopping = true;
    // finish() leaves the future invalid; wait(), unlike get(), does not rethrow a worker's
    // exception out of the destructor.
    if (work.valid()) {
        work.wait();
    }
}

void PagePreparation::run()
{
    try {
        parallelwork::forEachInParallel(entries.size(), [this](qsizetype i) {
            if (!stopping) {
                texts[i] = QJsonDocument(entries.at(i).toObject()).toJson(QJsonDocument::Compact);
            }
        });
    } catch (...) {
        // The failure reaches pageText() through this promise and finish() through the rethrow.
        textsMade.set_exception(std::current_exception());
        throw;
    }
    // From here texts is only read, so pageText() may join it while the workers parse.
    textsMade.set_value();
    if (entries.size() > kLongestPage) {
        readable = false;
        return;
    }
    parallelwork::forEachInParallel(entries.size(), [this](qsizetype i) {
        if (stopping) {
            readable = false;
            return;
        }
        // The entry as a reader of the stored page parses it: each element of
        // a JSON array parses alone as it does in place.
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(texts.at(i), &error);
        if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
            readable = false;
            return;
        }
        const QJsonObject entry = parsed.object();
        PreparedEntry& back = read[i];
        back.text = texts.at(i);
        back.key = entry.value(QLatin1String("key")).toString();
        back.readBack = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        if (back.readBack == back.text) {
            back.readBack = back.text;  // one copy of the bytes
        }
        if (records) {
            made[i] = SyncRecordAdapter::stageEntity(entry.value(QLatin1String("entity")).toObject(), settled);
        }
    });
}

QByteArray PagePreparation::pageText()
{
    textsReady.get();
    if (!joined.isNull()) {
        return joined;
    }
    // Two brackets and n - 1 commas: texts of 10, 20 and 30 bytes give 2 + 2 + 60 = 64.
    qsizetype size = 2 + std::max<qsizetype>(0, texts.size() - 1);
    for (const QByteArray& text : texts) {
        size += text.size();
    }
    joined.reserve(size);
    joined.append('[');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            joined.append(',');
        }
        joined.append(texts.at(i));
    }
    joined.append(']');
    return joined;
}

PreparedPage PagePreparation::finish()
{
    // Rethrows a worker's exception and uses up the future, so finish() can be called only once.
    work.get();
    return PreparedPage{read, readable.load(), made};
}

} // namespace session
