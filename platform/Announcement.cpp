#include "platform/Announcement.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include <mutex>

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

const char* const noticeName = "syqAnnouncementNotice";

bool isNotice(const QObject* object)
{
    return qobject_cast<const QFrame*>(object) != nullptr && object->objectName() == QLatin1String(noticeName);
}

const char* const noticeText = "syqNoticeText";

// The notification object as a reader sees it: named by the text it speaks now. The name is not
// the widget's accessible name, whose change a reader is told of: told of the new name while
// the object was hidden and then of its showing, a reader spoke the text twice.
class NoticeFace : public QAccessibleWidget {
public:
    explicit NoticeFace(QWidget* notice) : QAccessibleWidget(notice, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            return widget()->property(noticeText).toString();
        }
        return QAccessibleWidget::text(kind);
    }
};

void installNoticeFactory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            return isNotice(object) ? new NoticeFace(static_cast<QWidget*>(object)) : nullptr;
        });
    });
}

// The shown window an announcement about source is spoken in.
QWidget* speakingWindow(QObject* source)
{
    QObject* object = source;
    while (object != nullptr && !object->isWidgetType()) {
        object = object->parent();
    }
    QWidget* window = object != nullptr ? static_cast<QWidget*>(object)->window() : nullptr;
    if (window == nullptr || !window->isVisible()) {
        window = QApplication::activeWindow();
    }
    return window != nullptr && window->isVisible() ? window : nullptr;
}

QWidget* noticeOf(QWidget* window)
{
    if (QWidget* notice = announcementObject(window)) {
        return notice;
    }
    installNoticeFactory();
    // A frame, not a bare widget: the program's view of bare container
    // widgets is asked for after this one, whatever the order of the views.
    auto* notice = new QFrame(window);
    notice->setFrameShape(QFrame::NoFrame);
    notice->setObjectName(QLatin1String(noticeName));
    notice->setFocusPolicy(Qt::NoFocus);
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice->setGeometry(0, 0, 0, 0);
    notice->hide();
    return notice;
}

} // namespace

QWidget* announcementObject(QWidget* window)
{
    if (window == nullptr) {
        return nullptr;
    }
    const auto children = window->findChildren<QWidget*>(QLatin1String(noticeName), Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.first();
}

void announce(QObject* source, const QString& text, bool assertive)
{
    if (source == nullptr || text.isEmpty()) {
        return;
    }
    record({source, QAccessible::Alert, text, assertive});
    source->setProperty("syqAnnouncement", text);
    QWidget* window = speakingWindow(source);
    if (window == nullptr) {
        return;
    }
    // A reader speaks the notification as it comes to show, by its name: once.
    QWidget* notice = noticeOf(window);
    notice->hide();
    notice->setProperty(noticeText, text);
    notice->show();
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
