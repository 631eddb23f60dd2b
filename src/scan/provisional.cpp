#include "scan/provisional.hpp"

#include "lib/utf8.hpp"
#include "scan/tables.hpp"

namespace tavrin::scan {

media::ProbeResult provisional_probe(const media::ProbeInput& in) {
    media::ProbeResult r;
    r.path = to_utf8_lossy(in.path.string());
    r.filename = to_utf8_lossy(in.path.filename().string());
    r.volume_id = in.volume_id;
    r.size = in.size;
    r.mtime = in.mtime;
    r.kind = is_video_extension(in.ext) ? domain::AssetKind::Video : domain::AssetKind::Image;
    r.captured_at_utc = in.mtime;
    if (r.kind == domain::AssetKind::Video) r.video_probe_version = 1;
    return r;
}

Result<std::size_t> provisional_upsert(index::Connection& conn,
                                       std::span<const media::ProbeResult> records, int64_t now) {
    if (records.empty()) return 0;
    return index::with_transaction(conn, [&]() -> Result<std::size_t> {
        for (const auto& r : records) {
            auto st = conn.execute(
                "INSERT INTO assets (path, filename, sort_name, volume_id, size, mtime, "
                "captured_at_utc, kind, status, width, height, live_motion_path, probe_version, "
                "video_probe_version, created_at, updated_at) VALUES (?1, ?2, natural_key(?2), "
                "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 3, ?12, ?13, ?13) ON CONFLICT(path) DO "
                "UPDATE SET filename = excluded.filename, sort_name = excluded.sort_name, "
                "volume_id = excluded.volume_id, size = excluded.size, mtime = excluded.mtime, "
                "kind = excluded.kind, status = excluded.status, width = excluded.width, height "
                "= excluded.height, live_motion_path = excluded.live_motion_path, probe_version "
                "= 3, video_probe_version = excluded.video_probe_version, updated_at = "
                "excluded.updated_at",
                r.path, r.filename, r.volume_id, r.size, r.mtime, r.captured_at_utc,
                std::string(domain::to_str(r.kind)), std::string(domain::to_str(r.status)),
                r.width ? std::optional<int64_t>(*r.width) : std::nullopt,
                r.height ? std::optional<int64_t>(*r.height) : std::nullopt, r.live_motion_path,
                r.video_probe_version, now);
            if (!st) return fail(st.error());
        }
        return records.size();
    });
}

}  // namespace tavrin::scan
