#include "chartview/LateBox.h"

#include "chartview/WindowHold.h"
#include "platform/WindowActivation.h"

#include <QApplication>
#include <QScreen>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>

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

void placeBesideWork(QWidget& box)
{
    QWidget* work = WindowHold::workDialog();
    if (work == nullptr || !work->isVisible() || work->screen() == nullptr) {
        return;
    }
    box.adjustSize();
    const QRect workFrame = work->frameGeometry();
    // The box's frame is taken to be as thick as the work dialog's.
    const QSize frame = box.size() + workFrame.size() - work->size();
    const QRect screen = work->screen()->availableGeometry();
    constexpr int gap = 12;
    const int centredX = workFrame.center().x() - frame.width() / 2;
    const int centredY = workFrame.center().y() - frame.height() / 2;
    const QPoint places[] = {
        {centredX, workFrame.bottom() + 1 + gap},
        {centredX, workFrame.top() - gap - frame.height()},
        {workFrame.right() + 1 + gap, centredY},
        {workFrame.left() - gap - frame.width(), centredY},
    };
    for (QPoint place : places) {
        place.setX(std::clamp(place.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - frame.width())));
        place.setY(std::clamp(place.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - frame.height())));
        if (!QRect(place, frame).intersects(workFrame)) {
            box.move(place);
            return;
        }
    }
}

void openLateBox(QDialog& box)
{
    placeBesideWork(box);
    QTimer::singleShot(0, &box, [&box] { platform::activateNativeWindow(&box, box.focusWidget()); });
    box.open();
}

void showLateMessage(QWidget* fallback, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    if (WindowHold::held()) {
        // Long work on the window's thread goes on between its steps while the box is up: a box
        // waiting in an event loop of its own stopped it until the box was closed.
        auto* box = new QMessageBox(icon, title, keepQuotedWhole(text), QMessageBox::Ok, lateBoxOwner(fallback));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        openLateBox(*box);
        return;
    }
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
