#pragma once

#include <QStringView>
#include <QUuid>

#include <deque>

namespace backup {

// The ids of a member's records in file order, which is the ascending order of their texts (ids
// in record form: lower-case hexadecimal without braces). A backup may hold millions: each costs
// its 16 bytes, and a look-up halves the list.
class AscendingIds {
public:
    // The id a text in record form names; the null id for any other text.
    static QUuid parse(QStringView text);
    // Whether a comes before b in the order of their texts.
    static bool before(const QUuid& a, const QUuid& b);

    // Adds an id that comes after every id added so far; false, adding nothing, otherwise.
    bool append(const QUuid& id);
    // The place of an id among those added; -1 when it is not there.
    qsizetype indexOf(const QUuid& id) const;
    bool contains(const QUuid& id) const { return indexOf(id) >= 0; }
    const QUuid& at(qsizetype index) const { return ids[size_t(index)]; }
    qsizetype size() const { return qsizetype(ids.size()); }
    bool isEmpty() const { return ids.empty(); }

private:
    std::deque<QUuid> ids;
};

} // namespace backup
