#pragma once

#include <QString>

#include <optional>

// A fresh identifier: a random UUID in lower-case 8-4-4-4-12 form, no braces.
// Every identifier the workspace and its sync make comes from here.
QString newId();

// From here on, newId draws its UUIDs (still version 4, same form) from a generator started at
// seed, so that the same sequence of calls gives the same identifiers (a replay of a simulated
// run); none: from the system's random source again, as the program always does.
void seedNewIds(std::optional<quint64> seed);

// The current UTC time as ISO 8601 with milliseconds and a trailing "Z".
QString utcNowText();
