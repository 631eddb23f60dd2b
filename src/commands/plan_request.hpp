#pragma once
// The readers of an organize request and of a scope as the page sends them. A
// refusal names the offending key ("missing field `grouping`").

#include <expected>
#include <string>

#include "lib/json.hpp"
#include "organize/request.hpp"

namespace tavrin::commands {

std::expected<organize::AssetScope, std::string> read_asset_scope(const Json& value);
std::expected<organize::PlanRequest, std::string> read_plan_request(const Json& value);

}  // namespace tavrin::commands
