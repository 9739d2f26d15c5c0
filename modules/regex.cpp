#include "modules/regex.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace os {

enum class regex_op : uint8_t {
  byte,         // x: the byte
  any,          // any one byte
  byte_class,   // x: index into classes_
  split,        // try x first, then y
  jump,         // continue at x
  save,         // x: capture slot (2n begin, 2n+1 end) takes the position
  backref,      // x: group whose text must follow
  negate,       // the body from here to its negate_end must not match; x: after negate_end
  negate_end,   // the body of a negation matched
  end_of_text,  // the position must be the end of the text
  match,
};

struct compiled_regex::instruction {
  regex_op op;
  int x = 0;
  int y = 0;
};

namespace {

// The parsed pattern, before it becomes a program.
struct node {
  enum kind_t {
    empty,
    byte,
    any,
    byte_class,
    concat,
    alternation,
    repeat,
    capture,
    backref,
    negate
  };
  kind_t kind = empty;
  int value = 0;              // byte, class index, group number
  bool at_least_one = false;  // repeat: + (else ? or *)
  bool at_most_one = false;   // repeat: ?
  bool greedy = true;
  std::vector<node> children;
};

node make(node::kind_t kind, int value = 0) {
  node n;
  n.kind = kind;
  n.value = value;
  return n;
}

node make_repeat(node child, bool at_least_one, bool at_most_one, bool greedy) {
  node n = make(node::repeat);
  n.at_least_one = at_least_one;
  n.at_most_one = at_most_one;
  n.greedy = greedy;
  n.children.push_back(std::move(child));
  return n;
}

node make_list(node::kind_t kind, std::vector<node> children) {
  node n = make(kind);
  n.children = std::move(children);
  return n;
}

using byte_set = std::bitset<256>;

byte_set range_set(unsigned char first, unsigned char last) {
  byte_set set;
  for (unsigned c = first; c <= last; ++c) set.set(c);
  return set;
}

// Recursive-descent parser of the grammar in regex.h:
//   pattern     := ['^'] alternation ['$']
//   alternation := sequence ('|' sequence)*
//   sequence    := element*
//   element     := '!' element | atom [('?' | '*' | '+') ['?']]
//   atom        := byte | '.' | class | '(' alternation ')' | '{' alternation '}' | '\' byte
class parser {
 public:
  parser(std::string_view body, std::vector<byte_set>& classes) : text_(body), classes_(classes) {}

  bool parse(node& out) {
    if (!alternation(0, out)) return false;
    return at_end();  // a stray ')' or '}' is left over
  }
  int group_count() const { return groups_; }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  bool alternation(int depth, node& out) {
    if (depth > kMaxRegexNesting) return false;
    std::vector<node> branches(1);
    if (!sequence(depth, branches.back())) return false;
    while (!at_end() && peek() == '|') {
      ++pos_;
      branches.emplace_back();
      if (!sequence(depth, branches.back())) return false;
    }
    out = branches.size() == 1 ? std::move(branches[0])
                               : make_list(node::alternation, std::move(branches));
    return true;
  }

  bool sequence(int depth, node& out) {
    std::vector<node> items;
    while (!at_end() && peek() != '|' && peek() != ')' && peek() != '}') {
      items.emplace_back();
      if (!element(depth, items.back())) return false;
    }
    if (items.empty())
      out = make(node::empty);
    else if (items.size() == 1)
      out = std::move(items[0]);
    else
      out = make_list(node::concat, std::move(items));
    return true;
  }

  bool element(int depth, node& out) {
    if (depth > kMaxRegexNesting) return false;
    if (peek() == '!') {
      ++pos_;
      if (at_end() || peek() == '|' || peek() == ')' || peek() == '}') return false;
      node body;
      if (!element(depth + 1, body)) return false;
      out = make(node::negate);
      out.children.push_back(std::move(body));
      return true;
    }
    node item;
    if (!atom(depth, item)) return false;
    if (at_end() || !is_repeat(peek())) {
      out = std::move(item);
      return true;
    }
    const char op = text_[pos_++];
    bool greedy = true;
    if (!at_end() && peek() == '?') {
      greedy = false;
      ++pos_;
    }
    if (!at_end() && is_repeat(peek())) return false;  // a repeat of a repeat
    out = make_repeat(std::move(item), op == '+', op == '?', greedy);
    return true;
  }

  static bool is_repeat(char c) { return c == '?' || c == '*' || c == '+'; }

  bool atom(int depth, node& out) {
    const char c = text_[pos_++];
    switch (c) {
      case '(':
        return group(depth, ')', out);
      case '{': {
        const int number = groups_++;
        node body;
        if (!group(depth, '}', body)) return false;
        out = make(node::capture, number);
        out.children.push_back(std::move(body));
        return true;
      }
      case '[':
        return byte_class(out);
      case '.':
        out = make(node::any);
        return true;
      case '\\':
        return escape(out);
      case '?':
      case '*':
      case '+':
      case ']':
        return false;  // nothing to repeat, or an unbalanced bracket
      default:
        out = make(node::byte, static_cast<unsigned char>(c));
        return true;
    }
  }

  bool group(int depth, char close, node& out) {
    if (!alternation(depth + 1, out)) return false;
    if (at_end() || peek() != close) return false;
    ++pos_;
    return true;
  }

  int add_class(const byte_set& set) {
    classes_.push_back(set);
    return static_cast<int>(classes_.size() - 1);
  }

  node class_node(const byte_set& set) { return make(node::byte_class, add_class(set)); }

  // [abc], [a-z], [^abc]: '\' takes the next byte literally, "\t" is TAB.
  bool byte_class(node& out) {
    bool negated = false;
    if (!at_end() && peek() == '^') {
      negated = true;
      ++pos_;
    }
    byte_set set;
    bool any_item = false;
    while (true) {
      if (at_end()) return false;
      if (peek() == ']') break;
      int first = class_byte();
      if (first < 0) return false;
      if (pos_ + 1 < text_.size() && peek() == '-' && text_[pos_ + 1] != ']') {
        ++pos_;
        const int last = class_byte();
        if (last < 0 || last < first) return false;  // an empty range
        set |= range_set(static_cast<unsigned char>(first), static_cast<unsigned char>(last));
      } else {
        set.set(static_cast<unsigned char>(first));
      }
      any_item = true;
    }
    ++pos_;  // ']'
    if (!any_item) return false;
    if (negated) set.flip();
    out = class_node(set);
    return true;
  }

  int class_byte() {
    if (at_end()) return -1;
    char c = text_[pos_++];
    if (c != '\\') return static_cast<unsigned char>(c);
    if (at_end()) return -1;
    c = text_[pos_++];
    return c == 't' ? '\t' : static_cast<unsigned char>(c);
  }

  bool escape(node& out) {
    if (at_end()) return false;
    const char c = text_[pos_++];
    const byte_set letters = range_set('a', 'z') | range_set('A', 'Z');
    const byte_set digits = range_set('0', '9');
    switch (c) {
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        out = make(node::backref, c - '0');
        return true;
      case 'a':
        out = class_node(letters | digits);
        return true;
      case 'b':
        out = class_node(range_set(' ', ' ') | range_set('\t', '\t'));
        return true;
      case 'c':
        out = class_node(letters);
        return true;
      case 'd':
        out = class_node(digits);
        return true;
      case 'h':
        out = class_node(digits | range_set('a', 'f') | range_set('A', 'F'));
        return true;
      case 'n':
        out = make_list(node::alternation,
                        {make_list(node::concat, {make(node::byte, '\r'), make(node::byte, '\n')}),
                         make(node::byte, '\r'), make(node::byte, '\n')});
        return true;
      case 'q':
        out = make_list(node::alternation, {quoted('"'), quoted('\'')});
        return true;
      case 'w':
        out = make_repeat(class_node(letters), true, false, true);
        return true;
      case 'z':
        out = make_repeat(class_node(digits), true, false, true);
        return true;
      default:
        out = make(node::byte, static_cast<unsigned char>(c));
        return true;
    }
  }

  node quoted(char quote) {
    byte_set others;
    others.set();
    others.reset(static_cast<unsigned char>(quote));
    return make_list(node::concat, {make(node::byte, static_cast<unsigned char>(quote)),
                                    make_repeat(class_node(others), false, false, true),
                                    make(node::byte, static_cast<unsigned char>(quote))});
  }

  std::string_view text_;
  size_t pos_ = 0;
  int groups_ = 0;
  std::vector<byte_set>& classes_;
};

// Checks what the parser cannot see locally (back-references to groups defined later) and
// records for each node whether it can match the empty text.
class checker {
 public:
  explicit checker(int group_count) : group_nullable_(group_count, false) {}

  // False when a back-reference names a missing group or a repeat can match empty.
  bool check(const node& root) {
    collect_groups(root);
    return valid(root);
  }

 private:
  void collect_groups(const node& n) {
    for (const node& child : n.children) collect_groups(child);
    if (n.kind == node::capture) group_nullable_[n.value] = nullable(n.children[0]);
  }

  // A back-reference can match empty only when its group can (an unset group fails).
  bool nullable(const node& n) const {
    switch (n.kind) {
      case node::empty:
      case node::negate:
        return true;
      case node::byte:
      case node::any:
      case node::byte_class:
        return false;
      case node::concat:
        return std::all_of(n.children.begin(), n.children.end(),
                           [this](const node& c) { return nullable(c); });
      case node::alternation:
        return std::any_of(n.children.begin(), n.children.end(),
                           [this](const node& c) { return nullable(c); });
      case node::repeat:
        return !n.at_least_one || nullable(n.children[0]);
      case node::capture:
        return nullable(n.children[0]);
      case node::backref:
        return n.value < static_cast<int>(group_nullable_.size()) && group_nullable_[n.value];
    }
    return true;
  }

  bool valid(const node& n) const {
    if (n.kind == node::backref && n.value >= static_cast<int>(group_nullable_.size()))
      return false;
    if (n.kind == node::repeat && nullable(n.children[0])) return false;
    return std::all_of(n.children.begin(), n.children.end(),
                       [this](const node& c) { return valid(c); });
  }

  std::vector<bool> group_nullable_;
};

using program = std::vector<compiled_regex::instruction>;

int here(const program& p) {
  return static_cast<int>(p.size());
}

void emit(const node& n, program& p) {
  using op = regex_op;
  switch (n.kind) {
    case node::empty:
      return;
    case node::byte:
      p.push_back({op::byte, n.value, 0});
      return;
    case node::any:
      p.push_back({op::any, 0, 0});
      return;
    case node::byte_class:
      p.push_back({op::byte_class, n.value, 0});
      return;
    case node::concat:
      for (const node& child : n.children) emit(child, p);
      return;
    case node::alternation: {
      // split L1, next; L1: a; jump end; next: split L2, next2; ... last
      std::vector<int> jumps;
      for (size_t i = 0; i < n.children.size(); ++i) {
        const bool last = i + 1 == n.children.size();
        int split_at = -1;
        if (!last) {
          split_at = here(p);
          p.push_back({op::split, split_at + 1, 0});
        }
        emit(n.children[i], p);
        if (!last) {
          jumps.push_back(here(p));
          p.push_back({op::jump, 0, 0});
          p[split_at].y = here(p);
        }
      }
      for (int j : jumps) p[j].x = here(p);
      return;
    }
    case node::repeat: {
      const node& body = n.children[0];
      if (n.at_least_one) {  // L: body; split L, out
        const int start = here(p);
        emit(body, p);
        const int out = here(p) + 1;
        p.push_back(n.greedy ? compiled_regex::instruction{op::split, start, out}
                             : compiled_regex::instruction{op::split, out, start});
        return;
      }
      // L: split body, out; body; [jump L]; out:
      const int split_at = here(p);
      p.push_back({op::split, 0, 0});
      emit(body, p);
      if (!n.at_most_one) p.push_back({op::jump, split_at, 0});
      const int body_at = split_at + 1, out = here(p);
      p[split_at].x = n.greedy ? body_at : out;
      p[split_at].y = n.greedy ? out : body_at;
      return;
    }
    case node::capture:
      p.push_back({op::save, 2 * n.value, 0});
      emit(n.children[0], p);
      p.push_back({op::save, 2 * n.value + 1, 0});
      return;
    case node::backref:
      p.push_back({op::backref, n.value, 0});
      return;
    case node::negate: {
      const int start = here(p);
      p.push_back({op::negate, 0, 0});
      emit(n.children[0], p);
      p.push_back({op::negate_end, 0, 0});
      p[start].x = here(p);
      return;
    }
  }
}

}  // namespace

compiled_regex::compiled_regex() = default;
compiled_regex::~compiled_regex() = default;

std::unique_ptr<compiled_regex> compiled_regex::compile(std::string_view pattern) {
  std::unique_ptr<compiled_regex> re(new compiled_regex());
  size_t begin = 0, end = pattern.size();
  if (!pattern.empty() && pattern[0] == '^') {
    re->anchored_start_ = true;
    begin = 1;
  }
  if (end > begin && pattern[end - 1] == '$') {
    size_t backslashes = 0;
    while (end - 1 - backslashes > begin && pattern[end - 2 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) {
      re->anchored_end_ = true;
      --end;
    }
  }
  parser p(pattern.substr(begin, end - begin), re->classes_);
  node root;
  if (!p.parse(root)) return nullptr;
  re->group_count_ = p.group_count();
  if (!checker(re->group_count_).check(root)) return nullptr;
  emit(root, re->program_);
  if (re->anchored_end_) re->program_.push_back({regex_op::end_of_text, 0, 0});
  re->program_.push_back({regex_op::match, 0, 0});
  return re;
}

uint64_t compiled_regex::default_budget(size_t text_length) {
  const uint64_t budget = 1'000'000 + 64 * static_cast<uint64_t>(text_length);
  return std::min<uint64_t>(budget, 64'000'000);
}

// Runs the program with an explicit stack of choice points and capture restores.
class regex_machine {
 public:
  regex_machine(const compiled_regex& re, std::string_view text, uint64_t budget)
      : re_(re), text_(text), budget_(budget) {}

  regex_outcome search(std::vector<int64_t>& slots) {
    const int64_t last_start = re_.anchored_start_ ? 0 : static_cast<int64_t>(text_.size());
    for (int64_t start = 0; start <= last_start; ++start) {
      std::fill(slots.begin(), slots.end(), -1);
      const regex_outcome r = run(0, start, slots);
      if (r != regex_outcome::no_match) return r;
    }
    return regex_outcome::no_match;
  }

 private:
  // A choice point (pc >= 0) or a capture restore (slot = -1 - pc, pos = the old value).
  struct frame {
    int32_t pc;
    int64_t pos;
  };
  // Beyond this many saved choices the search gives up, as when the budget runs out.
  static constexpr size_t kMaxFrames = 8u << 20;

  // Matches from `pc` at `pos` until `match` (or the `negate_end` of the negation being run).
  regex_outcome run(int pc, int64_t pos, std::vector<int64_t>& slots) {
    using op = regex_op;
    std::vector<frame> stack;
    const int64_t length = static_cast<int64_t>(text_.size());
    while (true) {
      if (budget_ == 0) return regex_outcome::budget_exhausted;
      --budget_;
      assert(pc >= 0 && pc < static_cast<int>(re_.program_.size()));
      const compiled_regex::instruction& in = re_.program_[pc];
      bool ok = true;
      switch (in.op) {
        case op::byte:
          ok = pos < length && static_cast<unsigned char>(text_[pos]) == in.x;
          if (ok) ++pos, ++pc;
          break;
        case op::any:
          ok = pos < length;
          if (ok) ++pos, ++pc;
          break;
        case op::byte_class:
          ok = pos < length && re_.classes_[in.x].test(static_cast<unsigned char>(text_[pos]));
          if (ok) ++pos, ++pc;
          break;
        case op::split:
          if (stack.size() >= kMaxFrames) return regex_outcome::budget_exhausted;
          stack.push_back({in.y, pos});
          pc = in.x;
          break;
        case op::jump:
          pc = in.x;
          break;
        case op::save:
          if (stack.size() >= kMaxFrames) return regex_outcome::budget_exhausted;
          stack.push_back({-1 - in.x, slots[in.x]});
          slots[in.x] = pos;
          ++pc;
          break;
        case op::backref: {
          const int64_t b = slots[2 * in.x], e = slots[2 * in.x + 1];
          ok = b >= 0 && e >= b;
          if (ok) {
            const int64_t n = e - b;
            ok = pos + n <= length && text_.compare(pos, n, text_.substr(b, n)) == 0;
            if (ok) pos += n, ++pc;
          }
          break;
        }
        case op::negate: {
          std::vector<int64_t> inner = slots;
          const regex_outcome r = run(pc + 1, pos, inner);
          if (r == regex_outcome::budget_exhausted) return r;
          ok = r == regex_outcome::no_match;
          if (ok) pc = in.x;
          break;
        }
        case op::negate_end:
        case op::match:
          return regex_outcome::match;
        case op::end_of_text:
          ok = pos == length;
          if (ok) ++pc;
          break;
      }
      if (ok) continue;
      // Back to the latest choice, undoing the captures made since.
      while (true) {
        if (stack.empty()) return regex_outcome::no_match;
        const frame f = stack.back();
        stack.pop_back();
        if (f.pc < 0) {
          slots[-1 - f.pc] = f.pos;
          continue;
        }
        pc = f.pc;
        pos = f.pos;
        break;
      }
    }
  }

  const compiled_regex& re_;
  std::string_view text_;
  uint64_t budget_;
};

regex_outcome compiled_regex::search(std::string_view text, uint64_t step_budget,
                                     std::vector<regex_capture>* captures) const {
  std::vector<int64_t> slots(2 * static_cast<size_t>(group_count_), -1);
  regex_machine machine(*this, text, step_budget);
  const regex_outcome r = machine.search(slots);
  if (captures && r == regex_outcome::match) {
    captures->assign(group_count_, regex_capture{});
    for (int g = 0; g < group_count_; ++g) {
      if (slots[2 * g] >= 0 && slots[2 * g + 1] >= slots[2 * g])
        (*captures)[g] = {slots[2 * g], slots[2 * g + 1]};
    }
  }
  return r;
}

}  // namespace os
