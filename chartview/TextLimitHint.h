#pragma once

#include <QLabel>
#include <QString>

class QTextEdit;

// A line under a text editor that shows how much of the text's limit is used
// once the text comes near it ("已输入 420/500 个字符") and says plainly when
// the text is over it ("所问何事不能超过500个字符，已输入523个"), so that a
// rule is learned while typing, not when the text is used. The editor's
// accessible description carries the same words, and crossing the limit is
// announced once. Hidden while the text is well within the limit.
class TextLimitHint : public QLabel {
    Q_OBJECT

public:
    // label: the field's name in the rule's words ("所问何事"); limit in
    // grapheme clusters.
    TextLimitHint(QTextEdit* editor, const QString& label, int limit, QWidget* parent = nullptr);

    bool overLimit() const { return over; }

private:
    void follow();

    QTextEdit* editor;
    QString label;
    int limit;
    bool over = false;
};
