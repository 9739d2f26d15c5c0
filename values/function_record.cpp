/*
 * Gives each FunctionRecord its own null-terminated copy of the body, an end offset clamped into
 * that copy (offset 15 on a 10-byte body becomes 10), and parameter keys hashed once from the
 * stored names.
 */
#include "values/function_record.h"

#include <cstring>

namespace os {

FunctionRecord::FunctionRecord(std::string body_text, size_t end_offset,
                               std::vector<std::string> parameters)
    : body_(new char[body_text.size() + 1]),
      length_(body_text.size()),
      end_offset_(end_offset <= body_text.size() ? end_offset : body_text.size()),
      parameters_(std::move(parameters)) {
  std::memcpy(body_.get(), body_text.c_str(), body_text.size() + 1);
  hash_parameters();
}

FunctionRecord::FunctionRecord(const FunctionRecord& other)
    : body_(new char[other.length_ + 1]),
      length_(other.length_),
      end_offset_(other.end_offset_),
      parameters_(other.parameters_) {
  std::memcpy(body_.get(), other.body_.get(), other.length_ + 1);
  // The keys are rebuilt because they view this record's own parameters_; keys copied from the
  // other record would still view that record's strings.
  hash_parameters();
}

void FunctionRecord::hash_parameters() {
  parameter_keys_.reserve(parameters_.size());
  for (const std::string& name : parameters_) parameter_keys_.emplace_back(name);
}

}  // namespace os
