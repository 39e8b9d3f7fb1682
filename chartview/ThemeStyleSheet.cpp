/*
 * Builds the style sheet of a look as text from fixed QSS templates. composeThemeStyleSheet()
 * joins the slider rules, the rules common to the looks and the rules of one look, then fills in
 * the focus colour; commonText() has filled the numbered placeholders of the common part before
 * that. The order of the pieces matters, because a later rule wins over an earlier one of equal
 * specificity. Many rules name palette(...) roles, which Qt resolves from the widget's palette, so
 * the sheet fits only together with the palette it was composed for.
 */
#include "chartview/ThemeStyleSheet.h"

#include "chartview/ThemePalettes.h"

#include <QStringList>

namespace {

// The %1 here is the groove colour and is filled in composeThemeStyleSheet(); it has nothing to do
// with the %1 of the common part. The handle's margin of -8px lets it reach past the 8-pixel
// groove above and below, 8 + 8 + 8 = 24 pixels in all, and the radius of 12 makes its ends round.
// The slider has a transparent 2-pixel border at rest, so focus only colours it and nothing moves.
const char* const sliderPart = R"(
QSlider#changedLineIntensity { border: 2px solid transparent; border-radius: 4px; }
QSlider#changedLineIntensity:focus { border-color: @focus; }
QSlider#changedLineIntensity::groove:horizontal { height: 8px; background: %1; border: 1px solid palette(link); border-radius: 4px; }
QSlider#changedLineIntensity::sub-page:horizontal { background: #e5c483; border: 1px solid palette(link); border-radius: 4px; }
QSlider#changedLineIntensity::add-page:horizontal { background: %1; border: 1px solid palette(link); border-radius: 4px; }
QSlider#changedLineIntensity::handle:horizontal { width: 22px; margin: -8px 0; border: 2px solid palette(link); border-radius: 12px; background: #e5c483; }
QSlider#changedLineIntensity::handle:horizontal:focus { border: 3px solid palette(text); }
)";

// %10 and %11 are the tool-tip colours. A picker's open list drops under it as
// a list (combobox-popup: 0): Qt's menu-like list, in a look that dresses the
// list, made room for a scroller and cut off the last choice.
const char* const commonPart = R"(
QComboBox { combobox-popup: 0; }
QMenu, QMenuBar, QWidget#accountHeader { background-color: palette(window); }
QLabel#browserSummary { padding: 3px 6px; }
QPushButton { background: #dad4c9; color: #68513c; border: 1px solid #aa9b89; border-radius: 4px; padding: 6px 12px; font-weight: 500; }
QPushButton:hover { background: #cfc5b6; border-color: #796552; }
QPushButton:pressed { background: #c3b8a7; }
QPushButton:focus { border: 2px solid @focus; padding: 5px 11px; }
QPushButton:disabled { background: #e1dbd0; color: #a79e90; border-color: #c7bfb2; }
QPushButton#accountStatus { background: palette(window); color: palette(text); border: 1px solid transparent; border-radius: 4px; padding: 0 8px; font-weight: 400; }
QPushButton#accountStatus:hover { background: palette(highlight); }
QPushButton#accountStatus:focus { border: 2px solid @focus; padding: 0 7px; }
QMenu::item, QMenuBar::item { margin: 3px 1px; border-left: 3px solid transparent; }
QMenu::item { padding: 4px 16px 4px 24px; }
QMenuBar::item { padding: 3px 8px; }
QMenu::item:selected:enabled, QMenuBar::item:selected:enabled, QMenuBar::item:pressed:enabled { background: %3; color: %4; border-left-color: %8; }
QPushButton#folderHomeNewChart { background: %5; color: %4; border: 1px solid %9; border-radius: 4px; padding: 5px 13px; font-weight: 600; }
QPushButton#folderHomeNewChart:hover { background: %6; }
QPushButton#folderHomeNewChart:pressed { background: %7; }
QPushButton#folderHomeNewChart:focus { border: 2px solid @focus; padding: 4px 12px; }
QComboBox#newFolder { background: transparent; border: 2px solid transparent; border-radius: 4px; padding: 1px 5px; }
QComboBox#newFolder:focus { border-color: @focus; }
QComboBox#recordSort { background: palette(base); border: 1px solid palette(alternate-base); border-radius: 3px; padding: 3px 7px; }
QComboBox#recordSort:hover { border-color: palette(mid); }
QComboBox#recordSort:focus { border: 2px solid @focus; padding: 2px 6px; }
QPushButton#cloudSyncStatus { background: transparent; border: 1px solid transparent; padding: 4px 8px; }
QPushButton#cloudSyncStatus:focus { border: 2px solid @focus; padding: 3px 7px; }
QToolTip { background-color: %10; color: %11; border: 1px solid palette(mid); padding: 4px; }
QScrollBar:vertical { background: palette(base); width: 9px; margin: 0px; }
QScrollBar:horizontal { background: palette(base); height: 9px; margin: 0px; }
QScrollBar::handle { background: %1; border-radius: 2px; }
QScrollBar::handle:disabled { background: transparent; }
QScrollBar::handle:vertical { min-height: 36px; margin: 2px; }
QScrollBar::handle:horizontal { min-width: 36px; margin: 2px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

// Rules that repeat a selector of the common part, such as plain QPushButton, replace its colours
// because they come later. Selectors with an object name still win over them: #folderHomeNewChart,
// #newFolder and #recordSort keep their common look here, although QPushButton and QComboBox are
// restyled. A focus border grows inwards at the cost of the padding, so that controls keep their
// size: a button has 1 + 6 pixels at rest and 2 + 5 with focus, and a tab goes from 0 + 9 at the
// top to 2 + 7.
const char* const darkPart = R"(
QDialog, Plate, QWidget#plateColumn { background: #25221e; }
QFrame#castingSurface { background: #25221e; border: 1px solid #584b3b; border-radius: 16px; }
QFrame#castingFooter { background: #211e1a; border: 0; border-top: 1px solid #584b3b; }
QDialogButtonBox { background: #25221e; border-radius: 12px; padding: 8px; }
QMessageBox QLabel#qt_msgbox_label, QMessageBox QLabel#qt_msgbox_informativelabel { background: #2a2621; border: 1px solid #584b3b; border-radius: 12px; padding: 14px; }
QFrame#browserPanel { background: #221f1b; }
QStackedWidget#browserPages { background: palette(base); }
QMenuBar, QWidget#accountHeader, QPushButton#accountStatus { background: #322c25; }
QMenu, QComboBox QAbstractItemView { background: #3a322b; color: #cdc5b4; }
QMenu::item:disabled { color: #756b5d; }
QTextEdit, QLineEdit, QAbstractSpinBox, QComboBox { background: #2a2621; color: #cdc5b4; border: 1px solid #584b3b; border-radius: 3px; selection-background-color: #4b3c2c; selection-color: #cdc5b4; }
QTextEdit, QLineEdit, QAbstractSpinBox { padding: 1px; }
QTextEdit:focus, QLineEdit:focus, QAbstractSpinBox:focus { border: 2px solid @focus; padding: 0; }
QComboBox { padding: 3px 7px; }
QComboBox:focus { background: #3a322b; border: 2px solid @focus; padding: 2px 6px; }
QComboBox:disabled, QLineEdit:disabled, QAbstractSpinBox:disabled { color: #756b5d; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { border: 0; background: transparent; width: 18px; }
QAbstractSpinBox::up-arrow { image: url(:/dark/chevron-up.svg); width: 12px; height: 8px; }
QAbstractSpinBox::down-arrow { image: url(:/dark/chevron-down.svg); width: 12px; height: 8px; }
QPushButton { background: #322c25; color: #b48c6d; border: 1px solid #584b3b; border-radius: 4px; padding: 6px 12px; font-weight: 500; }
QPushButton:hover { background: #3a322b; border-color: #94714f; }
QPushButton:pressed { background: #4b3c2c; }
QPushButton:focus { border: 2px solid @focus; padding: 5px 11px; }
QPushButton:disabled { background: #2a2621; border-color: #453b31; color: #756b5d; }
QPushButton[primaryAction=true] { background: #654730; color: #ddd7ce; border-color: #94714f; font-weight: 600; }
QPushButton[primaryAction=true]:hover { background: #73523a; border-color: #b48c6d; }
QPushButton[primaryAction=true]:pressed { background: #563c2b; }
QPushButton[primaryAction=true]:focus { border: 2px solid @focus; padding: 5px 11px; }
QPushButton[primaryAction=true]:disabled { background: #352e25; color: #a09486; border-color: #534638; font-weight: 400; }
QTabWidget::pane { background: #25221e; border: 1px solid #584b3b; padding: 6px; }
QTabBar::tab { background: #322c25; color: #a99f90; padding: 9px 14px; border: 0px; border-bottom: 3px solid #584b3b; font-weight: 500; }
QTabBar::tab:selected { background: #3a322b; color: #b48c6d; border-bottom-color: #b48c6d; font-weight: 600; }
QTabBar::tab:hover { background: #3a322b; }
QTabBar::tab:focus { border: 2px solid @focus; border-bottom-width: 3px; padding: 7px 12px 9px; }
QLabel#platePillars { color: #c7bfae; }
QLabel#plateCalendarStatus { color: #a99f90; }
QLabel#plateTime { color: #9d9383; }
QTextEdit#recordQuestion, QTextEdit#previewQuestion, QTextEdit#newQuestion { color: #b9b1a1; }
QLabel#castStatus, QLabel#pillarNotice { color: #958c7e; }
QLabel#quickDateError { color: #cc5c4d; }
QLabel[saveComplete=true], QStatusBar[saveComplete=true] { color: #8eb599; }
)";

// The :focus rule for primaryAction looks like a copy of the common one but is needed. An
// attribute and a state weigh the same, so the later border-color of
// QPushButton[primaryAction=true] would beat the common QPushButton:focus and hide the focus mark.
// Qt evaluates such property selectors when a widget is polished, so code that changes
// primaryAction or saveComplete on a visible widget must have its style applied again. The tabs of
// #recordTextTabs keep their size with focus: 1 + 7 pixels at the top become 2 + 6, and the bottom
// stays at 2 + 7.
const char* const lightPart = R"(
QFrame#castingSurface { background: #e1dbd0; border: 1px solid #c7bfb2; border-radius: 16px; }
QComboBox:focus { background: #ded5c6; }
QFrame#castingFooter { background: #dad4c9; border: 0; border-top: 1px solid #c7bfb2; }
QDialogButtonBox { background: #e5dfd4; border-radius: 12px; padding: 8px; }
QMessageBox QLabel#qt_msgbox_label, QMessageBox QLabel#qt_msgbox_informativelabel { background: #ebe6dc; border: 1px solid #c7bfb2; border-radius: 12px; padding: 14px; }
QPushButton[primaryAction=true] { background: #d8c09c; color: #49321f; border-color: #9b8062; font-weight: 600; }
QPushButton[primaryAction=true]:hover { background: #cdb28b; border-color: #796552; }
QPushButton[primaryAction=true]:pressed { background: #c1a27b; }
QPushButton[primaryAction=true]:focus { border: 2px solid @focus; padding: 5px 11px; }
QPushButton[primaryAction=true]:disabled { background: #e1dbd0; color: #81796e; border-color: #c7bfb2; font-weight: 400; }
QWidget#navigationColumn, QStackedWidget#browserPages, QListWidget#browser, QWidget#navigationColumn QScrollBar { background: palette(alternate-base); }
QFrame#browserPanel { background: #dad4c9; }
QTabBar#recordTextTabs::tab { background: #dad4c9; color: palette(text); padding: 7px 14px; border: 1px solid transparent; border-bottom: 2px solid transparent; }
QTabBar#recordTextTabs::tab:selected { background: palette(base); border-bottom-color: #796552; font-weight: 600; }
QTabBar#recordTextTabs::tab:!selected:hover { background: palette(window); }
QTabBar#recordTextTabs::tab:focus { border: 2px solid @focus; padding: 6px 13px 7px; }
QLabel[saveComplete=true], QStatusBar[saveComplete=true] { color: #356649; }
)";

// The parchment image belongs to QMainWindow alone. The many rgba(247, 235, 209, 0) backgrounds
// are fully transparent so that it shows through the columns, lists and scroll areas above it; an
// opaque colour on one of them would cover it. Dialogs have the plain #f7ebd1 instead. Where hover
// and pressed rules have the same weight, pressed must stay below hover, because a pressed button
// is usually hovered too and the later rule decides. The gradients are tied to :enabled, which
// leaves disabled buttons to the flat :disabled colours.
const char* const paperPart = R"(
QMainWindow { background: #f7ebd1; border-image: url(:/paper/parchment_background.png) 0 0 0 0 stretch stretch; }
QDialog { background: #f7ebd1; }
QDialogButtonBox { background: #f5e6c8; border: 1px solid #dfd0b6; border-radius: 12px; padding: 0; }
QMessageBox QLabel#qt_msgbox_label, QMessageBox QLabel#qt_msgbox_informativelabel { background: #fff4de; border: 1px solid #dfd0b6; border-radius: 12px; padding: 14px; }
QFrame#castingSurface { background: #f7ebd1; border: 1px solid #d4c8bc; border-radius: 16px; }
QFrame#castingFooter { background: #f2e0bb; border: 0; border-top: 1px solid #d4c8bc; }
Plate, QWidget#plateColumn, QWidget#newFormPage, QScrollArea, QScrollArea > QWidget > QWidget { background: rgba(247, 235, 209, 0); }
QFrame#dialogSurface, QListWidget#accountDevices, QListWidget#settingsCategories, QTreeWidget#backupContents, QTextBrowser[syqReadOnlyReading=true] { background: #fff4de; color: #28231f; border: 1px solid #d4c8bc; border-radius: 16px; }
QDialog QListView, QDialog QTreeView { background: #fff4de; border: 1px solid #d4c8bc; border-radius: 12px; padding: 6px; }
QDialog QListWidget#plateRows, QDialog QListWidget#recordNotes { background: rgba(247, 235, 209, 0); border: 0; padding: 0; }
QMenuBar, QWidget#accountHeader { background: #f0ddb2; color: #28231f; }
QMenu, QComboBox QAbstractItemView { background: #f4e7c8; color: #28231f; }
QMenu { border: 1px solid #d4c8bc; }
QComboBox QAbstractItemView { border: 1px solid #d4c8bc; border-radius: 6px; padding: 4px; }
QMenu::item:disabled { color: #80756b; }
QMenu::item:selected:enabled, QMenuBar::item:selected:enabled, QMenuBar::item:pressed:enabled { background: #f2e0bb; color: #28231f; border-left-color: #6b3f20; }
QWidget#navigationColumn, QStackedWidget#browserPages, QListWidget#browser, QListWidget#recordNotes, QFrame#browserPanel { background: rgba(247, 235, 209, 0); }
QWidget#browserHeader { background: #f7ebd1; }
QWidget#browserTools QToolButton { background: rgba(247, 235, 209, 0); border: 1px solid transparent; border-radius: 6px; padding: 1px; }
QWidget#browserTools QToolButton:hover { background: #f2e0bb; border-color: #d2a65d; }
QWidget#browserTools QToolButton:focus { background: #f2e0bb; border: 2px solid @focus; padding: 0; }
QWidget#browserTools QToolButton:pressed { background: #e8d1a3; }
QAbstractItemView { selection-background-color: #f2e0bb; selection-color: #28231f; }
QTextEdit, QPlainTextEdit, QLineEdit, QAbstractSpinBox, QComboBox { background: #fff4de; color: #28231f; border: 1px solid #d2a65d; border-radius: 6px; selection-background-color: #e5c483; selection-color: #28231f; }
QTextEdit, QPlainTextEdit, QLineEdit { border-color: #d4c8bc; }
QTextEdit, QPlainTextEdit, QLineEdit, QAbstractSpinBox { padding: 1px; }
QTextEdit:focus, QPlainTextEdit:focus, QLineEdit:focus, QAbstractSpinBox:focus { border: 2px solid @focus; padding: 0; }
QComboBox { padding: 3px 7px; }
QComboBox:focus { background: #f2e0bb; border: 2px solid @focus; padding: 2px 6px; }
QComboBox::drop-down { border: 0; width: 22px; }
QComboBox::down-arrow, QAbstractSpinBox::down-arrow { image: url(:/paper/chevron-down.svg); width: 12px; height: 8px; }
QAbstractSpinBox::up-arrow { image: url(:/paper/chevron-up.svg); width: 12px; height: 8px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { border: 0; background: transparent; }
QComboBox[trigramPicker=true] { background: transparent; border-color: transparent; }
QComboBox[trigramPicker=true]:hover { background: #f2e0bb; }
QComboBox[trigramPicker=true]:focus { background: #f2e0bb; border: 2px solid @focus; padding: 2px 6px; }
QComboBox:disabled, QLineEdit:disabled, QAbstractSpinBox:disabled { color: #80756b; }
QPushButton, QPushButton#folderHomeNewChart { background: #f7ebd1; color: #28231f; border: 1px solid #d2a65d; border-radius: 12px; padding: 8px 16px; font-weight: 600; }
QPushButton#folderHomeNewChart { background: #fcf0da; }
QPushButton:hover, QPushButton#folderHomeNewChart:hover { background: #f2e0bb; border-color: #6b3f20; }
QPushButton:pressed, QPushButton#folderHomeNewChart:pressed { background: #e5c483; }
QPushButton:focus, QPushButton#folderHomeNewChart:focus { border: 2px solid @focus; padding: 7px 15px; }
QPushButton:disabled, QPushButton#folderHomeNewChart:disabled { background: #f2e7d3; border-color: #dfd0b6; color: #80756b; }
QPushButton[primaryAction=true]:enabled, QPushButton#announcementAction:enabled, QPushButton#calculate:enabled { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #d9bd89, stop:0.58 #e8d1a3, stop:1 #f1dfba); }
QPushButton[primaryAction=true]:hover:enabled, QPushButton#announcementAction:hover:enabled, QPushButton#calculate:hover:enabled { background: #e8d1a3; }
QPushButton[primaryAction=true]:pressed:enabled, QPushButton#announcementAction:pressed:enabled, QPushButton#calculate:pressed:enabled { background: #d9bd89; }
QPushButton#accountStatus { background: #f0ddb2; }
QPushButton#accountStatus:hover { background: #f2e0bb; }
QPushButton#chooseTime, QPushButton#choosePillars { background: #f5e6c8; color: #28231f; }
QPushButton#chooseTime:hover, QPushButton#choosePillars:hover { background: #f2e0bb; border-color: #6b3f20; }
QPushButton#chooseTime:pressed, QPushButton#choosePillars:pressed { background: #f0ddb2; }
QPushButton#chooseTime:disabled, QPushButton#choosePillars:disabled { background: #f2e7d3; color: #80756b; }
QTabWidget::pane { background: rgba(247, 235, 209, 0); border: 0; padding: 6px; }
QTabBar::tab, QTabBar#recordTextTabs::tab { background: #fff4de; color: #625a53; padding: 8px 16px; font-weight: 500; border: 1px solid transparent; border-bottom: 2px solid #d4c8bc; }
QTabBar::tab:selected, QTabBar#recordTextTabs::tab:selected { background: #fff4de; color: #6b3f20; border-bottom-color: #6b3f20; font-weight: 600; }
QTabBar::tab:!selected:hover, QTabBar#recordTextTabs::tab:!selected:hover { background: #f2e0bb; }
QTabBar::tab:focus, QTabBar#recordTextTabs::tab:focus { border: 2px solid @focus; padding: 7px 15px 8px; }
QScrollBar::handle { background: #a0793a; }
QScrollBar:vertical, QScrollBar:horizontal { background: rgba(247, 235, 209, 0); }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: #6b3f20; }
QScrollBar::handle:disabled { background: rgba(247, 235, 209, 0); }
QLabel#platePillars, QLabel#plateCalendarStatus { color: #28231f; }
QLabel#plateTime { color: #625a53; }
QLabel#castStatus, QLabel#pillarNotice { color: #625a53; }
QLabel#quickDateError { color: #a83931; }
QLabel[saveComplete=true], QStatusBar[saveComplete=true] { color: #426746; }
QPushButton#folderHomeNewChart:enabled { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #d9bd89, stop:0.58 #e8d1a3, stop:1 #f1dfba); }
QPushButton#folderHomeNewChart:hover:enabled { background: #e8d1a3; }
QPushButton#folderHomeNewChart:pressed:enabled { background: #d9bd89; }
)";

// Returns the common rules with %1 to %11 filled in. Paper has no list of its own: it starts from
// the light values, and paperPart then overrides those it needs, for example the scroll bar
// handle, which goes from #81796e to #a0793a. A changed light value can therefore show in the
// paper look as well, wherever paperPart has no rule for it.
QString commonText(bool dark, const QPalette& palette)
{
    // The position in the list is the placeholder's number, so both lists must keep the same
    // order: scroll bar handle, the handle under the mouse, selected menu entry, text of that
    // entry and of the new-chart button, the button's background at rest, hovered and pressed, the
    // mark left of the selected entry, and the button's border.
    const QStringList args = dark
        ? QStringList{"#80776c", "#a0968a", "#514941", "#e5dbcb", "#302b25", "#39332c", "#403a32", "#d4c3a8", "#918371"}
        : QStringList{"#81796e", "#68513c", "#d5cdc0", "#433529", "#e7e1d6", "#ddd5c8", "#c3b8a7", "#68513c", "#928573"};
    QString text = QString::fromUtf8(commonPart);
    for (int i = 0; i < args.size(); ++i) {
        // The semicolon is part of the match, which keeps %1 from eating the start of %10 and %11:
        // "%1;" does not occur in "%10;". A placeholder in the common part must therefore be
        // followed directly by a semicolon. Written as "%1 }" it would stay in the sheet unfilled,
        // and Qt could not read that declaration as a colour.
        text.replace(QStringLiteral("%") + QString::number(i + 1) + QLatin1Char(';'), args[i] + QLatin1Char(';'));
    }
    // These two are taken from the palette passed in and written out as #rrggbb, so the background
    // and text of a tool tip don't depend on the palette of the tip's own widget. The light
    // palette gives #ebe6dc as the background, the dark one #2a2621.
    text.replace(QStringLiteral("%10"), palette.color(QPalette::Active, QPalette::ToolTipBase).name());
    text.replace(QStringLiteral("%11"), palette.color(QPalette::Active, QPalette::ToolTipText).name());
    return text;
}

} // namespace

QString composeThemeStyleSheet(const QString& theme, const QPalette& palette)
{
    // The palette decides about dark, not the theme name, so the rules can't be dark on a light
    // palette or the reverse.
    const bool dark = isDarkPalette(palette);
    QString slider = QString::fromUtf8(sliderPart);
    // A plain replacement is enough here, since the slider part has no placeholder with two
    // digits. It has to happen before the parts are joined.
    slider.replace(QStringLiteral("%1"), dark ? QStringLiteral("#302923") : QStringLiteral("#e9e1d7"));
    // The name matters only when the palette is light: "paper" selects the paper rules, and any
    // other name, even an unknown or empty one, gets the light rules. With a dark palette, "paper"
    // gives the dark rules too.
    const char* themePart = dark ? darkPart : (theme == QLatin1String("paper") ? paperPart : lightPart);
    // The look's own rules must come last. The dark "QPushButton { background: #322c25 }" and the
    // common "QPushButton { background: #dad4c9 }" weigh the same, and only the order makes the
    // dark one win; the other way round, the common colours would show in all the looks.
    QString sheet = slider + commonText(dark, palette) + QString::fromUtf8(themePart);
    // Runs over the joined sheet, so @focus can be used in each of the parts. The colour follows
    // the palette, not the theme name: #6b3f20 for the paper palette, #f5efe6 for the dark one and
    // #3b2a1c for the light one. The "paper" theme therefore needs paperPalette() to get its own
    // focus mark.
    return sheet.replace(QStringLiteral("@focus"), focusMarkColour(palette).name());
}
