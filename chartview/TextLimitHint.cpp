#include "chartview/TextLimitHint.h"

#include "platform/Announcement.h"

#include <QTextDocument>
#include <QTextEdit>

#include <utility>

namespace {

// From here on the count is shown: a fifth of the limit is left.
int nearLimit(int limit)
{
    return limit - limit / 5;
}

} // namespace

TextLimitHint::TextLimitHint(QTextEdit* editor, Rule rule, int limit, QWidget* parent)
    : QLabel(parent)
    , editor(editor)
    , rule(std::move(rule))
    , limit(limit)
{
    setWordWrap(true);
    setForegroundRole(QPalette::PlaceholderText);
    hide();
    // The document's signal: editors that mirror each other block their own.
    connect(editor->document(), &QTextDocument::contentsChanged, this, &TextLimitHint::follow);
    follow();
}

void TextLimitHint::follow()
{
    const TextFieldCheck check = rule(editor->toPlainText());
    const bool wasOver = over;
    over = !check.refusal.isEmpty();
    QString text = check.refusal;
    if (check.length > limit) {
        text += QStringLiteral("，已输入%1个").arg(check.length);
    } else if (!over && check.length >= nearLimit(limit)) {
        text = QStringLiteral("已输入 %1/%2 个字符").arg(check.length).arg(limit);
    }
    setForegroundRole(over ? QPalette::WindowText : QPalette::PlaceholderText);
    setText(text);
    setVisible(!text.isEmpty());
    editor->setAccessibleDescription(text);
    if (over && !wasOver && editor->isVisible()) {
        platform::announce(editor, text);
    }
}
