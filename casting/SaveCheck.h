#pragma once

#include <QJsonArray>
#include <QString>

class QWidget;
class Store;

// Writes the store's pending case edits before a view goes away or a step
// that needs them on disk is taken. When they cannot be written, one
// critical box "保存失败" says so over parent and the result is false: the
// edits stay pending and the caller abandons its step.
bool ensureSavedBeforeClose(Store& store, QWidget* parent);

// The same for a window that is going away with the edits of one case
// (every case when recordId is empty): when they cannot be written, the box
// names the cause and asks whether to give them up. True when they were
// written, given up on the user's word, or when only other cases' edits wait.
bool ensureSavedOrDiscarded(Store& store, QWidget* parent, const QString& recordId);

// Tells a screen-reader user the last cast line ("三爻少阴"), assertively and
// one turn of the event loop later, so that it follows the focus and page
// changes of the step that asked. Dropped when silent, without lines, or when
// widget is gone or hidden by then.
void announceCastLine(QWidget* widget, const QJsonArray& lines, bool silent);
