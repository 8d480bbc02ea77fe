// How a child of --isolate talks to its parent: one JSON object per line on
// its standard output, written at once, so that what it said before it
// crashed or was ended stays readable.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace inspect {

inline void Emit(const nlohmann::json& message) {
    std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace inspect
