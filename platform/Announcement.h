#pragma once

#include <QAccessible>
#include <QPointer>
#include <QString>

#include <vector>

class QObject;
class QWidget;

namespace platform {

// The one road for spoken feedback that is not tied to a focus change. Qt 6.4
// has no announcement event, and its Linux bridge drops alert events; what
// the desktop's screen readers do speak is a notification object that comes
// to show. So every top-level window holds one small, empty notification
// object (never focused, never drawn); the text becomes its name, without a
// name change a reader would speak too, and it is shown anew. It goes to the source's window, or to the active window when
// that one is not shown. The text is also left in the source's
// "syqAnnouncement" property. The desktop bus has no urgency for a
// notification: assertive only marks the notice kept for tests.
void announce(QObject* source, const QString& text, bool assertive = false);

// The notification object of a window that announcements are spoken
// through, if one was made.
QWidget* announcementObject(QWidget* window);

// Every other accessibility event the program raises itself (Focus,
// NameChanged, ...) goes through here, so that it is seen even where the
// platform has no accessibility bridge.
void postAccessibleEvent(QObject* source, QAccessible::Event type);

// Events about an interface that has no object of its own (a row of an item
// view); owner is the widget that holds it. Kept with the interface's name
// as text and, for state changes, the changed states.
void postInterfaceEvent(QObject* owner, QAccessibleEvent& event);

// What a screen-reader user would have been told, in order. Kept for tests;
// announcements are kept with the type Alert.
struct AccessibleNotice {
    QPointer<QObject> source;
    QAccessible::Event type;
    QString text;      // announcements, and the name of an interface event's item
    bool assertive;    // announcements only
    QAccessible::State changed = {}; // state changes of interface events
};

const std::vector<AccessibleNotice>& accessibleNotices();
std::vector<QString> announcedTexts();
void clearAccessibleNotices();

} // namespace platform
