#pragma once
// The place-name refresh: a background task that looks up every located asset
// still behind the current city table, 2000 rows per database lock, and then
// tells its caller how many places changed (when any did).

#include <chrono>
#include <cstdint>
#include <functional>

#include "lib/error.hpp"

namespace tavrin {
class AppHandle;
struct AppState;
}  // namespace tavrin

namespace tavrin::geocode {

struct GeocodeCounts;

inline constexpr int64_t kRefreshBatchRows = 2000;
// Between two full batches while a command waits for the database, so that it
// gets the database in between.
inline constexpr std::chrono::milliseconds kRefreshPause{80};
// Told the number of changed places once a refresh changed any; the caller
// shapes what the page hears of it.
using PlacesDoneFn = std::function<void(uint64_t changed)>;

// One batch: locks the database, looks up at most 2000 rows that are behind.
Result<GeocodeCounts> geocode_refresh_batch(AppState& state);

// Located rows behind the city table from which a refresh sets the indexes
// ordered by the place aside and makes them again at its end (when they are
// also an eighth of the library or more).
inline constexpr int64_t kRefreshSetAsideRows = 20000;

struct RefreshOptions {
    std::chrono::milliseconds pause = kRefreshPause;
    // Told the outcome of every batch that completed (tests).
    std::function<void(const GeocodeCounts&)> on_batch;
    int64_t set_aside_rows = kRefreshSetAsideRows;
};

struct RefreshRun {
    uint64_t changed = 0;  // places changed by the batches that completed
    bool failed = false;
};

// The refresh's work on the library: sets the place indexes aside when enough
// rows are behind, runs batches until one comes back short of 2000 rows or
// fails, then makes again whatever place index is set aside, one index per
// database lock. Logs nothing.
RefreshRun run_place_refresh(AppState& state, const RefreshOptions& options = {});

// Runs batches until one comes back short of 2000 rows or fails; tells `done`
// the number of changed places when it is above 0. Returns that number.
uint64_t refresh_places(AppHandle& app, const PlacesDoneFn& done,
                        const RefreshOptions& options = {});

// Runs refresh_places on a detached thread of its own and returns at once. Two
// refreshes may run together; they take turns on the database lock. `app` must
// outlive the thread (it is the application's own handle).
void start_places_refresh(AppHandle& app, PlacesDoneFn done);

}  // namespace tavrin::geocode
