#include "Signals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <utility>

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
      me->AskReload();
      continue;
    }
    Log(sig == SIGTERM ? "SIGTERM: stopping" : "SIGINT: stopping");
    const std::uint64_t one = 1;
    if (write(me->stopFd_, &one, sizeof one) < 0) Log("stop: cannot wake the serving thread");
    return nullptr;
  }
}

// A reload runs on a thread of its own, so that a SIGTERM is taken at once;
// a SIGHUP during one is not lost: one more reload follows it.
void SignalThread::AskReload() {
  const std::lock_guard<std::mutex> hold(reloadLock_);
  if (reloading_) {
    Log("reload: asked again during a reload: another follows it");
    reloadAgain_ = true;
    return;
  }
  Log("reload: SIGHUP");
  if (reload_.joinable()) reload_.join();
  reloading_ = true;
  reload_ = std::thread([this] { ReloadLoop(); });
}

void SignalThread::ReloadLoop() {
  for (;;) {
    store_->Reload();
    const std::lock_guard<std::mutex> hold(reloadLock_);
    if (!std::exchange(reloadAgain_, false)) {
      reloading_ = false;
      return;
    }
  }
}

bool SignalThread::Join() {
  if (!started_) return false;
  // A signal it waits for wakes the thread, which then sees it is to end; a
  // thread not yet joined may still be signalled.
  quitting_.store(true);
  pthread_kill(thread_, SIGHUP);
  pthread_join(thread_, nullptr);
  started_ = false;
  const std::lock_guard<std::mutex> hold(reloadLock_);
  if (reloading_) return true;
  if (reload_.joinable()) reload_.join();
  return false;
}

}  // namespace qvdomain::serve
