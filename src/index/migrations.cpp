#include "index/migrations.hpp"

#include <sqlite3.h>

#include <array>
#include <limits>
#include <string>

#include "domain/datetime.hpp"
#include "domain/natural.hpp"
#include "index/bulk_fill.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"

namespace tavrin::index {

namespace {

constexpr const char* kLogTarget = "tavrin_lib::index::migrations";

constexpr std::string_view kFtsTriggersV1 = R"sql(
CREATE TRIGGER assets_fts_ai AFTER INSERT ON assets BEGIN
  INSERT INTO assets_fts(rowid, path, filename, place_city, tags)
  VALUES (new.id, new.path, new.filename, new.place_city, new.tags);
END;
CREATE TRIGGER assets_fts_ad AFTER DELETE ON assets BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, place_city, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.place_city, old.tags);
END;
CREATE TRIGGER assets_fts_au AFTER UPDATE ON assets BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, place_city, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.place_city, old.tags);
  INSERT INTO assets_fts(rowid, path, filename, place_city, tags)
  VALUES (new.id, new.path, new.filename, new.place_city, new.tags);
END;
)sql";

const std::string kV1 = std::string(R"sql(
CREATE TABLE assets (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL,
  volume_id TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  content_hash TEXT,
  captured_at_local INTEGER,
  tz_offset_min INTEGER,
  captured_at_utc INTEGER,
  date_source TEXT NOT NULL DEFAULT 'file_modified'
    CHECK (date_source IN ('exif_original','exif_digitized','file_name','file_modified')),
  gps_lat REAL,
  gps_lon REAL,
  place_city TEXT,
  place_country TEXT,
  place_override TEXT,
  width INTEGER,
  height INTEGER,
  orientation INTEGER,
  kind TEXT NOT NULL DEFAULT 'image' CHECK (kind IN ('image','video','live_pair')),
  live_pair_id INTEGER REFERENCES assets(id) ON DELETE SET NULL,
  tags TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'ok' CHECK (status IN ('ok','error','missing')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_assets_captured_at ON assets(captured_at_local);
CREATE INDEX idx_assets_place ON assets(gps_lat, gps_lon);
CREATE INDEX idx_assets_hash ON assets(content_hash) WHERE content_hash IS NOT NULL;
CREATE INDEX idx_assets_status ON assets(status);
CREATE INDEX idx_assets_volume ON assets(volume_id);
CREATE TABLE thumbs (
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  variant TEXT NOT NULL,
  cache_path TEXT NOT NULL,
  w INTEGER NOT NULL,
  h INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  generated_at INTEGER NOT NULL,
  PRIMARY KEY (asset_id, variant)
);
CREATE TABLE plans (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft','confirmed','executed','undone')),
  summary_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE journal (
  id INTEGER PRIMARY KEY,
  plan_id INTEGER NOT NULL REFERENCES plans(id) ON DELETE CASCADE,
  op TEXT NOT NULL,
  src TEXT NOT NULL,
  dst TEXT,
  backup_ref TEXT,
  executed_at INTEGER NOT NULL,
  undone_at INTEGER,
  ok INTEGER NOT NULL DEFAULT 1,
  error TEXT
);
CREATE INDEX idx_journal_plan ON journal(plan_id);
CREATE TABLE sidecars (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  edit_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE VIRTUAL TABLE assets_fts USING fts5(
  path, filename, place_city, tags, content='assets', content_rowid='id'
);
)sql") + std::string(kFtsTriggersV1);

constexpr std::string_view kV2 = R"sql(
CREATE TABLE roots (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  enabled INTEGER NOT NULL DEFAULT 1,
  added_at INTEGER NOT NULL,
  last_scanned_at INTEGER,
  last_scan_state TEXT CHECK (last_scan_state IS NULL OR last_scan_state IN ('done','cancelled','failed')),
  last_scan_error TEXT
);
ALTER TABLE assets ADD COLUMN camera_make TEXT;
ALTER TABLE assets ADD COLUMN camera_model TEXT;
)sql";

constexpr std::string_view kV3 = R"sql(
ALTER TABLE assets ADD COLUMN error_note TEXT;
)sql";

constexpr std::string_view kV4 = R"sql(
ALTER TABLE thumbs ADD COLUMN source_mtime INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_assets_captured_order ON assets(captured_at_local, id);
)sql";

constexpr std::string_view kV5 = R"sql(
ALTER TABLE plans ADD COLUMN items_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE plans ADD COLUMN root TEXT;
ALTER TABLE plans ADD COLUMN error TEXT;
CREATE INDEX idx_plans_created_at ON plans(created_at);
CREATE INDEX idx_journal_dst ON journal(dst);
)sql";

constexpr std::string_view kV6 = R"sql(
ALTER TABLE assets ADD COLUMN date_source_custom TEXT;
CREATE INDEX idx_assets_filename ON assets(filename);
CREATE INDEX idx_assets_camera ON assets(camera_model);
CREATE INDEX idx_assets_size ON assets(size);
CREATE INDEX idx_assets_mtime ON assets(mtime);
CREATE TABLE meta_journal (
  id INTEGER PRIMARY KEY,
  batch_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  undone_at INTEGER,
  field TEXT NOT NULL CHECK (field IN ('date', 'place')),
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  old_value TEXT,
  new_value TEXT,
  old_source TEXT,
  new_source TEXT
);
CREATE INDEX idx_meta_journal_batch ON meta_journal(batch_id);
CREATE INDEX idx_meta_journal_asset ON meta_journal(asset_id);
)sql";

constexpr std::string_view kV7 = R"sql(
ALTER TABLE assets ADD COLUMN sort_name TEXT NOT NULL DEFAULT '';
UPDATE assets SET sort_name = natural_key(filename);
CREATE INDEX idx_assets_sort_name ON assets(sort_name, id);
)sql";

constexpr std::string_view kV8 = R"sql(
ALTER TABLE assets ADD COLUMN live_motion_path TEXT;
)sql";

constexpr std::string_view kV9 = R"sql(
ALTER TABLE assets ADD COLUMN live_motion_offset INTEGER;
ALTER TABLE assets ADD COLUMN live_motion_length INTEGER;
ALTER TABLE assets ADD COLUMN probe_version INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kV10 = R"sql(
ALTER TABLE sidecars ADD COLUMN previous_edit_json TEXT;
ALTER TABLE sidecars ADD COLUMN has_edit INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kV11 = R"sql(
ALTER TABLE assets ADD COLUMN phash INTEGER;
ALTER TABLE assets ADD COLUMN phash_version INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_assets_phash ON assets(phash) WHERE phash IS NOT NULL;
CREATE TABLE dedupe_ignores (
  group_key TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
DROP TRIGGER assets_fts_au;
CREATE TRIGGER assets_fts_au AFTER UPDATE OF path, filename, place_city, tags ON assets BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, place_city, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.place_city, old.tags);
  INSERT INTO assets_fts(rowid, path, filename, place_city, tags)
  VALUES (new.id, new.path, new.filename, new.place_city, new.tags);
END;
)sql";

constexpr std::string_view kV12 = R"sql(
DROP TRIGGER assets_fts_ai;
DROP TRIGGER assets_fts_ad;
DROP TRIGGER assets_fts_au;
DROP TABLE assets_fts;
CREATE VIRTUAL TABLE assets_fts USING fts5(
  path, filename, place_city, tags, content='assets', content_rowid='id', tokenize='trigram'
);
CREATE TRIGGER assets_fts_ai AFTER INSERT ON assets BEGIN
  INSERT INTO assets_fts(rowid, path, filename, place_city, tags)
  VALUES (new.id, new.path, new.filename, new.place_city, new.tags);
END;
CREATE TRIGGER assets_fts_ad AFTER DELETE ON assets BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, place_city, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.place_city, old.tags);
END;
CREATE TRIGGER assets_fts_au AFTER UPDATE OF path, filename, place_city, tags ON assets BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, place_city, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.place_city, old.tags);
  INSERT INTO assets_fts(rowid, path, filename, place_city, tags)
  VALUES (new.id, new.path, new.filename, new.place_city, new.tags);
END;
INSERT INTO assets_fts(assets_fts) VALUES('rebuild');
)sql";

constexpr std::string_view kV13 = R"sql(
CREATE TABLE trash_batches (
  id INTEGER PRIMARY KEY,
  created_at INTEGER NOT NULL,
  undone_at INTEGER,
  source TEXT NOT NULL DEFAULT 'dedupe'
);
CREATE TABLE trash_journal (
  id INTEGER PRIMARY KEY,
  batch_id INTEGER NOT NULL REFERENCES trash_batches(id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL,
  role TEXT NOT NULL DEFAULT 'still' CHECK (role IN ('still','motion')),
  original_path TEXT NOT NULL,
  trashed_path TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  trashed_at INTEGER NOT NULL,
  restored_at INTEGER,
  ok INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
CREATE INDEX idx_trash_journal_batch ON trash_journal(batch_id);
CREATE INDEX idx_trash_journal_asset ON trash_journal(asset_id);
CREATE INDEX idx_trash_batches_created ON trash_batches(created_at);
)sql";

constexpr std::string_view kV14 = R"sql(
ALTER TABLE assets ADD COLUMN mime TEXT;
ALTER TABLE assets ADD COLUMN duration_ms INTEGER;
ALTER TABLE assets ADD COLUMN video_codec TEXT;
ALTER TABLE assets ADD COLUMN audio_codec TEXT;
ALTER TABLE assets ADD COLUMN video_fps REAL;
ALTER TABLE assets ADD COLUMN video_rotation INTEGER;
ALTER TABLE assets ADD COLUMN has_audio INTEGER NOT NULL DEFAULT 0;
ALTER TABLE assets ADD COLUMN video_playable INTEGER NOT NULL DEFAULT 0;
ALTER TABLE assets ADD COLUMN tz_source TEXT
  CHECK (tz_source IS NULL OR tz_source IN ('metadata', 'filename', 'system'));
ALTER TABLE assets ADD COLUMN video_probe_version INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_assets_kind_captured ON assets(kind, captured_at_local);
CREATE INDEX idx_assets_video_duration ON assets(duration_ms) WHERE duration_ms IS NOT NULL;
)sql";

constexpr std::string_view kV15 = R"sql(
CREATE TABLE app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kV16 = R"sql(
UPDATE assets
SET captured_at_utc = CASE
  WHEN tz_offset_min IS NOT NULL THEN captured_at_local - tz_offset_min * 60
  ELSE NULL
END
WHERE date_source_custom IS NOT NULL;
)sql";

constexpr std::string_view kV17 = R"sql(
ALTER TABLE app_settings ADD COLUMN scope TEXT NOT NULL DEFAULT 'library';
CREATE INDEX idx_app_settings_scope ON app_settings(scope);
)sql";

constexpr std::string_view kV18 = R"sql(
CREATE TABLE IF NOT EXISTS organize_targets (
  path TEXT PRIMARY KEY,
  label TEXT,
  pinned INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  last_used_at INTEGER,
  use_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_organize_targets_pinned ON organize_targets(pinned, sort_order);
)sql";

constexpr std::string_view kV19 = R"sql(
CREATE TABLE IF NOT EXISTS folder_journal (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('rename')),
  old_path TEXT NOT NULL,
  new_path TEXT NOT NULL,
  assets INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  undone_at INTEGER,
  ok INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
CREATE INDEX IF NOT EXISTS idx_folder_journal_created ON folder_journal(created_at);
CREATE TABLE IF NOT EXISTS managed_folders (
  path TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kV20 = R"sql(
ALTER TABLE assets ADD COLUMN face_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE assets ADD COLUMN face_probe_version INTEGER NOT NULL DEFAULT 0;
CREATE TABLE persons (
  id INTEGER PRIMARY KEY,
  name TEXT,
  cover_face_id INTEGER,
  thumbnail BLOB,
  face_count INTEGER NOT NULL DEFAULT 0,
  photo_count INTEGER NOT NULL DEFAULT 0,
  centroid BLOB,
  centroid_model TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE faces (
  id INTEGER PRIMARY KEY,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  bbox_json TEXT NOT NULL,
  landmarks_json TEXT,
  embedding BLOB NOT NULL,
  quality REAL,
  person_id INTEGER REFERENCES persons(id) ON DELETE SET NULL,
  model TEXT NOT NULL,
  model_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_faces_asset ON faces(asset_id);
CREATE INDEX idx_faces_person ON faces(person_id, asset_id);
CREATE INDEX idx_faces_model ON faces(model, model_version);
CREATE INDEX idx_assets_face_pending ON assets(face_state) WHERE face_state = 0;
CREATE INDEX idx_persons_name ON persons(name);
CREATE TABLE person_journal (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('rename','merge','split','reassign')),
  payload_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  undone_at INTEGER
);
CREATE INDEX idx_person_journal_created ON person_journal(created_at);
CREATE TRIGGER IF NOT EXISTS faces_clear_on_asset_change
AFTER UPDATE OF size, mtime ON assets
WHEN OLD.size <> NEW.size OR OLD.mtime <> NEW.mtime
BEGIN
  DELETE FROM faces WHERE asset_id = OLD.id;
END;
)sql";

constexpr std::string_view kV21 = R"sql(
ALTER TABLE assets ADD COLUMN theme_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE assets ADD COLUMN theme_probe_version INTEGER NOT NULL DEFAULT 0;
CREATE TABLE asset_themes (
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  theme TEXT NOT NULL,
  score REAL NOT NULL,
  model TEXT NOT NULL,
  model_version INTEGER NOT NULL,
  prompt_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (asset_id, theme)
);
CREATE INDEX idx_asset_themes_theme_score ON asset_themes(theme, score DESC, asset_id);
CREATE INDEX idx_asset_themes_asset ON asset_themes(asset_id);
CREATE INDEX idx_asset_themes_model ON asset_themes(model, model_version, prompt_version);
CREATE INDEX idx_assets_theme_pending ON assets(theme_state) WHERE theme_state = 0;
)sql";

constexpr std::string_view kV22 = R"sql(
ALTER TABLE assets ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_assets_favorite ON assets(id) WHERE favorite = 1;
)sql";

constexpr std::string_view kV23 = R"sql(
ALTER TABLE plans ADD COLUMN session_id TEXT;
CREATE INDEX idx_plans_session ON plans(session_id, created_at);
)sql";

constexpr std::string_view kV24 = R"sql(
ALTER TABLE assets ADD COLUMN cull_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE assets ADD COLUMN cull_state_at INTEGER;
CREATE INDEX idx_assets_cull_state ON assets(cull_state, id);
)sql";

constexpr std::string_view kV25 = R"sql(
DELETE FROM faces;
DELETE FROM persons;
UPDATE assets SET face_state = 0, face_probe_version = 0;
)sql";

constexpr std::string_view kV26 = R"sql(
CREATE TABLE asset_embeddings (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  model_version INTEGER NOT NULL,
  dim INTEGER NOT NULL,
  vec BLOB NOT NULL,
  scale REAL NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_asset_embeddings_model ON asset_embeddings(model, model_version);
)sql";

constexpr std::string_view kV27 = R"sql(
ALTER TABLE faces ADD COLUMN person_locked INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kV28 = R"sql(
ALTER TABLE assets ADD COLUMN lens_make TEXT;
ALTER TABLE assets ADD COLUMN lens_model TEXT;
ALTER TABLE assets ADD COLUMN f_number REAL;
ALTER TABLE assets ADD COLUMN exposure_time_s REAL;
ALTER TABLE assets ADD COLUMN iso INTEGER;
ALTER TABLE assets ADD COLUMN focal_length_mm REAL;
ALTER TABLE assets ADD COLUMN focal_length_35mm INTEGER;
ALTER TABLE assets ADD COLUMN exposure_bias_ev REAL;
ALTER TABLE assets ADD COLUMN exposure_program INTEGER;
ALTER TABLE assets ADD COLUMN metering_mode INTEGER;
ALTER TABLE assets ADD COLUMN white_balance INTEGER;
ALTER TABLE assets ADD COLUMN flash INTEGER;
ALTER TABLE assets ADD COLUMN color_space INTEGER;
ALTER TABLE assets ADD COLUMN software TEXT;
ALTER TABLE assets ADD COLUMN artist TEXT;
ALTER TABLE assets ADD COLUMN copyright TEXT;
ALTER TABLE assets ADD COLUMN body_serial TEXT;
)sql";

constexpr std::string_view kV29 = R"sql(
ALTER TABLE assets ADD COLUMN place_version INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kV30 = R"sql(
CREATE TABLE IF NOT EXISTS detached_marks (
  path TEXT PRIMARY KEY,
  favorite INTEGER NOT NULL DEFAULT 0,
  cull_state INTEGER NOT NULL DEFAULT 0,
  cull_state_at INTEGER,
  captured_at_local INTEGER,
  tz_offset_min INTEGER,
  captured_at_utc INTEGER,
  date_source_custom TEXT,
  place_override TEXT,
  detached_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kV31 = R"sql(
ALTER TABLE meta_journal ADD COLUMN old_exif_date INTEGER NOT NULL DEFAULT 1;
ALTER TABLE meta_journal ADD COLUMN old_date_source TEXT;
)sql";

constexpr std::string_view kV32 = R"sql(
ALTER TABLE assets ADD COLUMN sort_key INTEGER;
ALTER TABLE assets ADD COLUMN sort_offset_min INTEGER;
CREATE INDEX IF NOT EXISTS idx_assets_sort_key_asc
  ON assets((sort_key IS NULL) ASC, sort_key ASC, id ASC);
CREATE INDEX IF NOT EXISTS idx_assets_sort_key_desc
  ON assets((sort_key IS NULL) ASC, sort_key DESC, id DESC);
CREATE TABLE IF NOT EXISTS sort_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  offset_min INTEGER
);
INSERT OR IGNORE INTO sort_state(id, offset_min) VALUES (1, NULL);
)sql";

constexpr std::string_view kV33 = R"sql(
ALTER TABLE assets ADD COLUMN error_code TEXT;
ALTER TABLE assets ADD COLUMN error_detail TEXT;
)sql";

// The date tags a file held before a date correction first rewrote it, so an
// undo puts back exactly those.
constexpr std::string_view kV34 = R"sql(
ALTER TABLE meta_journal ADD COLUMN old_exif_tags TEXT;
)sql";

// Indexes for the home page and the browse orders that read the whole library:
// trusted capture times of present assets (year tree, month covers, on this
// day), located places (top places), the effective date source (statistics),
// and the shown place, camera and duration in their sort order. The columns an
// expression is made of ride along, so counts read the index alone.
constexpr std::string_view kV35 = R"sql(
CREATE INDEX IF NOT EXISTS idx_assets_trusted_captured
  ON assets(captured_at_local, id, status, date_source_custom, date_source)
  WHERE status <> 'missing' AND captured_at_local >= 0
  AND COALESCE(date_source_custom, date_source) IN ('exif_original', 'user_override');
CREATE INDEX IF NOT EXISTS idx_assets_located_place
  ON assets(COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), ''), place_override,
            place_city, gps_lat, gps_lon, status)
  WHERE status <> 'missing' AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_assets_place_order
  ON assets(COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') COLLATE NOCASE, id,
            place_override, place_city);
CREATE INDEX IF NOT EXISTS idx_assets_camera_order
  ON assets(COALESCE(NULLIF(camera_model, ''), NULLIF(camera_make, ''), '') COLLATE NOCASE, id,
            camera_model, camera_make);
CREATE INDEX IF NOT EXISTS idx_assets_duration_order ON assets(COALESCE(duration_ms, -1), id);
CREATE INDEX IF NOT EXISTS idx_assets_date_source
  ON assets(COALESCE(date_source_custom, date_source), date_source_custom, date_source);
)sql";

// Indexes for the navigation counts over the whole library: the folder tree's
// path ranges with what its counts and covers read, the camera list of present
// assets, the cull counts, and one small key per asset that sorts it into the
// library issue counts, so each count reads one narrow index in its order.
constexpr std::string_view kV36 = R"sql(
CREATE INDEX IF NOT EXISTS idx_assets_folder_tree ON assets(path, status, captured_at_local);
CREATE INDEX IF NOT EXISTS idx_assets_camera_facet
  ON assets(COALESCE(NULLIF(camera_model, ''), NULLIF(camera_make, ''), ''), id, camera_model,
            camera_make)
  WHERE status <> 'missing';
CREATE INDEX IF NOT EXISTS idx_assets_cull_counts
  ON assets(cull_state, kind, size) WHERE status <> 'missing';
CREATE INDEX IF NOT EXISTS idx_assets_issue_key ON assets((
  (CASE WHEN captured_at_local IS NULL OR captured_at_local < 0
          OR COALESCE(date_source_custom, date_source) IS NULL
          OR COALESCE(date_source_custom, date_source) NOT IN ('exif_original', 'user_override')
        THEN 1 ELSE 0 END)
  + (CASE WHEN captured_at_local IS NOT NULL
          AND (COALESCE(date_source_custom, date_source) IN ('exif_digitized', 'file_name', 'file_modified')
               OR (kind = 'video' AND tz_source = 'system'))
        THEN 2 ELSE 0 END)
  + (CASE WHEN COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''
        THEN 4 ELSE 0 END)
  + (CASE WHEN gps_lat IS NOT NULL AND gps_lon IS NOT NULL
          AND COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''
        THEN 8 ELSE 0 END)
  + (CASE status WHEN 'error' THEN 16 WHEN 'missing' THEN 32 ELSE 0 END)));
)sql";

// Positions of present located assets in latitude order, with the status their
// selection tests, so a map view of any size reads its band of the index alone
// instead of one table row per position.
constexpr std::string_view kV37 = R"sql(
CREATE INDEX IF NOT EXISTS idx_assets_located_position ON assets(gps_lat, gps_lon, status)
  WHERE status <> 'missing' AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL;
)sql";

// Date batches and edits written into photo files are journalled file by file:
// a date row records its intent (the file's digests before and after, the bytes
// that take the change back) before its file is replaced and its step once the
// index follows; a batch is stamped applied or undone only after its last file.
// An edit burnt into a photo is recorded before the rename and cleared with the
// saved recipe. Start-up settles whatever a crash left open.
constexpr std::string_view kV38 = R"sql(
ALTER TABLE meta_journal ADD COLUMN file_step TEXT;
ALTER TABLE meta_journal ADD COLUMN sha_before BLOB;
ALTER TABLE meta_journal ADD COLUMN sha_after BLOB;
ALTER TABLE meta_journal ADD COLUMN undo_patch BLOB;
CREATE TABLE IF NOT EXISTS meta_batches (
  batch_id TEXT PRIMARY KEY,
  state TEXT NOT NULL CHECK (state IN ('applying', 'applied', 'undoing', 'undone', 'rolled_back')),
  created_at INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_meta_batches_open ON meta_batches(state)
  WHERE state IN ('applying', 'undoing');
CREATE TABLE IF NOT EXISTS edit_apply_journal (
  id INTEGER PRIMARY KEY,
  asset_id INTEGER NOT NULL,
  path TEXT NOT NULL,
  temp_path TEXT NOT NULL,
  sha_before BLOB NOT NULL,
  sha_after BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// Counters of the library statistics, kept by triggers in the transaction of
// every write to assets, so the statistics read a few rows instead of the table.
// One row per class of asset: the columns the statistics tell apart, with the
// trusted date's source ('' when the date is not trusted).
#define TAVRIN_TRUSTED(r)                                                                    \
    "(CASE WHEN " r ".captured_at_local >= 0 AND COALESCE(" r ".date_source_custom, " r      \
    ".date_source) IN ('exif_original', 'user_override') THEN COALESCE(" r                   \
    ".date_source_custom, " r ".date_source) ELSE '' END)"
#define TAVRIN_CLASS(r)                                                                       \
    r ".status, " r ".kind, " r ".favorite = 1, " r ".video_playable = 0, (" r                \
    ".gps_lat IS NOT NULL AND " r ".gps_lon IS NOT NULL), " TAVRIN_TRUSTED(r)
#define TAVRIN_CLASS_KEY(r)                                                                   \
    "status = " r ".status AND kind = " r ".kind AND favorite = (" r                          \
    ".favorite = 1) AND unplayable = (" r ".video_playable = 0) AND located = (" r            \
    ".gps_lat IS NOT NULL AND " r ".gps_lon IS NOT NULL) AND trusted_source = " TAVRIN_TRUSTED(r)

const std::string kV39 = R"sql(
CREATE TABLE IF NOT EXISTS library_counts (
  status TEXT NOT NULL,
  kind TEXT NOT NULL,
  favorite INTEGER NOT NULL,
  unplayable INTEGER NOT NULL,
  located INTEGER NOT NULL,
  trusted_source TEXT NOT NULL,
  n INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  PRIMARY KEY (status, kind, favorite, unplayable, located, trusted_source)
) WITHOUT ROWID;
DELETE FROM library_counts;
INSERT INTO library_counts
  SELECT )sql" TAVRIN_CLASS("assets") R"sql(, COUNT(*), COALESCE(SUM(size), 0)
  FROM assets GROUP BY 1, 2, 3, 4, 5, 6;
CREATE TRIGGER library_counts_ai AFTER INSERT ON assets BEGIN
  INSERT INTO library_counts VALUES ()sql" TAVRIN_CLASS("new") R"sql(, 1, new.size)
  ON CONFLICT DO UPDATE SET n = n + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER library_counts_ad AFTER DELETE ON assets BEGIN
  UPDATE library_counts SET n = n - 1, bytes = bytes - old.size
  WHERE )sql" TAVRIN_CLASS_KEY("old") R"sql(;
END;
CREATE TRIGGER library_counts_au
AFTER UPDATE OF status, kind, favorite, video_playable, gps_lat, gps_lon, captured_at_local,
  date_source, date_source_custom, size ON assets
WHEN old.status IS NOT new.status OR old.kind IS NOT new.kind
  OR (old.favorite = 1) IS NOT (new.favorite = 1)
  OR (old.video_playable = 0) IS NOT (new.video_playable = 0)
  OR (old.gps_lat IS NOT NULL AND old.gps_lon IS NOT NULL)
     IS NOT (new.gps_lat IS NOT NULL AND new.gps_lon IS NOT NULL)
  OR )sql" TAVRIN_TRUSTED("old") R"sql( IS NOT )sql" TAVRIN_TRUSTED("new") R"sql(
  OR old.size IS NOT new.size
BEGIN
  UPDATE library_counts SET n = n - 1, bytes = bytes - old.size
  WHERE )sql" TAVRIN_CLASS_KEY("old") R"sql(;
  INSERT INTO library_counts VALUES ()sql" TAVRIN_CLASS("new") R"sql(, 1, new.size)
  ON CONFLICT DO UPDATE SET n = n + 1, bytes = bytes + excluded.bytes;
END;

-- The text index follows only real changes of the text it holds: a rescan that
-- rewrites a row, or a place look-up that finds the same city, leaves it alone.
-- A writer that updates many rows at once may pause it inside its own transaction
-- (a row in fts_paused, deleted before it commits) and bring the text index up to
-- date for all of them together.
CREATE TABLE IF NOT EXISTS fts_paused (id INTEGER PRIMARY KEY);
DROP TRIGGER IF EXISTS assets_fts_au;
CREATE TRIGGER assets_fts_au AFTER UPDATE OF id, path, filename, place_city, tags ON assets
WHEN (old.id IS NOT new.id OR old.path IS NOT new.path OR old.filename IS NOT new.filename
  OR old.place_city IS NOT new.place_city OR old.tags IS NOT new.tags)
  AND NOT EXISTS (SELECT 1 FROM fts_paused)
BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, place_city, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.place_city, old.tags);
  INSERT INTO assets_fts(rowid, path, filename, place_city, tags)
  VALUES (new.id, new.path, new.filename, new.place_city, new.tags);
END;

-- Located rows still behind the city table, so each place look-up batch starts
-- where the last one ended instead of walking the rows already done.
CREATE INDEX IF NOT EXISTS idx_assets_place_behind ON assets(place_version)
  WHERE gps_lat IS NOT NULL AND gps_lon IS NOT NULL
  AND COALESCE(NULLIF(place_override, ''), '') = '';

-- The day and place groups of present assets, each read from one narrow index
-- in its order (the columns the place expression is made of ride along).
CREATE INDEX IF NOT EXISTS idx_assets_day_groups ON assets(captured_at_local, size, id)
  WHERE status <> 'missing';
CREATE INDEX IF NOT EXISTS idx_assets_place_groups
  ON assets(COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), ''), size, id,
            place_override, place_city, status)
  WHERE status <> 'missing';

-- Secondary indexes set aside while a first scan fills an empty library in bulk;
-- whatever is listed here is created again before the database is used.
CREATE TABLE IF NOT EXISTS deferred_indexes (
  name TEXT PRIMARY KEY,
  sql TEXT NOT NULL
);
)sql";

#undef TAVRIN_TRUSTED
#undef TAVRIN_CLASS
#undef TAVRIN_CLASS_KEY

// Where a plan run, a Trash batch, an undo or a folder rename stands while it
// runs, so that start-up can tell work a crash interrupted from work that ended
// and finish or roll back the one file that was in flight.
constexpr std::string_view kV40 = R"sql(
ALTER TABLE plans ADD COLUMN run_state TEXT;
ALTER TABLE journal ADD COLUMN undo_started_at INTEGER;
ALTER TABLE folder_journal ADD COLUMN undo_started_at INTEGER;
ALTER TABLE trash_batches ADD COLUMN run_state TEXT;
ALTER TABLE trash_batches ADD COLUMN note TEXT;
ALTER TABLE trash_journal ADD COLUMN restore_started_at INTEGER;
CREATE INDEX IF NOT EXISTS idx_journal_in_flight ON journal(plan_id)
  WHERE undone_at IS NULL AND (undo_started_at IS NOT NULL OR (ok = 0 AND error IS NULL));
CREATE INDEX IF NOT EXISTS idx_trash_journal_in_flight ON trash_journal(batch_id)
  WHERE restored_at IS NULL AND (restore_started_at IS NOT NULL OR (ok = 0 AND error IS NULL));
)sql";

// The city lives in a text index of its own, so that filling place names after
// an import rewrites the city's few trigrams instead of the whole path's and
// file name's as well. A phrase never matches across columns, so searching both
// indexes finds exactly what the one did. Both are filled afterwards from the
// table, with the large write buffer of a bulk fill (fill_split_text_indexes).
constexpr std::string_view kV41 = R"sql(
DROP TRIGGER IF EXISTS assets_fts_ai;
DROP TRIGGER IF EXISTS assets_fts_ad;
DROP TRIGGER IF EXISTS assets_fts_au;
DROP TABLE IF EXISTS assets_fts;
CREATE VIRTUAL TABLE assets_fts USING fts5(
  path, filename, tags, content='assets', content_rowid='id', tokenize='trigram'
);
CREATE VIRTUAL TABLE assets_place_fts USING fts5(
  place_city, content='assets', content_rowid='id', tokenize='trigram'
);
CREATE TRIGGER assets_fts_ai AFTER INSERT ON assets BEGIN
  INSERT INTO assets_fts(rowid, path, filename, tags)
  VALUES (new.id, new.path, new.filename, new.tags);
  INSERT INTO assets_place_fts(rowid, place_city) VALUES (new.id, new.place_city);
END;
CREATE TRIGGER assets_fts_ad AFTER DELETE ON assets BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.tags);
  INSERT INTO assets_place_fts(assets_place_fts, rowid, place_city)
  VALUES ('delete', old.id, old.place_city);
END;
CREATE TRIGGER assets_fts_au AFTER UPDATE OF id, path, filename, tags ON assets
WHEN (old.id IS NOT new.id OR old.path IS NOT new.path OR old.filename IS NOT new.filename
  OR old.tags IS NOT new.tags)
  AND NOT EXISTS (SELECT 1 FROM fts_paused)
BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.tags);
  INSERT INTO assets_fts(rowid, path, filename, tags)
  VALUES (new.id, new.path, new.filename, new.tags);
END;
CREATE TRIGGER assets_place_fts_au AFTER UPDATE OF id, place_city ON assets
WHEN (old.id IS NOT new.id OR old.place_city IS NOT new.place_city)
  AND NOT EXISTS (SELECT 1 FROM fts_paused)
BEGIN
  INSERT INTO assets_place_fts(assets_place_fts, rowid, place_city)
  VALUES ('delete', old.id, old.place_city);
  INSERT INTO assets_place_fts(rowid, place_city) VALUES (new.id, new.place_city);
END;
)sql";

// A photo or video whose only date was its file's modification time had that time
// stored as its capture time, so a copy made today looked taken today. It is
// undated: no capture time of any kind, its source still file_modified (the file
// time stays in mtime). A date the user set is theirs and stays.
constexpr std::string_view kV42 = R"sql(
UPDATE assets SET captured_at_local = NULL, tz_offset_min = NULL, captured_at_utc = NULL,
  tz_source = NULL, sort_key = NULL, sort_offset_min = NULL
WHERE date_source = 'file_modified' AND date_source_custom IS NULL
  AND (captured_at_local IS NOT NULL OR captured_at_utc IS NOT NULL OR tz_source IS NOT NULL);
)sql";

// What start-up and an undo need to finish a date write a crash interrupted:
// the new file's name, journalled before the file is made, so it can be swept;
// the file the write put in place (device, inode), which an undo that finds
// other bytes there may still change; the modification time the photo had,
// which an undo gives back; and the parts of the EXIF the write made
// (1: the Exif IFD, 2: the whole block), which an undo takes away again.
constexpr std::string_view kV43 = R"sql(
ALTER TABLE meta_journal ADD COLUMN temp_path TEXT;
ALTER TABLE meta_journal ADD COLUMN file_dev INTEGER;
ALTER TABLE meta_journal ADD COLUMN file_ino INTEGER;
ALTER TABLE meta_journal ADD COLUMN mtime_before_ns INTEGER;
ALTER TABLE meta_journal ADD COLUMN made_parts INTEGER;
)sql";

// The folders the user chose keep the identity (device, inode) they had when
// chosen, and a plan the identities its folders had when it was confirmed: a
// folder swapped for a link or another folder since is refused, never written
// into. Rows from before stay without one until they are first used.
constexpr std::string_view kV44 = R"sql(
ALTER TABLE roots ADD COLUMN pin_dev INTEGER;
ALTER TABLE roots ADD COLUMN pin_ino INTEGER;
ALTER TABLE organize_targets ADD COLUMN pin_dev INTEGER;
ALTER TABLE organize_targets ADD COLUMN pin_ino INTEGER;
CREATE TABLE plan_anchors (
  plan_id INTEGER NOT NULL REFERENCES plans(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  pin_dev INTEGER NOT NULL,
  pin_ino INTEGER NOT NULL,
  PRIMARY KEY (plan_id, path)
) WITHOUT ROWID;
)sql";

// Rows the text indexes do not hold yet: while fts_behind has its row, every
// asset whose id is above after_id. A writer that inserts many rows notes the
// highest id first and then tells the text indexes of the rows above it with
// one statement, instead of through the insert trigger row by row: inside a
// transaction the text index writes what it holds to disk before every
// statement that reaches it, so a trigger made it write one small segment per
// row, and merge them. The row lives inside the writer's transaction, or across
// several while a scan adds a large share of the library; the next opening
// catches up what a killed process left behind. The triggers leave such rows
// alone, so that a place named or a row deleted meanwhile never asks the text
// index to remove what it does not hold.
constexpr std::string_view kV45 = R"sql(
CREATE TABLE IF NOT EXISTS fts_behind (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  after_id INTEGER NOT NULL
);
DROP TRIGGER IF EXISTS assets_fts_ai;
DROP TRIGGER IF EXISTS assets_fts_ad;
DROP TRIGGER IF EXISTS assets_fts_au;
DROP TRIGGER IF EXISTS assets_place_fts_au;
CREATE TRIGGER assets_fts_ai AFTER INSERT ON assets
WHEN NOT EXISTS (SELECT 1 FROM fts_behind WHERE new.id > after_id)
BEGIN
  INSERT INTO assets_fts(rowid, path, filename, tags)
  VALUES (new.id, new.path, new.filename, new.tags);
  INSERT INTO assets_place_fts(rowid, place_city) VALUES (new.id, new.place_city);
END;
CREATE TRIGGER assets_fts_ad AFTER DELETE ON assets
WHEN NOT EXISTS (SELECT 1 FROM fts_behind WHERE old.id > after_id)
BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.tags);
  INSERT INTO assets_place_fts(assets_place_fts, rowid, place_city)
  VALUES ('delete', old.id, old.place_city);
END;
CREATE TRIGGER assets_fts_au AFTER UPDATE OF id, path, filename, tags ON assets
WHEN (old.id IS NOT new.id OR old.path IS NOT new.path OR old.filename IS NOT new.filename
  OR old.tags IS NOT new.tags)
  AND NOT EXISTS (SELECT 1 FROM fts_paused)
  AND NOT EXISTS (SELECT 1 FROM fts_behind WHERE old.id > after_id)
BEGIN
  INSERT INTO assets_fts(assets_fts, rowid, path, filename, tags)
  VALUES ('delete', old.id, old.path, old.filename, old.tags);
  INSERT INTO assets_fts(rowid, path, filename, tags)
  VALUES (new.id, new.path, new.filename, new.tags);
END;
CREATE TRIGGER assets_place_fts_au AFTER UPDATE OF id, place_city ON assets
WHEN (old.id IS NOT new.id OR old.place_city IS NOT new.place_city)
  AND NOT EXISTS (SELECT 1 FROM fts_paused)
  AND NOT EXISTS (SELECT 1 FROM fts_behind WHERE old.id > after_id)
BEGIN
  INSERT INTO assets_place_fts(assets_place_fts, rowid, place_city)
  VALUES ('delete', old.id, old.place_city);
  INSERT INTO assets_place_fts(rowid, place_city) VALUES (new.id, new.place_city);
END;
)sql";

// The folders a plan's run made, each with the identity it had right after:
// its undo removes a folder it emptied only when the run made it, never one the
// user had there before, even an empty one.
constexpr std::string_view kV46 = R"sql(
CREATE TABLE plan_made_folders (
  plan_id INTEGER NOT NULL REFERENCES plans(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  dev INTEGER NOT NULL,
  ino INTEGER NOT NULL,
  PRIMARY KEY (plan_id, path)
) WITHOUT ROWID;
)sql";

// Four indexes of assets no read plans with any more: the capture-time one holds
// what idx_assets_captured_order holds, entry for entry (an index keeps the row
// id after its columns), and the folder, file name and camera model ones serve
// no query (names are searched through the text index, cameras through the
// facet and order indexes). Every index is made again over the whole table when
// a scan adds many files, so each one kept for nothing costs every such scan.
// One a fill had set aside when the process died is no longer listed to be made.
constexpr std::string_view kV47 = R"sql(
DELETE FROM deferred_indexes WHERE name IN ('index:idx_assets_captured_at',
  'index:idx_assets_volume', 'index:idx_assets_filename', 'index:idx_assets_camera');
)sql";

// What the program last left in a corrected photo, on every date row still to
// be undone: the file (device, inode) and its DateTimeOriginal ('' for none),
// kept current by the program's own later writes. An undo that finds other
// bytes than it wrote asks whether this is still the photo: that file, or one
// carrying the date this program wrote.
constexpr std::string_view kV48 = R"sql(
ALTER TABLE meta_journal ADD COLUMN file_date TEXT;
)sql";

// The file time dates a photo or video again when nothing better does, as a
// low-confidence date that says where it comes from: the rows an earlier version
// left without a capture time get it back from their stored file time, in the
// offset the machine had at that instant. A row the user corrected keeps what they
// set, and a file that could not be read at all (unreadable, not media) stays blank
// as a new probe leaves it. The times need the machine's zone rules, which SQL does
// not have: the rows are found and given their dates in batches of ids
// (restore_file_time_dates), nothing is left to the script.
constexpr std::string_view kV49 = "";

// The wall clock of a file time in the machine's zone (as seconds of a civil
// time) and its offset in minutes, NULL both when the time has no civil date.
void file_time_local_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    auto at = domain::local_time_of(sqlite3_value_int64(argv[0]));
    if (!at) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, domain::civil_to_unix_secs(at->civil));
}
void file_time_offset_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    auto at = domain::local_time_of(sqlite3_value_int64(argv[0]));
    if (!at) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, at->offset_min);
}

// A photo takes the file time's wall clock and offset with the file time as its
// instant (the instant alone when the time has no civil date); a video the same
// with the machine's zone as its zone source, or nothing. Every such row has its
// instant, so its sort key is that instant and depends on no fallback offset.
//
// A batch is the next `limit` such rows by id after the last one done, given
// their dates by one statement over that range of ids: all batches together read
// the table once, and every page a batch changes is written once for it (an
// update per row wrote the pages of every index it touched again for each row).
// A row is what it was when the migration began, since nothing else writes while
// migrations run.
Result<std::optional<int64_t>> restore_file_time_dates(Connection& conn,
                                                       std::optional<int64_t> after,
                                                       int64_t limit) {
    constexpr std::string_view kTaken =
        "date_source = 'file_modified' AND date_source_custom IS NULL "
        "AND captured_at_local IS NULL "
        "AND COALESCE(error_code, '') NOT IN ('unreadable', 'not_media')";
    if (after == std::numeric_limits<int64_t>::max()) return std::optional<int64_t>();
    const int64_t from = after ? *after + 1 : std::numeric_limits<int64_t>::min();
    auto last = conn.query_int64(
        "SELECT max(id) FROM (SELECT id FROM assets NOT INDEXED WHERE id >= ?1 AND " +
            std::string(kTaken) + " ORDER BY id LIMIT ?2)",
        from, limit);
    if (!last) return fail(last.error());
    if (!*last) return std::optional<int64_t>();
    for (auto [name, fn] : {std::pair{"tavrin_file_time_local", &file_time_local_fn},
                            std::pair{"tavrin_file_time_offset", &file_time_offset_fn}}) {
        int rc = sqlite3_create_function_v2(conn.raw(), name, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                            nullptr, fn, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail(conn.error(rc));
    }
    auto dated = conn.execute(
        "UPDATE assets NOT INDEXED SET captured_at_local = tavrin_file_time_local(mtime), "
        "tz_offset_min = tavrin_file_time_offset(mtime), "
        "captured_at_utc = CASE WHEN kind = 'video' THEN tavrin_file_time_local(mtime) - "
        "tavrin_file_time_offset(mtime) * 60 ELSE CAST(mtime AS INTEGER) END, "
        "tz_source = CASE WHEN kind = 'video' THEN 'system' END, "
        "sort_key = CASE WHEN kind = 'video' THEN tavrin_file_time_local(mtime) - "
        "tavrin_file_time_offset(mtime) * 60 ELSE CAST(mtime AS INTEGER) END, "
        "sort_offset_min = NULL "
        "WHERE id >= ?1 AND id <= ?2 AND " +
            std::string(kTaken) +
            " AND (kind IS NOT 'video' OR tavrin_file_time_local(mtime) IS NOT NULL)",
        from, **last);
    if (!dated) return fail(dated.error());
    return std::optional<int64_t>(**last);
}

// The temporary files verified copies write beside their destinations, each
// named here (with the identity of its folder) before it is made and until its
// name is gone: start-up removes exactly the files a crash left, never a file
// because of its name.
constexpr std::string_view kV50 = R"sql(
CREATE TABLE copy_temp_journal (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  folder_dev INTEGER NOT NULL,
  folder_ino INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

Status drop_unused_asset_indexes(Connection& conn) {
    for (const char* name : {"idx_assets_captured_at", "idx_assets_volume", "idx_assets_filename",
                             "idx_assets_camera"})
        if (auto s = drop_index_unzeroed(conn, name); !s) return s;
    return {};
}

// The tables are named here rather than taken from the bulk fill's list, so that
// this step keeps doing what it did when later scripts add or change text indexes.
Status fill_split_text_indexes(Connection& conn) {
    for (const char* table : {"assets_fts", "assets_place_fts"})
        if (auto s = rebuild_text_index(conn, table); !s) return s;
    return {};
}

// Deleting an asset makes SQLite find the rows whose live_pair_id names it (ON
// DELETE SET NULL). Without an index that is a read of the whole table for every
// row deleted, so removing a folder cost time in the square of its size. Only
// pairs carry the column, so an index over the values that are there costs
// nothing to keep; a lookup by value plans with it (a value is never NULL).
constexpr std::string_view kV51 = R"sql(
CREATE INDEX IF NOT EXISTS idx_assets_live_pair ON assets(live_pair_id)
  WHERE live_pair_id IS NOT NULL;
)sql";

// A library folder whose removal is under way: its root row is gone, and its
// asset rows are deleted in batches, each a transaction of its own, so that the
// program's other writes get the database between two. The record goes with the
// last batch; one a process left behind is finished when the program next starts.
// Every mark a removal archives carries its one time.
constexpr std::string_view kV52 = R"sql(
CREATE TABLE IF NOT EXISTS root_removals (
  root_id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  detached_at INTEGER NOT NULL
);
)sql";

// A text index filled at once (a first scan, a large catch-up) holds a few large
// segments. Each later write adds a small one, and when a level holds
// 'crisismerge' segments (16 by default) the text index merges them all inside
// that write: at a million assets some 150 MB rewritten while the database is
// held, for seconds. With more room the small segments are merged a little with
// every write as usual, and what piles up is merged in steps between commands
// (index::merge_text_indexes_a_step); far below the text index's own limit of
// 2000 segments.
constexpr std::string_view kV53 = R"sql(
INSERT INTO assets_fts(assets_fts, rank) VALUES('crisismerge', 512);
INSERT INTO assets_place_fts(assets_place_fts, rank) VALUES('crisismerge', 512);
)sql";

// Home's figures from counters, as the library statistics read theirs: the
// counters of each class of asset also tell whether its date's source is trusted
// whatever the date (the sign of the date aside) and whether it has a shown
// place; and the trusted dates of present assets are counted per day (the local
// capture time's day number), so that the year and month tree reads a few
// thousand rows instead of every dated asset. Kept by triggers in the
// transaction of every write to assets, like the counters before them.
#define TAVRIN_SOURCE(r) "COALESCE(" r ".date_source_custom, " r ".date_source)"
#define TAVRIN_SOURCE_TRUSTED(r) "(" TAVRIN_SOURCE(r) " IN ('exif_original', 'user_override'))"
#define TAVRIN_TRUSTED(r)                                                                      \
    "(CASE WHEN " r ".captured_at_local >= 0 AND " TAVRIN_SOURCE_TRUSTED(r) " THEN " TAVRIN_SOURCE( \
        r) " ELSE '' END)"
#define TAVRIN_NAMED(r)                                                                        \
    "(COALESCE(NULLIF(" r ".place_override, ''), NULLIF(" r ".place_city, ''), '') <> '')"
#define TAVRIN_CLASS(r)                                                                        \
    r ".status, " r ".kind, " r ".favorite = 1, " r ".video_playable = 0, (" r                 \
    ".gps_lat IS NOT NULL AND " r ".gps_lon IS NOT NULL), " TAVRIN_TRUSTED(r) ", "             \
        TAVRIN_SOURCE_TRUSTED(r) ", " TAVRIN_NAMED(r)
#define TAVRIN_CLASS_KEY(r)                                                                    \
    "status = " r ".status AND kind = " r ".kind AND favorite = (" r                           \
    ".favorite = 1) AND unplayable = (" r ".video_playable = 0) AND located = (" r             \
    ".gps_lat IS NOT NULL AND " r ".gps_lon IS NOT NULL) AND trusted_source = " TAVRIN_TRUSTED( \
        r) " AND source_trusted = " TAVRIN_SOURCE_TRUSTED(r) " AND named = " TAVRIN_NAMED(r)
// The day a present asset's trusted date falls on, NULL for every other asset. The
// type is forced so that a time stored as a real number counts on its day too.
#define TAVRIN_DAY(r)                                                                          \
    "(CASE WHEN " r ".status <> 'missing' AND " r ".captured_at_local >= 0 AND "               \
    TAVRIN_SOURCE_TRUSTED(r) " THEN CAST(" r ".captured_at_local / 86400 AS INTEGER) END)"

const std::string kV54 = R"sql(
DROP TRIGGER IF EXISTS library_counts_ai;
DROP TRIGGER IF EXISTS library_counts_ad;
DROP TRIGGER IF EXISTS library_counts_au;
DROP TABLE IF EXISTS library_counts;
CREATE TABLE library_counts (
  status TEXT NOT NULL,
  kind TEXT NOT NULL,
  favorite INTEGER NOT NULL,
  unplayable INTEGER NOT NULL,
  located INTEGER NOT NULL,
  trusted_source TEXT NOT NULL,
  source_trusted INTEGER NOT NULL,
  named INTEGER NOT NULL,
  n INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  PRIMARY KEY (status, kind, favorite, unplayable, located, trusted_source, source_trusted, named)
) WITHOUT ROWID;
INSERT INTO library_counts
  SELECT )sql" TAVRIN_CLASS("assets") R"sql(, COUNT(*), COALESCE(SUM(size), 0)
  FROM assets GROUP BY 1, 2, 3, 4, 5, 6, 7, 8;
CREATE TRIGGER library_counts_ai AFTER INSERT ON assets BEGIN
  INSERT INTO library_counts VALUES ()sql" TAVRIN_CLASS("new") R"sql(, 1, new.size)
  ON CONFLICT DO UPDATE SET n = n + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER library_counts_ad AFTER DELETE ON assets BEGIN
  UPDATE library_counts SET n = n - 1, bytes = bytes - old.size
  WHERE )sql" TAVRIN_CLASS_KEY("old") R"sql(;
END;
CREATE TRIGGER library_counts_au
AFTER UPDATE OF status, kind, favorite, video_playable, gps_lat, gps_lon, captured_at_local,
  date_source, date_source_custom, size, place_override, place_city ON assets
WHEN old.status IS NOT new.status OR old.kind IS NOT new.kind
  OR (old.favorite = 1) IS NOT (new.favorite = 1)
  OR (old.video_playable = 0) IS NOT (new.video_playable = 0)
  OR (old.gps_lat IS NOT NULL AND old.gps_lon IS NOT NULL)
     IS NOT (new.gps_lat IS NOT NULL AND new.gps_lon IS NOT NULL)
  OR )sql" TAVRIN_TRUSTED("old") R"sql( IS NOT )sql" TAVRIN_TRUSTED("new") R"sql(
  OR )sql" TAVRIN_SOURCE_TRUSTED("old") R"sql( IS NOT )sql" TAVRIN_SOURCE_TRUSTED("new") R"sql(
  OR )sql" TAVRIN_NAMED("old") R"sql( IS NOT )sql" TAVRIN_NAMED("new") R"sql(
  OR old.size IS NOT new.size
BEGIN
  UPDATE library_counts SET n = n - 1, bytes = bytes - old.size
  WHERE )sql" TAVRIN_CLASS_KEY("old") R"sql(;
  INSERT INTO library_counts VALUES ()sql" TAVRIN_CLASS("new") R"sql(, 1, new.size)
  ON CONFLICT DO UPDATE SET n = n + 1, bytes = bytes + excluded.bytes;
END;

CREATE TABLE IF NOT EXISTS trusted_days (
  day INTEGER PRIMARY KEY,
  n INTEGER NOT NULL
);
DELETE FROM trusted_days;
INSERT INTO trusted_days
  SELECT )sql" TAVRIN_DAY("assets") R"sql( AS day, COUNT(*) FROM assets
  WHERE day IS NOT NULL GROUP BY day;
CREATE TRIGGER trusted_days_ai AFTER INSERT ON assets
WHEN )sql" TAVRIN_DAY("new") R"sql( IS NOT NULL
BEGIN
  INSERT INTO trusted_days (day, n) VALUES ()sql" TAVRIN_DAY("new") R"sql(, 1)
  ON CONFLICT (day) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER trusted_days_ad AFTER DELETE ON assets
WHEN )sql" TAVRIN_DAY("old") R"sql( IS NOT NULL
BEGIN
  UPDATE trusted_days SET n = n - 1 WHERE day = )sql" TAVRIN_DAY("old") R"sql(;
END;
CREATE TRIGGER trusted_days_au
AFTER UPDATE OF status, captured_at_local, date_source, date_source_custom ON assets
WHEN )sql" TAVRIN_DAY("old") R"sql( IS NOT )sql" TAVRIN_DAY("new") R"sql(
BEGIN
  UPDATE trusted_days SET n = n - 1 WHERE day = )sql" TAVRIN_DAY("old") R"sql(;
  INSERT INTO trusted_days (day, n) SELECT )sql" TAVRIN_DAY("new") R"sql(, 1
  WHERE )sql" TAVRIN_DAY("new") R"sql( IS NOT NULL
  ON CONFLICT (day) DO UPDATE SET n = n + 1;
END;
)sql";

#undef TAVRIN_SOURCE
#undef TAVRIN_SOURCE_TRUSTED
#undef TAVRIN_TRUSTED
#undef TAVRIN_NAMED
#undef TAVRIN_CLASS
#undef TAVRIN_CLASS_KEY
#undef TAVRIN_DAY

// The marks of the photo that a date row last saw in its file: the picture's
// digest and the shot's mark (media/photo_evidence.hpp). An undo that finds
// other bytes than were written writes into the file only when it is proven to
// be that photo; a picture the journal knows as another asset's is another
// photo, so the digests are looked up across assets.
constexpr std::string_view kV55 = R"sql(
ALTER TABLE meta_journal ADD COLUMN picture BLOB;
ALTER TABLE meta_journal ADD COLUMN shot BLOB;
CREATE INDEX idx_meta_journal_picture ON meta_journal(picture) WHERE picture IS NOT NULL;
)sql";

// The folder each date and edit write made its temporary file in, by device
// and inode, taken from the folder's descriptor when the file was made: the
// sweep of what a crash left removes the file only in that very folder, never
// in another one put at its path since. Names kept before have none, and are
// left alone.
constexpr std::string_view kV57 = R"sql(
ALTER TABLE meta_journal ADD COLUMN temp_folder_dev INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_folder_ino INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_folder_dev INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_folder_ino INTEGER;
)sql";

// A date row's further marks and its waiting. `first_picture`: the picture's
// digest of the file the row itself wrote, never moved by later writes, so that
// the photo's own copy (corrected alike) is not taken for another photo.
// `pixels`: the pixels' print of the file the program last left, by which a
// re-encoded photo is known. `file_tags`: the date tags as the program last
// left them, so that an undo gives back only the tags that still hold them.
// An undo that cannot be done now waits ('waiting') for the user's next undo,
// never for a start: batches left undoing with nothing interrupted in a file
// wait from here on.
constexpr std::string_view kV60 = R"sql(
ALTER TABLE meta_journal ADD COLUMN first_picture BLOB;
ALTER TABLE meta_journal ADD COLUMN pixels BLOB;
ALTER TABLE meta_journal ADD COLUMN file_tags TEXT;
UPDATE meta_journal SET first_picture = picture WHERE picture IS NOT NULL;
CREATE INDEX idx_meta_journal_shot ON meta_journal(shot, file_date) WHERE length(shot) > 0;
CREATE TEMP TABLE meta_batches_before AS
  SELECT rowid AS began, batch_id, state, created_at, finished_at FROM meta_batches;
DROP TABLE meta_batches;
CREATE TABLE meta_batches (
  batch_id TEXT PRIMARY KEY,
  state TEXT NOT NULL CHECK (state IN ('applying', 'applied', 'undoing', 'waiting', 'undone', 'rolled_back')),
  created_at INTEGER NOT NULL,
  finished_at INTEGER
);
INSERT INTO meta_batches (batch_id, state, created_at, finished_at)
  SELECT batch_id,
         CASE WHEN state = 'undoing' AND NOT EXISTS (
                SELECT 1 FROM meta_journal j WHERE j.batch_id = b.batch_id
                  AND j.undone_at IS NULL AND j.file_step IN ('writing', 'restoring'))
              THEN 'waiting' ELSE state END,
         created_at, finished_at
  FROM meta_batches_before b ORDER BY began;
DROP TABLE meta_batches_before;
CREATE INDEX idx_meta_batches_open ON meta_batches(state) WHERE state IN ('applying', 'undoing');
UPDATE meta_journal SET file_step = 'waiting'
  WHERE field = 'date' AND undone_at IS NULL AND file_step = 'written'
    AND batch_id IN (SELECT batch_id FROM meta_batches WHERE state = 'waiting');
)sql";

// What start-up needs to tell which file a journalled temporary name holds:
// the birth time of the folder it is made in (a folder deleted and made again
// may get the old inode number, never the old birth time), the inode of the
// file made under the name, and, for a date or edit write that swaps the new
// file and the photo by their names, the photo's inode (which the swap moves
// to the temporary name) and whether the swap was made and checked. A name
// without the file's inode is never removed for its name alone.
constexpr std::string_view kV61 = R"sql(
ALTER TABLE meta_journal ADD COLUMN temp_folder_birth INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_file_ino INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_swapped_ino INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_swap_checked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE edit_apply_journal ADD COLUMN temp_folder_birth INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_file_ino INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_swapped_ino INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_swap_checked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE copy_temp_journal ADD COLUMN folder_birth INTEGER;
ALTER TABLE copy_temp_journal ADD COLUMN file_ino INTEGER;
)sql";

// A library folder's id is never given again: pages, plans and removals under
// way that hold the id of a removed folder must not name another one. SQLite
// gives a plain integer key out again once the highest row is deleted; with
// AUTOINCREMENT it counts on from the highest it ever gave, which starts above
// every id in use or under removal. A removal under way has its own key, so that
// ending one never closes another, whatever folder ids they name.
constexpr std::string_view kV56 = R"sql(
CREATE TEMP TABLE roots_before AS
  SELECT id, path, enabled, added_at, last_scanned_at, last_scan_state, last_scan_error,
         pin_dev, pin_ino FROM roots;
DROP TABLE roots;
CREATE TABLE roots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  enabled INTEGER NOT NULL DEFAULT 1,
  added_at INTEGER NOT NULL,
  last_scanned_at INTEGER,
  last_scan_state TEXT CHECK (last_scan_state IS NULL OR last_scan_state IN ('done','cancelled','failed')),
  last_scan_error TEXT,
  pin_dev INTEGER,
  pin_ino INTEGER
);
INSERT INTO roots (id, path, enabled, added_at, last_scanned_at, last_scan_state, last_scan_error,
                   pin_dev, pin_ino)
  SELECT * FROM roots_before ORDER BY id;
DROP TABLE roots_before;
CREATE TEMP TABLE root_removals_before AS
  SELECT rowid AS began, root_id, path, detached_at FROM root_removals;
DROP TABLE root_removals;
CREATE TABLE root_removals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root_id INTEGER NOT NULL,
  path TEXT NOT NULL,
  detached_at INTEGER NOT NULL
);
INSERT INTO root_removals (root_id, path, detached_at)
  SELECT root_id, path, detached_at FROM root_removals_before ORDER BY began;
DROP TABLE root_removals_before;
DELETE FROM sqlite_sequence WHERE name = 'roots';
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'roots', MAX((SELECT COALESCE(MAX(id), 0) FROM roots),
                      (SELECT COALESCE(MAX(root_id), 0) FROM root_removals));
)sql";

// Every change of a file the index sees (its size or time) or makes (pixels
// written in) moves the photo's file version on, and a cached thumbnail records
// the version it was made of: a file given back with a time it had before,
// holding other pixels, gets a picture address and a cached thumbnail of its own.
constexpr std::string_view kV58 = R"sql(
ALTER TABLE assets ADD COLUMN file_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE thumbs ADD COLUMN source_version INTEGER NOT NULL DEFAULT 0;
)sql";

// The probe now reads the size a HEIF file declares for its picture. Rows that
// have a size already would read the same; only the others are probed again.
constexpr std::string_view kV59 = R"sql(
UPDATE assets SET probe_version = 4 WHERE probe_version = 3 AND width IS NOT NULL AND height IS NOT NULL;
)sql";

// The doubtful-date bit of the issue key asks for a date on or after 1970, as
// the list of doubtful dates does: a photo the list leaves out is not counted
// in it. A fill that had set the old key aside does not make it again.
constexpr std::string_view kV62 = R"sql(
DELETE FROM deferred_indexes WHERE name = 'index:idx_assets_issue_key';
DROP INDEX IF EXISTS idx_assets_issue_key;
CREATE INDEX idx_assets_issue_key ON assets((
  (CASE WHEN (captured_at_local IS NULL OR captured_at_local < 0
          OR COALESCE(date_source_custom, date_source) IS NULL
          OR COALESCE(date_source_custom, date_source) NOT IN ('exif_original', 'user_override'))
        THEN 1 ELSE 0 END)
  + (CASE WHEN captured_at_local IS NOT NULL AND captured_at_local >= 0
          AND (COALESCE(date_source_custom, date_source) IN ('exif_digitized','file_name','file_modified')
               OR (kind = 'video' AND tz_source = 'system'))
        THEN 2 ELSE 0 END)
  + (CASE WHEN COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''
        THEN 4 ELSE 0 END)
  + (CASE WHEN gps_lat IS NOT NULL AND gps_lon IS NOT NULL
          AND COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''
        THEN 8 ELSE 0 END)
  + (CASE status WHEN 'error' THEN 16 WHEN 'missing' THEN 32 ELSE 0 END)));
)sql";

// A date row superseded by a later correction of its photo names the row that
// wrote it (`superseded_by`): when that later change is undone or rolled back,
// the earlier undo waits for the user again. A row that waits says why
// (`wait_reason`: the file is read-only, not at its name, its folder or disk
// not there, or it could not be written now), so that the page can say it in
// its own words. Batches whose undo waits are listed for the user.
constexpr std::string_view kV63 = R"sql(
ALTER TABLE meta_journal ADD COLUMN superseded_by INTEGER;
ALTER TABLE meta_journal ADD COLUMN wait_reason TEXT;
CREATE INDEX idx_meta_journal_superseded_by ON meta_journal(superseded_by) WHERE superseded_by IS NOT NULL;
CREATE INDEX idx_meta_batches_waiting ON meta_batches(created_at) WHERE state = 'waiting';
)sql";

// Proof of a journalled temporary file beyond its inode number, which a file
// system gives to the next file made once one is gone (ext4 at once), and
// which a card through FUSE numbers afresh on every mount: the file's birth
// time where the file system keeps one, and its size and modification time,
// taken when it is made and again when it is whole; for a date or edit write,
// the same of the photo the swap of names moves to the temporary name.
constexpr std::string_view kV64 = R"sql(
ALTER TABLE meta_journal ADD COLUMN temp_file_birth INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_file_size INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_file_mtime INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_swapped_birth INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_swapped_size INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_swapped_mtime INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_file_birth INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_file_size INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_file_mtime INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_swapped_birth INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_swapped_size INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_swapped_mtime INTEGER;
ALTER TABLE copy_temp_journal ADD COLUMN file_birth INTEGER;
ALTER TABLE copy_temp_journal ADD COLUMN file_size INTEGER;
ALTER TABLE copy_temp_journal ADD COLUMN file_mtime INTEGER;
)sql";

// The probe now takes a photo's size from the picture itself (its header, or a
// HEIF's primary item turned as the file says) before the copy in its EXIF,
// and keeps the shot's id (the migration after this one). Videos and formats
// without EXIF read the same; every other photo, camera RAW files included
// (their size rules stay, but they carry a shot's id), is probed again by the
// next scan.
constexpr std::string_view kV65 = R"sql(
UPDATE assets SET probe_version = 5
 WHERE probe_version = 4
   AND (kind = 'video' OR lower(filename) LIKE '%.gif' OR lower(filename) LIKE '%.bmp');
)sql";

// Every photo's shot id (media/photo_evidence.hpp), kept by the probe: a date
// undo takes a re-encoded file for the photo by its shot only where no other
// photo of the library carries that id. Rows probed before it have none, and the
// probe version that follows has the next scan read them again.
constexpr std::string_view kV66 = R"sql(
ALTER TABLE assets ADD COLUMN shot_id BLOB;
CREATE INDEX idx_assets_shot_id ON assets(shot_id) WHERE shot_id IS NOT NULL;
)sql";

// A chosen folder is known by more than its device and inode, which repeat
// from one card of a camera to the next: its birth time where its file system
// keeps one, its volume's id, and the kind of file system. Rows from before
// keep working with their device and inode until a rescan or the folder added
// again records the rest.
constexpr std::string_view kV67 = R"sql(
ALTER TABLE roots ADD COLUMN pin_birth INTEGER;
ALTER TABLE roots ADD COLUMN pin_volume TEXT;
ALTER TABLE roots ADD COLUMN pin_fs INTEGER;
ALTER TABLE organize_targets ADD COLUMN pin_birth INTEGER;
ALTER TABLE organize_targets ADD COLUMN pin_volume TEXT;
ALTER TABLE organize_targets ADD COLUMN pin_fs INTEGER;
ALTER TABLE plan_anchors ADD COLUMN pin_birth INTEGER;
ALTER TABLE plan_anchors ADD COLUMN pin_volume TEXT;
ALTER TABLE plan_anchors ADD COLUMN pin_fs INTEGER;
)sql";

// What start-up needs to know again a new file a write left cut short on a
// disk without birth times, and the photo a write moved aside where two names
// cannot be swapped: the write's notes of each stretch of bytes before it went
// in (fsops::FillNote, encoded), and the name the photo was moved to.
constexpr std::string_view kV68 = R"sql(
ALTER TABLE meta_journal ADD COLUMN temp_fill BLOB;
ALTER TABLE meta_journal ADD COLUMN temp_aside TEXT;
ALTER TABLE edit_apply_journal ADD COLUMN temp_fill BLOB;
ALTER TABLE edit_apply_journal ADD COLUMN temp_aside TEXT;
ALTER TABLE copy_temp_journal ADD COLUMN fill BLOB;
)sql";

// A date undo waits for the user's word where the file at the photo's name
// still carries the written date but nothing proves it the photo: the row
// knows the file the user is shown (`seen`, its SHA-256), keeps the small
// picture of the photo as the program wrote it (`written_thumb`) and the size
// of the file it left (`file_size`), and when the user gives the word
// (`confirmed_at`), which the journal keeps.
//
// A row superseded by a later correction waits again when that correction is
// undone or rolled back, whatever the order of the user's undos: rows
// superseded before the later row was named (`superseded_by`) are linked to
// the first later correction of their photo, and a row whose later correction
// has since been undone (or rolled back) waits again now, with its batch, the
// rows the user's undo had ended while that correction stood included.
constexpr std::string_view kV69 = R"sql(
ALTER TABLE meta_journal ADD COLUMN seen BLOB;
ALTER TABLE meta_journal ADD COLUMN written_thumb BLOB;
ALTER TABLE meta_journal ADD COLUMN file_size INTEGER;
ALTER TABLE meta_journal ADD COLUMN confirmed_at INTEGER;
UPDATE meta_journal SET superseded_by = (
  SELECT min(l.id) FROM meta_journal l
   WHERE l.asset_id = meta_journal.asset_id AND l.field = 'date' AND l.id > meta_journal.id
     AND l.batch_id <> meta_journal.batch_id AND l.file_step IS NOT NULL AND l.file_step <> 'planned')
 WHERE field = 'date' AND file_step = 'superseded' AND superseded_by IS NULL;
UPDATE meta_batches SET state = 'waiting', finished_at = NULL
 WHERE state = 'undone' AND batch_id IN (
  SELECT s.batch_id FROM meta_journal s JOIN meta_journal l ON l.id = s.superseded_by
   WHERE s.field = 'date' AND s.file_step = 'superseded'
     AND l.undone_at IS NOT NULL AND l.file_step NOT IN ('left', 'superseded'));
UPDATE meta_journal SET file_step = 'waiting', superseded_by = NULL, undone_at = NULL,
       wait_reason = COALESCE(wait_reason, 'other')
 WHERE field = 'date' AND file_step = 'superseded' AND superseded_by IN (
  SELECT l.id FROM meta_journal l WHERE l.undone_at IS NOT NULL AND l.file_step NOT IN ('left', 'superseded'));
)sql";

// Where a temporary file of a write or a copy was made: the volume's own id
// and the kind of file system of its folder, as a library root keeps them, so
// that a start finds another card of the same camera at the same place to be
// another disk, and waits for the one the file is on. The digest of the photo
// as a write read it, which proves the file a swap moved under the temporary
// name whatever was written into it before. Rows that still name a file
// beside a photo are found without reading the whole journal.
constexpr std::string_view kV70 = R"sql(
ALTER TABLE meta_journal ADD COLUMN temp_folder_volume TEXT;
ALTER TABLE meta_journal ADD COLUMN temp_folder_fs INTEGER;
ALTER TABLE edit_apply_journal ADD COLUMN temp_folder_volume TEXT;
ALTER TABLE edit_apply_journal ADD COLUMN temp_folder_fs INTEGER;
ALTER TABLE meta_journal ADD COLUMN temp_swapped_sha BLOB;
ALTER TABLE edit_apply_journal ADD COLUMN temp_swapped_sha BLOB;
ALTER TABLE copy_temp_journal ADD COLUMN folder_volume TEXT;
ALTER TABLE copy_temp_journal ADD COLUMN folder_fs INTEGER;
CREATE INDEX IF NOT EXISTS idx_meta_journal_temps ON meta_journal(batch_id)
 WHERE (temp_path IS NOT NULL AND temp_path <> '') OR (temp_aside IS NOT NULL AND temp_aside <> '');
)sql";

// A scan that takes a new folder at a root's path (another disk, or the folder
// made anew on the same disk) notes when it did, until it has walked the whole
// folder: meanwhile, and after a scan cut short, the root's rows are still the
// old folder's, and the root is shown as changed rather than online.
constexpr std::string_view kV71 = R"sql(
ALTER TABLE roots ADD COLUMN pin_taken_at INTEGER;
)sql";

// What each indexed file holds (fsops/file_fingerprint.hpp): the photo's
// identity, by which a write knows the file at its path to be the library's
// photo whatever its times. Rows from before have none; the next scan takes it
// from their unchanged files, and until then a write settles a file whose time
// moved by reading it again.
constexpr std::string_view kV72 = R"sql(
ALTER TABLE assets ADD COLUMN fingerprint BLOB;
)sql";

const std::array<Migration, 72>& table() {
    static const std::array<Migration, 72> t = {{
        {1, kV1},   {2, kV2},   {3, kV3},   {4, kV4},   {5, kV5},   {6, kV6},   {7, kV7},
        {8, kV8},   {9, kV9},   {10, kV10}, {11, kV11}, {12, kV12}, {13, kV13}, {14, kV14},
        {15, kV15}, {16, kV16}, {17, kV17}, {18, kV18}, {19, kV19}, {20, kV20}, {21, kV21},
        {22, kV22}, {23, kV23}, {24, kV24}, {25, kV25}, {26, kV26}, {27, kV27}, {28, kV28},
        {29, kV29}, {30, kV30}, {31, kV31}, {32, kV32}, {33, kV33}, {34, kV34}, {35, kV35},
        {36, kV36}, {37, kV37}, {38, kV38}, {39, kV39}, {40, kV40},
        {41, kV41, fill_split_text_indexes}, {42, kV42}, {43, kV43}, {44, kV44}, {45, kV45},
        {46, kV46}, {47, kV47, drop_unused_asset_indexes}, {48, kV48},
        {49, kV49, nullptr, restore_file_time_dates},
        {50, kV50},
        {51, kV51}, {52, kV52}, {53, kV53}, {54, kV54}, {55, kV55},
        {56, kV56},
        {57, kV57},
        {58, kV58},
        {59, kV59},
        {60, kV60},
        {61, kV61},
        {62, kV62},
        {63, kV63},
        {64, kV64},
        {65, kV65},
        {66, kV66},
        {67, kV67},
        {68, kV68},
        {69, kV69},
        {70, kV70},
        {71, kV71},
        {72, kV72},
    }};
    return t;
}

const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_BLOB:
            return "Blob";
        case SQLITE_NULL:
            return "Null";
        default:
            return "Text";
    }
}

void natural_key_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    (void)argc;
    int t = sqlite3_value_type(argv[0]);
    auto refuse = [&](const std::string& msg) {
        sqlite3_result_error(ctx, msg.c_str(), -1);
        sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
    };
    if (t != SQLITE_TEXT) {
        refuse(std::string("Invalid function parameter type ") + type_name(t) + " at index 0");
        return;
    }
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int n = sqlite3_value_bytes(argv[0]);
    std::string_view text(p ? p : "", static_cast<std::size_t>(n));
    if (!is_valid_utf8(text)) {
        refuse("Invalid function parameter type Text at index 0: invalid UTF-8");
        return;
    }
    std::string key = domain::natural_sort_key(text);
    // The key carries NUL bytes after every digit run, so its length is explicit.
    sqlite3_result_text64(ctx, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::span<const Migration> migrations() {
    return table();
}

Status register_natural_key(Connection& conn) {
    int rc =
        sqlite3_create_function_v2(conn.raw(), "natural_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, natural_key_fn, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(conn.error(rc));
    return {};
}

Status run_migrations(Connection& conn) {
    return run_migrations(conn, migrations());
}

namespace {

MigrationHooks& migration_hooks() {
    static MigrationHooks hooks;
    return hooks;
}

// A migration that works in batches notes here, from its first batch to its
// last, the last id it did (NULL before the first); the table goes with the
// last note, so a library that finished has none.
constexpr std::string_view kBatchProgressTable =
    "CREATE TABLE IF NOT EXISTS migration_progress (version INTEGER PRIMARY KEY, "
    "last_id INTEGER)";

struct MigrationProgress {
    bool begun = false;
    std::optional<int64_t> last_id;
};

Result<MigrationProgress> migration_progress_of(Connection& conn, int64_t version) {
    auto table = conn.query_int64(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
        "'migration_progress'");
    if (!table) return fail(table.error());
    if (table->value_or(0) == 0) return MigrationProgress{};
    auto st = conn.prepare("SELECT last_id FROM migration_progress WHERE version = ?1");
    if (!st) return fail(st.error());
    if (auto s = st->bind_all(version); !s) return fail(s.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return MigrationProgress{};
    return MigrationProgress{true, st->opt_int64(0)};
}

// Runs `body` in a transaction of its own: committed when it succeeds, rolled
// back otherwise.
template <typename Body>
Status in_migration_transaction(Connection& conn, Body&& body) {
    if (auto b = conn.execute_batch("BEGIN DEFERRED"); !b) return fail(b.error());
    Status s = body();
    if (s) s = conn.execute_batch("COMMIT");
    if (!s && !sqlite3_get_autocommit(conn.raw())) (void)conn.execute_batch("ROLLBACK");
    return s;
}

Status set_schema_version(Connection& conn, int64_t version) {
    return conn.execute_batch("PRAGMA user_version = " + std::to_string(version));
}

Status run_migration_script(Connection& conn, const Migration& m) {
    if (auto s = conn.execute_batch(m.sql); !s) return s;
    if (m.then) return m.then(conn);
    return {};
}

// The script, then the batches, each committed with the last id it did; the
// batch that finds no row left sets the version. A migration found under way
// goes on after the last id it noted.
Status run_batched_migration(Connection& conn, const Migration& m) {
    auto progress = migration_progress_of(conn, m.version);
    if (!progress) return fail(progress.error());
    if (!progress->begun) {
        auto s = in_migration_transaction(conn, [&]() -> Status {
            if (auto s = run_migration_script(conn, m); !s) return s;
            if (auto s = conn.execute_batch(kBatchProgressTable); !s) return s;
            auto noted = conn.execute(
                "INSERT INTO migration_progress (version, last_id) VALUES (?1, NULL)", m.version);
            if (!noted) return fail(noted.error());
            return {};
        });
        if (!s) return s;
    } else {
        log::info(kLogTarget, "继续数据库迁移 版本 {}，从编号 {} 之后", m.version,
                  progress->last_id.value_or(0));
    }
    const MigrationHooks& hooks = migration_hooks();
    const int64_t rows = hooks.batch_rows > 0 ? hooks.batch_rows : kMigrationBatchRows;
    std::optional<int64_t> last = progress->last_id;
    for (;;) {
        std::optional<int64_t> did;
        auto s = in_migration_transaction(conn, [&]() -> Status {
            auto batch = m.batch(conn, last, rows);
            if (!batch) return fail(batch.error());
            did = *batch;
            if (did) {
                auto noted =
                    conn.execute("UPDATE migration_progress SET last_id = ?2 WHERE version = ?1",
                                 m.version, *did);
                if (!noted) return fail(noted.error());
                return {};
            }
            auto gone =
                conn.execute("DELETE FROM migration_progress WHERE version = ?1", m.version);
            if (!gone) return fail(gone.error());
            auto left = conn.query_int64("SELECT count(*) FROM migration_progress");
            if (!left) return fail(left.error());
            if (left->value_or(0) == 0) {
                if (auto s = conn.execute_batch("DROP TABLE migration_progress"); !s) return s;
            }
            return set_schema_version(conn, m.version);
        });
        if (!s) return s;
        if (!did) return {};
        last = did;
        log::debug(kLogTarget, "数据库迁移 版本 {} 已处理到编号 {}", m.version, *did);
        if (hooks.after_batch) hooks.after_batch(m.version, *did);
        kill_point("migration_batch");
    }
}

}  // namespace

void set_migration_hooks_for_tests(MigrationHooks hooks) {
    migration_hooks() = std::move(hooks);
}

Status run_migrations(Connection& conn, std::span<const Migration> list) {
    auto current = conn.query_int64("PRAGMA user_version");
    if (!current) return fail(current.error());
    int64_t have = current->value_or(0);
    for (const Migration& m : list) {
        if (m.version <= have) continue;
        auto step = m.batch ? run_batched_migration(conn, m)
                            : in_migration_transaction(conn, [&]() -> Status {
                                  if (auto s = run_migration_script(conn, m); !s) return s;
                                  return set_schema_version(conn, m.version);
                              });
        if (!step) return step;
        log::info(kLogTarget, "已应用数据库迁移 版本 {}", m.version);
    }
    return {};
}

Result<Connection> open_library_db(const std::filesystem::path& path) {
    auto conn = Connection::open(path);
    if (!conn) return conn;
    auto prepare = [&]() -> Status {
        if (auto s = conn->execute_batch("PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;"
                                         "PRAGMA foreign_keys = ON;");
            !s)
            return s;
        if (auto s = tune_writer(*conn); !s) return s;
        if (auto s = register_natural_key(*conn); !s) return s;
        // Indexes a fill set aside when a process died before it ended are made
        // again after the opening, in the background (scan::start_index_upkeep).
        return run_migrations(*conn);
    }();
    if (!prepare) {
        conn->close();
        return fail(prepare.error());
    }
    return conn;
}

}  // namespace tavrin::index
