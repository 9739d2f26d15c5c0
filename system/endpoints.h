// Where the program's two servers are: the software-information server the driver asks for
// a software description, and the statistics endpoint the shipped script reports to. Each
// origin (scheme, host and optional port) is fixed at build time and can be replaced at run
// time, for tests and staging, by SETLET_INFO_URL and SETLET_STATS_URL.
#pragma once

#include <string>

namespace os {

// The built-in origins, such as "http://info.setlet.invalid".
const char* builtin_info_origin();
const char* builtin_stats_origin();

// The origins in force: the environment's replacement, else the built-in one.
std::string info_origin();
std::string stats_origin();

// A statistics URL with the built-in origin is sent to the origin in force instead; any
// other URL is returned as it is.
std::string redirect_stats_url(const std::string& url);

}  // namespace os
