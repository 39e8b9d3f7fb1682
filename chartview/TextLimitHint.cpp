#include "chartview/TextLimitHint.h"

#include "platform/Announcement.h"
#include "store/TextRules.h"

#include <QTextDocument>
#include <QTextEdit>

namespace {

// From here on the count is shown: a fifth of the limit is left.
int nearLimit(int limit)
{
    return limit - limit / 5;
}

} // namespace

TextLimitHint::TextLimitHint(QTextEdit* editor, const QString& label, int limit, QWidget* parent)
    : QLabel(parent)
    , editor(editor)
    , label(label)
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
    const int count = graphemeCount(editor->toPlainText());
    const bool wasOver = over;
    over = count > limit;
    QString text;
    if (over) {
        text = QStringLiteral("%1不能超过%2个字符，已输入%3个").arg(label).arg(limit).arg(count);
    } else if (count >= nearLimit(limit)) {
        text = QStringLiteral("已输入 %1/%2 个字符").arg(count).arg(limit);
    }
    setForegroundRole(over ? QPalette::WindowText : QPalette::PlaceholderText);
    setText(text);
    setVisible(!text.isEmpty());
    editor->setAccessibleDescription(text);
    if (over && !wasOver && editor->isVisible()) {
        platform::announce(editor, text);
    }
}
