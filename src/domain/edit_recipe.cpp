#include "domain/edit_recipe.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/arg_errors.hpp"

namespace tavrin::domain {

namespace {

constexpr std::string_view kRotationMessage = "旋转角度只能是 0 / 90 / 180 / 270";
constexpr std::string_view kCropMessage = "裁剪框必须落在图片范围内，且宽高大于 0";

std::expected<float, std::string> read_f32(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
    return static_cast<float>(v.get<double>());
}

std::expected<uint16_t, std::string> read_rotation(const Json& v) {
    if (v.is_number_unsigned() || v.is_number_integer()) {
        if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0)
            return std::unexpected(
                invalid_value(fmt::format("integer `{}`", v.get<int64_t>()), "u16"));
        uint64_t n = v.get<uint64_t>();
        if (n > 65535) return std::unexpected(invalid_value(fmt::format("integer `{}`", n), "u16"));
        return static_cast<uint16_t>(n);
    }
    return std::unexpected(invalid_type(v, "u16"));
}

std::expected<std::optional<CropRect>, std::string> read_crop(const Json& v) {
    if (v.is_null()) return std::optional<CropRect>{};
    CropRect c;
    float* fields[] = {&c.x, &c.y, &c.width, &c.height};
    constexpr std::string_view names[] = {"x", "y", "width", "height"};
    if (v.is_array()) {
        constexpr std::string_view expected = "an array of length 4";
        for (std::size_t i = 0; i < v.size() && i < 4; ++i) {
            auto f = read_f32(v[i]);
            if (!f) return std::unexpected(f.error());
            *fields[i] = *f;
        }
        if (v.size() < 4) return std::unexpected(invalid_length(v.size(), expected));
        if (v.size() > 4) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        return c;
    }
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct CropRect"));
    if (auto dup = first_duplicate_key(v); dup) {
        for (auto n : names)
            if (*dup == n) return std::unexpected(duplicate_field(n));
    }
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = v.find(std::string(names[i]));
        if (it == v.end()) return std::unexpected(missing_field(names[i]));
        auto f = read_f32(*it);
        if (!f) return std::unexpected(f.error());
        *fields[i] = *f;
    }
    return c;
}

}  // namespace

Status validate_edit_recipe(const EditRecipe& r) {
    if (r.rotation != 0 && r.rotation != 90 && r.rotation != 180 && r.rotation != 270)
        return fail(AppError::invalid_argument(std::string(kRotationMessage)));
    if (r.crop) {
        const CropRect& c = *r.crop;
        const float min_side = 0.001f;
        const float max_edge = 1.0001f;
        bool bad = !std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.width) ||
                   !std::isfinite(c.height) || c.x < 0.0f || c.y < 0.0f || c.width <= min_side ||
                   c.height <= min_side || float(c.x + c.width) > max_edge ||
                   float(c.y + c.height) > max_edge;
        if (bad) return fail(AppError::invalid_argument(std::string(kCropMessage)));
    }
    return {};
}

std::expected<EditRecipe, std::string> read_edit_recipe(const Json& v) {
    EditRecipe r;
    if (v.is_array()) {
        if (v.size() > 2) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        if (v.size() >= 1) {
            auto rot = read_rotation(v[0]);
            if (!rot) return std::unexpected(rot.error());
            r.rotation = *rot;
        }
        if (v.size() == 2) {
            auto crop = read_crop(v[1]);
            if (!crop) return std::unexpected(crop.error());
            r.crop = *crop;
        }
        return r;
    }
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct EditRecipe"));
    if (auto dup = first_duplicate_key(v); dup && (*dup == "rotation" || *dup == "crop"))
        return std::unexpected(duplicate_field(*dup));
    if (auto it = v.find("rotation"); it != v.end()) {
        auto rot = read_rotation(*it);
        if (!rot) return std::unexpected(rot.error());
        r.rotation = *rot;
    }
    if (auto it = v.find("crop"); it != v.end()) {
        auto crop = read_crop(*it);
        if (!crop) return std::unexpected(crop.error());
        r.crop = *crop;
    }
    return r;
}

Result<EditRecipe> parse_edit_recipe(std::string_view text) {
    std::string why;
    auto value = parse_json_keep_duplicates(text, &why);
    if (!value) return fail(AppError::internal(fmt::format("编辑 sidecar 损坏：{}", why)));
    auto recipe = read_edit_recipe(*value);
    if (!recipe) return fail(AppError::internal(fmt::format("编辑 sidecar 损坏：{}", recipe.error())));
    if (auto ok = validate_edit_recipe(*recipe); !ok) return fail(ok.error());
    return *recipe;
}

std::string format_f32(float v) {
    if (!std::isfinite(v)) return "null";  // never stored: validation refuses them
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "0.0";
    std::string_view sci(buf, std::size_t(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out = "-";
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits += ch;
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int n = int(digits.size());
    const int point = exp10 + 1;  // digits before the decimal point
    if (n <= point && point <= 21) {
        out += digits + std::string(std::size_t(point - n), '0') + ".0";
    } else if (0 < point && point <= 21) {
        out += digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    } else if (-5 < point && point <= 0) {
        out += "0." + std::string(std::size_t(-point), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(point - 1);
    }
    return out;
}

std::string edit_recipe_to_json(const EditRecipe& r) {
    std::string out = "{\"rotation\":" + std::to_string(r.rotation) + ",\"crop\":";
    if (!r.crop) {
        out += "null}";
        return out;
    }
    const CropRect& c = *r.crop;
    out += "{\"x\":" + format_f32(c.x) + ",\"y\":" + format_f32(c.y) +
           ",\"width\":" + format_f32(c.width) + ",\"height\":" + format_f32(c.height) + "}}";
    return out;
}

Json edit_recipe_to_value(const EditRecipe& r) {
    // Each number goes through its shortest text, so 0.1f reads as 0.1 and not as
    // the double nearest to the float.
    auto num = [](float v) { return Json(std::strtod(format_f32(v).c_str(), nullptr)); };
    Json out = Json::object();
    out["rotation"] = r.rotation;
    if (r.crop) {
        Json crop = Json::object();
        crop["x"] = num(r.crop->x);
        crop["y"] = num(r.crop->y);
        crop["width"] = num(r.crop->width);
        crop["height"] = num(r.crop->height);
        out["crop"] = std::move(crop);
    } else {
        out["crop"] = nullptr;
    }
    return out;
}

Json edit_state_to_value(const EditState& s) {
    Json out = Json::object();
    out["assetId"] = s.asset_id;
    out["recipe"] = edit_recipe_to_value(s.recipe);
    out["hasEdit"] = s.has_edit;
    out["updatedAt"] = s.updated_at;
    out["canUndo"] = s.can_undo;
    return out;
}

std::string write_edit_state_json(const EditState& s) {
    return fmt::format("{{\"assetId\":{},\"recipe\":{},\"hasEdit\":{},\"updatedAt\":{},\"canUndo\":{}}}",
                       s.asset_id, edit_recipe_to_json(s.recipe), s.has_edit, s.updated_at,
                       s.can_undo);
}

}  // namespace tavrin::domain
