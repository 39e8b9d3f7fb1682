#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// Every test executable holds several QtTest classes. A class registers
// itself with SHIYUAN_TEST(ClassName) at the end of its file; the shared main
// runs them all and fails when any of them fails.
namespace shiyuan::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

bool registerTest(const char* name, TestFactory factory);

struct RegisteredTest {
    const char* name;
    TestFactory factory;
};

const std::vector<RegisteredTest>& registeredTests();

} // namespace shiyuan::test

#define SHIYUAN_TEST(Class)                                                             \
    namespace {                                                                        \
    [[maybe_unused]] const bool shiyuanRegistered##Class = ::shiyuan::test::registerTest( \
        #Class, [] { return std::unique_ptr<QObject>(std::make_unique<Class>()); });   \
    }
