/*
 * Parses two JSON texts into tables that live until the program ends, and derives from the
 * hexagram table an index from palace trigram to its pure hexagram. Each is a function-local
 * static filled on its first call, so callers share one constant object and may keep the
 * reference.
 */
#include "charttext/ChartTables.h"

#include "engine/HexagramTableText.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>

namespace charttext {
namespace {

QJsonObject parsedObject(std::string_view text)
{
    // fromJson gives a null document on malformed text and object() turns that into an empty
    // object, so a bad table shows up as failed lookups, not as an error.
    return QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).object();
}

} // namespace

const QJsonObject& naJiaTable()
{
    static const QJsonObject table = parsedObject(naJiaTableText());
    return table;
}

const QJsonObject& hexagramTable()
{
    static const QJsonObject table = parsedObject(engine::hexagramTableText());
    return table;
}

QString purePalaceCode(const QString& palaceTrigram)
{
    // Entries in key order, the first pure one of each palace.
    static const QHash<QString, QString> codes = [] {
        QHash<QString, QString> found;
        const QJsonObject& table = hexagramTable();
        for (auto it = table.begin(); it != table.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            const QString palace = entry.value("palaceTrigram").toString();
            if (entry.value("palaceStage").toString() == QLatin1String("pure") && !found.contains(palace))
                found.insert(palace, it.key());
        }
        return found;
    }();
    return codes.value(palaceTrigram);
}

} // namespace charttext
