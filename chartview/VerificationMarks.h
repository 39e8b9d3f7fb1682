#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

// The verification status of a case ("unknown", "verified", "failed"): the
// toggle's next step, its text, its colour and its drawn mark, shared by the
// record detail, the library rows and the menus.

// "verified" → "failed" → "unknown" → "verified"; anything else → "verified".
QString nextVerificationStatus(const QString& status);
// "已应验", "未应验", else "未知".
QString verificationStatusText(const QString& status);
QColor verificationStatusColor(const QString& status, const QPalette& palette);
// A broken ring with a check mark, a cross or a dot, scaled to the rectangle.
void paintVerificationMark(QPainter* painter, const QRectF& rect, const QString& status, const QColor& colour);
// The mark as a 40 × 40 icon (80 × 80 pixels at ratio 2).
QIcon verificationStatusIcon(const QString& status, const QPalette& palette);
