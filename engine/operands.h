// Texts evaluated as values (operands.cpp): a text as the statement "local T=text" would give
// T, with its member paths resolved and its calls made. A text that comes again and again (a
// condition, a call's argument, a returned value) is prepared once: what can be decided from
// the text alone is decided, and its plan (where its member paths and calls stand) is held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cscript.h"
#include "values/nocase_string.h"
#include "values/variant.h"

namespace os {

// Where the member paths and calls of an expression stand (operands.cpp).
struct expression_plan;

// A text prepared once.
struct prepared_assignment {
  std::string text;        // as given
  std::string_view right;  // without its trailing blanks, as the statement would read it
  bool one_assignment = false;
  std::shared_ptr<const expression_plan> plan;
  // EvaluateText's first tries: the text as a name, as a number.
  scanned_name name;
  number_form number = number_form::string;
};
using prepared_list = std::vector<std::shared_ptr<const prepared_assignment>>;

// The value of any text: a variable's own holder, a number, or what "local T=text" would give T.
value_ref EvaluateText(CScript& engine, std::string_view text);

// Runs what the statement "local NAME=text" does: when the text can only be that one
// assignment, as one statement of its own without making and cutting its text. Returns 0
// when the statement failed.
int RunLocalAssignment(CScript& engine, const std::string& name, std::string_view text);
// The same for a plain name (letters, digits, '_' and the '@' of the engine's own names).
int RunLocalAssignment(CScript& engine, const hashed_name& name, std::string_view text);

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

// A text that runs again and again as "local T=text" would run it: what EvaluateAsAssignment
// and EvaluateText decide from the text alone, decided once, and its plan held.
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

}  // namespace os
