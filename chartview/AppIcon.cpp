/*
 * Registers the resources before the first load; a function-local static then serves later calls.
 */
#include "chartview/AppIcon.h"

#include <QResource>

static void registerIconResource()
{
    Q_INIT_RESOURCE(shiyuan);
}

QImage applicationIcon()
{
    static const QImage icon = [] {
        registerIconResource();
        return QImage(QStringLiteral(":/share/app_icon.png"));
    }();
    return icon;
}
