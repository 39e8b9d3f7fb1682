/*
 * Asks the loaded translation first and turns to a small fixed table only when that gives nothing
 * for the icon provider's context.
 */
#include "shell/QtTranslation.h"

#include <cstring>

namespace shell {

namespace {

struct MissingText {
    const char* source;
    const char* chinese;
};

// The file kinds of Qt's icon provider.
constexpr MissingText fileKinds[] = {
    {"Folder", "文件夹"},
    {"File Folder", "文件夹"},
    {"Drive", "驱动器"},
    {"File", "文件"},
    {"%1 File", "%1 文件"},
    {"Shortcut", "快捷方式"},
    {"Alias", "替身"},
    {"Unknown", "未知"},
};

} // namespace

QString QtTranslation::translate(const char* context, const char* sourceText, const char* disambiguation, int n) const
{
    QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    if (!text.isEmpty() || context == nullptr || sourceText == nullptr
        || std::strcmp(context, "QAbstractFileIconProvider") != 0) {
        return text;
    }
    for (const MissingText& kind : fileKinds) {
        // The source text is compared whole, "%1" included, since the placeholder is filled in
        // only after translation.
        if (std::strcmp(kind.source, sourceText) == 0) {
            return QString::fromUtf8(kind.chinese);
        }
    }
    return text;
}

bool QtTranslation::isEmpty() const
{
    // The table can answer even when no translation file was loaded.
    return false;
}

} // namespace shell
