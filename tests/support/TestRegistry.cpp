/*
 * Keeps the one list that static initializers fill and the shared main reads.
 */
#include "support/TestRegistry.h"

#include <vector>

namespace shiyuan::test {

namespace {
std::vector<RegisteredTest>& registry()
{
    // Constructed on first use, so registration works whichever file's initializer runs first.
    static std::vector<RegisteredTest> tests;
    return tests;
}
} // namespace

bool registerTest(const char* name, TestFactory factory)
{
    registry().push_back({name, std::move(factory)});
    return true;
}

const std::vector<RegisteredTest>& registeredTests()
{
    return registry();
}

} // namespace shiyuan::test
