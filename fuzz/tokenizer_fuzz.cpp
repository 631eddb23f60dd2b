// Feeds one input to the tokenizer.json reader and, when it loads, encodes a few
// texts (and the input's own tail) with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "themes/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto tokenizer = tavrin::themes::Tokenizer::from_json(input, error);
    if (!tokenizer) return 0;
    std::vector<uint32_t> ids;
    for (std::string_view text :
         {std::string_view("a photo of people"), std::string_view("海边 日落\t!"),
          std::string_view(""), input.substr(input.size() / 2)})
        tokenizer->encode(text, ids, error);
    return 0;
}
