#pragma once

#include <QString>

#include <exception>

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

} // namespace shiyuan::test
