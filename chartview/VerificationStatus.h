#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

// The verification status of a case: "unknown", "verified" or "failed".
// The toggle steps verified → failed → unknown → verified; anything
// unexpected counts as unknown.
QString nextVerificationStatus(const QString& status);
QString verificationStatusText(const QString& status);
QColor verificationStatusColor(const QString& status, const QPalette& palette);
// The broken ring with a check, a cross or a dot, drawn into rect.
void paintVerificationMark(QPainter& painter, const QRectF& rect, const QString& status, const QColor& colour);
QIcon verificationStatusIcon(const QString& status, const QPalette& palette);
