// A field of the robot's state as JSON, the same in the state trace and the
// page's frames: numbers and tables of numbers, a pin level as 0 or 1.
#pragma once

#include <nlohmann/json.hpp>

#include <type_traits>

namespace zy::app {

template <typename T>
nlohmann::ordered_json robot_field_json(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? 1 : 0;
    } else {
        return value;
    }
}

}  // namespace zy::app
