// CPUID is the processor's own instruction, the same under both systems.
#include "platform/machine_facts.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform {

std::optional<processor_signature> read_processor_signature() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return std::nullopt;
  return processor_signature{eax, edx};
#else
  return std::nullopt;
#endif
}

}  // namespace platform
