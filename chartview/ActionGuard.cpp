#include "chartview/ActionGuard.h"

#include <QMessageBox>

#include <exception>

bool guardAction(QWidget* parent, const QString& title, const std::function<void()>& body)
{
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        QMessageBox::warning(parent, title, QString::fromUtf8(error.what()));
    }
    return false;
}
