#pragma once

#include "StagedEntity.h"

#include <QJsonArray>
#include <QList>

#include <functional>
#include <type_traits>
#include <utility>

namespace session {

// Reads page n of a staged pull round: the JSON array of its entries. The
// journal's reader also knows, for a record page this journal staged in this
// process and has just read back unchanged, what the record adapter made of
// each of its entries while the page was being staged.
class PageReader {
public:
    using Read = std::function<QJsonArray(int)>;
    using Staged = std::function<const QList<StagedEntity>*(int)>;

    PageReader() = default;
    template <typename Function,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Function>, PageReader>
                    && std::is_invocable_r_v<QJsonArray, Function&, int>>>
    PageReader(Function read) : read(std::move(read))
    {
    }
    PageReader(Read read, Staged staged) : read(std::move(read)), made(std::move(staged)) {}

    QJsonArray operator()(int page) const { return read(page); }
    explicit operator bool() const { return bool(read); }
    // The entries of page n as the record adapter staged them, in order;
    // null unless page n was staged ahead and has just been read back.
    const QList<StagedEntity>* staged(int page) const { return made ? made(page) : nullptr; }

private:
    Read read;
    Staged made;
};

} // namespace session
