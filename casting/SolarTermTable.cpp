/*
 * Loads the solar terms from an embedded JSON resource and finds the term that applies at a given
 * time. load checks every row before the table is handed out, and the lookups rely on the
 * fixed-width time text it requires. An index from termInForce belongs to the list passed in,
 * which may be an excerpt from around.
 */
#include "casting/SolarTermTable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

// Resources of a static library are registered only when something names them.
static void registerCastingResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function must stay at file scope.
    Q_INIT_RESOURCE(SolarTermTable);
}

int SolarTerm::year() const
{
    return time.left(4).toInt();
}

QDateTime SolarTerm::moment() const
{
    return QDateTime(QDate::fromString(time.left(10), Qt::ISODate),
            QTime::fromString(time.mid(11, 8), QStringLiteral("HH:mm:ss")), Qt::UTC);
}

SolarTermTable SolarTermTable::load()
{
    registerCastingResources();
    QFile file(QStringLiteral(":/casting/SolarTermTable.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("节气表缺失");
    }
    const QJsonArray rows = QJsonDocument::fromJson(file.readAll()).array();
    SolarTermTable table;
    table.all.reserve(rows.size());
    for (const QJsonValue& row : rows) {
        const QJsonArray pair = row.toArray();
        SolarTerm term{pair.at(0).toString(), pair.at(1).toString()};
        // 19 is the length of "yyyy-MM-ddTHH:mm:ss". A row that is not an array yields empty
        // strings and fails here too.
        if (term.time.size() != 19 || term.name.isEmpty() || !term.moment().isValid()) {
            throw std::runtime_error("节气表损坏");
        }
        table.all.push_back(term);
    }
    if (table.all.empty()) {
        throw std::runtime_error("节气表损坏");
    }
    return table;
}

std::vector<SolarTerm> SolarTermTable::around(int year) const
{
    std::vector<SolarTerm> terms;
    for (const SolarTerm& term : all) {
        if (term.year() >= year - 1 && term.year() <= year + 1) {
            terms.push_back(term);
        }
    }
    return terms;
}

int termInForce(const std::vector<SolarTerm>& terms, const QDateTime& t)
{
    const QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    int found = 0;
    for (int i = 0; i < int(terms.size()); ++i) {
        // With equal width and the largest unit first, text order is time order. An empty list
        // also gives 0, which is then no valid index.
        if (terms[i].time <= text) {
            found = i;
        }
    }
    return found;
}

int termDay(const SolarTerm& term, const QDate& date)
{
    return int(term.moment().date().daysTo(date)) + 1;
}
