#pragma once
#include <optional>
#include <string>

namespace tavrin::testkit {

// Sets the process time zone (TZ, then tzset) for one scope and restores the
// previous setting afterwards. Not for tests that run threads of their own.
class ScopedTz {
  public:
    explicit ScopedTz(const std::string& tz);
    ~ScopedTz();
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

  private:
    std::optional<std::string> previous_;
};

}  // namespace tavrin::testkit
