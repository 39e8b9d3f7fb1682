/*
 * Composes the spoken name and role of a ReadingLabel from the widget at each query, so a changed
 * text, accessible name or property counts from the next query on.
 */
#include "chartview/AccessibleReading.h"
#include "chartview/SilentRole.h"

#include "chartview/ReadingLabel.h"

#include <QTextDocument>

#include <mutex>

namespace {

QAccessibleInterface* readingFactory(const QString&, QObject* object)
{
    // The cast also accepts subclasses of ReadingLabel; null for other objects leaves them to
    // other factories.
    if (auto* label = qobject_cast<ReadingLabel*>(object)) {
        return new AccessibleReading(label);
    }
    return nullptr;
}

} // namespace

AccessibleReading::AccessibleReading(QWidget* label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{
}

void AccessibleReading::installFactory()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(readingFactory); });
}

QString AccessibleReading::text(QAccessible::Text type) const
{
    if (type != QAccessible::Name) {
        return QAccessibleWidget::text(type);
    }
    const auto* label = static_cast<const QLabel*>(widget());
    const QString prefix = label->property("syqReadingEntryPrefix").toString();
    if (!label->accessibleName().isEmpty()) {
        return prefix + label->accessibleName();
    }
    // A temporary document strips the markup and resolves entities: "<b>A</b> &amp; B" is read as
    // "A & B".
    QTextDocument document;
    document.setHtml(label->text());
    return prefix + document.toPlainText();
}

QAccessible::Role AccessibleReading::role() const
{
    // Tested first, so a suppressed role wins over a heading.
    if (widget()->property("syqSuppressReadingRole").toBool()) {
        return silentReadingRole;
    }
    if (widget()->property("readingHeading").toBool()) {
        return QAccessible::Heading;
    }
    return QAccessible::StaticText;
}
