/*
 * Builds the application font from a fixed family name and makes an embedded font answer to that
 * name. The two functions meet only in the shared family constant.
 */
#include "app/InterfaceFont.h"

#include "app/SettingsFile.h"

#include <QFontDatabase>
#include <QResource>
#include <QStringList>

namespace app {

namespace {

const QString applicationFamily = QStringLiteral("Microsoft YaHei UI");

} // namespace

QFont applicationFont()
{
    QFont font(applicationFamily, desktopFontPointSize());
    font.setItalic(false);
    return font;
}

void registerInterfaceFont()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    // Set before the checks, so a failed attempt is not repeated.
    registered = true;
    // Stored uncompressed, so the font is used where it lies in the program.
    const QResource resource(QStringLiteral(":/fonts/interface.ttc"));
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression) {
        return;
    }
    // fromRawData copies nothing, and a compressed resource would give its packed bytes here,
    // hence the check above.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                                    static_cast<qsizetype>(resource.size()));
    const int id = QFontDatabase::addApplicationFontFromData(data);
    // A font that does not load gives id -1 and an empty list, so no substitution is made.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) {
        QFont::insertSubstitution(applicationFamily, families.first());
    }
}

} // namespace app
