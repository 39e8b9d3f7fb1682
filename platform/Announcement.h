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

// What a screen-reader user would have been told, in order. Kept for tests.
struct AccessibleNotice {
    QPointer<QObject> source;
    QAccessible::Event type;
    QString text;      // announcements only
    bool assertive;    // announcements only
};

const std::vector<AccessibleNotice>& accessibleNotices();
std::vector<QString> announcedTexts();
void clearAccessibleNotices();

} // namespace platform
