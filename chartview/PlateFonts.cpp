/*
 * Builds the weight-to-family map inside a function-local static, so the fonts are registered
 * once; a fallback family is captured at that moment too, and a later change of the application
 * font does not alter the map.
 */
#include "chartview/PlateFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

const QMap<int, QString>& plateFontFamilies()
{
    static const QMap<int, QString> families = [] {
        QMap<int, QString> map;
        for (const int weight : {400, 500, 600, 700}) {
            const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/plate-%1.ttf").arg(weight));
            const QStringList loaded = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            map.insert(weight, loaded.isEmpty() ? QGuiApplication::font().family() : loaded.first());
        }
        return map;
    }();
    return families;
}
