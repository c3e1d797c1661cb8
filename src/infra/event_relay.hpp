// EventRelay: an EventSink that passes every event on to a sink attached
// later, and drops the events sent while none is attached.
//
// The local API starts before the desktop shell exists; it is given a relay,
// which the shell attaches itself to once it runs. Any thread may emit,
// attach and detach. An emit holds the relay's lock while the attached sink
// takes the event, so once detach() has returned no event reaches the sink
// that was attached. The relay does not own the sink.
#pragma once

#include <mutex>
#include <string_view>

#include "infra/event_sink.hpp"

namespace zolvar::infra {

class EventRelay final : public EventSink {
 public:
  void attach(EventSink& target) {
    std::lock_guard lock(mutex_);
    target_ = &target;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (target_) target_->emit(event, payload);
  }

 private:
  std::mutex mutex_;
  EventSink* target_ = nullptr;  // not owned
};

}  // namespace zolvar::infra
