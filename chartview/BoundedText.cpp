/*
 * Prepares stored text for an editor; the limit plays a part only for text that isCutWhenShown
 * picks out.
 */
#include "chartview/BoundedText.h"

#include "store/TextRules.h"

EditableText editableText(const QString& stored, int limit)
{
    if (!isCutWhenShown(stored)) {
        return {stored, false};
    }
    return {acceptedStart(stored, limit), true};
}

QString cutTextNotice(const QString& label)
{
    return label + QStringLiteral("过长，这里只显示开头部分；修改并保存后只保留这里的文字，其余部分将被删去。");
}
