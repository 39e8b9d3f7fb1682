#pragma once

#include <QString>
#include <QUrl>

// Where the program's account, sync and update service lives. The host is a
// setting ("service/host" in the settings file), so a test or a private
// deployment points it elsewhere without a new build; a missing or malformed
// value gives the release default.
QString serviceHost();

// "https://<service host>/api/v1/": the base of every account request.
QUrl accountApiBase();
