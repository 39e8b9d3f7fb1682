/*
 * Converts between stem and branch indices and JSON pillar objects. Reading maps codes to indices
 * and refuses unknown ones; writing goes through ganZhiJson, so a validated manual pillar comes
 * back rebuilt from its indices rather than as entered.
 */
#include "engine/PillarJson.h"

#include "engine/HexagramTables.h"

#include <stdexcept>

namespace engine {

namespace {

constexpr const char* unknownCode = "未知干支值";

int knownStem(const nlohmann::json& code)
{
    const int index = stemIndexOfCode(code.get_ref<const std::string&>());
    if (index < 0)
        throw std::invalid_argument(unknownCode);
    return index;
}

int knownBranch(const nlohmann::json& code)
{
    const int index = branchIndexOfCode(code.get_ref<const std::string&>());
    if (index < 0)
        throw std::invalid_argument(unknownCode);
    return index;
}

bool hasStem(const nlohmann::json& pillar)
{
    const auto it = pillar.find("stem");
    return it != pillar.end() && !it->is_null();
}

} // namespace

nlohmann::json ganZhiJson(int stem, int branch)
{
    // A negative branch wraps to a huge index here, so at refuses it like one past the end.
    const auto b = static_cast<std::size_t>(branch);
    nlohmann::json pillar = nlohmann::json::object();
    pillar["branch"] = branchCodes.at(b);
    if (stem < 0) {
        pillar["stem"] = nullptr;
        pillar["text"] = branchNames.at(b);
    } else {
        const auto s = static_cast<std::size_t>(stem);
        pillar["stem"] = stemCodes.at(s);
        pillar["text"] = std::string(stemNames.at(s)) + std::string(branchNames.at(b));
    }
    return pillar;
}

// Stems repeat every ten steps and branches every twelve: index 13 gives stem 3 and branch 1.
nlohmann::json sixtyCycleJson(const calendar::SixtyCycle& cycle)
{
    // The indices of the pair's stem and branch, without building the two values.
    return ganZhiJson(cycle.index() % 10, cycle.index() % 12);
}

GanZhi parseGanZhi(const nlohmann::json& pillar)
{
    const int branch = knownBranch(pillar.at("branch"));
    // Branch 7 without a stem gives stem 1, so the filled-in pair has matching parity.
    const int stem = hasStem(pillar) ? knownStem(pillar.at("stem")) : branch % 2;
    return GanZhi{stem, branch};
}

nlohmann::json validateManualPillar(const nlohmann::json& pillar, bool required, bool isDay)
{
    if (pillar.is_null()) {
        if (required)
            throw std::invalid_argument("月支及完整日柱必须填写");
        return nullptr;
    }
    // Anything but an object with a non-null branch ends here, an empty object included.
    if (!pillar.is_object() || !pillar.contains("branch") || pillar.at("branch").is_null())
        throw std::invalid_argument("不能只选择天干");
    const int branch = knownBranch(pillar.at("branch"));
    const bool withStem = hasStem(pillar);
    const int stem = withStem ? knownStem(pillar.at("stem")) : -1;
    if (!withStem) {
        if (isDay)
            throw std::invalid_argument("日干必须填写");
        return ganZhiJson(-1, branch);
    }
    // Both cycles have even length and advance together, so parities stay equal: stem 2 pairs with
    // branch 4 but never with branch 5.
    if (stem % 2 != branch % 2)
        throw std::invalid_argument("天干地支必须组成合法六十甲子");
    return ganZhiJson(stem, branch);
}

} // namespace engine
