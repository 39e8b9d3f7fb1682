#include "store/FolderName.h"

#include "store/TextRules.h"

#include <stdexcept>

QString validateFolderName(const QString& name)
{
    for (const QChar unit : name) {
        const char16_t code = unit.unicode();
        const bool printableAscii = code >= 0x20 && code <= 0x7e;
        if (!printableAscii && code < 0xa0) {
            throw std::invalid_argument("分类名称不能包含换行或控制字符");
        }
    }
    const QString trimmed = trimmedText(name);
    const int length = graphemeCount(trimmed);
    if (length < 1 || length > 50) {
        throw std::invalid_argument("分类名称须为1至50个字符");
    }
    if (utf8Size(trimmed) > textByteLimit) {
        throw std::invalid_argument(("分类名称" + byteLimitProblem()).toStdString());
    }
    return trimmed;
}
