#pragma once
// The shell's application handle: the registered state, events to the page
// through the event hub, and the exit through the event loop.

#include <memory>

#include "lib/app.hpp"
#include "shell/event_hub.hpp"
#include "shell/event_loop.hpp"

namespace tavrin::shell {

class ShellApp : public AppHandle {
  public:
    ShellApp(std::shared_ptr<AppState> state, std::shared_ptr<EventHub> hub, EventLoop& loop)
        : state_(std::move(state)), hub_(std::move(hub)), loop_(loop) {}

    std::shared_ptr<AppState> state() const override { return state_; }
    void emit(const std::string& event, const Json& payload) override {
        hub_->emit(event, payload);
    }
    EventSinkPtr event_sink() override { return hub_; }
    void exit(int code) override { loop_.request_exit(code); }

    EventHub& hub() { return *hub_; }

  private:
    std::shared_ptr<AppState> state_;
    std::shared_ptr<EventHub> hub_;
    EventLoop& loop_;
};

}  // namespace tavrin::shell
