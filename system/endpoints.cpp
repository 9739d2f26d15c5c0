/*
 * Resolves the two server origins: each comes from its environment variable when that is set and
 * not empty, else from a build-time macro, with any trailing slashes removed.
 */
#include "system/endpoints.h"

#include <cstdlib>

#ifndef SETLET_INFO_ORIGIN
#define SETLET_INFO_ORIGIN "http://info.setlet.invalid"
#endif
#ifndef SETLET_STATS_ORIGIN
#define SETLET_STATS_ORIGIN "http://stats.setlet.invalid"
#endif

namespace os {
namespace {

std::string origin_from_environment(const char* variable, const char* builtin) {
  const char* value = std::getenv(variable);
  std::string origin = value && *value ? value : builtin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace

const char* builtin_info_origin() {
  return SETLET_INFO_ORIGIN;
}

const char* builtin_stats_origin() {
  return SETLET_STATS_ORIGIN;
}

std::string info_origin() {
  return origin_from_environment("SETLET_INFO_URL", SETLET_INFO_ORIGIN);
}

std::string stats_origin() {
  return origin_from_environment("SETLET_STATS_URL", SETLET_STATS_ORIGIN);
}

std::string redirect_stats_url(const std::string& url) {
  const std::string builtin = SETLET_STATS_ORIGIN;
  // Only the origin itself is replaced: what follows it must start the path.
  if (url.compare(0, builtin.size(), builtin) != 0) return url;
  // The origin must end at a path or query: the built-in origin followed by "?q=1" is rewritten,
  // one followed by ".other/x" is not.
  if (url.size() > builtin.size() && url[builtin.size()] != '/' && url[builtin.size()] != '?')
    return url;
  return stats_origin() + url.substr(builtin.size());
}

}  // namespace os
