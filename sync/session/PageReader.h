#pragma once

#include "StagedEntity.h"

#include <QJsonArray>
#include <QList>

#include <functional>
#include <type_traits>
#include <utility>

namespace session {

// Reads page n of a staged pull round: the JSON array of its entries. The
// journal's reader can also read a record page back without parsing it: for
// a page this journal staged in this process, read back unchanged, what the
// record adapter made of each of its entries while it was being staged.
class PageReader {
public:
    using Read = std::function<QJsonArray(int)>;
    using ReadStaged = std::function<const QList<StagedEntity>*(int)>;

    PageReader() = default;
    template <typename Function,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Function>, PageReader>
                    && std::is_invocable_r_v<QJsonArray, Function&, int>>>
    PageReader(Function read) : read(std::move(read))
    {
    }
    PageReader(Read read, ReadStaged staged) : read(std::move(read)), readStaged(std::move(staged)) {}

    QJsonArray operator()(int page) const { return read(page); }
    explicit operator bool() const { return bool(read); }
    // Page n's entries as the record adapter staged them, in order; null
    // when there are none (then the page is read). Fails as reading would.
    const QList<StagedEntity>* staged(int page) const { return readStaged ? readStaged(page) : nullptr; }

private:
    Read read;
    ReadStaged readStaged;
};

} // namespace session
