#pragma once
// What a command, a task or a job thread holds of the running application: the
// state, the way to send events and channel messages to the page, and the exit.
// The shell implements it; tests use a recording double.

#include <memory>
#include <string>

#include "lib/json.hpp"

namespace tavrin {

struct AppState;

// A progress channel the page created for one call. Messages arrive in send order.
class Channel {
  public:
    virtual ~Channel() = default;
    virtual void send(const Json& message) = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;

// Where the application-wide events go. Shared: a thread of its own holds it,
// and it takes events however long that thread runs, after the handle it came
// from has gone too.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, const Json& payload) = 0;
};
using EventSinkPtr = std::shared_ptr<EventSink>;

class AppHandle {
  public:
    virtual ~AppHandle() = default;
    virtual std::shared_ptr<AppState> state() const = 0;
    // An application-wide event such as "settings://changed".
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // Where those events go, for a thread of its own to hold (never this handle,
    // which it may outlive).
    virtual EventSinkPtr event_sink() = 0;
    // Asks the event loop to end with `code`; the exit event then runs.
    virtual void exit(int code) = 0;
};

}  // namespace tavrin
