/*
 * Swaps TZ for one scope; a variable that was not set before is removed again, not left empty.
 */
#include "support/scoped_tz.hpp"

#include <stdlib.h>
#include <time.h>

namespace tavrin::testkit {

ScopedTz::ScopedTz(const std::string& tz) {
    if (const char* old = getenv("TZ")) previous_ = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

ScopedTz::~ScopedTz() {
    if (previous_)
        setenv("TZ", previous_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace tavrin::testkit
