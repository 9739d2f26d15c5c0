// Ordinary statements (interpreter.cpp): assignments, call statements and host calls.
#pragma once

#include <string_view>

#include "values/variant.h"

namespace os {

class CScript;

// An ordinary statement: an assignment, a call or a host call. Returns 0 when it failed.
int run_ordinary_statement(CScript& engine, std::string_view statement);

// Stores `holder` into the table member a path such as t.x or t[i].y designates.
// False when the path cannot be resolved.
bool assign_member_path(CScript& engine, const char* path, const value_ref& holder);

}  // namespace os
