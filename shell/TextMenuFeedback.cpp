/*
 * An event filter on the application catches a menu as it is shown, looks among its parents for a
 * text field and passes both to addEditFeedback. There the actions are matched against a fixed
 * table; a match is marked, has its wording adjusted and is connected so that its name is
 * announced after it was triggered.
 */
#include "shell/TextMenuFeedback.h"

#include "platform/Announcement.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <array>

namespace shell {

namespace {

struct EditAction {
    const char* objectName;
    const char* announced;
    const char* lineEditText; // the line edit's own text, which carries no object name
};

const std::array<EditAction, 8> editActions{{
    {"edit-undo", "撤销", "&Undo"},
    {"edit-redo", "重做", "&Redo"},
    {"edit-cut", "剪切", "Cu&t"},
    {"edit-copy", "复制", "&Copy"},
    {"edit-paste", "粘贴", "&Paste"},
    {"edit-delete", "删除", "Delete"},
    {"select-all", "全选", "Select All"},
    {"link-copy", "复制链接", nullptr},
}};

const EditAction* findEditAction(const QAction* action, const QWidget* editor)
{
    const QString name = action->objectName();
    for (const auto& entry : editActions) {
        if (name == QLatin1String(entry.objectName)) {
            return &entry;
        }
    }
    // A name outside the table rules the action out, and matching by text is for line edits only.
    if (!name.isEmpty() || qobject_cast<const QLineEdit*>(editor) == nullptr) {
        return nullptr;
    }
    // Qt 6.4 leaves the line edit's actions unnamed: recognise them by their
    // (possibly translated) text without the shortcut after the tab.
    const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
    // A text "&Copy", a tab and "Ctrl+C" has been cut to "&Copy"; the ampersand stays, as the
    // translated text carries one too.
    for (const auto& entry : editActions) {
        if (entry.lineEditText != nullptr
            && text == QCoreApplication::translate("QLineEdit", entry.lineEditText)) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

TextMenuFeedback::TextMenuFeedback(QObject* parent)
    : QObject(parent)
{
}

bool TextMenuFeedback::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            // The search ends at the nearest text field; a menu with none among its parents is
            // left as it is.
            for (QWidget* parent = menu->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
                if (qobject_cast<QLineEdit*>(parent) != nullptr || qobject_cast<QTextEdit*>(parent) != nullptr
                    || qobject_cast<QPlainTextEdit*>(parent) != nullptr) {
                    addEditFeedback(menu, parent);
                    break;
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void installTextMenuFeedback(QApplication* application)
{
    if (application->findChild<TextMenuFeedback*>(QStringLiteral("textMenuFeedback"), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new TextMenuFeedback(application);
    filter->setObjectName(QStringLiteral("textMenuFeedback"));
    application->installEventFilter(filter);
}

void addEditFeedback(QMenu* menu, QWidget* editor)
{
    if (menu == nullptr || editor == nullptr) {
        return;
    }
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        const EditAction* entry = findEditAction(action, editor);
        // The property marks an action already handled: a menu shown again would otherwise be
        // connected twice and announce twice.
        if (entry == nullptr || action->property("syqEditFeedback").toBool()) {
            continue;
        }
        // Named before the text changes, so that a later lookup goes by the name and not by the
        // altered undo text.
        if (action->objectName().isEmpty()) {
            action->setObjectName(QLatin1String(entry->objectName));
        }
        action->setText(action->text().replace(QStringLiteral("撤消"), QStringLiteral("撤销")));
        action->setProperty("syqEditFeedback", true);
        const QString announced = QString::fromUtf8(entry->announced);
        QPointer<QWidget> target(editor);
        // The editor is the context of both the connection and the timer, so neither runs once it
        // has been destroyed.
        QObject::connect(action, &QAction::triggered, editor, [target, announced] {
            // The zero timer waits for the event loop, by which time the other slots of triggered
            // have run and the edit is done.
            QTimer::singleShot(0, target.data(), [target, announced] {
                platform::announce(target.data(), announced, false);
            });
        });
    }
}

} // namespace shell
