#include "chartview/SharedPreferences.h"

#include "store/Store.h"

#include <QApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QVariant>
#include <QWidget>

namespace {

const char* const kProperty = "sharedPreferences";

} // namespace

void publishSharedPreferences(Store& store)
{
    qApp->setProperty(kProperty, QVariant::fromValue(store.preferences()));
    // Plates of exactly that class repaint and narrate with the new values;
    // the plate is looked up by class name so this stays below the plate.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "Plate") == 0) {
            QMetaObject::invokeMethod(widget, "refresh");
        }
    }
}
