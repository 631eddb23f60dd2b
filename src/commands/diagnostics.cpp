/*
 * Builds, saves and sends diagnostics reports and lists those already sent. A preview hands the
 * page an id and a text; save and send take that pair back, check it, add the optional contact
 * details, and write or upload the result. Save can also build a report itself when the page
 * passes none, while send always needs one. Only a successful upload enters the history.
 */
#include "commands/diagnostics.hpp"

#include <algorithm>
#include <tuple>

#include "commands/settings.hpp"
#include "diagnostics/events.hpp"
#include "index/app_state.hpp"
#include "index/copy_temps.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "report/delivery.hpp"
#include "report/report.hpp"
#include "report/report_format.hpp"

namespace tavrin::commands::diagnostics_cmd {

namespace {

// Each call makes a new id and a new report, so a second build does not repeat an earlier preview.
// To save or send what the user saw, the page has to pass that preview back.
Result<report::BuiltReport> build_fresh(const Context& cx) {
    AppState& state = cx.state;
    return report::build_report(state, report::new_report_id(), &settings_to_report_value,
                                report::default_report_sources());
}

// The id and text of the report the page passed, checked.
Result<std::pair<std::string, std::string>> supplied_report(const CommandArgs& args) {
    // The id is checked together with the text, and the text returned by the check is used from
    // here on, not the page's own.
    const std::string& id = args.text("reportId");
    auto text = report::check_report_json(id, args.text("json"));
    if (!text) return fail(text.error());
    return std::pair{id, std::move(*text)};
}

}  // namespace

Reply diagnostics_preview(const Context& cx, const CommandArgs&) {
    auto built = build_fresh(cx);
    if (!built) return built.error();
    Json out = Json::object();
    out["reportId"] = built->report_id;
    // Read before the text is moved out on the next line; afterwards the size would no longer be
    // that of the report.
    out["bytes"] = built->json.size();
    out["json"] = std::move(built->json);
    // reportId, json, bytes.
    Json ordered = Json::object();
    ordered["reportId"] = out["reportId"];
    ordered["json"] = std::move(out["json"]);
    ordered["bytes"] = out["bytes"];
    return ordered;
}

Reply diagnostics_save(const Context& cx, const CommandArgs& args) {
    std::string id, text;
    bool has_id = args.has("reportId"), has_json = args.has("json");
    // An id without its text, or the reverse, is refused rather than replaced by a fresh report
    // the user has not seen.
    if (has_id != has_json) return AppError::invalid_argument("报告参数不完整");
    if (has_id) {
        auto supplied = supplied_report(args);
        if (!supplied) return supplied.error();
        std::tie(id, text) = std::move(*supplied);
    } else {
        auto built = build_fresh(cx);
        if (!built) return built.error();
        id = std::move(built->report_id);
        text = std::move(built->json);
    }
    // Added after the check, so the size reported below includes the contact details and can
    // exceed the preview's.
    auto final_text = report::add_report_contact(std::move(text), args.opt_text("email"),
                                                 args.opt_text("note"));
    if (!final_text) return final_text.error();
    auto folder = report::report_folder();
    if (!folder) return folder.error();
    auto path = *folder / report::report_file_name(id);
    // The temporary file's name goes into the library's journal, so that start-up
    // removes what a killed save left; a library that cannot take it does not
    // stop the report (the name then stays unrecorded, and the file is left).
    fsops::TempJournal journal = index::copy_temp_journal(cx.state);
    // The old callback is moved into the new one, which calls it and turns its failure into a
    // warning. Returning success lets the save go on.
    journal.keep = [keep = std::move(journal.keep)](const std::filesystem::path& temp,
                                                    const fsops::FolderMark& dir) -> Status {
        if (auto k = keep(temp, dir); !k)
            log::warn("tavrin_lib::commands::diagnostics", "没能记下保存报告用的临时文件名 {}：{}",
                      temp.string(), k.error().display());
        return {};
    };
    journal.made = [made = std::move(journal.made)](const std::filesystem::path& temp, const fsops::FileId& file,
                                                    const fsops::FileFacts& facts) -> Status {
        if (auto m = made(temp, file, facts); !m)
            log::warn("tavrin_lib::commands::diagnostics", "没能记下保存报告用的临时文件是哪个文件 {}：{}",
                      temp.string(), m.error().display());
        return {};
    };
    auto saved = report::save_report_file(*folder, path, *final_text, journal);
    if (!saved) return saved.error();
    Json out = Json::object();
    out["path"] = *saved;
    out["bytes"] = final_text->size();
    return out;
}

Reply diagnostics_send(const Context&, const CommandArgs& args) {
    auto supplied = supplied_report(args);
    if (!supplied) return supplied.error();
    auto& [id, text] = *supplied;
    auto final_text =
        report::add_report_contact(std::move(text), args.opt_text("email"), args.opt_text("note"));
    if (!final_text) return final_text.error();
    // A failed upload returns here, before the history is written.
    if (auto sent = report::upload_report(id, *final_text); !sent) return sent.error();
    report::record_sent_report(diagnostics::diagnostics_dir(),
                               {id, now_unix_secs(), uint64_t(final_text->size())});
    Json out = Json::object();
    out["reportId"] = id;
    out["bytes"] = final_text->size();
    return out;
}

Reply diagnostics_history(const Context&, const CommandArgs&) {
    auto items = report::load_send_history(diagnostics::diagnostics_dir());
    Json out = Json::array();
    // Walked backwards, so the entry loaded last comes first in the reply.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        Json j = Json::object();
        j["reportId"] = it->report_id;
        j["at"] = it->at;
        j["bytes"] = it->bytes;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace tavrin::commands::diagnostics_cmd
