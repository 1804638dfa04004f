#include "core/capture.hpp"
#include "scenario/thread.hpp"

namespace scenario {

std::thread spawn_thread(std::function<void()> body) {
  return std::thread([capture = current_capture(), body = std::move(body)] {
    set_current_capture(capture);
    body();
  });
}

}  // namespace scenario
