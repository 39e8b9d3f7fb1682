/*
 * Checks the combo box pickers from three sides: what a screen reader gets through QAccessible,
 * which keys and accessible actions open the list, and which pixels end up painted. Slots that
 * need a list to open, real keyboard focus or a grab of the widget put the combo in a shown
 * window, while the glyph and delegate slots draw straight onto a QImage. Pixel checks depend on
 * the application-wide look, so the first slot sets the light one, and the slot that switches to
 * paper goes back to light before it ends.
 */
#include "LookFixture.h"
#include "chartview/ComboDelegates.h"
#include "chartview/DesktopTheme.h"
#include "chartview/LineGlyphs.h"
#include "chartview/PickerCombos.h"
#include "support/TestRegistry.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QFormLayout>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Qt keeps the returned interface in its own cache and owns it, so callers must not delete it.
QAccessibleInterface* accessible(QWidget* combo)
{
    return QAccessible::queryAccessibleInterface(combo);
}

QString valueOf(QWidget* combo)
{
    return accessible(combo)->text(QAccessible::Value);
}

bool listOpen(QComboBox* combo)
{
    // Asks the item view inside the popup, which is visible only while the popup itself is on
    // screen.
    return combo->view()->isVisible();
}

QImage glyph(int value)
{
    QImage image(300, 72, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. The white ground under black ink is also what lets
    // inked() decide with one grey threshold.
    image.fill(Qt::white);
    QPainter painter(&image);
    drawLineState(&painter, QRectF(0, 0, 300, 72), value, Qt::black);
    return image;
}

bool inked(const QImage& image, int x, int y)
{
    // Grey runs from 0 to 255, so an antialiased edge pixel counts as ink once black covers more
    // than about half of it.
    return qGray(image.pixel(x, y)) < 128;
}

// Whether some pixel of the image is close to the colour.
bool shows(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up, so small rounding shifts still match:
            // #a93a32 is 3 away from #a83931, while a difference of 12 or more in total is another
            // colour.
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) < 12) {
                return true;
            }
        }
    }
    return false;
}

// A shown window holding one combo, so that its list can open.
template <typename Combo>
struct PickerWindow {
    QWidget window;
    Combo* combo;
    PickerWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        // The window is the combo's parent and deletes it, so the raw pointer needs no cleanup and
        // is valid as long as this struct lives.
        combo = new Combo(&window);
        layout->addWidget(combo);
        window.resize(320, 120);
        window.show();
    }
};

} // namespace

class PickerCombosTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The look is stored first and applied second, the same pair of calls that
        // stateComboPaintsLookColours uses to change it.
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    void stateComboReadsItsChoice()
    {
        StateCombo combo;
        QCOMPARE(combo.count(), 4);
        // The order is not numeric, so an index says nothing about the value: index 0 carries 8
        // and index 3 carries 9. Code that wants a certain value has to go through findData, as
        // the slots below do.
        const QList<int> values{8, 7, 6, 9};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(combo.itemData(i, Qt::UserRole).toInt(), values[i]);
            QCOMPARE(combo.itemData(i, Qt::AccessibleTextRole).toString(), combo.itemText(i));
        }
        QCOMPARE(combo.currentIndex(), -1);
        QCOMPARE(accessible(&combo)->role(), QAccessible::ComboBox);
        // At index -1 there is no item to read from, yet the value must still be a spoken text and
        // not an empty string.
        QCOMPARE(valueOf(&combo), QStringLiteral("未选择"));
        combo.setCurrentIndex(combo.findData(9));
        QCOMPARE(valueOf(&combo), QStringLiteral("老阳"));
        QVERIFY(combo.property("syqQuietPicker").toBool());
        QVERIFY(combo.minimumWidth() >= 180 && combo.minimumHeight() >= 48);
    }

    void valueOfPlainPickers()
    {
        QuietCombo combo;
        // The value has three sources, tried here from weakest to strongest: the placeholder while
        // nothing is chosen, then the text of the current item, then that item's accessible text
        // once it has one.
        combo.setPlaceholderText(QStringLiteral("请选择分类"));
        QCOMPARE(valueOf(&combo), QStringLiteral("请选择分类"));
        combo.addItems({QStringLiteral("默认分类"), QStringLiteral("工作")});
        combo.setCurrentIndex(1);
        QCOMPARE(valueOf(&combo), QStringLiteral("工作"));
        combo.setItemData(1, QStringLiteral("工作，三个卦例"), Qt::AccessibleTextRole);
        QCOMPARE(valueOf(&combo), QStringLiteral("工作，三个卦例"));
        // Kinds of text the combo has nothing to say about come back empty, so a reader does not
        // hear the value twice.
        QCOMPARE(accessible(&combo)->text(QAccessible::Help), QString());
        QCOMPARE(accessible(&combo)->text(QAccessible::Accelerator), QString());
        QVERIFY(qobject_cast<CenteredValue*>(combo.itemDelegate()) != nullptr);
    }

    void namesComeFromTheFormLabel()
    {
        QWidget form;
        auto* layout = new QFormLayout(&form);
        auto* state = new StateCombo(&form);
        // addRow makes the label the buddy of the combo, and the name is taken from there. The
        // ampersand only marks the mnemonic and must not be read out, so "(&1)" becomes "(1)".
        layout->addRow(QStringLiteral("初爻(&1)"), state);
        QCOMPARE(accessible(state)->text(QAccessible::Name), QStringLiteral("初爻(1)"));
        // A name set on the combo itself wins over the form label, and leaves the value as it was.
        state->setAccessibleName(QStringLiteral("初爻爻态"));
        QCOMPARE(accessible(state)->text(QAccessible::Name), QStringLiteral("初爻爻态"));
        QCOMPARE(valueOf(state), QStringLiteral("未选择"));
    }

    void keysOpenTheList_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier);
        QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        // The keypad key has its own key code and also arrives with KeypadModifier, so a handler
        // that insists on no modifiers at all would miss it.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }

    void keysOpenTheList()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        PickerWindow<StateCombo> picker;
        // Keyboard focus is only given inside an active window, so the key click has to wait for
        // this.
        QVERIFY(QTest::qWaitForWindowActive(&picker.window));
        picker.combo->setFocus();
        QVERIFY(!accessible(picker.combo)->state().expanded);
        QTest::keyClick(picker.combo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The popup may appear after the key event has returned, hence the polling. The accessible
        // expanded state has to follow the list.
        QTRY_VERIFY(listOpen(picker.combo));
        QVERIFY(accessible(picker.combo)->state().expanded);
        QVERIFY(accessible(picker.combo)->state().expandable);
        picker.combo->hidePopup();
        QTRY_VERIFY(!listOpen(picker.combo));
    }

    void heldSpaceAndEditableCombosDoNotOpen()
    {
        PickerWindow<QuietCombo> picker;
        picker.combo->addItems({QStringLiteral("甲"), QStringLiteral("乙")});
        QVERIFY(QTest::qWaitForWindowActive(&picker.window));
        picker.combo->setFocus();
        // The last argument marks the event as an auto-repeat. QTest::keyClick sends only fresh
        // presses, so the event is built by hand.
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(picker.combo, &held);
        // The repeat is accepted although nothing opens. An ignored key event would travel on to
        // the parent widget.
        QVERIFY(held.isAccepted());
        QVERIFY(!listOpen(picker.combo));

        // In an editable combo Space is a character of the text, so typing "a b" must keep it and
        // leave the list closed. The line edit exists only after this call.
        picker.combo->setEditable(true);
        picker.combo->lineEdit()->clear();
        QTest::keyClicks(picker.combo->lineEdit(), QStringLiteral("a b"));
        QCOMPARE(picker.combo->lineEdit()->text(), QStringLiteral("a b"));
        QVERIFY(!listOpen(picker.combo));
        QVERIFY(accessible(picker.combo)->state().editable);
    }

    void actionsToggleTheList()
    {
        PickerWindow<StateCombo> picker;
        QVERIFY(QTest::qWaitForWindowActive(&picker.window));
        QAccessibleActionInterface* actions = accessible(picker.combo)->actionInterface();
        QVERIFY(actions != nullptr);
        // The comparison covers the order too: show menu, press, set focus.
        QCOMPARE(actions->actionNames(), (QStringList{QAccessibleActionInterface::showMenuAction(),
                                                      QAccessibleActionInterface::pressAction(),
                                                      QAccessibleActionInterface::setFocusAction()}));
        QVERIFY(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()).isEmpty());
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(listOpen(picker.combo));
        // The same action closes a list that is already open.
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(!listOpen(picker.combo));
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        QTRY_VERIFY(picker.combo->hasFocus());

        picker.combo->setEnabled(false);
        actions->doAction(QAccessibleActionInterface::pressAction());
        // Something that must not happen cannot be polled for, so a fixed wait gives a late popup
        // the time to show up.
        QTest::qWait(50);
        QVERIFY(!listOpen(picker.combo));

        QAccessibleInterface* iface = accessible(picker.combo);
        // The list view is the single accessible child: index 0 finds it, an interface that is no
        // child gives -1, and an index past the end gives null.
        QCOMPARE(iface->childCount(), 1);
        QCOMPARE(iface->child(0)->object(), picker.combo->view());
        QCOMPARE(iface->indexOfChild(iface->child(0)), 0);
        QCOMPARE(iface->indexOfChild(iface), -1);
        QVERIFY(iface->child(1) == nullptr);
    }

    void lineGlyphs_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("centre");     // middle of the bar (solid) or of its gap
        QTest::addColumn<bool>("markCentre"); // middle of the moving mark
        QTest::addColumn<bool>("markEdge");   // left side of the mark's square (moving lines)
        QTest::newRow("少阳 7") << 7 << true << false << false;
        QTest::newRow("少阴 8") << 8 << false << false << false;
        QTest::newRow("老阳 9") << 9 << true << false << true;
        QTest::newRow("老阴 6") << 6 << false << true << false;
        // A value outside 6 to 9 has the same expectations as 8: a bar with a gap and no mark.
        QTest::newRow("other") << 5 << false << false << false;
    }

    void lineGlyphs()
    {
        QFETCH(int, value);
        QFETCH(bool, centre);
        QFETCH(bool, markCentre);
        QFETCH(bool, markEdge);
        // 300 × 72 gives the unit 1.5; a moving line starts at 66, a still one
        // at 87; the mark's square is (210, 25.5, 21, 21).
        const QImage image = glyph(value);
        const bool moving = value == 6 || value == 9;
        // The bar reaches 63 to each side of its middle. A moving line runs from 66 to 192 with
        // its middle at 129, a still one from 87 to 213 with its middle at 150.
        const int barCentre = moving ? 66 + 63 : 150;
        QCOMPARE(inked(image, barCentre, 36), centre);
        QCOMPARE(inked(image, moving ? 80 : 100, 36), true);
        // The mark's square has its middle at (220.5, 36). With the edge check below this tells
        // the two marks apart: 9 has ink at the edge and an empty middle, 6 has ink in the middle
        // and none at the left edge.
        QCOMPARE(inked(image, 220, 36), markCentre);
        if (moving) {
            QCOMPARE(inked(image, 211, 36), markEdge);
        } else {
            // For a still line, x 211 lies just inside the bar that ends at 213, and 216 lies past
            // it, where only a mark could leave ink.
            QVERIFY(inked(image, 211, 36));
            QVERIFY(!inked(image, 216, 36));
        }
        // This point is above the mark's square, which starts at 25.5, so ink here would mean that
        // the drawing spills upwards.
        QCOMPARE(inked(image, 150, 20), false);
    }

    void stateComboPaintsLookColours()
    {
        looks::storeLook(QStringLiteral("paper"));
        applyDesktopStyle(*qApp, false);
        PickerWindow<StateCombo> picker;
        QVERIFY(QTest::qWaitForWindowExposed(&picker.window));
        // Value 9 moves and 7 does not, so the orange may appear only for the first; the still
        // line has to show the brown bar colour instead.
        picker.combo->setCurrentIndex(picker.combo->findData(9));
        QVERIFY(shows(picker.combo->grab().toImage(), QColor("#d85b00")));
        picker.combo->setCurrentIndex(picker.combo->findData(7));
        QImage still = picker.combo->grab().toImage();
        QVERIFY(!shows(still, QColor("#d85b00")));
        QVERIFY(shows(still, QColor("#6b3f20")));

        // Returns to the look from initTestCase, under which the rest of this slot and the later
        // slots run.
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
        picker.combo->setCurrentIndex(-1);
        QVERIFY(!shows(picker.combo->grab().toImage(), QColor("#a83931")));
        // Being empty is not enough for the red: it appears only once this dynamic property is
        // set, with the index still at -1.
        picker.combo->setProperty("incomplete", true);
        QVERIFY(shows(picker.combo->grab().toImage(), QColor("#a83931")));
    }

    void trigramsNeedThreeLines()
    {
        QStandardItemModel model;
        auto* item = new QStandardItem;
        model.appendRow(item);
        TrigramDelegate delegate;
        // One item is reused and everything except the code stays equal, so two pictures can
        // differ only because of the code.
        const auto render = [&](const QString& code) {
            item->setData(code, Qt::UserRole);
            item->setData(QStringLiteral("离"), Qt::AccessibleTextRole);
            QImage image(200, 90, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            option.palette = QApplication::palette();
            option.font = QApplication::font();
            delegate.paint(&painter, option, model.index(0, 0));
            return image;
        };
        // An empty code gives the reference picture. Codes of two and four digits must match it
        // pixel for pixel, so neither a partial nor an overlong trigram is drawn.
        const QImage background = render(QString());
        QCOMPARE(render(QStringLiteral("01")), background);
        QCOMPARE(render(QStringLiteral("1011")), background);
        QVERIFY(render(QStringLiteral("101")) != background);
        // Drawing something is not enough: the digits themselves must decide the picture.
        QVERIFY(render(QStringLiteral("101")) != render(QStringLiteral("010")));
    }

    void trigramComboPaintsItsChoice()
    {
        PickerWindow<TrigramCombo> picker;
        QVERIFY(QTest::qWaitForWindowExposed(&picker.window));
        QVERIFY(picker.combo->property("trigramPicker").toBool());
        QCOMPARE(picker.combo->maxVisibleItems(), 6);
        // Taken while the combo has no item at all, as the reference for the comparison after a
        // choice is made.
        const QImage empty = picker.combo->grab().toImage();
        picker.combo->addItem(QStringLiteral("乾"), QStringLiteral("111"));
        picker.combo->setItemData(0, QStringLiteral("乾"), Qt::AccessibleTextRole);
        picker.combo->setCurrentIndex(0);
        QVERIFY(picker.combo->grab().toImage() != empty);
        QCOMPARE(valueOf(picker.combo), QStringLiteral("乾"));
    }
};

// The class is defined in a .cpp file, so its moc output has to be included after the definition.
SHIYUAN_TEST(PickerCombosTest)
#include "PickerCombosTest.moc"
