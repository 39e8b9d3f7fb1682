#pragma once

#include <QString>

// A fresh identifier: a random UUID in lower-case 8-4-4-4-12 form, no braces.
QString newId();

// The current UTC time as ISO 8601 with milliseconds and a trailing "Z".
QString utcNowText();
