#include "geocode/refresh.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "geocode/places.hpp"
#include "index/app_state.hpp"
#include "index/bulk_fill.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"

namespace tavrin::geocode {

namespace {

constexpr const char* kLogTarget = "tavrin_lib::geocode";

}  // namespace

Result<GeocodeCounts> geocode_refresh_batch(AppState& state) {
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    return geocode_missing(**db, std::nullopt, kRefreshBatchRows, now_unix_secs());
}

RefreshRun run_place_refresh(AppState& state, const RefreshOptions& options) {
    RefreshRun run;
    // Set aside only when the refresh runs; a failure here leaves the indexes
    // as they are and the batches keep them up to date.
    if (auto db = lock_db(state); db)
        (void)index::set_aside_place_indexes(**db, PLACE_TABLE_VERSION, options.set_aside_rows);
    try {
        while (true) {
            auto batch = geocode_refresh_batch(state);
            if (!batch) {
                run.failed = true;
                break;
            }
            run.changed += batch->changed;
            if (options.on_batch) options.on_batch(*batch);
            if (batch->scanned < static_cast<uint64_t>(kRefreshBatchRows)) break;
            // Commands blocked on the database go first; with none the next batch
            // follows at once.
            if (state.db.has_waiters()) std::this_thread::sleep_for(options.pause);
        }
    } catch (const std::exception&) {
        run.failed = true;
    }
    // Whatever a refresh set aside (this one, another that ended on a failure)
    // is made again here; what cannot be is made when the library next opens.
    while (true) {
        auto db = lock_db(state);
        if (!db) break;
        auto made = index::make_place_index_again(**db);
        if (!made || !*made) break;
    }
    return run;
}

uint64_t refresh_places(AppHandle& app, const PlacesDoneFn& done, const RefreshOptions& options) {
    uint64_t total = 0;
    try {
        auto run = run_place_refresh(*app.state(), options);
        total = run.changed;
        if (run.failed) log::warn(kLogTarget, "地名表后台刷新中断");
    } catch (const std::exception&) {
        // Kept batches stay committed; the rows left are taken up next time.
        log::warn(kLogTarget, "地名表后台刷新中断");
    }
    if (total > 0) {
        log::info(kLogTarget, "地名表刷新完成，{} 张照片的地点变了", total);
        try {
            if (done) done(total);
        } catch (...) {
        }
    }
    return total;
}

void start_places_refresh(AppHandle& app, PlacesDoneFn done) {
    try {
        std::thread([&app, done = std::move(done)] {
            pthread_setname_np(pthread_self(), "places-refresh");
            refresh_places(app, done);
        }).detach();
    } catch (const std::system_error&) {
        log::warn(kLogTarget, "地名表后台刷新中断");
    }
}

}  // namespace tavrin::geocode
