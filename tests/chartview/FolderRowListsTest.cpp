#include "chartview/BrowserRole.h"
#include "chartview/FolderRowItem.h"
#include "chartview/FolderRowLists.h"
#include "support/TestRegistry.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <utility>

namespace {

// A listing of folders named by their ids, each with as many cases as its place.
std::shared_ptr<const FolderListing> listingOf(const QStringList& ids, const QString& suffix = QString())
{
    QList<FolderHead> heads;
    QHash<QString, qint64> counts;
    for (const QString& id : ids) {
        heads.append(FolderHead{id, id + suffix});
        counts.insert(id, heads.size());
    }
    return makeFolderListing(heads, counts, {});
}

QStringList shownNames(const QListWidget& list)
{
    QStringList names;
    for (int row = 0; row < list.count(); ++row) {
        names << list.item(row)->data(Qt::DisplayRole).toString() + QLatin1Char('/')
                        + list.item(row)->data(BrowserRole::SummaryRole).toString();
    }
    return names;
}

QStringList expected(const QStringList& ids, const QString& suffix = QString())
{
    QStringList names;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        names << ids.at(i) + suffix + QStringLiteral("/%1条卦例").arg(i + 1);
    }
    return names;
}

} // namespace

// The root's folder rows: kept and placed anew when the folders change, so that millions of rows
// are not freed and made again; shown whole from a newer listing when only names change.
class FolderRowListsTest : public QObject {
    Q_OBJECT

private slots:
    void rowsFollowTheListing()
    {
        QListWidget list;
        list.addItems({QStringLiteral("卦例一"), QStringLiteral("卦例二")});
        QCOMPARE(folderRowsState(&list, listedFolderSource(&list).get(), {}), FolderRowsState::Other);

        listFolderRows(&list, nullptr, listingOf({"a", "b", "c"}), {});
        QCOMPARE(shownNames(list), expected({"a", "b", "c"}));
        const std::shared_ptr<FolderRowSource> source = listedFolderSource(&list);
        QVERIFY(source != nullptr);
        QCOMPARE(folderRowsState(&list, source.get(), {}), FolderRowsState::InPlace);
        QListWidgetItem* const first = list.item(0);

        // Names changed only: the same rows show the new listing, told in one notice.
        QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
        showFolderListing(&list, *source, listingOf({"a", "b", "c"}, QStringLiteral("改")), {});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(shownNames(list), expected({"a", "b", "c"}, QStringLiteral("改")));
        QCOMPARE(list.item(0), first);

        // Folders added, removed and moved: the rows there are placed anew, the rest made or freed.
        const QList<QStringList> orders{{"c", "a", "d", "e", "f"}, {"f"}, {"g", "f", "h"}};
        for (const QStringList& order : orders) {
            listFolderRows(&list, source, listingOf(order), {});
            QCOMPARE(shownNames(list), expected(order));
            QCOMPARE(list.item(0), first);
            QCOMPARE(listedFolderSource(&list), source);
            QCOMPARE(folderRowsState(&list, source.get(), {}), FolderRowsState::InPlace);
        }

        // A row dragged elsewhere is out of place until the folders are listed again.
        QListWidgetItem* moved = list.takeItem(0);
        list.insertItem(2, moved);
        QCOMPARE(folderRowsState(&list, source.get(), {}), FolderRowsState::OutOfPlace);
        listFolderRows(&list, source, listingOf({"f", "h", "g"}), {});
        QCOMPARE(shownNames(list), expected({"f", "h", "g"}));

        // Other rows: the folder rows go, and their place past the listing shows nothing.
        const std::shared_ptr<FolderRowSource> kept = listedFolderSource(&list);
        std::unique_ptr<QListWidgetItem> alone(list.takeItem(2));
        list.addItem(QStringLiteral("卦例"));
        QCOMPARE(folderRowsState(&list, kept.get(), {}), FolderRowsState::Other);
        listFolderRows(&list, nullptr, listingOf({"x"}), {});
        QCOMPARE(shownNames(list), expected({"x"}));
        static_cast<FolderRowItem*>(alone.get())->setPlace(7);
        QCOMPARE(alone->data(Qt::DisplayRole).toString(), QString());
    }
};

SHIYUAN_TEST(FolderRowListsTest)
#include "FolderRowListsTest.moc"
