// Ordinary statements (interpreter.cpp): assignments, calls and host calls, with the member
// paths and calls of their texts, and the texts evaluated as "local T=text" would be.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/nocase_string.h"
#include "values/variant.h"

namespace os {

class CScript;
enum class assign_mode;

struct prepared_assignment;
using prepared_list = std::vector<std::shared_ptr<const prepared_assignment>>;

// An ordinary statement: an assignment, a call or a host call. Returns 0 when it failed.
int run_ordinary_statement(CScript& engine, std::string_view statement);

// Performs the calls in a text and puts their results' names in their place.
std::string RewriteCalls(CScript& engine, std::string_view text, size_t name_count);

// Resolves the member paths in an expression (their temporaries bound in `mode`), makes its
// calls and evaluates it, as ResolveMemberPathsInText, RewriteCalls and ExpressionValue do
// one after the other; nil when the run was aborted.
value_ref EvaluateOperands(CScript& engine, std::string_view text, assign_mode mode);

// What the statement "local T=text" would give T, when the text can only be that one
// assignment: the text evaluated as a statement of its own (member paths, calls, the
// expression) without making and running that statement; with `skip_temp_name`, T's number
// is taken as making T would. nullopt when the text is something else (nothing has run: the
// statement itself must run); nil when the statement failed.
std::optional<value_ref> EvaluateAsAssignment(CScript& engine, std::string_view text,
                                              bool skip_temp_name);

// A list text split at its top-level commas, each piece trimmed, remembered by the text.
std::shared_ptr<const std::vector<std::string>> SplitList(CScript& engine, std::string_view text);

// A text that runs again and again as "local T=text" would run it (a condition, a call's
// argument, a returned value): what EvaluateAsAssignment and EvaluateText decide from the
// text alone, decided once, and its plan held.
std::shared_ptr<const prepared_assignment> PrepareAssignment(std::string_view text);
// EvaluateAsAssignment, EvaluateText and RunLocalAssignment of a prepared text.
std::optional<value_ref> EvaluateAsAssignment(CScript& engine, const prepared_assignment& text,
                                              bool skip_temp_name);
value_ref EvaluateText(CScript& engine, const prepared_assignment& text);
int RunLocalAssignment(CScript& engine, const hashed_name& name, const prepared_assignment& text);
// The integer RunLocalAssignment binds for a prepared text that is integer arithmetic on plain
// numbers and locals holding them, which makes no temporary and can run no code; false for
// any other text (and then nothing has happened).
bool PreparedIntegerAssignment(CScript& engine, const prepared_assignment& text, int64_t& number);
// RunLocalAssignment without its integer reading, for a text whose PreparedIntegerAssignment
// has just given nothing.
int RunLocalValueAssignment(CScript& engine, const hashed_name& name,
                            const prepared_assignment& text);
// Every text is the name of a local of an open block, none named `other`: evaluating them
// (EvaluateText) runs no code and reads only those locals.
bool AllLocalsOtherThan(CScript& engine, const prepared_list& texts, const hashed_name& other);

// Stores `holder` into the table member a path such as t.x or t[i].y designates.
// False when the path cannot be resolved.
bool assign_member_path(CScript& engine, const char* path, const value_ref& holder);

// Calls a script function by name from host code.
int call_script_function(CScript& engine, const char* name, value_ref* args, int argc,
                         value_ref& result, value_ref* extra, int extra_count);

// Runs a script-class method of an object by id; `handled` tells whether one applied.
int invoke_script_class_method(CScript& engine, const value_ref& object, int32_t id,
                               value_ref* args, int argc, value_ref& result, value_ref* extra,
                               int extra_count, bool& handled);

}  // namespace os
