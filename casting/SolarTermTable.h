#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <vector>

// The moments of the 24 solar terms from the winter solstice of 1899 to that
// of 2100, civil time of China Standard Time, as embedded in the program.
struct SolarTerm {
    QString time;   // "yyyy-MM-ddTHH:mm:ss"
    QString name;   // "立春"

    int year() const;
    // The moment with its civil fields tagged as UTC (never the
    // machine's zone, whose daylight-saving gaps would move or void it).
    QDateTime moment() const;
};

class SolarTermTable {
public:
    // Parses the embedded table; throws std::runtime_error when it is damaged.
    static SolarTermTable load();

    const std::vector<SolarTerm>& terms() const { return all; }
    // Every term of the years year - 1 .. year + 1, in table order.
    std::vector<SolarTerm> around(int year) const;

private:
    std::vector<SolarTerm> all;
};

// The index of the term in force at t (the last whose time is not later),
// or 0 when t lies before them all.
int termInForce(const std::vector<SolarTerm>& terms, const QDateTime& t);
// Day number of a date within the term: the term's own day is day 1.
int termDay(const SolarTerm& term, const QDate& date);
