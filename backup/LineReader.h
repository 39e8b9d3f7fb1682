#pragma once

#include <QByteArray>
#include <QIODevice>

namespace backup {

// Reads a file line by line through one reusable chunk buffer: each line is copied once, into
// a byte array of its own size, so reading costs time and memory in proportion to the file
// whatever the line limit. A line longer than the limit (its line feed included) or a read
// error throws the backup error.
class LineReader {
public:
    // limit 0: lines of any length.
    LineReader(QIODevice& device, qint64 limit);

    // The next line with its line feed removed (a carriage return before it stays); false after
    // the last line. A last line without a line feed counts as a line.
    bool next(QByteArray& line);

    // Whether the next line would be taken by next() and hold text (more than a carriage
    // return), found without keeping the line or throwing over its length; false in accepted
    // after the last line is passed, as the result is then.
    bool skip(bool& accepted);

private:
    bool refill();
    // The next piece of the current line (its line feed included when ended); false at the end
    // of the file.
    bool nextPiece(const char*& start, qsizetype& length, bool& ended);
    bool fits(qint64 lineLength) const { return limit == 0 || lineLength <= limit; }

    QIODevice& device;
    const qint64 limit;
    QByteArray buffer;
    qsizetype position = 0;
    qsizetype filled = 0;
};

} // namespace backup
