#include "Signals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "Log.h"

namespace qvdomain::serve {

namespace {

sigset_t Taken() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

bool SignalThread::Block() {
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = Taken();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return stopFd_ >= 0;
}

bool SignalThread::Start(MapStore* store) {
  store_ = store;
  started_ = pthread_create(&thread_, nullptr, &SignalThread::Main, this) == 0;
  return started_;
}

void* SignalThread::Main(void* self) {
  auto* me = static_cast<SignalThread*>(self);
  const sigset_t set = Taken();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (me->quitting_.load()) return nullptr;
    if (sig == SIGHUP) {
      Log("reload: SIGHUP");
      me->store_->Reload();
      continue;
    }
    Log(sig == SIGTERM ? "SIGTERM: stopping" : "SIGINT: stopping");
    const std::uint64_t one = 1;
    if (write(me->stopFd_, &one, sizeof one) < 0) Log("stop: cannot wake the serving thread");
    return nullptr;
  }
}

void SignalThread::Join() {
  if (!started_) return;
  // A signal it waits for wakes the thread, which then sees it is to end; a
  // thread not yet joined may still be signalled.
  quitting_.store(true);
  pthread_kill(thread_, SIGHUP);
  pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace qvdomain::serve
