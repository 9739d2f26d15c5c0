// Expression text to values: normalizing, the integer calculator, the value-based
// evaluator, and expression templates read once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cscript.h"
#include "values/operators.h"
#include "values/variant.h"

namespace os {

// Runs what the statement "local NAME=text" does: when the text can only be that one
// assignment, as one statement of its own without making and cutting its text. Returns 0
// when the statement failed.
int RunLocalAssignment(CScript& engine, const std::string& name, std::string_view text);
// The same for a plain name (letters, digits, '_' and the '@' of the engine's own names).
int RunLocalAssignment(CScript& engine, const hashed_name& name, std::string_view text);

// Evaluates `text` and binds the result to `name` (an empty name only evaluates).
void AssignExpression(CScript& engine, const std::string& name, std::string_view text,
                      assign_mode mode);

// The value of an expression whose calls have been made: nil, a literal, a variable's own
// holder, or what the expression computes.
value_ref ExpressionValue(CScript& engine, std::string_view text);

// Call shapes: an expression whose calls have been made, with each call's place written as
// kCallSlot followed by a letter ('a' for the first call), and the holders the calls gave.
constexpr char kCallSlot = '\x01';
constexpr size_t kMaxCallSlots = 26;

// A text whose value is asked again and again, with what ExpressionValue works out from the
// text alone done once, and its template held (rebuilt when the escape flags change).
struct prepared_value;
std::shared_ptr<const prepared_value> PrepareValue(std::string_view text);
// ExpressionValue(text) for a prepared text.
value_ref PreparedValue(CScript& engine, const prepared_value& text);
// PreparedValue's number, when the text computes an integer from plain numbers and locals
// holding them; false otherwise, and then nothing has been looked at that could run code.
bool PreparedInteger(CScript& engine, const prepared_value& text, int64_t& number);
// The value of a prepared call shape, as ExpressionValue gives it for the text with the
// results' names in the calls' places; nil when the shape cannot be read as a template (too
// long, or templates are off), and then nothing has been evaluated.
value_ref PreparedShapeValue(CScript& engine, const prepared_value& shape, const value_ref* slots,
                             size_t slot_count);

// The value of any text: a variable's own holder, a number, or the full assignment
// treatment through a temporary.
value_ref EvaluateText(CScript& engine, std::string_view text);

}  // namespace os
