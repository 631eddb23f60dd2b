#pragma once
// The themes that photos are scored for, with the lowest score that counts as a
// match when the user picks no threshold, and the versions of the scoring that
// stored scores must carry to count.

#include <array>
#include <optional>
#include <string_view>

namespace tavrin::domain {

struct ThemeDefault {
    std::string_view name;
    float min_score;
};

inline constexpr std::array<ThemeDefault, 12> kThemeDefaults = {{
    {"people", 0.09f},
    {"group", 0.08f},
    {"kids", 0.07f},
    {"pets", 0.08f},
    {"food", 0.07f},
    {"celebration", 0.06f},
    {"sports", 0.08f},
    {"indoor", 0.06f},
    {"landscape", 0.04f},
    {"city", 0.06f},
    {"street", 0.06f},
    {"night", 0.08f},
}};

inline constexpr int kThemeModelVersion = 1;
inline constexpr int kThemePromptVersion = 3;
inline constexpr int kThemeProbeVersion = 3;

// Exact, case-sensitive name.
inline std::optional<float> theme_default_min_score(std::string_view name) {
    for (const auto& t : kThemeDefaults)
        if (t.name == name) return t.min_score;
    return std::nullopt;
}

}  // namespace tavrin::domain
