// Control statements (statements.cpp): the keyword statements that open, divide and close
// blocks (if, for, while, foreach, switch, end), leave them (break, continue, return, goto)
// and define things (func, class, import). Each finds what it needs in the running text with
// the lexer's block scans, works on the engine's block stack and moves the engine's position,
// from where the walk goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/operands.h"
#include "values/nocase_string.h"

namespace os {

class CScript;

// Whether the run of a text hands a statement with keyword `code` to run_keyword_statement;
// a statement with any other runs as an ordinary one.
bool IsKeywordStatement(int32_t code);

// The engine's local that holds the condition of the innermost `if`.
inline constexpr hashed_name kIfCondition("_script_@if@condition_");

// A statement that starts with keyword `code`; `cursor` is just past the keyword.
// `handled` is cleared when the keyword does not apply, so the statement is run as an
// ordinary one. Returns 0 when the statement failed.
int run_keyword_statement(CScript& engine, int32_t code, const char* begin, const char* cursor,
                          const char* end, bool& handled);

// What `return` does inside a call: evaluates the value texts in order, closes the blocks
// down to the call's and hands it the values, and moves the position to the function's end.
void ReturnFromCall(CScript& engine, const std::vector<std::string>& values);
void ReturnFromCall(CScript& engine, const prepared_list& values);

}  // namespace os
