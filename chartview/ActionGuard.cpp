/*
 * Turns a failed action into a warning box. The handlers only store the message; the box opens
 * after them, so the exception object is already gone when the box runs its own event loop.
 */
#include "chartview/ActionGuard.h"

#include "backup/BackupArchive.h"

#include <QMessageBox>

#include <new>

QString userMessageOf(const std::exception& error, const QString& actionText)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return QStringLiteral("内存不足");
    }
    return backup::carriesUserText(error) ? QString::fromUtf8(error.what()) : actionText;
}

bool guardAction(QWidget* parent, const QString& title, const std::function<void()>& body)
{
    QString message;
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        message = userMessageOf(error, title);
    } catch (...) {
        // Something thrown that is no std::exception carries no text to read.
        message = title;
    }
    QMessageBox::warning(parent, title, message);
    return false;
}
