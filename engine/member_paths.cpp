// Member paths (t.a[1]["k"]): resolved to the holder they designate, creating missing members,
// and replaced by temporaries among the operands of a text; and table constructors ({...})
// built into tables for the names they are assigned to.
#include "engine/member_paths.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/cscript.h"
#include "engine/expressions.h"
#include "engine/lexer.h"
#include "engine/operands.h"
#include "engine/text_memo.h"
#include "values/script_class.h"
#include "values/varobject.h"

namespace os {

// ---- member paths ----

namespace {

// `bracket` is true for a [..] segment, whose text is the trimmed inside, not yet evaluated; it is
// false for a .name segment.
struct path_segment {
  bool bracket;
  std::string text;
};

// Splits "base.a[1]["k"]" into its base and segments; false when brackets do not close.
bool split_member_path(std::string_view path, std::string& base,
                       std::vector<path_segment>& segments) {
  // Example: t.a[1]["k"] gives the base "t" and the segments a, [1] and ["k"]. Literals inside
  // brackets are jumped over, so t["]"] still closes. Text with no '.' or '[' is not a path. The
  // base may come out empty, as in ".a".
  size_t i = path.find_first_of(".[");
  if (i == std::string_view::npos) return false;
  base = std::string(trim(path.substr(0, i)));
  while (i < path.size()) {
    if (path[i] == '.') {
      size_t j = path.find_first_of(".[", i + 1);
      if (j == std::string_view::npos) j = path.size();
      segments.push_back({false, std::string(trim(path.substr(i + 1, j - i - 1)))});
      i = j;
    } else if (path[i] == '[') {
      int depth = 0;
      size_t j = i;
      for (; j < path.size(); ++j) {
        if (path[j] == '"') {
          j = LiteralEnd(path, j) - 1;
          continue;
        }
        if (path[j] == '[')
          ++depth;
        else if (path[j] == ']' && --depth == 0)
          break;
      }
      if (j >= path.size()) return false;
      segments.push_back({true, std::string(trim(path.substr(i + 1, j - i - 1)))});
      i = j + 1;
    } else {
      // Text after a closing bracket that starts no segment: not a member path.
      if (!is_blank(path[i])) return false;
      ++i;
    }
  }
  return true;
}

struct split_path {
  bool ok = false;  // brackets close and the path has a base
  std::string base;
  std::vector<path_segment> segments;
};

}  // namespace

// Member paths as split, by path text (a path's text is read again at every use).
struct path_memo {
  text_memo<std::shared_ptr<const split_path>> paths;
};

void memo_deleter::operator()(path_memo* memo) const {
  delete memo;
}

path_memo& engine_caches::paths() {
  // The memo is created on first use and kept by the caches from then on.
  if (!paths_) paths_.reset(new path_memo());
  return *paths_;
}

namespace {

// The path split, remembered by its text while templates are on. Held by a shared pointer:
// resolving a bracket's key may evaluate other paths, and the memo may start afresh meanwhile.
std::shared_ptr<const split_path> split_of(CScript& engine, std::string_view path) {
  auto split = [&] {
    auto made = std::make_shared<split_path>();
    made->ok = split_member_path(path, made->base, made->segments) && !made->base.empty();
    return made;
  };
  // Without caching, or for text that memo_keeps refuses, the path is split again on every call.
  if (!engine.caches().on() || !memo_keeps(path)) return split();
  return engine.caches().paths().paths.find_or_share(path, split);
}

// A member that has further segments after it gets an empty table, so the walk can go on; the last
// member gets an empty value for the caller to fill.
value_ref new_member(bool more_follow) {
  value_ref v = new_value();
  if (more_follow) v->set_object(new varobject());
  return v;
}

}  // namespace

// The base must be a variable that exists and holds a table. Each segment then looks up its
// member, creating it when missing. Example: for t.a.b with t lacking a, a is created as a table
// and b as an empty value, and b's holder is returned. On failure the result is empty, but members
// created before the failure stay in place.
value_ref ResolveMemberPath(CScript& engine, std::string_view path) {
  const std::shared_ptr<const split_path> split = split_of(engine, path);
  if (!split->ok) return {};
  const std::string& base = split->base;
  const std::vector<path_segment>& segments = split->segments;
  bool found = false;
  value_ref current = engine.Lookup(base.c_str(), found);
  if (!found || !current || !current->is_object()) return {};
  for (size_t s = 0; s < segments.size(); ++s) {
    if (!current || !current->is_object()) return {};
    varobject* table = current->object_ptr();
    const bool more = s + 1 < segments.size();
    const path_segment& seg = segments[s];
    std::string unquoted;
    const char* name = seg.text.c_str();
    if (seg.bracket && IsStringLiteral(seg.text)) {
      unquoted = UnquoteLiteral(seg.text, engine.tab_escape(), engine.line_escape());
      name = unquoted.c_str();
    } else if (seg.bracket) {
      // A bracket that is not a literal is evaluated. A string result is a named key; any other
      // result is converted to an integer position, truncated to int.
      value_ref key = EvaluateText(engine, seg.text);
      if (key->is_string()) {
        value_ref next = table->LookupNamed(key->text_ptr());
        if (!next) {
          next = new_member(more);
          table->Add(key, next);
        }
        current = next;
        continue;
      }
      const int position = static_cast<int>(key->to_i8());
      value_ref next = table->LookupAt(position);
      if (!next) {
        next = new_member(more);
        // A position that InsertAt refuses (a negative result) ends the walk with no holder.
        if (table->InsertAt(position, next) < 0) return {};
      }
      current = next;
      continue;
    }
    value_ref next = table->LookupNamed(name);
    if (!next) {
      next = new_member(more);
      table->AddNamed(name, next);
    }
    current = next;
  }
  return current;
}

// Copies the text, replacing each operand that contains '.' or '[' with the name BindTemp gives
// its resolved holder. Literals and boundary characters are copied unchanged. An operand followed
// by '(' is a call: only the part before its last '.' is resolved, so t.a.f(1) becomes the
// temporary's name followed by .f(1), while obj.f(1) is left alone. A path that does not resolve
// is copied as it is.
std::string ResolveMemberPathsInText(CScript& engine, std::string_view text, assign_mode mode) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = LiteralEnd(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (IsMemberPathBoundary(c)) {
      out += c;
      ++i;
      continue;
    }
    // An operand: up to the next boundary outside brackets and strings.
    size_t j = i;
    int brackets = 0;
    while (j < text.size()) {
      char d = text[j];
      if (d == '"') {
        // Outside brackets a quote starts a literal and ends the operand; inside brackets the
        // literal is part of the key.
        if (brackets == 0) break;
        j = LiteralEnd(text, j);
        continue;
      }
      if (d == '[')
        ++brackets;
      else if (d == ']' && brackets > 0)
        --brackets;
      else if (brackets == 0 && IsMemberPathBoundary(d))
        break;
      ++j;
    }
    std::string_view operand = text.substr(i, j - i);
    i = j;
    if (operand.find_first_of(".[") == std::string_view::npos) {
      out.append(operand);
      continue;
    }
    const bool call = j < text.size() && text[j] == '(';
    size_t lead = 0;
    while (lead < operand.size() && is_blank(operand[lead])) ++lead;
    std::string_view body = operand.substr(lead);
    out.append(operand.substr(0, lead));
    std::string_view target = body;
    std::string_view method;
    if (call) {
      size_t dot = body.rfind('.');
      if (dot == std::string_view::npos ||
          body.substr(0, dot).find_first_of(".[") == std::string_view::npos) {
        out.append(body);
        continue;
      }
      target = body.substr(0, dot);
      method = body.substr(dot);
    }
    value_ref resolved = ResolveMemberPath(engine, trim(target));
    if (!resolved) {
      out.append(body);
      continue;
    }
    out += engine.BindTemp(resolved, mode);
    out.append(method);
  }
  return out;
}

// ---- table constructors ----

bool BuildTables(CScript& engine, const std::vector<std::string>& names, assign_mode mode,
                 std::string_view right) {
  // The right side is cut with ',', '{' and '}' kept as pieces of their own; a single piece means
  // there is neither a table nor a list, and false is returned. At depth 0 each ',' moves on to
  // the next name. Example: names a and b with "{x = 1, {2}}, 3" give a a table holding x = 1 and
  // an appended table holding 2, and give b the value 3.
  std::vector<std::string> pieces = SplitKeepSeparators(right, ",{}");
  if (pieces.size() <= 1) return false;
  value_ref current;
  std::vector<value_ref> enclosing;
  int depth = 0;
  size_t index = 0;
  std::string pending_key;
  bool has_key = false;
  auto unquote = [&](std::string_view key) {
    std::string k(trim(key));
    if (IsStringLiteral(k)) return UnquoteLiteral(k, engine.tab_escape(), engine.line_escape());
    return k;
  };
  for (const std::string& piece : pieces) {
    if (piece == "{") {
      value_ref table = new_value();
      table->set_object(new varobject());
      if (depth == 0) {
        if (index < names.size()) engine.Assign(names[index].c_str(), table, mode);
      } else if (current) {
        enclosing.push_back(current);
        // A "k =" piece just before '{' names the nested table; otherwise the table is appended.
        if (has_key)
          current->object_ptr()->AddNamed(pending_key.c_str(), table);
        else
          current->object_ptr()->Append(table);
        has_key = false;
      }
      current = table;
      ++depth;
    } else if (piece == "}") {
      if (depth > 0) --depth;
      if (depth == 0) {
        current.release();
        enclosing.clear();
      } else if (!enclosing.empty()) {
        current = enclosing.back();
        enclosing.pop_back();
      }
    } else if (piece == ",") {
      if (depth == 0) ++index;
    } else if (depth == 0 || !current) {
      // Values past the last name are still evaluated but not assigned.
      value_ref v = EvaluateText(engine, piece);
      if (index < names.size()) engine.Assign(names[index].c_str(), v, mode);
    } else {
      std::vector<std::string> parts = SplitKeepSeparators(piece, "=");
      varobject* table = current->object_ptr();
      if (parts.size() == 3 && parts[1] == "=") {
        table->AddNamed(unquote(parts[0]).c_str(), EvaluateText(engine, parts[2]));
      } else if (parts.size() == 2 && parts[1] == "=") {
        // "k = {" is cut into "k =" and "{", so the key waits for the table that follows.
        pending_key = unquote(parts[0]);
        has_key = true;
      } else {
        table->Append(EvaluateText(engine, piece));
      }
    }
  }
  return true;
}

}  // namespace os
