#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace shiyuan::test {

// The message of the exception that call throws, or empty when it returns.
template <typename Call>
QString errorOf(Call&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The message of the Expected exception that call throws; another exception's
// message behind "<other TYPE> "; "<none>" when the call returns.
template <typename Expected, typename Call>
QString errorOf(Call&& call)
{
    try {
        call();
    } catch (const Expected& error) {
        return QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        return QStringLiteral("<other %1> ").arg(QLatin1String(typeid(error).name())) + QString::fromUtf8(error.what());
    }
    return QStringLiteral("<none>");
}

// The message of the invalid-argument error that call throws, or "accepted"
// when it returns; other errors pass through.
template <typename Call>
std::string failureOf(Call&& call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "accepted";
}

} // namespace shiyuan::test
