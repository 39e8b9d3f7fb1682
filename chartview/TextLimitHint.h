#pragma once

#include "store/TextRules.h"

#include <QLabel>
#include <QString>

#include <functional>

class QTextEdit;

// A line under a text editor that shows how much of the text's limit is used
// once the text comes near it ("已输入 420/500 个字符") and says plainly when
// the text would be refused ("所问何事不能超过500个字符，已输入523个"), so
// that a rule is learned while typing, not when the text is used. It asks the
// store's own rule, so it counts and refuses exactly what saving would. The
// editor's accessible description carries the same words, and the start of a
// refusal is announced once. Hidden while the text is well within the limit.
class TextLimitHint : public QLabel {
    Q_OBJECT

public:
    using Rule = std::function<TextFieldCheck(const QString&)>;

    // rule: the store's check of the field (checkQuestion); limit: the
    // longest text it takes, in grapheme clusters.
    TextLimitHint(QTextEdit* editor, Rule rule, int limit, QWidget* parent = nullptr);

    bool overLimit() const { return over; }

private:
    void follow();

    QTextEdit* editor;
    Rule rule;
    int limit;
    bool over = false;
};
