#include "qv_model/threads.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>

namespace qv_model::threads {
namespace {

thread_local std::string whole_name;

void print_failure(const std::string& thread, const std::string& failure) {
  std::fprintf(stderr, "thread %s stopped: %s\n", thread.empty() ? "(unnamed)" : thread.c_str(), failure.c_str());
}
std::atomic<FailureHook> failure_hook{print_failure};

}  // namespace

std::string os_name(std::string_view name) {
  if (name.size() <= kOsNameLimit) return std::string(name);
  std::size_t end = kOsNameLimit;
  // Back off continuation bytes, so that the OS name stays valid UTF-8.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

void name_current_thread(std::string name) {
  // A failure leaves the inherited OS name; the whole name is kept regardless.
  pthread_setname_np(pthread_self(), os_name(name).c_str());
  whole_name = std::move(name);
}

const std::string& current_thread_name() { return whole_name; }

void set_failure_hook(FailureHook hook) { failure_hook.store(hook ? hook : print_failure); }
void report_failure(const std::string& failure) { failure_hook.load()(whole_name, failure); }

}  // namespace qv_model::threads
