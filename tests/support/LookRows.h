#pragma once

// The four looks as rows of a data-driven window test ("system" twice: on a
// light and on a dark desktop), and the switch to one of them.
//
//   void marks_data() { addLookRows(); }
//   void marks() { QFETCH(QString, look); QFETCH(bool, darkDesktop); useLook(look, darkDesktop); ... }
//
// The look is stored in the settings: a test class holds an OwnLookSettings
// (or keeps its settings apart in another way).

#include "chartview/DesktopTheme.h"
#include "platform/SystemAppearance.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace shiyuan::test {

inline void addLookRows()
{
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("darkDesktop");
    QTest::newRow("system, light desktop") << "system" << false;
    QTest::newRow("system, dark desktop") << "system" << true;
    QTest::newRow("light") << "light" << false;
    QTest::newRow("paper") << "paper" << false;
    QTest::newRow("dark") << "dark" << false;
}

// Applies the look as the settings dialog does; a null look returns to the
// desktop's own answer and the default look.
inline void useLook(const QString& look, bool darkDesktop)
{
    if (look.isNull()) {
        platform::SystemAppearance::instance().setOverride(std::nullopt);
        QSettings().remove(QStringLiteral("theme"));
    } else {
        platform::SystemAppearance::instance().setOverride(darkDesktop);
        QSettings().setValue(QStringLiteral("theme"), look);
    }
    applyDesktopStyle(*qApp, false);
}

// For the life of a test object: the settings in a folder of their own, and
// the default look again at the end.
class OwnLookSettings {
public:
    OwnLookSettings()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    }
    ~OwnLookSettings() { useLook(QString(), false); }
    OwnLookSettings(const OwnLookSettings&) = delete;
    OwnLookSettings& operator=(const OwnLookSettings&) = delete;

private:
    QTemporaryDir folder;
};

} // namespace shiyuan::test
