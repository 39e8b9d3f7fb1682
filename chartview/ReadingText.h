#pragma once

#include <QTextBrowser>

class AccessibleReadingText;

// A read-only text view that a screen-reader user reads whole on arrival and
// then line by line or character by character with the arrow keys. Its
// accessible name says what is to be read at each moment (see
// AccessibleReadingText). Dialogs set "syqPlainReading",
// "syqReadingContext" and "syqSuppressReadingRole" on it.
class ReadingText : public QTextBrowser {
    Q_OBJECT

public:
    explicit ReadingText(QWidget* parent = nullptr);

    bool readsWhole() const { return readWhole; }
    bool readsCharacter() const { return readCharacter; }

    // The text of the visual line under the caret.
    QString lineUnderCaret() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    friend class AccessibleReadingText;

    bool plainReading() const;
    void checkLineChange();
    void leaveWholeReading();

    bool readWhole = true;
    bool readCharacter = false;
};
