#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>

// "yearPillar", "monthPillar", "dayPillar", "hourPillar": the members of
// a request's hand-picked pillars and of the calendar's pillars.
const QStringList& pillarKeys();

// Hand-picked year, month, day and hour pillars (positions 0..3) as the
// engine's stem and branch keys, with the rules that keep them consistent
// while the user picks: a stem and its branch share parity, the month stem
// follows from the year stem and the hour stem from the day stem.
class PillarChoice {
public:
    static const QStringList& stemKeys();     // "jia" .. "gui"
    static const QStringList& branchKeys();   // "zi" .. "hai"
    static QString stemText(const QString& key);
    static QString branchText(const QString& key);

    // The month or hour stem that follows for the branch, or empty.
    QString derivedStem(int pillar, const QString& branch) const;
    bool allowed(int pillar, const QString& stem, const QString& branch) const;

    // The keys the pickers offer (besides "no choice").
    QStringList stemChoices(int pillar) const;
    QStringList branchChoices(int pillar) const;

    QString stem(int pillar) const { return stems[pillar]; }
    QString branch(int pillar) const { return branches[pillar]; }

    // Returns the notice when a dependent month or hour stem was dropped.
    QString chooseStem(int pillar, const QString& key);
    void chooseBranch(int pillar, const QString& key);
    void reset();

    // "丙寅月 甲子日", or the hint of what at least is needed.
    QString summary() const;

    struct Check {
        QString text;              // empty when the pillars can be used
        int pillar = 0;            // the picker that needs input
        bool branchPicker = false;
    };
    Check check() const;

    // {"yearPillar": null | {"stem": key | null, "branch": key | null}, ...}
    QJsonObject pillars() const;

private:
    std::array<QString, 4> stems;
    std::array<QString, 4> branches;
};
