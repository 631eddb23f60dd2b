#pragma once
// Events and channel messages on their way to the page. Every frame goes to
// every subscriber of GET /events, in one global send order. Channel messages
// are also kept for a short while, so that a page whose stream connects just
// after it invoked a command (or reconnects after a drop) still gets them; the
// page tells repeats apart by the channel id and the message index.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/json.hpp"

namespace tavrin::shell {

class EventHub : public EventSink, public std::enable_shared_from_this<EventHub> {
  public:
    struct Limits {
        std::size_t replay_per_channel = 256;                 // newest messages kept per channel
        std::chrono::milliseconds replay_after_close{10000};  // kept after the channel ends
        std::size_t subscriber_backlog = 20000;  // a subscriber this far behind is dropped
    };

    class Subscriber {
      public:
        // The next frame, waiting up to `timeout`. nullopt on timeout; `closed` is
        // set once the subscriber has been dropped or the hub shut down.
        std::optional<std::string> next(std::chrono::milliseconds timeout, bool& closed);

      private:
        friend class EventHub;
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::string> frames;
        bool closed = false;
    };

    // Channels keep the hub alive: a job thread may hold one past the bridge.
    static std::shared_ptr<EventHub> create(Limits limits);
    static std::shared_ptr<EventHub> create() { return create(Limits{}); }

    // `event: app` with data {"event": ..., "payload": ...}.
    void emit(const std::string& event, const Json& payload) override;
    // A channel whose messages go out as `event: channel` with data
    // {"id": N, "index": i, "message": ...}; index counts from 0 per channel.
    ChannelPtr open_channel(uint32_t id);

    // A new subscriber; it first receives the kept messages of recent channels.
    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& sub);
    // Unsubscribes and closes `sub` at once: its stream ends without waiting.
    void drop(const std::shared_ptr<Subscriber>& sub);
    std::size_t subscriber_count();
    // Ends every stream; later subscribers are closed at once.
    void shutdown();

  private:
    struct ChannelRecord {
        uint32_t id = 0;
        uint64_t next_index = 0;
        std::deque<std::string> kept;
        std::optional<std::chrono::steady_clock::time_point> closed_at;
    };
    class HubChannel;

    void send_channel(ChannelRecord& rec, const Json& message);
    void channel_closed(ChannelRecord& rec);
    void broadcast_locked(const std::string& frame);
    void prune_locked();

    explicit EventHub(Limits limits) : limits_(limits) {}
    Limits limits_;
    std::mutex mu_;
    bool shut_down_ = false;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
    std::list<std::shared_ptr<ChannelRecord>> channels_;
};

// Frame text of one server-sent event.
std::string sse_frame(std::string_view event, const Json& data);

}  // namespace tavrin::shell
