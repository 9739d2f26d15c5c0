// Member paths and table constructors (member_paths.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/cscript.h"
#include "values/variant.h"

namespace os {

// The holder a member path such as t.a[1]["k"] designates, creating missing members;
// nil when the path cannot be resolved.
value_ref ResolveMemberPath(CScript& engine, std::string_view path);

// Replaces the member paths among the operands of `text` by temporaries bound in `mode`.
std::string ResolveMemberPathsInText(CScript& engine, std::string_view text, assign_mode mode);

// Builds a table constructor list for `names`; false when the text is not such a list.
bool BuildTables(CScript& engine, const std::vector<std::string>& names, assign_mode mode,
                 std::string_view right);

}  // namespace os
