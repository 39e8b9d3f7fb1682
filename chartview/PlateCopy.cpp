// The plate's copy actions: its chart text in two forms and the case picture.

#include "chartview/CaseImage.h"
#include "chartview/Plate.h"
#include "chartview/PlateRows.h"
#include "chartview/ReadingLabel.h"
#include "chartview/ThemePalettes.h"
#include "charttext/ChartPlainText.h"
#include "charttext/ChartTerms.h"
#include "charttext/SharedPreference.h"
#include "platform/Announcement.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>

namespace {

// Flattens one list item into plain values for the picture. The line comes from Qt::UserRole and
// the changed line from Qt::UserRole + 1; an empty changed object gives an empty changedText and a
// false changedYang. If there are several hidden spirits, the first one is used, and its text is
// requested without the stem whatever withStem says.
CaseImageRow imageRow(const QListWidgetItem* item, bool withStem)
{
    const QJsonObject line = item->data(Qt::UserRole).toJsonObject();
    const QJsonObject changed = item->data(Qt::UserRole + 1).toJsonObject();
    const QJsonArray hidden = line.value(QLatin1String("hiddenSpirits")).toArray();
    CaseImageRow row;
    row.spirit = charttext::sixSpiritShortText(line);
    row.lineText = charttext::lineTermText(line, false, withStem);
    row.hiddenText = hidden.isEmpty() ? QString() : charttext::lineTermText(hidden.first().toObject(), false, false);
    row.mark = charttext::shiYingMark(line);
    row.changedText = changed.isEmpty() ? QString() : charttext::lineTermText(changed, false, withStem);
    row.yang = line.value(QLatin1String("yinYang")).toString() == QLatin1String("yang");
    row.moving = line.value(QLatin1String("moving")).toBool();
    row.changedYang = changed.value(QLatin1String("yinYang")).toString() == QLatin1String("yang");
    return row;
}

// Finds a label by object name anywhere below the plate. A name that matches no label yields an
// empty string, so the picture gets a blank field and no null pointer is followed.
QString labelText(const QObject* plate, const char* name)
{
    const auto* label = plate->findChild<QLabel*>(QLatin1String(name));
    return label != nullptr ? label->text() : QString();
}

} // namespace

void Plate::copyChartText(bool reading)
{
    QApplication::clipboard()->setText(charttext::chartPlainText(record, reading));
}

void Plate::addCopyActions(QWidget* target)
{
    const struct {
        const char* text;
        QKeySequence keys;
        std::function<void()> run;
    } actions[] = {
        {"复制卦盘朗读文本", QKeySequence(Qt::CTRL | Qt::Key_C), [this] { copyChartText(true); }},
        {"复制卦例文本", QKeySequence(Qt::SHIFT | Qt::Key_C), [this] { copyChartText(false); }},
        {"复制卦例图片", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] { copyImage(); }},
    };
    for (const auto& entry : actions) {
        auto* action = new QAction(QString::fromUtf8(entry.text), target);
        action->setShortcut(entry.keys);
        // Limits the shortcut to the time when target itself has the focus, so the same keys can
        // be added to several widgets without becoming ambiguous.
        action->setShortcutContext(Qt::WidgetShortcut);
        // The plate is the connection's context object, so the captured this is no longer called
        // once the plate is gone, even if target outlives it.
        connect(action, &QAction::triggered, this, entry.run);
        target->addAction(action);
    }
}

void Plate::copyImage()
{
    const QString title = QStringLiteral("复制卦例图片");
    CaseImageContent content;
    // Read through the member and not by object name: takeTimeLabel can move this label out of the
    // plate, where a search below the plate would miss it.
    content.timeText = timeLabel->text();
    content.question = record.value(QLatin1String("question")).toString();
    content.judgment = record.value(QLatin1String("judgment")).toString();
    content.pillarsText = labelText(this, "platePillars");
    content.calendarText = labelText(this, "plateCalendarStatus");
    content.primaryName = namesLabel->property("primary").toString();
    content.changedName = namesLabel->property("changed").toString();
    const bool withStem = charttext::sharedPreference(QStringLiteral("showNaJia")).toBool();
    for (int i = 0; i < rows->count(); ++i) {
        content.rows.append(imageRow(rows->item(i), withStem));
    }
    if (charttext::sharedPreference(QStringLiteral("showAdditionalInformation")).toBool()) {
        content.additionalLines = labelText(this, "plateAdditional").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    content.changedLineIntensity = charttext::sharedPreference(QStringLiteral("changedLineIntensity")).toInt();

    const QImage image = renderCaseImage(content, isDarkPalette(palette()));
    QByteArray png;
    QBuffer buffer(&png);
    // The order matters: the buffer must be open before save can write into png, and a null image
    // stops the chain before either step.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        QMessageBox::warning(this, title, QStringLiteral("无法生成卦例图片。"));
        return;
    }
    auto* data = new QMimeData;
    data->setImageData(image);
    data->setData(QStringLiteral("image/png"), png);
    // The clipboard takes ownership of data here, so it is not deleted and must not be touched
    // afterwards.
    QApplication::clipboard()->setMimeData(data);

    // setMimeData returns nothing, so reading the clipboard back is how a failed copy is noticed;
    // success is reported only after this check.
    const QMimeData* back = QApplication::clipboard()->mimeData();
    if (back == nullptr || !back->hasImage()) {
        QMessageBox::warning(this, title, QStringLiteral("无法复制到剪贴板，请重试。"));
        return;
    }
    const QString done = QStringLiteral("已复制卦例图片");
    if (auto* main = qobject_cast<QMainWindow*>(window())) {
        if (auto* bar = main->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            bar->showMessage(done, 2500);
        }
    }
    platform::announce(this, done);
}
