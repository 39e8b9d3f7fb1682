#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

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
