// Expression text to values: normalizing, the integer calculator, the value-based
// evaluator, member paths and table constructors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cscript.h"
#include "values/operators.h"
#include "values/variant.h"

namespace os {

// Evaluates `text` and binds the result to `name` (an empty name only evaluates).
void AssignExpression(CScript& engine, const std::string& name, std::string_view text,
                      assign_mode mode);

// The value of an expression whose calls have been made: nil, a literal, a variable's own
// holder, or what the expression computes.
value_ref ExpressionValue(CScript& engine, std::string_view text);

// The value of any text: a variable's own holder, a number, or the full assignment
// treatment through a temporary.
value_ref EvaluateText(CScript& engine, std::string_view text);

// The holder a member path such as t.a[1]["k"] designates, creating missing members;
// nil when the path cannot be resolved.
value_ref ResolveMemberPath(CScript& engine, std::string_view path);

// Replaces the member paths among the operands of `text` by temporaries bound in `mode`.
std::string ResolveMemberPathsInText(CScript& engine, std::string_view text, assign_mode mode);

// Builds a table constructor list for `names`; false when the text is not such a list.
bool BuildTables(CScript& engine, const std::vector<std::string>& names, assign_mode mode,
                 std::string_view right);

}  // namespace os
