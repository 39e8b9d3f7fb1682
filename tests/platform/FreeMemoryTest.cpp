#include "platform/FreeMemory.h"
#include "support/ProcessStatus.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTest>

#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {

} // namespace

// Memory freed in many small pieces goes back to the system when asked; a sanitizer's allocator
// keeps its own, and the answer then says that none went back.
class FreeMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void freedPiecesGoBack()
    {
        std::vector<std::unique_ptr<char[]>> pieces;
        pieces.reserve(400000);
        for (int i = 0; i < 400000; ++i) {
            pieces.push_back(std::make_unique<char[]>(200));
            pieces.back()[0] = char(i);
        }
        // The last piece stays, so that the freed ones are not at the heap's end alone.
        auto kept = std::move(pieces.back());
        pieces.pop_back();
        pieces.clear();
        pieces.shrink_to_fit();
        const qint64 before = processStatusKb("VmRSS:");
        const bool returned = platform::returnFreedMemory();
#if defined(SANITIZER_ALLOCATOR)
        QVERIFY(!returned);
        Q_UNUSED(before)
#else
        QVERIFY(returned);
        QVERIFY2(processStatusKb("VmRSS:") < before - 20000, qPrintable(QStringLiteral("%1 kB before").arg(before)));
#endif
        QCOMPARE(kept[0], char(399999 % 256));
    }
};

SHIYUAN_TEST(FreeMemoryTest)
#include "FreeMemoryTest.moc"
