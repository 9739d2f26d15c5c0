// A function defined in script, and the counter that numbers script-class methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "values/nocase_string.h"

namespace os {

// A private copy of the function's body up to and including its closing `end`, a pointer
// to that `end` inside the copy, and the parameter names.
class FunctionRecord {
 public:
  FunctionRecord(std::string body_text, size_t end_offset, std::vector<std::string> parameters);
  FunctionRecord(const FunctionRecord& other);
  FunctionRecord& operator=(const FunctionRecord&) = delete;

  const char* body() const { return body_.get(); }
  const char* end_position() const { return body_.get() + end_offset_; }
  const std::vector<std::string>& parameters() const { return parameters_; }
  // The parameter names hashed as locals are, one for each parameter.
  const std::vector<hashed_name>& parameter_keys() const { return parameter_keys_; }
  size_t length() const { return length_; }

 private:
  void hash_parameters();

  std::unique_ptr<char[]> body_;
  size_t length_;
  size_t end_offset_;
  std::vector<std::string> parameters_;
  std::vector<hashed_name> parameter_keys_;  // views of parameters_
};

using function_ref = std::shared_ptr<const FunctionRecord>;

// Shared counter of script-class method ids; the first id handed out is 102.
class CMethodIdMaker {
 public:
  int32_t next() { return value_.fetch_add(1) + 1; }

 private:
  std::atomic<int32_t> value_{101};
};

}  // namespace os
