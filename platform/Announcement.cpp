#include "platform/Announcement.h"

#include <QObject>
#include <QVariant>

namespace platform {

namespace {

std::vector<AccessibleNotice>& notices()
{
    static std::vector<AccessibleNotice> log;
    return log;
}

// Tests may run for a long time; only the recent past matters to them.
constexpr std::size_t keptNotices = 4096;

void record(AccessibleNotice notice)
{
    auto& log = notices();
    if (log.size() >= keptNotices) {
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(keptNotices / 2));
    }
    log.push_back(std::move(notice));
}

} // namespace

void announce(QObject* source, const QString& text, bool assertive)
{
    if (source == nullptr || text.isEmpty()) {
        return;
    }
    record({source, QAccessible::Alert, text, assertive});
    source->setProperty("syqAnnouncement", text);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(source, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

void postAccessibleEvent(QObject* source, QAccessible::Event type)
{
    if (source == nullptr) {
        return;
    }
    record({source, type, QString(), false});
    if (QAccessible::isActive()) {
        QAccessibleEvent event(source, type);
        QAccessible::updateAccessibility(&event);
    }
}

void postInterfaceEvent(QObject* owner, QAccessibleEvent& event)
{
    QAccessibleInterface* item = event.accessibleInterface();
    AccessibleNotice notice{owner, event.type(), item != nullptr ? item->text(QAccessible::Name) : QString(), false};
    if (event.type() == QAccessible::StateChanged) {
        notice.changed = static_cast<QAccessibleStateChangeEvent&>(event).changedStates();
    }
    record(std::move(notice));
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(&event);
    }
}

const std::vector<AccessibleNotice>& accessibleNotices()
{
    return notices();
}

std::vector<QString> announcedTexts()
{
    std::vector<QString> texts;
    for (const auto& notice : notices()) {
        if (notice.type == QAccessible::Alert) {
            texts.push_back(notice.text);
        }
    }
    return texts;
}

void clearAccessibleNotices()
{
    notices().clear();
}

} // namespace platform
