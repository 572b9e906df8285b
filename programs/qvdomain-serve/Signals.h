// The service's signals, taken by a thread of their own: SIGHUP reloads the
// maps on a reload thread, apart from the serving thread (a SIGHUP during a
// reload asks for one more after it); SIGTERM and SIGINT make the stop
// descriptor readable at once, even during a reload.
#ifndef QVDOMAIN_PROGRAMS_SERVE_SIGNALS_H
#define QVDOMAIN_PROGRAMS_SERVE_SIGNALS_H

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Maps.h"

namespace qvdomain::serve {

class SignalThread {
 public:
  // Blocks SIGHUP, SIGTERM and SIGINT in the calling thread (and so in every
  // thread it starts afterwards) and ignores SIGPIPE; call before any other
  // thread starts. Returns false with errno set when the stop descriptor
  // cannot be made.
  bool Block();
  // Starts the thread; store is reloaded on each SIGHUP.
  bool Start(MapStore* store);
  // Readable once a stop was asked.
  [[nodiscard]] int StopFd() const { return stopFd_; }
  // Ends the thread and waits for it; true when a reload is still running,
  // which the caller does not wait for: it ends the process without
  // returning from main (std::_Exit), the maps being only in memory.
  bool Join();

 private:
  static void* Main(void* self);
  void AskReload();
  void ReloadLoop();

  MapStore* store_ = nullptr;          // what SIGHUP reloads
  int stopFd_ = -1;                    // an eventfd, written on SIGTERM and SIGINT
  pthread_t thread_{};                 // the thread taking the signals
  bool started_ = false;               // the thread runs or is to be joined
  std::atomic<bool> quitting_{false};  // Join asked the thread to end
  std::mutex reloadLock_;              // guards the two below
  bool reloading_ = false;             // a reload thread runs
  bool reloadAgain_ = false;           // a SIGHUP came during its reload
  std::thread reload_;                 // the last reload thread, joined before the next
};

}  // namespace qvdomain::serve

#endif
