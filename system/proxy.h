// Whether the machine's proxy is marked bad by the Tarn products: when it is, requests go out
// without a proxy; otherwise the network library's own proxy handling applies.
#pragma once

#include <cstdint>

namespace os {

class CxLogger;

// Reads the registry now, writing what it finds to `log` (module "proxy"). 0 when no proxy
// or auto-configuration is switched on, or none is marked bad; any other answer means bad.
uint32_t evaluate_bad_proxy(CxLogger& log);

// The answer for this process: evaluated on the first call, remembered after.
uint32_t IsBadProxy();

}  // namespace os
