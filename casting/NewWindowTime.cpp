/*
 * Keeps two buttons in step with castTime and manualPillars, one showing the date and time, the
 * other the pillars and void branches. The live tick and an accepted dialog both store the new
 * state first and then call refreshCalendar, which reads those members and takes no arguments.
 * Each calendar comes from an engine chart computation that may throw: refreshCalendar shows the
 * error text itself, while the tick and the dialog do their work inside guardAction.
 */
#include "casting/NewWindow.h"

#include "casting/CastingTimeDialog.h"
#include "casting/MetadataButton.h"
#include "casting/PillarChoice.h"
#include "chartview/ActionGuard.h"
#include "charttext/ChartTerms.h"
#include "engine/ChartEngine.h"

#include <QApplication>
#include <QJsonArray>
#include <QStackedWidget>

#include <exception>

namespace {

QJsonObject calendarOf(const QDateTime& time, const QJsonObject& manual)
{
    return engine::computeChart(baseChartRequest(time, manual)).value(QStringLiteral("calendar")).toObject();
}

// Prefers the calendar's ready text and joins stem and branch only when that is missing. A null or
// absent pillar becomes an empty object and gives an empty text.
QString pillarText(const QJsonObject& pillar)
{
    const QString text = pillar.value(QStringLiteral("text")).toString();
    if (!text.isEmpty() || pillar.isEmpty()) {
        return text;
    }
    return charttext::chartTermText(pillar.value(QStringLiteral("stem")).toString())
            + charttext::chartTermText(pillar.value(QStringLiteral("branch")).toString());
}

} // namespace

void NewWindow::refreshCalendar()
{
    QJsonObject calendar;
    try {
        calendar = calendarOf(castTime, manualPillars);
    } catch (const std::exception& error) {
        // The plaques say why instead of showing stale pillars; the casting
        // itself reports the same error when it is computed.
        chooseTime->setText(QString::fromUtf8(error.what()));
        chooseTime->setAccessibleName(QStringLiteral("日期时间：") + chooseTime->text());
        choosePillars->setText(QString());
        choosePillars->setAccessibleName(QStringLiteral("干支："));
        choosePillars->setProperty("plaques", QStringList());
        choosePillars->update();
        return;
    }
    const QString units = QStringLiteral("年月日时");
    QStringList words;
    QStringList plaques;
    for (int i = 0; i < 4; ++i) {
        const QString text = pillarText(calendar.value(pillarKeys().at(i)).toObject());
        if (!text.isEmpty()) {
            words << text + units.at(i);
        }
        // Padding to two characters keeps at(0) and at(1) in range: an empty text gives two
        // blanks, and a single character gets a blank above it.
        const QString padded = text.rightJustified(2, QLatin1Char(' '));
        plaques << QString(padded.at(0)) + QLatin1Char('\n') + padded.at(1) + QLatin1Char('\n') + units.at(i);
    }
    QString voids;
    for (const QJsonValue& branch : calendar.value(QStringLiteral("xunKongBranches")).toArray()) {
        voids += charttext::chartTermText(branch.toString());
    }
    plaques << (voids.size() == 2 ? QString(voids.at(0)) + QLatin1Char('\n') + voids.at(1) + QStringLiteral("\n空")
                                  : QStringLiteral("\n\n空"));
    const QString timeText = manualPillars.isEmpty() ? castTime.toString(QStringLiteral("yyyy年M月d日\nHH:mm"))
                                                     : QStringLiteral("按干支排盘\n日期仅供参考");
    chooseTime->setText(timeText);
    chooseTime->setAccessibleName(QStringLiteral("日期时间：") + QString(timeText).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    const QString pillarsText = words.join(QStringLiteral("、")) + QStringLiteral("、") + voids + QStringLiteral("空");
    choosePillars->setText(pillarsText);
    choosePillars->setAccessibleName(QStringLiteral("干支：") + pillarsText);
    choosePillars->setProperty("plaques", plaques);
    // Setting a dynamic property does not repaint a widget by itself.
    choosePillars->update();
}

void NewWindow::tickLiveTime()
{
    if (timeChosen || timeLocked || pages->currentIndex() == 1 || QApplication::activeModalWidget() != nullptr) {
        return;
    }
    const QDateTime now = clock();
    guardAction(this, QStringLiteral("排盘失败"), [&] {
        const QString minuteFormat = QStringLiteral("yyyyMMddHHmm");
        bool stale = castTime.toString(minuteFormat) != now.toString(minuteFormat);
        // The pillars can change within one minute, so both moments are computed and compared. A
        // changed minute skips that work, since the label is out of date anyway.
        if (!stale) {
            const QJsonObject before = calendarOf(castTime, manualPillars);
            const QJsonObject after = calendarOf(now, manualPillars);
            for (const QString& key : pillarKeys()) {
                stale = stale || before.value(key) != after.value(key);
            }
        }
        // castTime advances even when nothing visible changed, so its seconds stay current. If one
        // of the computations above throws, the old time is kept.
        castTime = now;
        if (stale) {
            refreshCalendar();
        }
    });
}

void NewWindow::openTimeDialog(bool pillars)
{
    guardAction(this, pillars ? QStringLiteral("选择干支") : QStringLiteral("选择日期时间"), [&] {
        CastingTimeDialog dialog(this, pillars, castTime, clock);
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        // Accepted pillars take the current time and leave timeChosen false, so the tick goes on;
        // an accepted date sets it and stops the tick. A cancelled dialog has returned before any
        // member changed.
        if (pillars) {
            castTime = clock();
            timeChosen = false;
        } else {
            castTime = dialog.chosenTime();
            timeChosen = true;
        }
        timeLocked = false;
        manualPillars = dialog.chosenPillars();
        refreshCalendar();
    });
}
