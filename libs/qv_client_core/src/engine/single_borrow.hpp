#pragma once
// The engine's caches are plain members reached under the engine lock; this
// guard finds a computation that reaches back into the cache it is filling.

#include <cstdio>
#include <cstdlib>

namespace qv_client_core {

class SingleBorrow {
 public:
  SingleBorrow(bool& flag, const char* cache) : flag_(flag) {
    if (flag_) {
      std::fprintf(stderr, "the %s cache was borrowed twice\n", cache);
      std::abort();
    }
    flag_ = true;
  }
  SingleBorrow(const SingleBorrow&) = delete;
  ~SingleBorrow() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace qv_client_core
