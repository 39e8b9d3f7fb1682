#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <vector>

// Charts for comparing two roads to one answer: every hexagram, with and without moving lines,
// derived from casting times across the calendar or cast with manual pillars.
namespace shiyuan::test {

struct NamedChart {
    QByteArray name;
    QJsonObject chart;
};

const std::vector<NamedChart>& chartTable();

} // namespace shiyuan::test
