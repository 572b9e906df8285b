// The service's signals, taken by a thread of their own: SIGHUP reloads the
// maps there, apart from the serving thread; SIGTERM and SIGINT make the
// stop descriptor readable.
#ifndef QVDOMAIN_PROGRAMS_SERVE_SIGNALS_H
#define QVDOMAIN_PROGRAMS_SERVE_SIGNALS_H

#include <pthread.h>

#include <atomic>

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
  // Ends the thread (after a reload it is doing) and waits for it.
  void Join();

 private:
  static void* Main(void* self);

  MapStore* store_ = nullptr;          // what SIGHUP reloads
  int stopFd_ = -1;                    // an eventfd, written on SIGTERM and SIGINT
  pthread_t thread_{};                 // the thread taking the signals
  bool started_ = false;               // the thread runs or is to be joined
  std::atomic<bool> quitting_{false};  // Join asked the thread to end
};

}  // namespace qvdomain::serve

#endif
