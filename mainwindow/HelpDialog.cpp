/*
 * Supplies the keyboard help as one plain text and shows any given text in a modal, read-only
 * window. The two functions are independent: the caller passes the title and text, so the dialog
 * serves other texts as well as the keyboard help. No state passes between calls apart from the
 * list of help lines, which is built once and kept.
 */
#include "mainwindow/HelpDialog.h"

#include "chartview/EditorText.h"
#include "chartview/WindowSizing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

QString keyboardHelpText()
{
    // Built on the first call and reused afterwards. An empty entry becomes a blank line once the
    // entries are joined, which sets one section off from the next; a new section needs its own
    // QString() before it.
    static const QStringList lines = {
        QStringLiteral("Ctrl+N：开始排盘。"),
        QStringLiteral("Ctrl+Shift+N：新建分类，仅在外层分类列表可用。"),
        QStringLiteral("Ctrl+S：保存。"),
        QStringLiteral("Ctrl+P：打开设置。"),
        QStringLiteral("F12：打开云同步界面。"),
        QStringLiteral("Shift+F1：键盘操作说明。"),
        QStringLiteral("F1：主窗口导航栏。上下或左右光标循环浏览，行首键到第一项，行尾键到最后一项；空格或回车确认。"),
        QStringLiteral("Ctrl+Tab、Ctrl+Shift+Tab：正向、反向选择门类，松开 Ctrl 切换，Esc 取消；只有一个门类时保持当前页面。"),
        QString(),
        QStringLiteral("分类与记录列表："),
        QStringLiteral("F3：分类与记录列表。"),
        QStringLiteral("Ctrl+Shift+上下光标：上下移动分类位置。"),
        QStringLiteral("Ctrl+F：搜索已保存记录。"),
        QStringLiteral("F2：重命名。"),
        QStringLiteral("Delete：删除，确认后不可撤销。"),
        QStringLiteral("卦例组：右光标展开，左光标收起。"),
        QStringLiteral("卦例列表支持多选操作。"),
        QString(),
        QStringLiteral("排盘历史："),
        QStringLiteral("按 F3 到列表区，再按 Shift+Tab 直到“排盘历史”按钮，按空格或回车打开。"),
        QStringLiteral("在历史列表中，按回车或双击一条记录，打开独立卦盘窗口。"),
        QStringLiteral("Ctrl+S：将未保存的历史保存为卦例。保存后返回历史列表，并选中原条目。"),
        QStringLiteral("主窗口内按 F3 返回历史列表。"),
        QString(),
        QStringLiteral("卦盘区："),
        QStringLiteral("未选卦例时，按 F4 到逐爻摇卦，按 Tab 切到一键成卦。摇满六爻后打开结果窗口。"),
        QStringLiteral("F4：所问何事。此处按 Tab 可到卦盘区。"),
        QStringLiteral("卦盘区：上下光标浏览。"),
        QStringLiteral("爻位区域：右光标依次可进入本卦区、变卦区；左光标返回本卦区、返回整行播报。"),
        QStringLiteral("行尾键：进入变卦区。行首键：回到整行播报。"),
        QStringLiteral("Ctrl+行首键、Ctrl+行尾键：到卦盘顶部或底部。"),
        QStringLiteral("空格：听取当前区域一侧的爻位和阴阳；整行播报时，动爻同时读本卦和变卦的阴阳。"),
        QStringLiteral("焦点在卦盘区时：Ctrl+C 复制卦盘朗读文本；Shift+C 复制卦例文本；Ctrl+Shift+C 复制卦例图片。"),
        QString(),
        QStringLiteral("断语和批注："),
        QStringLiteral("F5：断语编辑框。在此按 Shift+Tab 切到断语选项卡，按回车可打开独立断语编辑框。"),
        QStringLiteral("F6：批注列表。"),
        QString(),
        QStringLiteral("统计操作："),
        QStringLiteral("按 F3 到列表区，通过 Shift+Tab 切到统计按钮，按空格或回车打开。"),
        QStringLiteral("进入统计后默认停留在“全部统计”。通过上下光标选择统计方式，按回车或 F4 进入统计区域。"),
        QStringLiteral("在统计区域按 F3 或退格键返回左侧列表。"),
        QStringLiteral("在统计区域通过上下光标浏览各应验状态的数量和占比，按回车进入对应的卦例列表。"),
        QStringLiteral("卦例列表和卦盘的操作可参看前面的说明。"),
        QStringLiteral("按退格键返回上一级；编辑框内仍用于删除文字。"),
        QStringLiteral("按 Esc 退出统计。"),
    };
    return lines.join(QLatin1Char('\n'));
}

void showHelpDialog(QWidget* parent, const QString& title, const QString& text)
{
    // Lives on the stack while exec() blocks; the layout, view and buttons are its children and go
    // with it on return.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTextEdit(&dialog);
    view->setObjectName(QStringLiteral("helpText"));
    view->setAccessibleName(title);
    setEditorText(view, text);
    view->setReadOnly(true);
    // Must follow setReadOnly, which replaces the interaction flags and would leave out keyboard
    // selection, so the text could not be walked with the cursor keys.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setTabChangesFocus(true);
    view->moveCursor(QTextCursor::Start);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Counts line breaks, not lines: three breaks still give the small size, a fourth gives the
    // large one. Wrapped lines do not count.
    const bool shortText = text.count(QLatin1Char('\n')) < 4;
    resizeWindowToScreen(&dialog, shortText ? QSize(450, 200) : QSize(560, 480));
    view->setFocus(Qt::OtherFocusReason);
    dialog.exec();
}
