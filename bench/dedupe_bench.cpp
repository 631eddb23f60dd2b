// Duplicates, one thread, same run:
//   - SHA-256 of files beside `sha256sum` of the same files;
//   - the perceptual-hash road of a 24 MP JPEG without a cached thumbnail
//     (DCT-scaled decode, downscale, hash) beside `vipsthumbnail -s 256`;
//   - grouping 1,000,000 fingerprints (random hashes with planted copies and
//     neighbours at 1–7 bits) beside the bare candidate SELECT; with --cloud=N,
//     N of them (every fifth row) branch from each other 1–4 bits at a time,
//     one chained component as pictures of gradients and screenshots make.
//
//   dedupe_bench [--mb=2048] [--fingerprints=1000000] [--cloud=0] [--grouping-only]
//                [--db=PATH] [--dump=PATH]
//
// --grouping-only skips the file timings; --db keeps the grouping library at
// PATH and reuses it when it is there; --dump writes the grouping's report as
// JSON to PATH, to compare two builds' results.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/dedupe.hpp"
#include "dedupe/groups.hpp"
#include "domain/phash.hpp"
#include "fsops/files.hpp"
#include "index/migrations.hpp"
#include "media/jpeg_read.hpp"
#include "media/thumb_render.hpp"

#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int64_t mb = 2048;
    int64_t fingerprints = 1000000;
    int64_t cloud = 0;
    bool grouping_only = false;
    std::string db_path;
    std::string dump_path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--mb=", 0) == 0) mb = std::stoll(a.substr(5));
        if (a.rfind("--fingerprints=", 0) == 0) fingerprints = std::stoll(a.substr(15));
        if (a.rfind("--cloud=", 0) == 0) cloud = std::stoll(a.substr(8));
        if (a == "--grouping-only") grouping_only = true;
        if (a.rfind("--db=", 0) == 0) db_path = a.substr(5);
        if (a.rfind("--dump=", 0) == 0) dump_path = a.substr(7);
    }
    char tmpl[] = "/var/tmp/tavrin-dedupe-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    std::mt19937_64 rng(1);
    if (!grouping_only) {
        // SHA-256: files of 64 MiB.
        std::vector<std::string> files;
        std::vector<char> chunk(1 << 20);
        for (auto& c : chunk) c = static_cast<char>(rng());
        for (int64_t done = 0; done < mb; done += 64) {
            files.push_back((root / ("f" + std::to_string(done) + ".bin")).string());
            std::ofstream out(files.back(), std::ios::binary);
            for (int i = 0; i < 64; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        auto t0 = Clock::now();
        for (const auto& f : files) (void)fsops::sha256_file_hex(f);
        double ours = since(t0);
        std::vector<std::string> cmd{"sha256sum"};
        cmd.insert(cmd.end(), files.begin(), files.end());
        t0 = Clock::now();
        run_quiet(cmd);
        double ref = since(t0);
        std::printf("sha256 of %lld MB      ours %.2f s, sha256sum %.2f s, ratio %.2f\n",
                    static_cast<long long>(mb), ours, ref, ours / ref);
        for (const auto& f : files) fs::remove(f);

        // Perceptual-hash road of a 24 MP JPEG.
        fs::path big = root / "big.jpg";
        run_quiet({"vips", "black", (root / "b.v").string(), "6000", "4000", "--bands", "3"});
        run_quiet({"vips", "gaussnoise", (root / "n.v").string(), "6000", "4000"});
        run_quiet({"vips", "copy", (root / "n.v").string(), big.string() + "[Q=90]"});
        const int reps = 5;
        t0 = Clock::now();
        for (int i = 0; i < reps; ++i) {
            fs::path thumb = root / ("thumb" + std::to_string(i) + ".jpg");
            media::ThumbRenderRequest req{big, thumb, std::nullopt, 256, domain::AssetKind::Image};
            if (!media::render_thumbnail(req)) continue;
            auto pixels = media::read_jpeg_scaled(thumb, 1);
            if (pixels) (void)domain::perceptual_hash(pixels->pixels, pixels->width, pixels->height);
        }
        double road = since(t0) / reps;
        t0 = Clock::now();
        for (int i = 0; i < reps; ++i)
            run_quiet({"vipsthumbnail", "-s", "256", "-o", (root / "t%s.jpg").string(), big.string()});
        double vips = since(t0) / reps;
        std::printf("phash road 24 MP        ours %.3f s, vipsthumbnail %.3f s, rate ratio %.2f\n", road,
                    vips, vips / road);
    }

    // Grouping.
    const fs::path library = db_path.empty() ? root / "library.sqlite" : fs::path(db_path);
    const bool reuse = !db_path.empty() && fs::exists(library);
    auto conn = index::open_library_db(library);
    if (!conn) return 1;
    if (!reuse) {
        (void)conn->execute_batch("BEGIN");
        // Every 40th row a byte copy of the row before it, every 50th a neighbour of
        // the row before it at 1 to 7 bits.
        std::vector<uint64_t> hashes;
        std::vector<std::string> contents;
        for (int64_t i = 0; i < fingerprints; ++i) {
            uint64_t h = rng() >> 1;
            char hex[65];
            std::snprintf(hex, sizeof hex, "%016llx%016llx%016llx%016llx",
                          static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()),
                          static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()));
            std::string content = hex;
            if (i % 40 == 2) {
                h = hashes[i - 1];
                content = contents[i - 1];
            } else if (i % 50 == 1) {
                h = hashes[i - 1];
                for (int flipped = 0; flipped < 1 + i % 7;) {
                    uint64_t bit = uint64_t{1} << (rng() % 63);
                    if ((h ^ hashes[i - 1]) & bit) continue;
                    h ^= bit;
                    ++flipped;
                }
            }
            hashes.push_back(h);
            contents.push_back(content);
            (void)conn->execute(
                "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
                "content_hash, phash, phash_version, width, height) "
                "VALUES (?1, ?2, 'f.jpg', ?5, 0, 0, 0, ?3, ?4, 1, 10, 10)",
                i + 1, "/library/2024/03/IMG_" + std::to_string(i) + ".jpg", content,
                static_cast<int64_t>(h), static_cast<int64_t>(1000 + i % 7));
    }
    // The cloud: each hash a few bits from one drawn before it.
    std::vector<uint64_t> branches{0x2492492492492492ull};
    for (int64_t k = 0; k < cloud && 5 * k + 3 <= fingerprints; ++k) {
        uint64_t h = branches[rng() % branches.size()];
        for (int64_t flips = 1 + static_cast<int64_t>(rng() % 4); flips > 0; --flips) h ^= uint64_t{1} << (rng() % 63);
        branches.push_back(h);
        (void)conn->execute("UPDATE assets SET phash = ?2 WHERE id = ?1", 5 * k + 3, static_cast<int64_t>(h));
    }
    (void)conn->execute_batch("COMMIT");
    }
    auto t0 = Clock::now();
    auto report = dedupe::build_duplicate_groups(*conn, {}, 6);
    double grouping = since(t0);
    t0 = Clock::now();
    auto st = conn->prepare(
        "SELECT id, content_hash, phash, width, height, size, captured_at_local, path FROM assets "
        "WHERE status = 'ok' AND content_hash IS NOT NULL ORDER BY id");
    int64_t rows = 0;
    while (st && st->step().value_or(false)) ++rows;
    double select = since(t0);
    std::printf("grouping %lld            ours %.2f s (%lld exact, %lld similar), bare SELECT %.2f s\n",
                static_cast<long long>(fingerprints), grouping,
                report ? static_cast<long long>(report->exact_groups) : -1LL,
                report ? static_cast<long long>(report->similar_groups) : -1LL, select);
    if (!dump_path.empty() && report) std::ofstream(dump_path) << commands::entry::duplicate_report_json(*report).dump();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
