#pragma once

// A real drag of one row of a list widget: press on the row, move far enough
// to start the platform drag, and from inside the drag's own event loop move
// to the target and release there. Needs a platform with drag and drop (xcb
// under a virtual X server); offscreen drags end at once.

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <memory>

namespace shiyuan::test {

// A point inside the row, fraction of its height from its top.
inline QPoint pointInRow(const QListWidget* list, int row, double fraction)
{
    const QRect rect = list->visualItemRect(list->item(row));
    return {rect.center().x(), rect.top() + int(rect.height() * fraction)};
}

// The drop lands at target in over's coordinates (the list's viewport when
// over is null). Returns false when no drag was started.
inline bool dragRow(QListWidget* list, int row, QPoint target, QWidget* over = nullptr)
{
    QWidget* port = list->viewport();
    QWidget* destination = over != nullptr ? over : port;
    const QPoint start = pointInRow(list, row, 0.5);
    list->setCurrentRow(row);
    // Timers run during the press and moves below only inside a drag's own
    // event loop.
    const auto pressing = std::make_shared<bool>(true);
    const auto dragging = std::make_shared<bool>(false);
    QTimer::singleShot(0, list, [pressing, dragging, destination, target] {
        if (!*pressing) {
            return;
        }
        *dragging = true;
        QTest::mouseMove(destination, target - QPoint(0, 2));
        QTest::mouseMove(destination, target);
        QTest::mouseRelease(destination, Qt::LeftButton, Qt::NoModifier, target);
    });
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, start);
    const QPoint away = start + QPoint(0, QApplication::startDragDistance() + 4);
    QTest::mouseMove(port, away);
    QTest::mouseMove(port, away + QPoint(0, 2));
    *pressing = false;
    if (!*dragging) {
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, away);
    }
    return *dragging;
}

} // namespace shiyuan::test
