/*
 * Turns arbitrary bytes into calls on the chart engine and the stored-form codecs, and checks
 * mostly by round trips. Control runs from runInput through runTarget to one check function, which
 * returns an empty text or a description of the failure. A codec may refuse its input by throwing,
 * provided the message passes isUserText; userFailureOf makes that distinction for the checks. No
 * state is carried from one input to the next.
 */
#include "FuzzTargets.h"

#include "engine/BaziRecordCodec.h"
#include "engine/ChartEngine.h"
#include "store/HistoryEntryCodec.h"
#include "engine/SnapshotCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace fuzz {

namespace {

// Text that does not parse, or whose top level is not an object, becomes an empty object, so the
// codecs still run on it.
QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The texts a user may be shown are the program's own Chinese ones; the engine's and the
// libraries' English texts (type errors, parse errors) must never come out of a codec.
bool isUserText(const QString& text)
{
    // One character beyond ASCII is enough. An empty message has none and is therefore reported as
    // a failure.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return true;
    }
    return false;
}

// The checks also signal a failed round trip through here: they throw a std::logic_error with an
// English message, which isUserText rejects, so it comes back as a failure text.
template <typename Call>
QString userFailureOf(Call&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        return isUserText(text) ? QString() : QStringLiteral("English error text: ") + text;
    }
    return {};
}

QString chartRequest(const QByteArray& text)
{
    const std::string request = text.toStdString();
    // Called outside userFailureOf: the engine has to put its errors into the answer, as an
    // exception would leave the target.
    const char* answer = engine::computeChartJson(request.c_str());
    if (answer == nullptr)
        return QStringLiteral("no answer");
    // With exceptions turned off, a parse failure gives a discarded value, which is_object() then
    // rejects.
    const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object())
        return QStringLiteral("answer is not a JSON object");
    if (parsed.contains("error"))
        return parsed.size() == 1 && parsed.at("error").is_string() ? QString() : QStringLiteral("malformed error");
    // A chart the engine made is stored compact and must come back exactly.
    const QJsonObject chart = objectOf(QByteArray(answer));
    QJsonObject expanded;
    const QString failure = userFailureOf([&] { expanded = engine::expandSnapshot(engine::compactSnapshot(chart)); });
    if (!failure.isEmpty())
        return failure;
    return expanded == chart ? QString() : QStringLiteral("compact form does not expand to the chart");
}

QString storedSnapshot(const QByteArray& text)
{
    const QJsonObject stored = objectOf(text);
    return userFailureOf([&] {
        const QJsonObject expanded = engine::expandSnapshot(stored);
        // What expands is stored again as it came or in a form that expands to the same.
        const QJsonObject again = engine::compactSnapshot(expanded);
        if (engine::expandSnapshot(again) != expanded)
            throw std::logic_error("stored again, the chart changes");
    });
}

QString recordSnapshot(const QByteArray& text)
{
    static const QStringList formats{"", "zeduza1", "zeduza2", "zeduza3", "zeduza4", "zeduza9"};
    // The byte is read as unsigned so that values above 0x7f cannot give a negative index. For
    // example, 0x0A is 10, and 10 % 6 picks entry 4, "zeduza4".
    const QString format = formats.at(text.isEmpty() ? 0 : static_cast<unsigned char>(text.at(0)) % formats.size());
    const QJsonObject stored = objectOf(text.mid(1));
    return userFailureOf([&] {
        // If validation throws, the expansion below is not reached; either refusal is judged by
        // its message alone.
        engine::validateStoredSnapshot(stored, format);
        engine::expandRecordSnapshot(QJsonObject{{"snapshot", stored}});
    });
}

QString historyEntry(const QByteArray& text)
{
    const QJsonObject entry = objectOf(text);
    return userFailureOf([&] {
        const QJsonObject normal = engine::normalizeHistoryEntry(entry);
        if (engine::normalizeHistoryEntry(normal) != normal)
            throw std::logic_error("a normalized entry changes when normalized again");
    });
}

QString baziRecord(const QByteArray& text)
{
    const QJsonObject record = objectOf(text);
    return userFailureOf([&] {
        const QJsonObject expanded = engine::expandBaziRecord(record);
        // Expanding directly and expanding after compaction must agree, whichever form the record
        // came in.
        if (engine::expandBaziRecord(engine::compactBaziRecord(record)) != expanded)
            throw std::logic_error("the compact record expands to another record");
    });
}

} // namespace

const char* targetName(Target target)
{
    switch (target) {
    case Target::ChartRequest:
        return "chart-request";
    case Target::StoredSnapshot:
        return "stored-snapshot";
    case Target::RecordSnapshot:
        return "record-snapshot";
    case Target::HistoryEntry:
        return "history-entry";
    case Target::BaziRecord:
        return "bazi-record";
    case Target::Count:
        break;
    }
    return "unknown";
}

QString runTarget(Target target, const QByteArray& text)
{
    switch (target) {
    case Target::ChartRequest:
        return chartRequest(text);
    case Target::StoredSnapshot:
        return storedSnapshot(text);
    case Target::RecordSnapshot:
        return recordSnapshot(text);
    case Target::HistoryEntry:
        return historyEntry(text);
    case Target::BaziRecord:
        return baziRecord(text);
    case Target::Count:
        break;
    }
    return {};
}

QString runInput(const QByteArray& input)
{
    if (input.isEmpty())
        return {};
    // Count is 5, so an input starting with '{' (123) picks 123 % 5 = 3, HistoryEntry, and the
    // brace is not part of its text. A target added before Count changes which target existing
    // inputs reach.
    const auto target = static_cast<Target>(static_cast<unsigned char>(input.at(0))
                                            % static_cast<unsigned char>(Target::Count));
    return runTarget(target, input.mid(1));
}

} // namespace fuzz
