/*
 * Drives the hub from both ends: events and numbered channel messages go in, and each subscriber's
 * queue is read back as server-sent-event text. The tests fix the order of frames, what a late
 * subscriber is replayed, and when a subscriber is closed. Channel indexes start at 0 and count
 * per channel, which is what lets a reader notice a gap or a repeat.
 */
#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tavrin;
using namespace tavrin::shell;
using namespace std::chrono_literals;

namespace {

// Takes what is already queued without waiting, so anything expected must have been sent before
// the call. It stops at the first empty result, whether the queue ran out or the subscriber was
// closed.
std::vector<std::string> drain(EventHub::Subscriber& sub) {
    std::vector<std::string> out;
    bool closed = false;
    while (auto f = sub.next(0ms, closed)) out.push_back(*f);
    return out;
}

std::string channel_frame(uint32_t id, uint64_t index, const Json& message) {
    return sse_frame("channel", Json{{"id", id}, {"index", index}, {"message", message}});
}

}  // namespace

TEST(EventHub, FramesReachEverySubscriberInSendOrder) {
    auto hub = EventHub::create();
    auto a = hub->subscribe();
    auto b = hub->subscribe();
    auto ch = hub->open_channel(7);
    hub->emit("scan://started", Json{{"n", 1}});
    ch->send(Json{{"phase", "walking"}});
    ch->send(Json{{"phase", "done"}});
    hub->emit("scan://done", nullptr);

    std::vector<std::string> expected = {
        "event: app\ndata: {\"event\":\"scan://started\",\"payload\":{\"n\":1}}\n\n",
        "event: channel\ndata: {\"id\":7,\"index\":0,\"message\":{\"phase\":\"walking\"}}\n\n",
        "event: channel\ndata: {\"id\":7,\"index\":1,\"message\":{\"phase\":\"done\"}}\n\n",
        "event: app\ndata: {\"event\":\"scan://done\",\"payload\":null}\n\n",
    };
    EXPECT_EQ(drain(*a), expected);
    // Reading `a` to the end took nothing from `b`: each subscriber has its own queue.
    EXPECT_EQ(drain(*b), expected);
}

TEST(EventHub, ConcurrentChannelsKeepTheirOwnOrder) {
    auto hub = EventHub::create();
    auto sub = hub->subscribe();
    constexpr int kChannels = 4, kMessages = 200;
    std::vector<std::thread> senders;
    for (int c = 0; c < kChannels; ++c)
        senders.emplace_back([&, c] {
            // Each thread opens its own channel, and `c` is captured by value because the loop
            // variable changes while the threads run.
            auto ch = hub->open_channel(static_cast<uint32_t>(c));
            for (int i = 0; i < kMessages; ++i) ch->send(Json(i));
        });
    for (auto& t : senders) t.join();

    // Frames of different channels may interleave freely, so one counter per channel is kept.
    // Message `i` is sent as the channel's frame number `i`, so index and payload must both equal
    // the counter, which ends at 200 for all four.
    std::vector<int> next(kChannels, 0);
    for (const auto& f : drain(*sub)) {
        auto data = Json::parse(f.substr(f.find("data: ") + 6));
        int id = data["id"];
        EXPECT_EQ(data["index"], next[id]);
        EXPECT_EQ(data["message"], next[id]);
        ++next[id];
    }
    EXPECT_EQ(next, std::vector<int>(kChannels, kMessages));
}

TEST(EventHub, LateSubscriberGetsRecentChannelMessagesButNoEvents) {
    auto hub = EventHub::create();
    auto ch = hub->open_channel(3);
    hub->emit("settings://changed", Json::object());
    ch->send(Json("a"));
    ch->send(Json("b"));
    // The stream connects after the call began: the channel's messages so far
    // come first, then what follows, with no gap and no repeat.
    auto sub = hub->subscribe();
    ch->send(Json("c"));
    EXPECT_EQ(drain(*sub),
              (std::vector<std::string>{channel_frame(3, 0, "a"), channel_frame(3, 1, "b"),
                                        channel_frame(3, 2, "c")}));
    // A channel that ended is still replayed for a short while.
    ch.reset();
    EXPECT_EQ(drain(*hub->subscribe()).size(), 3u);
}

TEST(EventHub, KeptMessagesAreBoundedAndExpire) {
    // Room for two replayed messages per channel, and no replay time once a channel has ended.
    auto hub = EventHub::create(
        {.replay_per_channel = 2, .replay_after_close = 0ms, .subscriber_backlog = 100});
    auto ch = hub->open_channel(1);
    // Of the messages 0 to 4 the last two are kept, and they keep their indexes 3 and 4 instead of
    // being renumbered from 0.
    for (int i = 0; i < 5; ++i) ch->send(Json(i));
    EXPECT_EQ(drain(*hub->subscribe()),
              (std::vector<std::string>{channel_frame(1, 3, 3), channel_frame(1, 4, 4)}));
    ch.reset();
    // Lets the clock move past the zero replay time before the next subscriber joins.
    std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(drain(*hub->subscribe()).empty());
}

TEST(EventHub, StalledSubscriberIsDroppedAndShutdownClosesAll) {
    auto hub = EventHub::create(
        {.replay_per_channel = 0, .replay_after_close = 0ms, .subscriber_backlog = 3});
    auto stalled = hub->subscribe();
    // The backlog holds three frames, so the fourth emit overflows it and the hub drops the
    // subscriber during the send, without waiting for it to read.
    for (int i = 0; i < 4; ++i) hub->emit("e", i);
    EXPECT_EQ(hub->subscriber_count(), 0u);
    bool closed = false;
    // The dropped subscriber can still be read: the call returns a frame and reports the closing
    // at the same time.
    EXPECT_TRUE(stalled->next(0ms, closed));
    EXPECT_TRUE(closed);

    auto live = hub->subscribe();
    hub->shutdown();
    EXPECT_FALSE(live->next(1000ms, closed));
    EXPECT_TRUE(closed);
    // Subscribing after shutdown still gives an object that can be read, but it yields no frame.
    EXPECT_FALSE(hub->subscribe()->next(0ms, closed));
    EXPECT_TRUE(closed);
}
