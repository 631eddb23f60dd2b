/*
 * Fans events and channel messages out to subscriber queues as ready-made server-sent event
 * frames, which readers take with Subscriber::next. The hub's mu_ guards the subscriber and
 * channel lists and the channel records, while each subscriber's own mutex guards its queue and
 * closed flag. Where both are held, mu_ is taken first. Channel frames are also kept for replay to
 * later subscribers; app events are not.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

namespace tavrin::shell {

std::string sse_frame(std::string_view event, const Json& data) {
    // Compact JSON has no line breaks, so one data line carries it whole.
    std::string out = "event: ";
    out += event;
    out += "\ndata: ";
    // The -1 asks for compact output, and replace substitutes invalid UTF-8 where dump would
    // otherwise throw.
    out += data.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += "\n\n";
    return out;
}

// Holds the hub and the record by shared_ptr, so both outlive pruning and other owners until the
// channel is destroyed. Destruction is what marks the channel closed.
class EventHub::HubChannel : public Channel {
  public:
    HubChannel(std::shared_ptr<EventHub> hub, std::shared_ptr<ChannelRecord> rec)
        : hub_(std::move(hub)), rec_(std::move(rec)) {}
    ~HubChannel() override { hub_->channel_closed(*rec_); }
    void send(const Json& message) override { hub_->send_channel(*rec_, message); }

  private:
    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<ChannelRecord> rec_;
};

std::shared_ptr<EventHub> EventHub::create(Limits limits) {
    return std::shared_ptr<EventHub>(new EventHub(limits));
}

// Waits for a frame, closure or the timeout. Frames queued before closure are still handed out,
// one per call, with is_closed already true; nullopt with is_closed false means the wait timed
// out.
std::optional<std::string> EventHub::Subscriber::next(std::chrono::milliseconds timeout,
                                                      bool& is_closed) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, timeout, [&] { return closed || !frames.empty(); });
    is_closed = closed;
    if (frames.empty()) return std::nullopt;
    std::string f = std::move(frames.front());
    frames.pop_front();
    return f;
}

// The caller holds mu_. With a backlog limit of 2, a third unread frame is not queued: the
// subscriber is closed and taken off the list.
void EventHub::broadcast_locked(const std::string& frame) {
    for (auto it = subscribers_.begin(); it != subscribers_.end();) {
        auto& sub = *it;
        bool drop = false;
        {
            std::lock_guard lock(sub->mu);
            if (sub->frames.size() >= limits_.subscriber_backlog) {
                // A stream that stopped reading; it reconnects and catches up
                // from the kept channel messages.
                sub->closed = true;
                drop = true;
            } else {
                sub->frames.push_back(frame);
            }
        }
        sub->cv.notify_all();
        it = drop ? subscribers_.erase(it) : std::next(it);
    }
}

void EventHub::prune_locked() {
    auto now = std::chrono::steady_clock::now();
    channels_.remove_if([&](const std::shared_ptr<ChannelRecord>& rec) {
        // An open channel has no closed_at and so is never pruned, however old it is.
        return rec->closed_at && now - *rec->closed_at > limits_.replay_after_close;
    });
}

void EventHub::emit(const std::string& event, const Json& payload) {
    Json data = Json::object();
    data["event"] = event;
    data["payload"] = payload;
    std::string frame = sse_frame("app", data);
    std::lock_guard lock(mu_);
    broadcast_locked(frame);
}

ChannelPtr EventHub::open_channel(uint32_t id) {
    auto rec = std::make_shared<ChannelRecord>();
    rec->id = id;
    {
        std::lock_guard lock(mu_);
        prune_locked();
        channels_.push_back(rec);
    }
    // shared_from_this needs a hub already owned by a shared_ptr, which create provides.
    return std::make_shared<HubChannel>(shared_from_this(), std::move(rec));
}

void EventHub::send_channel(ChannelRecord& rec, const Json& message) {
    // The index is taken and the frame queued under one lock, so the order of
    // the indexes is the order on every stream.
    std::lock_guard lock(mu_);
    Json data = Json::object();
    data["id"] = rec.id;
    data["index"] = rec.next_index++;
    data["message"] = message;
    std::string frame = sse_frame("channel", data);
    // With a limit of 2, messages 0, 1 and 2 leave 1 and 2 kept. The outer test avoids popping an
    // empty queue when the limit is 0.
    if (limits_.replay_per_channel > 0) {
        if (rec.kept.size() >= limits_.replay_per_channel) rec.kept.pop_front();
        rec.kept.push_back(frame);
    }
    broadcast_locked(frame);
}

void EventHub::channel_closed(ChannelRecord& rec) {
    std::lock_guard lock(mu_);
    rec.closed_at = std::chrono::steady_clock::now();
    prune_locked();
}

// Replay and registration happen under one hold of mu_, so no channel frame is missed or doubled
// between them. The queue is filled without its own lock because no other thread can see it yet.
// After shutdown the subscriber comes back already closed.
std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
    auto sub = std::make_shared<Subscriber>();
    std::lock_guard lock(mu_);
    if (shut_down_) {
        sub->closed = true;
        return sub;
    }
    prune_locked();
    for (const auto& rec : channels_)
        for (const auto& f : rec->kept) sub->frames.push_back(f);
    subscribers_.push_back(sub);
    return sub;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(mu_);
    subscribers_.remove(sub);
}

// Unlike unsubscribe alone, this also closes the subscriber and wakes a reader waiting in next.
void EventHub::drop(const std::shared_ptr<Subscriber>& sub) {
    unsubscribe(sub);
    {
        std::lock_guard lock(sub->mu);
        sub->closed = true;
    }
    sub->cv.notify_all();
}

std::size_t EventHub::subscriber_count() {
    std::lock_guard lock(mu_);
    return subscribers_.size();
}

void EventHub::shutdown() {
    std::lock_guard lock(mu_);
    // Set under the same lock that subscribe takes, so no subscriber can join after the list is
    // cleared.
    shut_down_ = true;
    for (auto& sub : subscribers_) {
        {
            std::lock_guard l(sub->mu);
            sub->closed = true;
        }
        sub->cv.notify_all();
    }
    subscribers_.clear();
}

}  // namespace tavrin::shell
