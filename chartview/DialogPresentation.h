#pragma once

#include <QObject>

class QMessageBox;

// Application-wide dialog behaviour: a message box reads its prompt when it
// opens (the prompt rides on its buttons' descriptions until the first key
// or click), answers Y and N, buttons react to Return and Enter, button boxes
// take the look's margins and mark their primary button.
class DialogPresentation : public QObject {
    Q_OBJECT

public:
    explicit DialogPresentation(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The prompt a message box carries to the screen reader: its text and
// informative text as plain text, joined with "，" (empty when both are empty).
QString messageBoxPrompt(const QMessageBox* box);
