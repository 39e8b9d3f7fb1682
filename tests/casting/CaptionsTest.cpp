/*
 * Opens the casting window once for each look and measures where the captions stand relative to
 * their pickers. The look is set first, then a store in a temporary directory and the window are
 * built, and positions are read once the window is exposed. The folder caption is found through
 * its buddy, the six line captions through their form layout.
 */
#include "casting/NewWindow.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace shiyuan::test;

namespace {

// Global coordinates make widgets with different parents comparable.
int middleOf(const QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center()).y();
}

// The label that names a control by its buddy, as a user sees it.
QLabel* captionOf(const QWidget* window, const QWidget* control)
{
    // Hidden or empty labels are passed over even when their buddy matches; nullptr means that no
    // visible caption exists.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() == control && label->isVisible() && !label->text().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

// The casting form's pickers are captioned where a user sees them, the caption level with the
// picker's text, in every look.
class CaptionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void cleanup() { closeAllWindows(); }

    void pickersStandBesideTheirCaptions_data() { addLookRows(); }

    void pickersStandBesideTheirCaptions()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);
        // Locals are destroyed in reverse order: the window first, then the store, and last the
        // directory holding its data.
        QTemporaryDir data;
        Store store(data.path(), nullptr, QByteArray());
        store.addFolder(QStringLiteral("事业"));
        // The clock passed in is fixed, so the window does not depend on the time of the run.
        const auto window = std::make_unique<NewWindow>(store, nullptr, [] {
            return QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC);
        }, nullptr);
        window->resize(1000, 740);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* method = findNamed<QComboBox>(window.get(), QStringLiteral("castingMethod"));
        // The method is chosen before anything is measured, so all positions belong to this
        // method's form.
        method->setCurrentIndex(method->findText(QStringLiteral("爻位排盘")));

        auto* folder = findNamed<QComboBox>(window.get(), QStringLiteral("newFolder"));
        QLabel* folderCaption = captionOf(window.get(), folder);
        QVERIFY2(folderCaption != nullptr, "the folder picker has no visible caption");
        // The ampersand only marks the shortcut key, so it is removed before comparing.
        QCOMPARE(folderCaption->text().remove(QLatin1Char('&')), QStringLiteral("分类(L)"));
        QVERIFY(folderCaption->mapToGlobal(QPoint(folderCaption->width(), 0)).x() <= folder->mapToGlobal(QPoint()).x());
        // One pixel of tolerance absorbs the rounding of centres when heights differ in parity.
        QVERIFY(std::abs(middleOf(folderCaption) - middleOf(folder)) <= 1);

        for (int k = 1; k <= 6; ++k) {
            auto* picker = findNamed<QComboBox>(window.get(), QStringLiteral("line%1").arg(k));
            QVERIFY(picker != nullptr && picker->isVisible());
            const auto* form = qobject_cast<QFormLayout*>(picker->parentWidget()->layout());
            QWidget* caption = form != nullptr ? form->labelForField(picker) : nullptr;
            QVERIFY(caption != nullptr && caption->isVisible());
            QLabel* label = qobject_cast<QLabel*>(caption);
            // The text's own middle: a caption taller than its text centres it.
            const int textMiddle = label->alignment().testFlag(Qt::AlignVCenter) ? middleOf(label)
                    : label->mapToGlobal(QPoint(0, label->contentsRect().top() + label->fontMetrics().height() / 2)).y();
            QVERIFY2(std::abs(textMiddle - middleOf(picker)) <= 1,
                     qPrintable(QStringLiteral("%1: caption at %2, picker at %3")
                                        .arg(label->text()).arg(textMiddle).arg(middleOf(picker))));
        }
    }
};

SHIYUAN_TEST(CaptionsTest)
#include "CaptionsTest.moc"
