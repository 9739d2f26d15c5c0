// Thread-end work on Linux: a thread's table sits in a POSIX key, whose destructor runs it
// when the thread ends (after the compiler's thread-local destructors).
#include "platform/thread_exit.h"

#include <pthread.h>

#include <new>

#include "platform/thread_exit_table.h"

namespace platform {
namespace {

pthread_key_t g_key;
bool g_key_made = false;

void run_table(void* table) {
  auto* t = static_cast<thread_exit_table*>(table);
  // The key reads empty while its destructor runs: work registered meanwhile joins this
  // table, as on Windows, instead of a table of its own run after it.
  pthread_setspecific(g_key, t);
  t->run();
  pthread_setspecific(g_key, nullptr);
  delete t;
}

void make_key() {
  g_key_made = pthread_key_create(&g_key, run_table) == 0;
}

}  // namespace

bool at_thread_exit(void (*work)(void*), void* state) noexcept {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, make_key);
  if (!g_key_made) return false;
  auto* table = static_cast<thread_exit_table*>(pthread_getspecific(g_key));
  if (!table) {
    table = new (std::nothrow) thread_exit_table();
    if (!table) return false;
    if (pthread_setspecific(g_key, table) != 0) {
      delete table;
      return false;
    }
  }
  return table->add(work, state);
}

}  // namespace platform
