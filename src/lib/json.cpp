#include "lib/json.hpp"

namespace tavrin {

Json error_to_ipc_value(const AppError& e) {
    Json v = Json::object();
    v["code"] = e.code();
    v["message"] = e.display();
    return v;
}

}  // namespace tavrin
