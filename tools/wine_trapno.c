// Preloaded into Wine's 32-bit processes where they run under a user-mode emulator (qemu-i386).
//
// Wine's i386 fault handlers decide what a fault was by the processor's trap number in the
// signal context (14 a page fault, 13 a protection fault, 6 an invalid opcode, 0 a division
// by zero, ...). qemu-user leaves that number at -1 for every signal, so Wine takes each fault
// for an unknown trap: an access violation reaches the program as an illegal instruction
// (0xC000001D instead of 0xC0000005), and a fault on a guard page (a thread stack growing) is
// never recognised as one. This library wraps the handlers the process installs for the
// fault signals: when the context carries no trap number, it fills one in from the signal and
// its code before the handler runs. On a kernel that sets the number, nothing changes.
//
// Built for i386, where it does its work, and for x86_64 as an empty library: the preload list
// names both through ld.so's $LIB, so that the 64-bit programs Wine's tools start load it
// cleanly too.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

#if defined(__i386__)

enum {
  trap_divide = 0,
  trap_trace = 1,
  trap_breakpoint = 3,
  trap_overflow = 4,
  trap_invalid_opcode = 6,
  trap_protection = 13,
  trap_page_fault = 14,
  trap_fpu = 16,
  trap_alignment = 17
};

typedef void (*info_handler)(int, siginfo_t*, void*);
typedef int (*sigaction_fn)(int, const struct sigaction*, struct sigaction*);

// The handler the program installed for each fault signal, called by the wrapper. Written
// before the wrapper is installed, read in signal handlers: plain word-sized stores and loads.
static volatile info_handler wrapped[NSIG];

static int trap_from_signal(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGSEGV:
      // A fault the kernel raises itself (SI_KERNEL) is a protection fault; one with an
      // address is a page fault.
      return info->si_code == SI_KERNEL ? trap_protection : trap_page_fault;
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? trap_alignment : trap_page_fault;
    case SIGILL:
      return trap_invalid_opcode;
    case SIGFPE:
      if (info->si_code == FPE_INTDIV) return trap_divide;
      if (info->si_code == FPE_INTOVF) return trap_overflow;
      return trap_fpu;
    case SIGTRAP:
      return info->si_code == TRAP_TRACE ? trap_trace : trap_breakpoint;
    default:
      return -1;
  }
}

// Runs on the signal stack, possibly in the middle of Windows code: it touches no thread-local
// state (built without a stack protector, which would read it).
__attribute__((force_align_arg_pointer)) static void fill_trap(int sig, siginfo_t* info,
                                                               void* context) {
  ucontext_t* uc = context;
  if (uc && uc->uc_mcontext.gregs[REG_TRAPNO] == -1) {
    uc->uc_mcontext.gregs[REG_TRAPNO] = trap_from_signal(sig, info);
  }
  info_handler next = wrapped[sig];
  if (next) next(sig, info, context);
}

static int is_fault_signal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

static int real_sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  static sigaction_fn next;
  if (!next) next = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
  return next(sig, act, old);
}

__attribute__((visibility("default"))) int sigaction(int sig, const struct sigaction* act,
                                                     struct sigaction* old) {
  if (sig <= 0 || sig >= NSIG || !is_fault_signal(sig)) return real_sigaction(sig, act, old);
  int result;
  if (act && (act->sa_flags & SA_SIGINFO) && act->sa_sigaction) {
    struct sigaction ours = *act;
    info_handler before = wrapped[sig];
    wrapped[sig] = act->sa_sigaction;
    ours.sa_sigaction = fill_trap;
    result = real_sigaction(sig, &ours, old);
    if (result != 0)
      wrapped[sig] = before;
    else if (old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fill_trap)
      old->sa_sigaction = before;
  } else {
    // A plain handler, SIG_DFL or SIG_IGN, or only a query: passed on as it is.
    info_handler before = wrapped[sig];
    result = real_sigaction(sig, act, old);
    if (result == 0 && old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fill_trap)
      old->sa_sigaction = before;
    if (result == 0 && act) wrapped[sig] = NULL;
  }
  return result;
}

#endif
