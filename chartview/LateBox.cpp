#include "chartview/LateBox.h"

#include "chartview/WindowHold.h"
#include "platform/WindowActivation.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

namespace {

constexpr QChar wordJoiner(0x2060);
constexpr QChar noBreakSpace(0x00A0);
constexpr QChar openQuote(0x201C);
constexpr QChar closeQuote(0x201D);
constexpr qsizetype longestWholeSpan = 24;

} // namespace

QWidget* lateBoxOwner(QWidget* fallback)
{
    // Shown later, the work's dialog would cover the box and block it.
    if (QWidget* work = WindowHold::workDialog(); work != nullptr && !work->isVisible()) {
        work->show();
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    return fallback;
}

int execLateBox(QDialog& box)
{
    // The window manager maps the box beside the program; the request waits for that.
    QTimer::singleShot(0, &box, [&box] { platform::activateNativeWindow(&box, box.focusWidget()); });
    return box.exec();
}

void showLateMessage(QWidget* fallback, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, keepQuotedWhole(text), QMessageBox::Ok, lateBoxOwner(fallback));
    box.setTextFormat(Qt::PlainText);
    execLateBox(box);
}

QString keepQuotedWhole(const QString& text)
{
    QString joined;
    joined.reserve(text.size() * 2);
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(openQuote, at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(closeQuote, open + 1);
        if (close < 0) {
            joined.append(QStringView(text).mid(at));
            break;
        }
        joined.append(QStringView(text).mid(at, open - at));
        const QStringView span = QStringView(text).mid(open, close - open + 1);
        if (span.size() - 2 > longestWholeSpan || span.contains(QLatin1Char('\n'))) {
            joined.append(span);
        } else {
            for (qsizetype i = 0; i < span.size(); ++i) {
                if (i > 0 && !span.at(i).isLowSurrogate()) {
                    joined.append(wordJoiner);
                }
                // A plain space breaks a line whatever joins it; a no-break space does not.
                joined.append(span.at(i) == QLatin1Char(' ') ? noBreakSpace : span.at(i));
            }
        }
        at = close + 1;
    }
    return joined;
}
