#pragma once
// A fixture for tests that send commands as the page does: JSON text in, the
// dispatcher's reply out, over a RecordingApp and its freshly migrated library.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "lib/blocking_pool.hpp"
#include "support/asset_rows.hpp"
#include "support/recording_app.hpp"

namespace tavrin::testkit {

class CommandTest : public ::testing::Test {
  protected:
    commands::Reply call(std::string_view name, std::string_view args);
    // The reply's value; a failed reply fails the test.
    Json ok(std::string_view name, std::string_view args);
    // A reply that must have succeeded, and one that must have failed (its text).
    Json ok(const commands::Reply& r);
    std::string err(const commands::Reply& r);
    int64_t add(const AssetRow& row);
    std::optional<int64_t> int_of(const std::string& sql);

    RecordingApp app_;
    BlockingPool pool_{2, "blocking"};
    commands::Dispatcher dispatcher_{app_, app_.jobs, pool_, nullptr};
};

}  // namespace tavrin::testkit
