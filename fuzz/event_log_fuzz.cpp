// Feeds one input to the reader of the diagnostics event files, folds what it
// reads into the report's digest, and redacts the input as report text: a
// valid JSON text stays one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/json.hpp"
#include "report/redact.hpp"
#include "report/sections.hpp"

using namespace tavrin::report;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto events = parse_event_file(text);
    auto digest = summarize_events(events, "s1");
    for (const auto& c : digest.crashes) (void)last_crash_summary(c).dump();
    (void)count_lines(text);
    static const auto ctx = build_redaction_context(
        {"/home/kim/Photos", "/mnt/x"}, "/home/kim", "kim", {"0123456789abcdef0123456789abcdef"},
        {"Photos", "Anna Schmidt", "Anna Schmidt Ausweis X7J4K9P2Q.jpg", "trip", "passport.pdf", "1234.jpg",
         "京A·12345 违章", "ab", "x.y.tar.gz"});
    std::string redacted = redact_report_text(text, ctx);
    if (tavrin::Json::accept(text) && !tavrin::Json::accept(redacted)) std::abort();
    (void)keep_text_tail(text, size / 2);
    return 0;
}
