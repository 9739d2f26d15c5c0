// Threads, events and mutexes on the emulated machine. An event or a mutex is a small record
// of process-shared POSIX objects: a mutex is a robust recursive mutex (the kernel marks it
// when its owner thread or process ends, which gives WAIT_ABANDONED); an event is a flag
// guarded by a robust mutex with a condition variable. Unnamed records live in anonymous
// shared memory. A named record is a file under <machine root>/objects, mapped by every
// process that opens the name; each such process holds a shared lock on the file, so a file
// nobody holds any more (its processes all ended) is stale and is replaced, as Windows drops
// an object with its last handle.
#include "platform/sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "platform/machine.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr uint32_t kMagic = 0x53594e43;  // "SYNC"
enum class kind : uint32_t { none = 0, event = 1, mutex = 2, thread = 3 };

struct shared_record {
  uint32_t magic;
  kind what;
  pthread_mutex_t lock;  // the mutex itself, or the event's guard
  pthread_cond_t cond;   // events only
  int32_t signalled;
  int32_t manual;
  // Mutexes: the thread that owns it (system-wide thread id, 0 for none) and how often it
  // took it, so that a release by another thread is refused before the lock is touched.
  std::atomic<int32_t> owner;
  int32_t count;
};

struct thread_state {
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;  // left the suspended start
  bool done = false;
  uint32_t suspended = 0;
  void (*body)(void*) = nullptr;
  void* data = nullptr;
};

struct handle_entry {
  kind what = kind::none;
  shared_record* record = nullptr;
  std::shared_ptr<thread_state> thread;
};

// Handles index this table; entries are never removed (handles stay open until the end).
struct handle_table {
  std::mutex lock;
  std::deque<handle_entry> entries;
};

handle_table& handles() {
  static handle_table* table = new handle_table();  // lives until the process ends
  return *table;
}

uintptr_t add_handle(handle_entry entry) {
  handle_table& t = handles();
  std::lock_guard<std::mutex> guard(t.lock);
  t.entries.push_back(std::move(entry));
  return static_cast<uintptr_t>(t.entries.size()) * 4;
}

handle_entry find_handle(uintptr_t handle) {
  handle_table& t = handles();
  std::lock_guard<std::mutex> guard(t.lock);
  if (handle == 0 || handle % 4 != 0 || handle / 4 > t.entries.size()) return {};
  return t.entries[handle / 4 - 1];
}

void init_record(shared_record& r, kind what, bool manual, bool signalled) {
  new (&r) shared_record{};
  r.magic = kMagic;
  r.what = what;
  r.manual = manual ? 1 : 0;
  r.signalled = signalled ? 1 : 0;
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  if (what == kind::mutex) pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&r.lock, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&r.cond, &ca);
  pthread_condattr_destroy(&ca);
}

int32_t this_thread_id() {
  return static_cast<int32_t>(::gettid());
}

// After a lock: this thread owns the mutex once more, or afresh when its owner ended.
void take_ownership(shared_record& r, bool abandoned) {
  if (abandoned || r.owner.load(std::memory_order_relaxed) != this_thread_id()) r.count = 0;
  ++r.count;
  r.owner.store(this_thread_id(), std::memory_order_relaxed);
}

// A new mutex taken by its creator.
void take_first_ownership(shared_record& r) {
  pthread_mutex_lock(&r.lock);
  take_ownership(r, false);
}

// ReleaseMutex: refused, without touching the lock, unless this thread owns the mutex.
bool release_mutex_record(shared_record& r) {
  if (r.owner.load(std::memory_order_relaxed) != this_thread_id()) return false;
  if (--r.count == 0) r.owner.store(0, std::memory_order_relaxed);
  return pthread_mutex_unlock(&r.lock) == 0;
}

shared_record* map_record(int fd) {
  void* at = ::mmap(nullptr, sizeof(shared_record), PROT_READ | PROT_WRITE,
                    fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED, fd, 0);
  return at == MAP_FAILED ? nullptr : static_cast<shared_record*>(at);
}

// The file of a name: its bytes in hex while that fits a file name, else a hash of them.
std::string object_file(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string file;
  if (name.size() <= 120) {
    for (unsigned char c : name) {
      file += kHex[c >> 4];
      file += kHex[c & 15];
    }
    return "n" + file;
  }
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  for (int i = 15; i >= 0; --i) file += kHex[(h >> (4 * i)) & 15];
  return "h" + file + "-" + std::to_string(name.size());
}

std::string objects_folder() {
  ensure_machine();
  const std::string folder = machine_root() + "/objects";
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

bool same_file(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
         a.st_dev == b.st_dev;
}

struct named_result {
  shared_record* record = nullptr;
  uint32_t error = kErrorSuccess;
};

// Opens the live record at `path`; null when there is none (missing or stale, removed).
shared_record* open_live(const std::string& path, bool& retry) {
  retry = false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: every process that used it has ended.
    if (same_file(fd, path)) ::unlink(path.c_str());
    ::close(fd);
    return nullptr;
  }
  ::flock(fd, LOCK_SH);
  struct stat st;
  if (!same_file(fd, path) || ::fstat(fd, &st) != 0 ||
      st.st_size != static_cast<off_t>(sizeof(shared_record))) {
    ::close(fd);
    retry = true;  // replaced meanwhile
    return nullptr;
  }
  shared_record* r = map_record(fd);
  // The descriptor stays open with its shared lock for the rest of the process, as the
  // handle does: that lock is what tells other processes the object is in use.
  if (!r || r->magic != kMagic) {
    ::close(fd);
    return nullptr;
  }
  return r;
}

// Makes the record of a new named object, or opens the one that exists.
named_result open_named(const std::string& name, kind what, bool create, bool manual,
                        bool signalled, bool owned) {
  const std::string folder = objects_folder();
  const std::string path = folder + "/" + object_file(name);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool retry = false;
    if (shared_record* existing = open_live(path, retry)) {
      if (existing->what != what) return {nullptr, kErrorInvalidHandle};
      return {existing, create ? kErrorAlreadyExists : kErrorSuccess};
    }
    if (retry) continue;
    if (!create) return {nullptr, kErrorFileNotFound};
    // Made complete beside its place, then linked in: nobody ever maps a half-made record.
    const std::string temp =
        path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {nullptr, kErrorInvalidHandle};
    shared_record* r = nullptr;
    int link_error = 0;
    if (::ftruncate(fd, sizeof(shared_record)) == 0) r = map_record(fd);
    if (r) {
      init_record(*r, what, manual, signalled);
      if (owned) take_first_ownership(*r);
      ::flock(fd, LOCK_SH);
      if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return {r, kErrorSuccess};
      }
      link_error = errno;
      if (owned) release_mutex_record(*r);
      ::munmap(r, sizeof(shared_record));
    }
    ::unlink(temp.c_str());
    ::close(fd);
    if (link_error != EEXIST) return {nullptr, kErrorInvalidHandle};
  }
  return {nullptr, kErrorInvalidHandle};
}

sync_object make_object(kind what, const char* name, bool manual, bool signalled, bool owned) {
  shared_record* r = nullptr;
  uint32_t error = kErrorSuccess;
  if (name && *name) {
    named_result named = open_named(name, what, true, manual, signalled, owned);
    r = named.record;
    error = named.error;
    // An existing mutex is opened as it is: the initial ownership asked for is ignored.
  } else if ((r = map_record(-1)) != nullptr) {
    init_record(*r, what, manual, signalled);
    if (owned) take_first_ownership(*r);
  }
  if (!r) return {0, error ? error : kErrorInvalidHandle};
  return {add_handle({what, r, nullptr}), error};
}

sync_object open_object(kind what, const char* name) {
  if (!name || !*name) return {0, kErrorInvalidHandle};
  named_result named = open_named(name, what, false, false, false, false);
  if (!named.record) return {0, named.error};
  return {add_handle({what, named.record, nullptr}), kErrorSuccess};
}

// A robust lock whose owner ended: this thread owns it now, and it is made usable again.
int lock_result(pthread_mutex_t& m, int rc) {
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&m);
  return rc;
}

timespec deadline_after(uint32_t timeout_ms, clockid_t clock = CLOCK_MONOTONIC) {
  timespec t;
  clock_gettime(clock, &t);
  t.tv_sec += timeout_ms / 1000;
  t.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    ++t.tv_sec;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

uint32_t wait_mutex(shared_record& r, uint32_t timeout_ms) {
  // A free or abandoned mutex is taken at once; only a held one is waited for.
  int rc = pthread_mutex_trylock(&r.lock);
  if (rc == EBUSY && timeout_ms == kInfinite) {
    rc = pthread_mutex_lock(&r.lock);
  } else if (rc == EBUSY && timeout_ms != 0) {
    // A deadline on the real-time clock: the time-out form every thread tool follows.
    const timespec until = deadline_after(timeout_ms, CLOCK_REALTIME);
    rc = pthread_mutex_timedlock(&r.lock, &until);
  }
  switch (lock_result(r.lock, rc)) {
    case 0:
      take_ownership(r, false);
      return kWaitObject0;
    case EOWNERDEAD:
      take_ownership(r, true);
      return kWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return kWaitTimeout;
    default:
      return kWaitFailed;
  }
}

uint32_t wait_event(shared_record& r, uint32_t timeout_ms) {
  lock_result(r.lock, pthread_mutex_lock(&r.lock));
  const timespec until = deadline_after(timeout_ms == kInfinite ? 0 : timeout_ms);
  while (!r.signalled && timeout_ms != 0) {
    const int rc = timeout_ms == kInfinite ? pthread_cond_wait(&r.cond, &r.lock)
                                           : pthread_cond_timedwait(&r.cond, &r.lock, &until);
    lock_result(r.lock, rc == ETIMEDOUT || rc == 0 ? 0 : rc);
    if (rc == ETIMEDOUT) break;
  }
  const bool got = r.signalled != 0;
  if (got && !r.manual) r.signalled = 0;
  pthread_mutex_unlock(&r.lock);
  return got ? kWaitObject0 : kWaitTimeout;
}

bool change_event(uintptr_t handle, bool signalled) {
  const handle_entry e = find_handle(handle);
  if (e.what != kind::event) return false;
  lock_result(e.record->lock, pthread_mutex_lock(&e.record->lock));
  e.record->signalled = signalled ? 1 : 0;
  if (signalled) pthread_cond_broadcast(&e.record->cond);
  pthread_mutex_unlock(&e.record->lock);
  return true;
}

std::atomic<uint32_t> g_next_thread_id{0x1000};

void* run_thread(void* arg) {
  auto* held = static_cast<std::shared_ptr<thread_state>*>(arg);
  std::shared_ptr<thread_state> state = std::move(*held);
  delete held;
  {
    std::unique_lock<std::mutex> guard(state->lock);
    state->changed.wait(guard, [&] { return state->suspended == 0; });
    state->running = true;
  }
  state->body(state->data);
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->done = true;
  }
  state->changed.notify_all();
  return nullptr;
}

uint32_t wait_thread(thread_state& t, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(t.lock);
  const auto finished = [&] { return t.done; };
  if (timeout_ms == kInfinite) {
    t.changed.wait(guard, finished);
    return kWaitObject0;
  }
  return t.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), finished) ? kWaitObject0
                                                                                    : kWaitTimeout;
}

}  // namespace

sync_object create_event(bool manual_reset, bool initially_signalled, const char* name) {
  return make_object(kind::event, name, manual_reset, initially_signalled, false);
}

sync_object open_event(const char* name, uint32_t, bool) {
  return open_object(kind::event, name);
}

sync_object create_mutex(bool initially_owned, const char* name) {
  return make_object(kind::mutex, name, false, false, initially_owned);
}

sync_object open_mutex(const char* name, uint32_t, bool) {
  return open_object(kind::mutex, name);
}

bool set_event(uintptr_t handle) {
  return change_event(handle, true);
}

bool reset_event(uintptr_t handle) {
  return change_event(handle, false);
}

bool release_mutex(uintptr_t handle) {
  const handle_entry e = find_handle(handle);
  return e.what == kind::mutex && release_mutex_record(*e.record);
}

uint32_t wait_for_object(uintptr_t handle, uint32_t timeout_ms) {
  const handle_entry e = find_handle(handle);
  switch (e.what) {
    case kind::mutex:
      return wait_mutex(*e.record, timeout_ms);
    case kind::event:
      return wait_event(*e.record, timeout_ms);
    case kind::thread:
      return wait_thread(*e.thread, timeout_ms);
    default:
      return kWaitFailed;
  }
}

started_thread start_thread(void (*body)(void*), void* data, uint32_t stack_size, uint32_t flags) {
  auto state = std::make_shared<thread_state>();
  state->body = body;
  state->data = data;
  state->suspended = flags & kCreateSuspended ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  auto* held = new std::shared_ptr<thread_state>(state);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &run_thread, held);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete held;
    return {};
  }
  const uint32_t id = g_next_thread_id.fetch_add(4);
  return {add_handle({kind::thread, nullptr, state}), id};
}

uint32_t suspend_thread(uintptr_t handle) {
  const handle_entry e = find_handle(handle);
  if (e.what != kind::thread) return kWaitFailed;
  std::lock_guard<std::mutex> guard(e.thread->lock);
  // Only a thread that has not left its suspended start can be held.
  if (e.thread->running || e.thread->suspended == 0) return 0xFFFFFFFF;
  return e.thread->suspended++;
}

uint32_t resume_thread(uintptr_t handle) {
  const handle_entry e = find_handle(handle);
  if (e.what != kind::thread) return 0xFFFFFFFF;
  uint32_t previous;
  {
    std::lock_guard<std::mutex> guard(e.thread->lock);
    previous = e.thread->suspended;
    if (previous > 0) --e.thread->suspended;
  }
  e.thread->changed.notify_all();
  return previous;
}

}  // namespace platform
