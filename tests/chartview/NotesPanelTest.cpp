#include "PlateFixture.h"
#include "chartview/BoundedText.h"
#include "chartview/NoteDelegate.h"
#include "chartview/NotesPanel.h"
#include "chartview/RecordBrowser.h"
#include "platform/Announcement.h"
#include "store/BoundedRead.h"
#include "store/TextRules.h"
#include "support/TestRegistry.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace platefixture;

namespace {

struct PanelWindow {
    QWidget window;
    NotesPanel* panel;

    PanelWindow(Store& store, const QString& id)
    {
        auto* layout = new QVBoxLayout(&window);
        panel = new NotesPanel(store, id, &window);
        layout->addWidget(panel);
        window.resize(500, 600);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    // Back in the window after a dialog, as the user would be: the Delete key is the list's own.
    void focusList()
    {
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list()->setFocus();
    }
    QListWidget* list() const { return panel->findChild<QListWidget*>("recordNotes"); }
    QComboBox* sort() const { return panel->findChild<QComboBox*>(); }
    QStringList contents() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i) {
            texts.append(list()->item(i)->data(Qt::UserRole).toJsonObject().value("content").toString());
        }
        return texts;
    }
    QString selected() const
    {
        const auto items = list()->selectedItems();
        return items.isEmpty() ? QString() : items.first()->data(Qt::UserRole).toJsonObject().value("content").toString();
    }
    QString current() const
    {
        const QListWidgetItem* item = list()->currentItem();
        return item == nullptr ? QString() : item->data(Qt::UserRole).toJsonObject().value("content").toString();
    }
};

// Fills the next note editor with the text and presses Save; keeps its status line.
void saveInEditor(const QString& text, QString* status = nullptr, bool cancelAfter = false)
{
    whenModal([=](QWidget* modal) {
        auto* editor = modal->findChild<QTextEdit*>("noteContent");
        QVERIFY(editor != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), editor, 3000);
        editor->setPlainText(text);
        modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        if (status != nullptr) {
            *status = modal->findChild<QLabel*>("editStatus")->text();
        }
        if (cancelAfter && modal->isVisible()) {
            answerMessageBox(QMessageBox::Yes);
            static_cast<QDialog*>(modal)->reject();
        }
    });
}

void addNotes(Store& store, const QString& id, const QStringList& texts)
{
    for (const QString& text : texts) {
        store.saveNote(id, text, {});
        QTest::qWait(2); // creation times in order
    }
}

} // namespace

class NotesPanelTest : public QObject {
    Q_OBJECT

private slots:
    void listsNotesWithTheirTimes()
    {
        Workspace w;
        addNotes(w.store(), w.recordId, {"第一", "第二"});
        PanelWindow p(w.store(), w.recordId);
        QCOMPARE(p.contents(), (QStringList{"第一", "第二"}));
        QListWidgetItem* first = p.list()->item(0);
        const QString time = noteTimeText(first->data(Qt::UserRole).toJsonObject().value("createdAt").toString());
        QCOMPARE(first->text(), QStringLiteral("第一\n") + time);
        QCOMPARE(first->data(Qt::AccessibleTextRole).toString(), QStringLiteral("第一 ") + time);
        QCOMPARE(p.list()->accessibleName(), QStringLiteral("批注"));
        QCOMPARE(p.panel->focusProxy(), p.list());
        QVERIFY(p.list()->visualItemRect(first).height() > 30);
    }

    // The note list is a record browser: the keys, the spoken selection and
    // the row positions of the library, read through its accessible rows.
    void notesAreReadAsTheLibraryIs()
    {
        Workspace w;
        addNotes(w.store(), w.recordId, {"第一", "第二"});
        PanelWindow p(w.store(), w.recordId);
        QVERIFY(qobject_cast<RecordBrowser*>(p.list()) != nullptr);
        const QString first = p.list()->item(0)->data(Qt::AccessibleTextRole).toString();
        const QString second = p.list()->item(1)->data(Qt::AccessibleTextRole).toString();
        p.list()->clearFocus();
        platform::clearAccessibleNotices();
        p.focusList();
        QTRY_VERIFY(p.list()->hasFocus());
        // Heard once, by the row's own report: no word about the list beside it.
        QVERIFY(platform::announcedTexts().empty());
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(p.list());
        QCOMPARE(list->childCount(), 2);
        QCOMPARE(list->child(0)->role(), QAccessible::ListItem);
        QCOMPARE(list->child(0)->text(QAccessible::Name), first);
        QCOMPARE(list->child(0)->text(QAccessible::Value), QStringLiteral("第1项共2项"));
        QCOMPARE(list->child(0)->text(QAccessible::Description), QStringLiteral("第1项共2项"));
        QCOMPARE(list->child(1)->text(QAccessible::Value), QString());

        // Down selects the next note, read with its position; Escape lets it go and says so.
        QTest::keyClick(p.list(), Qt::Key_Down);
        QCOMPARE(p.selected(), QStringLiteral("第二"));
        QVERIFY(list->child(1)->state().selected && list->child(1)->state().focused);
        QCOMPARE(list->child(1)->text(QAccessible::Value), QStringLiteral("第2项共2项"));
        QTest::keyClick(p.list(), Qt::Key_Escape);
        QCOMPARE(p.selected(), QString());
        QCOMPARE(platform::announcedTexts().back(), second + QStringLiteral(" 未选择 第2项共2项"));
        QCOMPARE(list->child(1)->text(QAccessible::Value), QStringLiteral("第2项共2项"));

        // Pressing a note edits it, as Return does.
        saveInEditor(QStringLiteral("第二改"));
        list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(p.contents(), (QStringList{"第一", "第二改"}));

        // The sort choice's drop-down list is read by the combo's name.
        QCOMPARE(QAccessible::queryAccessibleInterface(p.sort())->child(0)->text(QAccessible::Name),
                QStringLiteral("批注排序"));
    }

    // A note stored beyond the rules: its row lays out and speaks a bounded start, and the size
    // the delegate asks for is that of the bounded row, whatever the note's length.
    void aHugeNoteIsShownByItsStart()
    {
        Workspace w;
        addNotes(w.store(), w.recordId, {"短"});
        const QString huge = QString(QStringLiteral("天地玄黄 a") + QString(30, QChar(0x0301)) + "\n").repeated(100000);
        w.store().execute(QStringLiteral("UPDATE notes SET content=?"), {huge});
        PanelWindow p(w.store(), w.recordId);
        QListWidgetItem* item = p.list()->item(0);
        const QString shown = shownText(huge);
        QVERIFY(shown.size() <= shownTextUnits + 1 && shown.endsWith(QStringLiteral("…")));
        QVERIFY(huge.startsWith(shown.chopped(1)));
        QVERIFY(item->text().startsWith(shown + QLatin1Char('\n')));
        QVERIFY(item->data(Qt::AccessibleTextRole).toString().startsWith(shown + QLatin1Char(' ')));
        // The row keeps the note as far as a window reads it: what its editor offers and compares.
        QCOMPARE(p.contents(), QStringList{store::readStart(huge)});

        const QString time = QStringLiteral("\n2024-01-01 08:00");
        QStandardItemModel model;
        model.appendRow(new QStandardItem(huge + time));
        model.appendRow(new QStandardItem(shown + time));
        QCOMPARE(shownNoteContent(huge + time), shown);
        auto* delegate = p.list()->itemDelegate();
        QStyleOptionViewItem option;
        option.initFrom(p.list());
        option.widget = p.list();
        QCOMPARE(delegate->sizeHint(option, model.index(0, 0)), delegate->sizeHint(option, model.index(1, 0)));

        // Its editor offers the start the rules take, and says so.
        whenModal([&](QWidget* modal) {
            auto* editor = modal->findChild<QTextEdit*>("noteContent");
            QCOMPARE(editor->toPlainText(), acceptedStart(huge, longTextLimit));
            QCOMPARE(modal->findChild<QLabel*>("editStatus")->text(), cutTextNotice(QStringLiteral("内容")));
            static_cast<QDialog*>(modal)->reject();
        });
        p.list()->setCurrentRow(0);
        p.panel->editNote(false);

        // Saving the edit replaces the whole note, compared with the start that was read.
        saveInEditor(QStringLiteral("改短"));
        p.panel->editNote(false);
        QCOMPARE(p.contents(), QStringList{"改短"});
        QCOMPARE(w.store().notes(w.recordId).at(0).toObject().value("content").toString(), QStringLiteral("改短"));
    }

    void noteTimesAreBeijingTime_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utc") << "2024-03-15T02:20:00.000Z" << "2024-03-15 10:20";
        QTest::newRow("next day") << "2024-03-15T20:05:59.999Z" << "2024-03-16 04:05";
        QTest::newRow("offset") << "2024-03-15T10:20:00.000+08:00" << "2024-03-15 10:20";
        QTest::newRow("unreadable") << "yesterday" << "";
    }

    void noteTimesAreBeijingTime()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, expected);
        QCOMPARE(noteTimeText(createdAt), expected);
    }

    void addingSelectsTheSavedNote()
    {
        Workspace w;
        addNotes(w.store(), w.recordId, {"旧"});
        PanelWindow p(w.store(), w.recordId);
        saveInEditor(QStringLiteral("  新批注\n"));
        QTest::mouseClick(p.panel->findChild<QPushButton*>("addNote"), Qt::LeftButton);
        // Stored in normal form; selected, current and focused after the reload.
        QCOMPARE(p.contents(), (QStringList{"旧", "新批注"}));
        QCOMPARE(p.selected(), QStringLiteral("新批注"));
        QCOMPARE(p.current(), QStringLiteral("新批注"));
        QCOMPARE(p.window.focusWidget(), p.list());

        // A refused text keeps the dialog open with the store's message, announced once.
        QString status;
        platform::clearAccessibleNotices();
        saveInEditor(QStringLiteral(" \n "), &status, true);
        QTest::mouseClick(p.panel->findChild<QPushButton*>("addNote"), Qt::LeftButton);
        QCOMPARE(status, QStringLiteral("批注不能为空"));
        QCOMPARE(platform::announcedTexts(), std::vector<QString>{QStringLiteral("批注不能为空")});
        QCOMPARE(p.contents().size(), 2);
    }

    void editingAndDeletingNeedASelection()
    {
        Workspace w;
        addNotes(w.store(), w.recordId, {"一", "二"});
        PanelWindow p(w.store(), w.recordId);
        // Nothing selected: edit and delete do nothing (a dialog would block the test).
        p.panel->editNote(false);
        p.panel->deleteNote();
        QMenu menu;
        p.panel->addNoteActions(&menu);
        QCOMPARE(menu.actions().size(), 3);
        QVERIFY(menu.actions().at(0)->isEnabled());
        QVERIFY(!menu.actions().at(1)->isEnabled());
        QVERIFY(!menu.actions().at(2)->isEnabled());

        p.list()->setCurrentRow(1);
        QCOMPARE(p.selected(), QStringLiteral("二"));
        saveInEditor(QStringLiteral("二改"));
        QTest::keyClick(p.list(), Qt::Key_Return);
        QCOMPARE(p.contents(), (QStringList{"一", "二改"}));
        QCOMPARE(p.selected(), QStringLiteral("二改"));

        // Delete asks; No keeps the note, Yes removes it.
        p.focusList();
        answerMessageBox(QMessageBox::No);
        QTest::keyClick(p.list(), Qt::Key_Delete);
        QCOMPARE(p.contents().size(), 2);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QString title;
        answerMessageBox(QMessageBox::Yes, nullptr, &title);
        p.focusList();
        QTest::keyClick(p.list(), Qt::Key_Delete);
        QCOMPARE(title, QStringLiteral("删除批注"));
        QCOMPARE(p.contents(), QStringList{"一"});

        // A note changed elsewhere meanwhile is refused with the store's message.
        p.list()->setCurrentRow(0);
        const QJsonObject shown = p.list()->item(0)->data(Qt::UserRole).toJsonObject();
        w.store().saveNote(w.recordId, QStringLiteral("一改"), shown);
        p.list()->item(0)->setData(Qt::UserRole, shown);
        QString warningTitle;
        QString warningText;
        whenModal([&](QWidget* modal) {
            answerMessageBox(QMessageBox::Ok, &warningText, &warningTitle);
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
        });
        p.panel->deleteNote();
        QCOMPARE(warningTitle, QStringLiteral("删除失败"));
        QCOMPARE(warningText, QStringLiteral("批注已在其他窗口修改或删除，请重新打开"));
        QCOMPARE(w.store().notes(w.recordId).size(), 1);
    }

    void sortOrderKeepsSelectionAndSwitchingResetsIt()
    {
        Workspace w;
        addNotes(w.store(), w.recordId, {"一", "二", "三"});
        const QString other = w.addCase(QStringLiteral("别的"), stillChart());
        PanelWindow p(w.store(), w.recordId);
        p.list()->setCurrentRow(1);
        p.sort()->setCurrentIndex(1);
        QCOMPARE(p.contents(), (QStringList{"三", "二", "一"}));
        QCOMPARE(p.selected(), QStringLiteral("二"));
        QCOMPARE(p.current(), QStringLiteral("二"));

        // The right-button menu makes the note under the pointer current and selected first.
        QStringList entries;
        QTimer::singleShot(50, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) {
                    entries.append(action->text() + (action->isEnabled() ? "" : " (off)"));
                }
                menu->close();
            }
        });
        emit p.list()->customContextMenuRequested(p.list()->visualItemRect(p.list()->item(2)).center());
        QCOMPARE(p.current(), QStringLiteral("一"));
        QCOMPARE(p.selected(), QStringLiteral("一"));
        QCOMPARE(entries, (QStringList{"添加批注", "编辑批注", "删除批注"}));

        p.panel->setRecord(other);
        QCOMPARE(p.sort()->currentIndex(), 0);
        QCOMPARE(p.list()->count(), 0);
        p.panel->setRecord(w.recordId);
        QCOMPARE(p.contents(), (QStringList{"一", "二", "三"}));
        QCOMPARE(p.selected(), QString());
    }
};

SHIYUAN_TEST(NotesPanelTest)

#include "NotesPanelTest.moc"
