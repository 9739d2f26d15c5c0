// Calling script code (calls.cpp): a call of a word (a script function, a class, a built-in
// class), a method call on an object, the call pass over a text, and calls made from host code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cscript.h"
#include "engine/module_context.h"
#include "engine/operands.h"
#include "values/variant.h"

namespace os {

// What a call of a plain word gave: a script function's returned values (their temporaries
// not bound yet), or the text the call pass puts in the call's place.
struct word_call {
  bool script = false;
  returned_values returned;
  std::optional<std::string> replacement;
};

// Calls the word: the script function it names, or else the class it names. Fills `made`,
// which is fresh. `split_args` is the argument text already split at its top-level commas,
// when it is, `prepared` those pieces prepared, and `memo` the call site's memory of the
// function the word names.
void call_word(CScript& engine, const std::string& word, std::string_view args_text,
               const std::vector<std::string>* split_args, const prepared_list* prepared,
               word_call& made, function_memo* memo = nullptr);

// Calls object.method(args): what stands in the calling text for its results (their
// temporaries' names), nullopt when it cannot be called. `keep_result` false: a call
// statement, whose results nobody reads; their temporaries' numbers are taken all the same.
std::optional<std::string> call_method(CScript& engine, const std::string& word,
                                       std::string_view args_text, size_t name_count,
                                       bool keep_result = true);

// What stands in a calling text for what a script function returned: the names of the
// temporaries that hold the values, or 0 when it returned nothing.
std::string returned_text(CScript& engine, const returned_values& returned);

// Binds a value (nil made a fresh holder) to a new temporary and gives its name.
std::string bind_temp(CScript& engine, const value_ref& value, assign_mode mode);

// Performs the calls in a text and puts their results' names in their place.
std::string RewriteCalls(CScript& engine, std::string_view text, size_t name_count);

// Calls a script function by name from host code.
int call_script_function(CScript& engine, const char* name, value_ref* args, int argc,
                         value_ref& result, value_ref* extra, int extra_count);

// Runs a script-class method of an object by id; `handled` tells whether one applied.
int invoke_script_class_method(CScript& engine, const value_ref& object, int32_t id,
                               value_ref* args, int argc, value_ref& result, value_ref* extra,
                               int extra_count, bool& handled);

}  // namespace os
