// A seeded mutation loop over the fuzz targets: every file of the corpus is run as it is, then
// mutated (bytes, and members of its JSON tree) a fixed number of times or for a given time.
// The same seed gives the same inputs. A finding prints the target, the seed file, the
// mutation and the failure, writes the input to the working folder as "finding-<target>.bin", and
// ends the run with status 1.
//
//   fuzz_codecs --corpus DIR [--mutations N] [--seconds S] [--seed N]
//   fuzz_codecs --write-seeds DIR      (regenerates the seed files of the corpus)

#include "FuzzTargets.h"
#include "SeedCorpus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <random>
#include <vector>

namespace {

using Random = std::mt19937_64;

// Inserted by mutateBytes() at arbitrary places: JSON punctuation, format marks, numbers at the
// limits, and broken UTF-8 such as a lone FF or the first two bytes of a three-byte character.
const std::vector<QByteArray>& tokens()
{
    static const std::vector<QByteArray> list{
        "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "-1", "0", "1e309", "-0", "0.5",
        "9007199254740993", "\"_gz\":", "\"_pz\":", "\"_sz\":", "\"_snapshotFormat\":\"zeduza2\"",
        "\"_recordFormat\":\"zeduzaHistory2\"", "\"_recordFormat\":\"bazi3\"", "\"manual\":", "\"stem\":",
        "\"branch\":", "\"\\ud800\"", "\\u0000", "\xff", "\xe4\xb8", "\"2024-02-30T00:00:00\""};
    return list;
}

// The lists and the order of the draws decide what a seed gives. Adding an entry changes the later
// inputs of a known seed.
QJsonValue randomValue(Random& random)
{
    // Line values, numbers around 60 and extremes. 4294967303 is 2^32 + 7, which becomes 7, a
    // valid line value, if it is cut to 32 bits.
    static const std::vector<double> numbers{0, -1, 1, 5, 6, 7, 8, 9, 10, 12, 13, 59, 60, 61, 100, 0.5, 1e308, -1e308,
                                             9007199254740992.0, 4294967303.0};
    static const QStringList texts{"", "jia", "zi", "xin", "si", "oldYin", "youngYang", "zeduza1", "zeduza2",
                                   "zeduza4", "bazi3", "manualPillars", "derivedCivilTime", "111111", "000000",
                                   "2024-02-10T09:30:00", "0001-01-01T00:00:00", QString(600, u'问'),
                                   QString::fromUcs4(U"\U00020BB7"), "\u0007"};
    switch (random() % 6) {
    case 0:
        return numbers[random() % numbers.size()];
    case 1:
        return texts.at(static_cast<qsizetype>(random() % static_cast<std::uint64_t>(texts.size())));
    case 2:
        return QJsonValue();
    case 3:
        return bool(random() % 2);
    case 4:
        return QJsonObject();
    default:
        return QJsonArray();
    }
}

// Wraps alternately in an array and in an object, starting with the array. Depth 3 turns v into
// [{"branch":[v]}].
QJsonValue deepen(const QJsonValue& value, int depth)
{
    QJsonValue result = value;
    for (int i = 0; i < depth; ++i)
        result = (i % 2 == 0) ? QJsonValue(QJsonArray{result}) : QJsonValue(QJsonObject{{"branch", result}});
    return result;
}

// Changes one member somewhere in the tree: replaced, removed, shifted or nested deeper.
QJsonValue mutateTree(const QJsonValue& value, Random& random, int depth)
{
    const bool container = value.isObject() || value.isArray();
    const int size = value.isObject() ? int(value.toObject().size()) : value.isArray() ? int(value.toArray().size()) : 0;
    // Scalars and empty containers have nothing to descend into. Otherwise the chance to stop here
    // is 1 in 3 at the root, 1 in 4 one level down and so on, so edits tend to reach deep members.
    if (!container || size == 0 || random() % (depth + 3) == 0) {
        switch (random() % 5) {
        case 0:
            return randomValue(random);
        case 1:
            // Shifts a number by -12 to 12, which keeps it near its valid range.
            return value.isDouble() ? QJsonValue(value.toDouble() + double(int(random() % 25) - 12)) : randomValue(random);
        case 2:
            // One time in fifty the nesting goes 3000 deep to strain recursion; otherwise 1 to 4
            // levels.
            return deepen(value, random() % 50 == 0 ? 3000 : int(random() % 4) + 1);
        case 3:
            return value.isString() ? QJsonValue(value.toString() + value.toString()) : randomValue(random);
        default:
            return value.isArray() ? QJsonValue(QJsonArray()) : randomValue(random);
        }
    }
    // The size is not 0 here, so the modulo is defined.
    const int pick = int(random() % static_cast<std::uint64_t>(size));
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        // Qt keeps keys sorted, so the same pick means the same member on each run.
        const QString key = object.keys().at(pick);
        // Removes the member one time in eight and otherwise goes into it. Only the path to the
        // change is rebuilt.
        if (random() % 8 == 0)
            object.remove(key);
        else
            object.insert(key, mutateTree(object.value(key), random, depth + 1));
        return object;
    }
    QJsonArray array = value.toArray();
    if (random() % 8 == 0)
        array.removeAt(pick);
    else
        array.replace(pick, mutateTree(array.at(pick), random, depth + 1));
    return array;
}

QByteArray mutateBytes(QByteArray text, Random& random)
{
    const int rounds = int(random() % 4) + 1;
    for (int i = 0; i < rounds; ++i) {
        // An empty text takes position 0, which avoids a modulo by zero; earlier rounds may have
        // emptied it.
        const qsizetype at = text.isEmpty() ? 0 : qsizetype(random() % std::uint64_t(text.size()));
        switch (random() % 6) {
        case 0:
            // Flips a single bit: 0x41 with bit 2 becomes 0x45.
            if (!text.isEmpty())
                text[at] = char(text.at(at) ^ char(1 << (random() % 8)));
            break;
        case 1:
            text.insert(at, tokens()[random() % tokens().size()]);
            break;
        case 2:
            text.remove(at, qsizetype(random() % 16));
            break;
        case 3:
            // Repeats up to 63 bytes right before themselves, which can double keys, brackets or
            // digits.
            text.insert(at, text.mid(at, qsizetype(random() % 64)));
            break;
        case 4:
            text.truncate(at);
            break;
        default:
            if (!text.isEmpty())
                text[at] = char(random() % 256);
            break;
        }
    }
    return text;
}

QByteArray mutate(const QByteArray& text, Random& random, fuzz::Target target)
{
    // The record-snapshot target reads its format from the first byte.
    const bool formatByte = target == fuzz::Target::RecordSnapshot && !text.isEmpty();
    const QByteArray prefix = formatByte ? text.left(1) : QByteArray();
    const QByteArray body = formatByte ? text.mid(1) : text;
    // Two times in three the tree is edited, which keeps the text valid JSON and so gets past the
    // parser. A body that is no object falls through to the byte mutations.
    if (random() % 3 != 0) {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        if (document.isObject()) {
            QJsonValue tree = document.object();
            // Later edits work on the result of earlier ones. An edit may replace the root, so
            // whether it is still an object is checked after the loop.
            const int edits = int(random() % 3) + 1;
            for (int i = 0; i < edits; ++i)
                tree = mutateTree(tree, random, 0);
            if (tree.isObject())
                return prefix + QJsonDocument(tree.toObject()).toJson(QJsonDocument::Compact);
        }
    }
    // Changes only the format byte and leaves the body whole, so a valid snapshot is read under a
    // format it was not written for.
    if (formatByte && random() % 4 == 0)
        return QByteArray(1, char(random() % 256)) + body;
    return prefix + mutateBytes(body, random);
}

struct Seed {
    fuzz::Target target;
    QString file;
    QByteArray text;
};

// The file name must start with the target's name and a hyphen. The loop relies on targets
// numbered from 0 without gaps and Count at the end. The output argument is untouched when nothing
// matches.
bool targetOfFile(const QString& name, fuzz::Target& target)
{
    for (int i = 0; i < int(fuzz::Target::Count); ++i) {
        const auto candidate = static_cast<fuzz::Target>(i);
        if (name.startsWith(QLatin1String(fuzz::targetName(candidate)) + QLatin1Char('-'))) {
            target = candidate;
            return true;
        }
    }
    return false;
}

std::vector<Seed> readCorpus(const QString& folder)
{
    std::vector<Seed> seeds;
    // Sorted by name, because a file's position goes into its random seed. A new file shifts the
    // positions, and so the inputs, of those after it.
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        fuzz::Target target;
        QFile file(QDir(folder).filePath(name));
        // The order matters: target has no value until targetOfFile() returns true. Files that
        // match no target or cannot be opened are skipped.
        if (targetOfFile(name, target) && file.open(QIODevice::ReadOnly))
            seeds.push_back({target, name, file.readAll()});
    }
    return seeds;
}

// Returns true when there is a finding, which tells the caller to stop. An empty failure text
// means the run passed.
bool report(const QString& corpus, const Seed& seed, long mutation, const QByteArray& input, const QString& failure)
{
    if (failure.isEmpty())
        return false;
    static_cast<void>(corpus);
    // One file for each target, so a later finding overwrites an earlier one.
    const QString path = QDir::current().filePath(QStringLiteral("finding-%1.bin").arg(fuzz::targetName(seed.target)));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(input);
    std::fprintf(stderr, "finding: %s, seed %s, mutation %ld: %s (input in %s)\n", fuzz::targetName(seed.target),
                 qPrintable(seed.file), mutation, failure.toUtf8().constData(), qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the argument after the name, or the fallback when the name is absent or stands last.
    const auto option = [&args](const char* name, const QString& fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    if (args.contains(QStringLiteral("--write-seeds")))
        return fuzz::writeSeedCorpus(option("--write-seeds", QString())) ? 0 : 1;

    // A value that is not a number becomes 0; with 0 mutations only the unchanged seed files run.
    const QString corpus = option("--corpus", QString());
    const long mutations = option("--mutations", QStringLiteral("100")).toLong();
    const double seconds = option("--seconds", QStringLiteral("0")).toDouble();
    const std::uint64_t seedValue = option("--seed", QStringLiteral("1")).toULongLong();
    const std::vector<Seed> seeds = readCorpus(corpus);
    // Status 2 sets a missing corpus apart from a finding, which gives 1.
    if (seeds.empty()) {
        std::fprintf(stderr, "no corpus files in %s\n", qPrintable(corpus));
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    long runs = 0;
    for (long round = 0;; ++round) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const Seed& seed = seeds[i];
            // The unchanged seeds run once, in the first round, and are reported as mutation -1.
            if (round == 0) {
                ++runs;
                if (report(corpus, seed, -1, seed.text, fuzz::runTarget(seed.target, seed.text)))
                    return 1;
            }
            // Each file and round gets its own generator, so a finding can be repeated without the
            // runs before it. Seed 1, file 2, round 3 gives 1000003 + 15838 + 3 = 1015844.
            Random random(seedValue * 1000003u + i * 7919u + std::uint64_t(round));
            for (long m = 0; m < mutations; ++m) {
                // Mutates the seed text afresh each time, not the previous input, so changes do
                // not pile up.
                const QByteArray input = mutate(seed.text, random, seed.target);
                ++runs;
                // Numbers run on across rounds: with 100 mutations a round, number 205 is round 2,
                // m = 5.
                if (report(corpus, seed, round * mutations + m, input, fuzz::runTarget(seed.target, input)))
                    return 1;
            }
        }
        // Checked only after a full round, so each seed file gets the same number of runs and a
        // timed run may go over its limit. Without a time there is one round.
        if (seconds <= 0 || clock.elapsed() >= seconds * 1000)
            break;
    }
    std::printf("%ld inputs over %zu seed files in %.1f s, no finding\n", runs, seeds.size(), clock.elapsed() / 1000.0);
    return 0;
}
