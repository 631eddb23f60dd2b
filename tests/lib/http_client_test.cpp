// The one HTTP client against a loopback server: what the sink hears of an
// answer, a sink that stops the transfer, and an address it may not speak to.
#include "lib/http_client.hpp"

#include <gtest/gtest.h>

#include "support/update_fixtures.hpp"

using namespace tavrin;

TEST(HttpClient, HandsTheAnswerToTheSink) {
    testkit::UpdateStub stub;
    stub.answer("/ok", {200, "hello", 2});
    stub.answer("/gone", {404, "nope"});
    struct Case {
        const char* path;
        bool stop_at_head;
        http::Failure failure;
        long status;
        const char* body;
    };
    // A 404 is still a completed transfer: failure stays None and the body arrives, so callers
    // must look at the status themselves. Stopping at the head keeps the status 200 but delivers
    // no body.
    const Case cases[] = {
        {"/ok", false, http::Failure::None, 200, "hello"},
        {"/gone", false, http::Failure::None, 404, "nope"},
        {"/ok", true, http::Failure::Stopped, 200, ""},
    };
    for (const auto& c : cases) {
        http::Request request;
        request.url = stub.url(c.path);
        std::string body;
        int heads = 0;
        long head_status = 0;
        http::Sink sink;
        sink.head = [&](long status, std::optional<uint64_t>) {
            ++heads;
            head_status = status;
            // Returning false ends the transfer before any chunk is handed over, which the third
            // case reports as Stopped.
            return !c.stop_at_head;
        };
        sink.chunk = [&](const char* data, std::size_t size) {
            // Appends, so the body comes out right even if it is handed over in several pieces.
            body.append(data, size);
            return true;
        };
        http::Outcome got = http::perform(request, sink);
        EXPECT_EQ(got.failure, c.failure) << c.path;
        EXPECT_EQ(got.status, c.status) << c.path;
        // The head is reported exactly once per request, also when the sink stops there.
        EXPECT_EQ(heads, 1) << c.path;
        EXPECT_EQ(head_status, c.status) << c.path;
        EXPECT_EQ(body, c.body) << c.path;
    }
}

TEST(HttpClient, RefusesAddressesItMayNotSpeakTo) {
    http::Request request;
    request.url = "http://example.com/x";
    int calls = 0;
    http::Sink sink;
    sink.head = [&](long, std::optional<uint64_t>) { return ++calls, true; };
    http::Outcome got = http::perform(request, sink);
    EXPECT_EQ(got.failure, http::Failure::Refused);
    EXPECT_EQ(got.error, "address refused: http://example.com/x");
    // The refusal comes back in the outcome alone; the sink hears nothing, so code that waits for
    // a head must check the failure too.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(http::reason_phrase(404), "Not Found");
    EXPECT_EQ(http::reason_phrase(299), "");
}
