#pragma once

#include <QAccessible>
#include <QPointer>
#include <QString>

#include <vector>

class QObject;

namespace platform {

// The one road for spoken feedback that is not tied to a focus change. Qt 6.4
// has no announcement event, so the text goes out as an alert on the source
// object; the text itself is left in the source's "syqAnnouncement" property.
void announce(QObject* source, const QString& text, bool assertive = false);

// Every other accessibility event the program raises itself (Focus,
// NameChanged, ...) goes through here, so that it is seen even where the
// platform has no accessibility bridge.
void postAccessibleEvent(QObject* source, QAccessible::Event type);

// Events about an interface that has no object of its own (a row of an item
// view); owner is the widget that holds it. Kept with the interface's name
// as text and, for state changes, the changed states.
void postInterfaceEvent(QObject* owner, QAccessibleEvent& event);

// What a screen-reader user would have been told, in order. Kept for tests.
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
