/*
 * Clears one flag from a key event's modifiers, and tries two places in order for Qt's translation
 * file, returning false when neither loads.
 */
#include "shell/ShellHelpers.h"

#include <QKeyEvent>
#include <QLibraryInfo>
#include <QTranslator>

namespace shell {

Qt::KeyboardModifiers keyModifiers(const QKeyEvent* event)
{
    return event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
}

bool loadQtTranslation(QTranslator& translator)
{
    const QString name = QStringLiteral("qtbase_zh_CN.qm");
    return translator.load(QStringLiteral(":/translations/") + name)
        || translator.load(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QLatin1Char('/') + name);
}

} // namespace shell
