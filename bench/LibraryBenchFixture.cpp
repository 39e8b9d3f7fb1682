/*
 * Builds one filled workspace per program and measures work done on it. The first sharedLibrary
 * call runs the caller's factory, and later calls get the same fixture, so changes made by one
 * benchmark stay visible to the next. StallClock infers blocked time from late timer ticks, so it
 * needs a running event loop.
 */
#include "LibraryBenchFixture.h"

#include "chartview/RecordBrowser.h"
#include "store/CipherDriver.h"

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>

#include <sys/resource.h>

namespace {

std::unique_ptr<LibraryFixture>& shared()
{
    static std::unique_ptr<LibraryFixture> fixture;
    return fixture;
}

} // namespace

double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200.
    return double(usage.ru_maxrss) / 1024.0;
}

int folderCount()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("SHIYUAN_BENCH_FOLDERS", &ok);
    // Unset, non-numeric, zero and negative values all fall back to the million.
    return ok && wanted > 0 ? wanted : 1000000;
}

void fillFolders(Store& store, int count)
{
    store.transact([&] {
        // The recursion starts at 0 and adds rows while i is below the bound, so count 3 binds 2
        // and yields 0, 1, 2; a count of 0 would still insert one row. json() stores real
        // booleans, not strings.
        store.execute(QStringLiteral(
                "INSERT INTO folders(id,name,payload) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n "
                "WHERE i<?) SELECT printf('folder-%07d',i),printf('分类%d档档档档档档档档档档档档档档档档档档档档档档',i),"
                "json_object('createdAt','2020-01-01T00:00:00.000Z','updatedAt','2020-01-01T00:00:00.000Z',"
                "'sortMode','time_desc','includeInStatistics',json(CASE WHEN i%7=0 THEN 'false' ELSE 'true' END)) "
                "FROM n"),
                {count - 1});
        store.execute(QStringLiteral("INSERT INTO metadata(key,value) SELECT 'folderOrder',json_group_array(id) "
                                     "FROM (SELECT id FROM folders ORDER BY seq DESC)"));
    }, false);
}

StallClock::StallClock()
{
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [this] {
        longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
        since.restart();
    });
}

void StallClock::start()
{
    longest = 0;
    since.start();
    ticker.start();
}

double StallClock::stop()
{
    ticker.stop();
    // A block that ends right at this call has had no tick yet, so the open gap is compared too.
    return std::max(longest, double(since.nsecsElapsed()) / 1e6);
}

LibraryFixture::LibraryFixture(const std::function<void(Store&)>& fill)
{
    store::registerWorkspaceDrivers();
    store = std::make_unique<Store>(directory.path(), nullptr, QByteArray());
    fill(*store);
}

void LibraryFixture::openWindow()
{
    window = std::make_unique<MainWindow>(*store);
    window->show();
    // The window owns the list; this pointer is null if no such child exists.
    list = window->findChild<RecordBrowser*>(QStringLiteral("browser"));
}

LibraryFixture& sharedLibrary(const std::function<std::unique_ptr<LibraryFixture>()>& make)
{
    if (!shared()) {
        shared() = make();
        // The fixture goes before the application does (the shared bench main owns it): its
        // window and its store's connection cannot outlive Qt's own state at exit.
        qAddPostRoutine([] { shared().reset(); });
    }
    return *shared();
}
