/*
 * Serves one shared parsed document; simultaneous first calls wait for the parse.
 */
#include "engine/HexagramTableText.h"

namespace engine {

const nlohmann::json& hexagramTable()
{
    static const nlohmann::json table = nlohmann::json::parse(hexagramTableText());
    return table;
}

} // namespace engine
