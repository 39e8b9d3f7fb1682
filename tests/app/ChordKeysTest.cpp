#include "app/ChordKeys.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>

namespace {

// One control of each kind that takes typed characters, and what it shows.
struct Control {
    std::function<QWidget*(QWidget*)> make;
    std::function<QString(QWidget*)> shows;
};

Control controlOf(const QString& kind)
{
    if (kind == QLatin1String("line edit")) {
        return {[](QWidget* parent) { return new QLineEdit(QStringLiteral("问"), parent); },
                [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }};
    }
    if (kind == QLatin1String("text edit")) {
        return {[](QWidget* parent) { return new QTextEdit(QStringLiteral("问"), parent); },
                [](QWidget* w) { return static_cast<QTextEdit*>(w)->toPlainText(); }};
    }
    if (kind == QLatin1String("plain text edit")) {
        return {[](QWidget* parent) { return new QPlainTextEdit(QStringLiteral("问"), parent); },
                [](QWidget* w) { return static_cast<QPlainTextEdit*>(w)->toPlainText(); }};
    }
    if (kind == QLatin1String("spin box")) {
        return {[](QWidget* parent) {
                    auto* spin = new QSpinBox(parent);
                    spin->setRange(0, 999);
                    spin->setValue(1);
                    return spin;
                },
                [](QWidget* w) { return static_cast<QSpinBox*>(w)->text(); }};
    }
    if (kind == QLatin1String("editable combo") || kind == QLatin1String("combo")) {
        const bool editable = kind == QLatin1String("editable combo");
        return {[editable](QWidget* parent) {
                    auto* combo = new QComboBox(parent);
                    combo->setEditable(editable);
                    combo->addItems({QStringLiteral("问"), QStringLiteral("5"), QStringLiteral("z")});
                    return combo;
                },
                [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }};
    }
    return {};
}

} // namespace

// A chord with Alt or Ctrl is a command: it puts no character into any control that takes typed
// text, while plain keys and AltGr (a switch of the key's level on X11, no Alt) still type.
class ChordKeysTest : public QObject {
    Q_OBJECT

private slots:
    void chordsTypeNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("held"); // the chord's modifiers
        QTest::addColumn<bool>("digit"); // the chord's key is 5 (a spin box takes no letter), else Z
        QTest::addColumn<QString>("after"); // typed: End, the key alone, the chord, AltGr's «
        const struct {
            const char* kind;
            bool digit;
            const char* after;
        } kinds[] = {{"line edit", false, "问z«"},      {"text edit", false, "问z«"}, {"plain text edit", false, "问z«"},
                     {"spin box", true, "15"},          {"editable combo", false, "问z«"},
                     {"combo", false, "问"}}; // a combo's list search takes only plain keys here
        const struct {
            const char* name;
            Qt::KeyboardModifiers held;
        } chords[] = {{"Alt", Qt::AltModifier}, {"Alt+Shift", Qt::AltModifier | Qt::ShiftModifier},
                      {"Ctrl+Alt", Qt::ControlModifier | Qt::AltModifier}};
        for (const auto& k : kinds) {
            for (const auto& chord : chords) {
                QTest::addRow("%s: %s+%s", k.kind, chord.name, k.digit ? "5" : "Z")
                        << QString::fromLatin1(k.kind) << int(chord.held.toInt()) << k.digit << QString::fromUtf8(k.after);
            }
        }
    }

    void chordsTypeNothing()
    {
        QFETCH(QString, kind);
        QFETCH(int, held);
        QFETCH(bool, digit);
        QFETCH(QString, after);
        app::ChordKeys chords(nullptr);
        qApp->installEventFilter(&chords);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        const Control control = controlOf(kind);
        QWidget* typedInto = control.make(&window);
        layout->addWidget(typedInto);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        typedInto->setFocus();
        QTRY_VERIFY(typedInto->hasFocus());

        // As the platform delivers keys: to the window that has the keyboard, shortcuts looked up first.
        const auto type = [&window](Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers) {
            QTest::sendKeyEvent(QTest::Press, window.windowHandle(), key, text, modifiers);
            QTest::sendKeyEvent(QTest::Release, window.windowHandle(), key, text, modifiers);
        };
        const Qt::Key key = digit ? Qt::Key_5 : Qt::Key_Z;
        const QString character = digit ? QStringLiteral("5") : QStringLiteral("z");
        const auto modifiers = Qt::KeyboardModifiers::fromInt(held);
        const bool plainKeys = kind != QLatin1String("combo");
        if (plainKeys) {
            type(Qt::Key_End, QString(), Qt::NoModifier);
            type(key, character, Qt::NoModifier);
        }
        type(key, modifiers.testFlag(Qt::ShiftModifier) ? character.toUpper() : character, modifiers);
        if (plainKeys && !digit) {
            type(Qt::Key_Z, QStringLiteral("«"), Qt::GroupSwitchModifier);
        }

        QCOMPARE(control.shows(typedInto), after);
        qApp->removeEventFilter(&chords);
    }
};

SHIYUAN_TEST(ChordKeysTest)
#include "ChordKeysTest.moc"
