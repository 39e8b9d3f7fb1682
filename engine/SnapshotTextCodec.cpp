/*
 * Converts snapshots between their full and compact forms by trying the tree road first and the
 * document road second. treeExpand and treeCompact turn unreadable text and exceptions into an
 * empty optional, so a public function can start again from its untouched input, and errors come
 * from the document road. The text functions work on UTF-8 directly. The object functions write
 * their input as text, run the same tree code and parse the result back, unless the input itself
 * is the answer.
 */
#include "engine/SnapshotTextCodec.h"

#include "engine/JsonTree.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotCodec.h"
#include "engine/SnapshotDocumentRoad.h"
#include "engine/SnapshotTreeCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>
#include <stdexcept>
#include <string>

namespace engine {
namespace {

// Its presence marks a snapshot as already compacted: treeExpand returns text without it as it is,
// and treeCompact does not compact text that has it.
constexpr std::string_view formatKey = "_snapshotFormat";

// What the tree road made of a snapshot: the result's text, and whether the result is the
// input itself.
struct Outcome {
    // Filled even when unchanged is set, because the text functions return it without looking at
    // the flag.
    std::string text;
    bool unchanged = false;
};

QByteArray bytesOf(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The view points into the byte array, which has to outlive it.
std::string_view viewOf(const QByteArray& text)
{
    return {text.constData(), static_cast<std::size_t>(text.size())};
}

QJsonObject objectOf(std::string_view text)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &error);
    // A top-level array is refused with the same error as a syntax error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("保存的卦盘格式无效");
    return document.object();
}

// The compact text of the document read from text.
std::string compactTextOf(const jsontree::Document& document, std::string_view text)
{
    return document.canonical ? std::string(text) : jsontree::written(document.root);
}

// Empty when the tree road declines; the document road then gives the answer or the error.
std::optional<Outcome> treeExpand(std::string_view text)
{
    try {
        std::optional<jsontree::Document> document = jsontree::Document::readObject(text);
        if (!document)
            return std::nullopt;
        if (!document->root.contains(formatKey))
            return Outcome{compactTextOf(*document, text), true};
        return Outcome{snapshottree::expand(document->root, *document), false};
    } catch (...) {
        // A declined snapshot and any other exception end the same way: the caller takes the
        // document road.
        return std::nullopt;
    }
}

std::optional<Outcome> treeCompact(std::string_view text, const std::string_view* storedText)
{
    try {
        std::optional<jsontree::Document> document = jsontree::Document::readObject(text);
        if (!document)
            return std::nullopt;
        jsontree::Value& snapshot = document->root;
        // Written before the tree is changed or moved away below; compact measures its result
        // against this text.
        std::string snapshotText = compactTextOf(*document, text);
        if (snapshot.contains(formatKey)) {
            // Expanded just to check it: the result is dropped, and a form that does not expand
            // throws into the handler below.
            snapshottree::expand(snapshot, *document);
            return Outcome{std::move(snapshotText), true};
        }
        std::optional<jsontree::Document> stored;
        if (storedText) {
            stored = jsontree::Document::readObject(*storedText);
            if (!stored)
                return std::nullopt;
        }
        std::optional<std::string> compact =
            snapshottree::compact(std::move(snapshot), snapshotText, *document, stored ? &stored->root : nullptr);
        if (compact)
            return Outcome{std::move(*compact), false};
        // Nothing came back from compact, because the short form saved no bytes or did not expand
        // to the same text, so the full form is kept.
        return Outcome{std::move(snapshotText), true};
    } catch (...) {
        return std::nullopt;
    }
}

QJsonObject resultObject(const QJsonObject& input, const Outcome& outcome)
{
    // Handing back the caller's object saves parsing the text again.
    if (outcome.unchanged)
        return input;
    return QJsonDocument::fromJson(bytesOf(outcome.text)).object();
}

} // namespace

QByteArray compactSnapshotText(std::string_view snapshot)
{
    if (const auto outcome = treeCompact(snapshot, nullptr))
        return bytesOf(outcome->text);
    return compactQtJson(documentroad::compactSnapshot(objectOf(snapshot)));
}

QByteArray compactExpandedSnapshotText(std::string_view snapshot, std::string_view storedForm)
{
    if (const auto outcome = treeCompact(snapshot, &storedForm))
        return bytesOf(outcome->text);
    return compactQtJson(documentroad::compactExpandedSnapshot(objectOf(snapshot), objectOf(storedForm)));
}

QByteArray expandSnapshotText(std::string_view stored)
{
    if (const auto outcome = treeExpand(stored))
        return bytesOf(outcome->text);
    return compactQtJson(documentroad::expandSnapshot(objectOf(stored)));
}

// An object whose text reads back as itself (no number JSON cannot hold) takes the text road;
// any other goes the document road as it is.
QJsonObject compactSnapshot(const QJsonObject& snapshot)
{
    if (const auto text = exactQtJson(snapshot)) {
        if (const auto outcome = treeCompact(viewOf(*text), nullptr))
            return resultObject(snapshot, *outcome);
    }
    return documentroad::compactSnapshot(snapshot);
}

QJsonObject compactExpandedSnapshot(const QJsonObject& snapshot, const QJsonObject& storedForm)
{
    const auto text = exactQtJson(snapshot);
    const auto storedText = exactQtJson(storedForm);
    // Both objects need an exact text; if one has none, the pair goes the document road together.
    if (text && storedText) {
        const std::string_view stored = viewOf(*storedText);
        if (const auto outcome = treeCompact(viewOf(*text), &stored))
            return resultObject(snapshot, *outcome);
    }
    return documentroad::compactExpandedSnapshot(snapshot, storedForm);
}

QJsonObject expandSnapshot(QJsonObject snapshot)
{
    // A full snapshot returns here before the cost of writing it as text.
    if (!snapshot.contains(QLatin1String("_snapshotFormat")))
        return snapshot;
    if (const auto text = exactQtJson(snapshot)) {
        if (const auto outcome = treeExpand(viewOf(*text)))
            return resultObject(snapshot, *outcome);
    }
    return documentroad::expandSnapshot(std::move(snapshot));
}

} // namespace engine
