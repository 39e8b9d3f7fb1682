/*
 * Fills, checks, renumbers and empties a list of folder rows in batches, with large frees handed
 * to another thread. The rows share one FolderRowSource, so exchanging its listing changes what
 * they all show. showFolderListing does just that and suits rows already in place for the same
 * folders; listFolderRows also fits the number of rows and their places to the new listing, with
 * the model's signals blocked, and then resets the view.
 */
#include "chartview/FolderRowLists.h"

#include "chartview/FolderRowItem.h"
#include "store/WorkBeside.h"

#include <QListWidget>
#include <QSignalBlocker>

#include <utility>
#include <vector>

namespace {

// Rows a batch: visiting or putting in this many holds the window some milliseconds.
constexpr int rowsPerBatch = 65536;

FolderRowItem* folderRow(const QListWidget* list, int row)
{
    // The type is compared before the cast, so rows of another kind, and rows past the end, come
    // back as null.
    QListWidgetItem* item = list->item(row);
    return item != nullptr && item->type() == FolderRowItem::Type ? static_cast<FolderRowItem*>(item) : nullptr;
}

// Nothing of the list is painted from rows half changed; it is painted whole after.
class ViewportHeld {
public:
    explicit ViewportHeld(QWidget* viewport)
        : viewport(viewport)
        , wasEnabled(viewport->updatesEnabled())
    {
        // The earlier state is put back later, so a viewport that was already held stays held.
        viewport->setUpdatesEnabled(false);
    }
    ~ViewportHeld() { viewport->setUpdatesEnabled(wasEnabled); }
    ViewportHeld(const ViewportHeld&) = delete;
    ViewportHeld& operator=(const ViewportHeld&) = delete;

private:
    QWidget* viewport;
    bool wasEnabled;
};

// The rows from `keep` on, taken from the end (taking from the middle moves every row after)
// and freed beside.
void dropRowsFrom(QListWidget* list, int keep, const std::function<void()>& waiting)
{
    std::vector<std::unique_ptr<QListWidgetItem>> taken;
    taken.reserve(size_t(std::max(0, list->count() - keep)));
    for (int row = list->count() - 1; row >= keep; --row) {
        taken.emplace_back(list->takeItem(row));
        if (taken.size() % rowsPerBatch == 0) {
            waiting();
        }
    }
    // The work uses this function's locals by reference, so it has to be over before runOffThread
    // returns.
    store::runOffThread([&taken] { taken.clear(); }, waiting);
}

// Rows for the listing's places from the list's end on, made beside and put in a batch at a time.
void addRows(QListWidget* list, const std::shared_ptr<FolderRowSource>& source, qsizetype count,
             const std::function<void()>& waiting)
{
    const qsizetype first = list->count();
    std::vector<std::unique_ptr<FolderRowItem>> rows;
    store::runOffThread(
            [&] {
                // With 3 rows listed and a count of 5, places 3 and 4 are made; a count no larger
                // than the list makes none.
                rows.reserve(size_t(std::max<qsizetype>(0, count - first)));
                for (qsizetype place = first; place < count; ++place) {
                    rows.push_back(std::make_unique<FolderRowItem>(source, place));
                }
            },
            waiting);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The list owns the row from here on.
        list->insertItem(int(first + qsizetype(i)), rows[i].release());
        if (i % rowsPerBatch == rowsPerBatch - 1) {
            waiting();
        }
    }
}

void freeBeside(std::shared_ptr<const FolderListing>& listing, const std::function<void()>& waiting)
{
    // The listing itself is freed only if this was the last reference to it.
    store::runOffThread([&listing] { listing.reset(); }, waiting);
}

} // namespace

std::shared_ptr<FolderRowSource> listedFolderSource(const QListWidget* list)
{
    // Only row 0 is asked; folderRowsState tells whether the other rows share its source.
    const FolderRowItem* first = folderRow(list, 0);
    return first != nullptr ? first->source() : nullptr;
}

FolderRowsState folderRowsState(const QListWidget* list, const FolderRowSource* source,
                                const std::function<void()>& waiting)
{
    if (source == nullptr) {
        return FolderRowsState::Other;
    }
    // An empty list counts as in place.
    FolderRowsState state = FolderRowsState::InPlace;
    for (int row = 0; row < list->count(); ++row) {
        const FolderRowItem* item = folderRow(list, row);
        if (item == nullptr || item->source().get() != source) {
            return FolderRowsState::Other;
        }
        // The loop goes on after a misplaced row, since a later row of another source still makes
        // the answer Other.
        if (item->place() != row) {
            state = FolderRowsState::OutOfPlace;
        }
        if (row % rowsPerBatch == rowsPerBatch - 1) {
            waiting();
        }
    }
    return state;
}

std::shared_ptr<const FolderListing> makeFolderListing(QList<FolderHead>& heads, QHash<QString, qint64>& counts,
                                                       const std::function<void()>& waiting)
{
    auto listing = std::make_shared<FolderListing>();
    store::runOffThread(
            [&] {
                listing->caseCounts.reserve(heads.size());
                for (const FolderHead& head : std::as_const(heads)) {
                    // One count is appended for each head, so both lists share their indexes; an
                    // id without a count gets 0.
                    listing->caseCounts.append(counts.value(head.id));
                }
                // Moved only after the loop has read the ids; the caller's list is left empty.
                listing->heads = std::exchange(heads, {});
                counts = {};
            },
            waiting);
    return listing;
}

bool sameFolderOrder(const FolderListing& a, const FolderListing& b, const std::function<void()>& waiting)
{
    bool same = a.heads.size() == b.heads.size();
    store::runOffThread(
            [&] {
                // Lists of different sizes never enter the loop, which keeps the index inside `b`.
                for (qsizetype i = 0; same && i < a.heads.size(); ++i) {
                    same = a.heads.at(i).id == b.heads.at(i).id;
                }
            },
            waiting);
    return same;
}

void showFolderListing(QListWidget* list, FolderRowSource& source, std::shared_ptr<const FolderListing> listing,
                       const std::function<void()>& waiting)
{
    // The old listing is held here so that its last reference is not dropped on this thread.
    std::shared_ptr<const FolderListing> replaced = std::exchange(source.listing, std::move(listing));
    if (list->count() > 0) {
        emit list->model()->dataChanged(list->model()->index(0, 0), list->model()->index(list->count() - 1, 0));
    }
    freeBeside(replaced, waiting);
}

void dropFolderRows(QListWidget* list, const std::function<void()>& waiting)
{
    const ViewportHeld held(list->viewport());
    // The view hears nothing of the rows taken, so the owner must still empty or reset the list.
    const QSignalBlocker quietModel(list->model());
    dropRowsFrom(list, 0, waiting);
}

void listFolderRows(QListWidget* list, const std::shared_ptr<FolderRowSource>& earlier,
                    std::shared_ptr<const FolderListing> listing, const std::function<void()>& waiting)
{
    const ViewportHeld held(list->viewport());
    // Read first, because `listing` is moved from below.
    const qsizetype count = listing->heads.size();
    std::shared_ptr<FolderRowSource> source = earlier;
    std::shared_ptr<const FolderListing> replaced;
    if (source == nullptr) {
        list->clear();
        // This move leaves `listing` null, which makes the block below skip the renumbering and
        // only add rows.
        source = std::make_shared<FolderRowSource>(FolderRowSource{std::move(listing)});
    }
    {
        const QSignalBlocker quietModel(list->model());
        if (listing != nullptr) {
            // A relisted root whose folders changed: its rows show the new listing in order.
            dropRowsFrom(list, int(std::min<qsizetype>(count, list->count())), waiting);
            // Going from 10 folders to 7, rows 7 to 9 have been dropped and rows 0 to 6 get places
            // 0 to 6; going from 5 to 8, all 5 are kept and addRows makes places 5 to 7. The cast
            // relies on `earlier` being the source of every row.
            for (int row = 0; row < list->count(); ++row) {
                static_cast<FolderRowItem*>(list->item(row))->setPlace(row);
                if (row % rowsPerBatch == rowsPerBatch - 1) {
                    waiting();
                }
            }
            replaced = std::exchange(source->listing, std::move(listing));
        }
        addRows(list, source, count, waiting);
    }
    // The row changes above were not announced, so the view has to read the model afresh before it
    // paints again.
    list->reset();
    freeBeside(replaced, waiting);
}
