#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

// The announcements the service publishes for this program, as plain data:
// the request path, the checks every listed announcement passes, the rich
// text one is shown with and the installation's read state.

// "announcements?platform=windows&build=<build>"
QString announcementsPath(int build);

// The announcements of a reply body in the server's order. Throws
// std::runtime_error at the first announcement (or list) that breaks a rule;
// nothing of such a body is used.
QList<QJsonObject> parseAnnouncements(const QJsonObject& body);

// Heading, paragraphs and the right-aligned signature and date as rich
// text. Every text of the service is escaped, so its markup shows literally;
// the only elements are h2, p (plain or pre-wrap), br and right-aligned p.
QString announcementHtml(const QJsonObject& announcement);

// The ids of a read-state file; a missing, unreadable, oversized (above
// 1 MiB) or malformed file gives none, and non-text entries are skipped.
QSet<QString> loadReadState(const QString& path);
// Writes {"read": [...]} compactly and atomically; false when anything failed
// (the previous file then stays).
bool saveReadState(const QString& path, const QSet<QString>& ids);

// A guest poll answer is taken when "protocolVersion" is 1 and "cursor" is
// an object of exactly one member "announcements" holding 64 lower-case
// hexadecimal digits.
bool isAcceptedGuestCursor(const QJsonObject& body);

// The wait before the next guest poll after `failures` failed ones in a row
// (2, 4, 8, 16, 32 s, then 60 s), without the random part.
int guestRetryDelayMs(int failures);
