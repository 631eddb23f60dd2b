#pragma once
// Reader of a text model's `tokenizer.json` and the encoder it describes: added
// tokens, normalisers, pre-tokenisers, a BPE or word-level vocabulary, the
// template that adds the special tokens, truncation and padding. A file that asks
// for any other component is refused by name, so a model never silently gets ids
// it was not trained on.
//
// Kept free of the program's error header: the fuzz target builds this file alone
// with a compiler that cannot compile it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::themes {

// What a definition may hold. A real one (about 35 MB: 262,144 vocabulary
// entries, 514,906 merges, some 51,000 other values) fits with room to spare;
// a file beyond any of these is refused as soon as the reader passes the bound,
// so a crafted file costs neither minutes nor gigabytes.
struct TokenizerLimits {
    std::uintmax_t file_bytes = 48ull << 20;
    std::size_t vocab_entries = 1u << 20;
    std::size_t merges = 1u << 20;
    // Every value outside the vocabulary and the merges: added tokens,
    // components, and whatever members the reader does not use.
    std::size_t other_values = 1u << 18;
};

class Tokenizer {
  public:
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // nullptr with `error` set when the definition cannot be read or asks for
    // something this reader does not do.
    static std::unique_ptr<Tokenizer> from_json(std::string_view text, std::string& error,
                                                const TokenizerLimits& limits = {});
    static std::unique_ptr<Tokenizer> from_file(const std::filesystem::path& path,
                                                std::string& error,
                                                const TokenizerLimits& limits = {});

    // The ids of one text with the special tokens of the file's template, after its
    // truncation and padding. False with `error` set when the text cannot be encoded.
    bool encode(std::string_view text, std::vector<uint32_t>& ids, std::string& error) const;

    struct Impl;

  private:
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::themes
