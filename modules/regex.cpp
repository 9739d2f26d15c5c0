#include "modules/regex.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/debug_output.h"

namespace os {

enum class regex_op : uint8_t {
  byte,         // x: the byte
  any,          // any one byte
  byte_class,   // x: index into classes_
  split,        // try x first, then y
  jump,         // continue at x
  save,         // x: capture slot (2n begin, 2n+1 end) takes the position
  backref,      // x: group whose text must follow
  negate,       // the body from here to its negate_end must not match; x: after negate_end;
                // y: its number among the negations outside any negation body, else -1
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

size_t compiled_regex::program_size() const {
  return program_.size();
}

std::unique_ptr<compiled_regex> compiled_regex::compile(std::string_view pattern) {
  if (pattern.size() > kMaxRegexPattern) return nullptr;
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
  re->has_backreferences_ =
      std::any_of(re->program_.begin(), re->program_.end(),
                  [](const instruction& in) { return in.op == regex_op::backref; });
  re->prepare_lockstep();
  return re;
}

namespace {

// The instructions a thread at `pc` moves on to without consuming a byte; a negation's
// continuation counts only once its body is known not to match.
int same_position_successors(const compiled_regex::instruction& in, int pc, int out[2]) {
  switch (in.op) {
    case regex_op::jump:
      out[0] = in.x;
      return 1;
    case regex_op::split:
      out[0] = in.x;
      out[1] = in.y;
      return 2;
    case regex_op::save:
      out[0] = pc + 1;
      return 1;
    case regex_op::negate:
      out[0] = pc + 1;
      out[1] = in.x;
      return 2;
    default:
      return 0;
  }
}

}  // namespace

void compiled_regex::prepare_lockstep() {
  using op = regex_op;
  const int size = static_cast<int>(program_.size());
  // Number the negations outside any negation body and collect the instructions of their
  // bodies: the lock-step machine never runs a body, the backward sweep does.
  std::vector<int> bodies;
  int body_end = 0;
  for (int pc = 0; pc < size; ++pc) {
    instruction& in = program_[pc];
    if (pc < body_end) {
      if (in.op == op::negate) in.y = -1;
      bodies.push_back(pc);
    } else if (in.op == op::negate) {
      in.y = negation_count_++;
      negation_at_.push_back(pc);
      body_end = in.x;
    }
  }

  // The sweep order: every instruction after those it depends on at the same position (a
  // depth-first post-order; repeats of what can match empty are refused, so there is no cycle).
  enum : uint8_t { unseen, open, done };
  std::vector<uint8_t> state(size, unseen);
  std::vector<std::pair<int, int>> stack;  // instruction, successors visited
  for (int root : bodies) {
    if (state[root] != unseen) continue;
    state[root] = open;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      const int pc = stack.back().first;
      int successors[2];
      const int count = same_position_successors(program_[pc], pc, successors);
      if (stack.back().second < count) {
        const int next = successors[stack.back().second++];
        assert(state[next] != open);
        if (state[next] == unseen) {
          state[next] = open;
          stack.push_back({next, 0});
        }
        continue;
      }
      state[pc] = done;
      sweep_order_.push_back(pc);
      stack.pop_back();
    }
  }

  // The bytes a match can begin with, following what consumes nothing from the start (past a
  // negation as if it held: a superset is enough to skip positions that cannot start a match).
  std::vector<bool> seen(size, false);
  std::vector<int> todo{0};
  bool empty_start = false;
  while (!todo.empty()) {
    const int pc = todo.back();
    todo.pop_back();
    if (seen[pc]) continue;
    seen[pc] = true;
    const instruction& in = program_[pc];
    switch (in.op) {
      case op::byte:
        start_bytes_.set(static_cast<unsigned char>(in.x));
        break;
      case op::any:
        start_bytes_.set();
        break;
      case op::byte_class:
        start_bytes_ |= classes_[in.x];
        break;
      case op::negate:
        todo.push_back(in.x);
        break;
      case op::jump:
      case op::split:
      case op::save: {
        int successors[2];
        const int count = same_position_successors(in, pc, successors);
        for (int i = count - 1; i >= 0; --i) todo.push_back(successors[i]);
        break;
      }
      default:  // match, end_of_text, backref: the match may begin without consuming
        empty_start = true;
        break;
    }
  }
  skip_to_start_bytes_ = !empty_start && !anchored_start_ && !start_bytes_.all();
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
      if (r == regex_outcome::match) match_start_ = start;
      if (r != regex_outcome::no_match) return r;
    }
    return regex_outcome::no_match;
  }

  int64_t match_start() const { return match_start_; }
  int64_t match_end() const { return match_end_; }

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
        case op::match:
          match_end_ = pos;
          return regex_outcome::match;
        case op::negate_end:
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
  int64_t match_start_ = -1;
  int64_t match_end_ = -1;
};

// Whether the body of each outermost negation matches at a position of the text.
//
// For an instruction i inside a negation body and a position p, reach(i, p) says that from i
// at p the body can get to its negate_end. Backwards over the text it follows from
// reach(., p + 1): a consuming instruction reaches when it takes the byte at p and its
// successor reaches at p + 1; the others depend on instructions at the same p (a jump, a split,
// a save, and a nested negation, whose own body must not reach while its continuation does),
// taken in the sweep order so that those come first. The body of negation j matches at p when
// its first instruction reaches at p.
//
// The lock-step machine asks at increasing positions while the sweep starts from the end of
// the text, so the text is cut into blocks: a first sweep from the end keeps reach() at every
// block boundary (a checkpoint); a block's answers are recomputed from the checkpoint above it
// when the machine gets there. That is two sweeps in all, each linear in the text; blocks of
// about sqrt(text x sweep / negations) positions keep checkpoints and answers to about
// sqrt(text x sweep x negations) bits together.
class negation_oracle {
 public:
  negation_oracle(const compiled_regex& re, std::string_view text)
      : re_(re),
        text_(text),
        negations_(static_cast<size_t>(re.negation_count_)),
        now_(re.program_.size(), 0),
        next_(re.program_.size(), 0) {
    const double positions = static_cast<double>(text.size()) + 1;
    const double sweep = static_cast<double>(std::max<size_t>(re.sweep_order_.size(), 1));
    const double ideal = std::sqrt(positions * sweep / static_cast<double>(negations_));
    block_size_ = std::min(std::max(static_cast<size_t>(ideal), kMinBlock), text.size() + 1);
    checkpoint_words_ = (re.sweep_order_.size() + 63) / 64;
  }

  bool body_matches(int negation, size_t pos) {
    const size_t block = pos / block_size_;
    if (block != cached_block_) compute_block(block);
    const size_t bit = (pos - block * block_size_) * negations_ + static_cast<size_t>(negation);
    return (answers_[bit / 64] >> (bit % 64)) & 1;
  }

 private:
  static constexpr size_t kMinBlock = 1024;
  static constexpr size_t npos = static_cast<size_t>(-1);

  void compute_block(size_t block) {
    cached_block_ = block;
    answers_.assign((block_size_ * negations_ + 63) / 64, 0);
    const size_t bottom = block * block_size_;
    const size_t above = bottom + block_size_;  // the next block's first position
    if (lowest_swept_ == npos || bottom < lowest_swept_) {
      // The first sweep, from the end of the text, leaving checkpoints on its way down.
      checkpoints_.resize((text_.size() / block_size_) * checkpoint_words_);
      sweep(text_.size(), bottom, true);
      lowest_swept_ = bottom;
    } else if (above <= text_.size()) {
      load_checkpoint(above);
      sweep(above - 1, bottom, false);
    } else {
      sweep(text_.size(), bottom, false);
    }
  }

  // reach() from `top` down to `bottom`; next_ holds reach() at top + 1 unless top is the end.
  void sweep(size_t top, size_t bottom, bool keep_checkpoints) {
    const size_t cached_bottom = cached_block_ * block_size_;
    for (size_t p = top + 1; p-- > bottom;) {
      step(p);
      if (keep_checkpoints && p > 0 && p % block_size_ == 0) save_checkpoint(p);
      if (p >= cached_bottom && p < cached_bottom + block_size_) record_answers(p - cached_bottom);
      std::swap(now_, next_);
    }
  }

  // now_ = reach(., p) from next_ = reach(., p + 1).
  void step(size_t p) {
    using op = regex_op;
    const bool has_byte = p < text_.size();
    const unsigned char c = has_byte ? static_cast<unsigned char>(text_[p]) : 0;
    for (int pc : re_.sweep_order_) {
      const compiled_regex::instruction& in = re_.program_[pc];
      bool reaches = false;
      switch (in.op) {
        case op::byte:
          reaches = has_byte && c == in.x && next_[pc + 1];
          break;
        case op::any:
          reaches = has_byte && next_[pc + 1];
          break;
        case op::byte_class:
          reaches = has_byte && re_.classes_[in.x].test(c) && next_[pc + 1];
          break;
        case op::jump:
          reaches = now_[in.x];
          break;
        case op::split:
          reaches = now_[in.x] || now_[in.y];
          break;
        case op::save:
          reaches = now_[pc + 1];
          break;
        case op::negate:
          reaches = !now_[pc + 1] && now_[in.x];
          break;
        case op::negate_end:
          reaches = true;
          break;
        default:  // nothing else occurs inside a body the lock-step machine runs
          break;
      }
      now_[pc] = reaches;
    }
  }

  void record_answers(size_t offset) {
    for (size_t j = 0; j < negations_; ++j) {
      if (!now_[re_.negation_at_[j] + 1]) continue;
      const size_t bit = offset * negations_ + j;
      answers_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }

  // Checkpoint k - 1 holds reach() at position k x block size, in sweep order.
  void save_checkpoint(size_t pos) {
    uint64_t* words = &checkpoints_[(pos / block_size_ - 1) * checkpoint_words_];
    std::fill(words, words + checkpoint_words_, 0);
    for (size_t i = 0; i < re_.sweep_order_.size(); ++i)
      if (now_[re_.sweep_order_[i]]) words[i / 64] |= uint64_t{1} << (i % 64);
  }

  void load_checkpoint(size_t pos) {
    const uint64_t* words = &checkpoints_[(pos / block_size_ - 1) * checkpoint_words_];
    for (size_t i = 0; i < re_.sweep_order_.size(); ++i)
      next_[re_.sweep_order_[i]] = (words[i / 64] >> (i % 64)) & 1;
  }

  const compiled_regex& re_;
  std::string_view text_;
  size_t negations_;
  size_t block_size_ = 0;
  size_t checkpoint_words_ = 0;
  std::vector<uint8_t> now_, next_;  // reach() at p and p + 1, by instruction
  std::vector<uint64_t> checkpoints_;
  std::vector<uint64_t> answers_;  // of the cached block: bit (p - block start) x negations + j
  size_t cached_block_ = npos;
  size_t lowest_swept_ = npos;  // the first sweep went down to here
};

// The lock-step machine: threads in priority order, one list per text position.
class lockstep_machine {
 public:
  lockstep_machine(const compiled_regex& re, std::string_view text, bool want_groups)
      : re_(re),
        text_(text),
        slot_count_(want_groups ? 1 + 2 * static_cast<size_t>(re.group_count_) : 0),
        mark_(re.program_.size(), 0),
        work_(slot_count_, -1) {
    if (re.start_bytes_.count() == 1)
      while (!re.start_bytes_.test(single_start_byte_)) ++single_start_byte_;
    else
      single_start_byte_ = -1;
  }

  regex_outcome search(regex_match* found_match) {
    using op = regex_op;
    const size_t length = text_.size();
    thread_list current, next;
    std::vector<int64_t> start(slot_count_, -1);  // slot 0: where the match began
    bool found = false;
    size_t pos = 0;
    new_generation();
    while (true) {
      if (current.pcs.empty()) {
        if (found || (re_.anchored_start_ && pos > 0)) break;
        if (re_.skip_to_start_bytes_) {
          const size_t candidate = next_start(pos);
          if (candidate == length) break;  // no match can begin here or later
          if (candidate != pos) {
            pos = candidate;
            new_generation();
          }
        }
      }
      // A new start is the lowest-priority thread: every thread already running began further
      // left.
      if (!found && (!re_.anchored_start_ || pos == 0)) {
        if (slot_count_) start[0] = static_cast<int64_t>(pos);
        add(current, 0, pos, start.data());
      }
      new_generation();
      next.clear();
      for (size_t t = 0; t < current.pcs.size(); ++t) {
        const compiled_regex::instruction& in = re_.program_[current.pcs[t]];
        const int64_t* slots = current.slots.data() + t * slot_count_;
        if (in.op == op::match) {
          found = true;
          if (!found_match) return regex_outcome::match;
          record(slots, pos, *found_match);
          break;  // the threads after this one have lower priority
        }
        if (pos < length && consumes(in, static_cast<unsigned char>(text_[pos])))
          add(next, current.pcs[t] + 1, pos + 1, slots);
      }
      if (pos >= length) break;
      std::swap(current, next);
      ++pos;
    }
    return found ? regex_outcome::match : regex_outcome::no_match;
  }

 private:
  struct thread_list {
    std::vector<int> pcs;        // consuming or match instructions, highest priority first
    std::vector<int64_t> slots;  // slot_count_ per thread
    void clear() {
      pcs.clear();
      slots.clear();
    }
  };

  // A slot to restore once the choices made after it are followed.
  struct restore {
    int slot;
    int64_t value;
  };

  void new_generation() {
    if (++generation_ != 0) return;
    std::fill(mark_.begin(), mark_.end(), 0);
    generation_ = 1;
  }

  // Adds the thread at `pc` to `list`, following every instruction that consumes nothing in
  // priority order; an instruction already held at this position keeps its earlier thread.
  void add(thread_list& list, int pc0, size_t pos, const int64_t* slots) {
    using op = regex_op;
    if (slot_count_) std::copy(slots, slots + slot_count_, work_.begin());
    stack_.push_back(pc0);
    while (!stack_.empty()) {
      const int item = stack_.back();
      stack_.pop_back();
      if (item < 0) {
        const restore& r = restores_[-1 - item];
        work_[r.slot] = r.value;
        restores_.pop_back();
        continue;
      }
      for (int pc = item; mark_[pc] != generation_;) {
        mark_[pc] = generation_;
        const compiled_regex::instruction& in = re_.program_[pc];
        if (in.op == op::byte || in.op == op::any || in.op == op::byte_class ||
            in.op == op::match) {
          list.pcs.push_back(pc);
          if (slot_count_) list.slots.insert(list.slots.end(), work_.begin(), work_.end());
          break;
        }
        if (in.op == op::jump) {
          pc = in.x;
        } else if (in.op == op::split) {
          stack_.push_back(in.y);
          pc = in.x;
        } else if (in.op == op::save) {
          if (slot_count_) {
            const int slot = 1 + in.x;
            restores_.push_back({slot, work_[slot]});
            stack_.push_back(-static_cast<int>(restores_.size()));
            work_[slot] = static_cast<int64_t>(pos);
          }
          ++pc;
        } else if (in.op == op::negate) {
          if (oracle().body_matches(in.y, pos)) break;
          pc = in.x;
        } else if (in.op == op::end_of_text) {
          if (pos != text_.size()) break;
          ++pc;
        } else {
          break;  // negate_end and backref are never reached here
        }
      }
    }
  }

  bool consumes(const compiled_regex::instruction& in, unsigned char c) const {
    switch (in.op) {
      case regex_op::byte:
        return c == in.x;
      case regex_op::any:
        return true;
      case regex_op::byte_class:
        return re_.classes_[in.x].test(c);
      default:
        return false;
    }
  }

  // The first position from `pos` whose byte can begin a match, or the text's length.
  size_t next_start(size_t pos) const {
    if (single_start_byte_ >= 0) {
      const void* at = pos < text_.size()
                           ? std::memchr(text_.data() + pos, single_start_byte_, text_.size() - pos)
                           : nullptr;
      return at ? static_cast<size_t>(static_cast<const char*>(at) - text_.data()) : text_.size();
    }
    while (pos < text_.size() && !re_.start_bytes_.test(static_cast<unsigned char>(text_[pos])))
      ++pos;
    return pos;
  }

  void record(const int64_t* slots, size_t end, regex_match& out) const {
    out.whole = {slots[0], static_cast<int64_t>(end)};
    out.groups.assign(re_.group_count_, regex_capture{});
    for (int g = 0; g < re_.group_count_; ++g) {
      const int64_t b = slots[1 + 2 * g], e = slots[2 + 2 * g];
      if (b >= 0 && e >= b) out.groups[g] = {b, e};
    }
  }

  negation_oracle& oracle() {
    if (!oracle_) oracle_ = std::make_unique<negation_oracle>(re_, text_);
    return *oracle_;
  }

  const compiled_regex& re_;
  std::string_view text_;
  size_t slot_count_;  // 0 without groups, else the match start and two per group
  std::vector<uint32_t> mark_;
  uint32_t generation_ = 0;
  std::vector<int64_t> work_;  // the slots of the path being followed
  std::vector<int> stack_;     // choices still to follow, and restores (-1 - index) between them
  std::vector<restore> restores_;
  int single_start_byte_ = 0;
  std::unique_ptr<negation_oracle> oracle_;
};

regex_outcome compiled_regex::search_backtracking(std::string_view text, uint64_t step_budget,
                                                  regex_match* match) const {
  std::vector<int64_t> slots(2 * static_cast<size_t>(group_count_), -1);
  regex_machine machine(*this, text, step_budget);
  const regex_outcome r = machine.search(slots);
  if (match && r == regex_outcome::match) {
    match->whole = {machine.match_start(), machine.match_end()};
    match->groups.assign(group_count_, regex_capture{});
    for (int g = 0; g < group_count_; ++g) {
      if (slots[2 * g] >= 0 && slots[2 * g + 1] >= slots[2 * g])
        match->groups[g] = {slots[2 * g], slots[2 * g + 1]};
    }
  }
  return r;
}

regex_outcome compiled_regex::search_lockstep(std::string_view text, regex_match* match) const {
  if (has_backreferences_) return search_backtracking(text, default_budget(text.size()), match);
  return lockstep_machine(*this, text, match != nullptr).search(match);
}

regex_outcome compiled_regex::search(std::string_view text, regex_match* match) const {
  return search_lockstep(text, match);
}

namespace {

std::string quoted_for_debugger(std::string_view pattern) {
  constexpr size_t kShown = 64;
  std::string shown(pattern.substr(0, kShown));
  if (pattern.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

}  // namespace

int regular_match(std::string_view text, std::string_view pattern) {
  if (pattern.size() > kMaxRegexPattern) {
    platform::output_debug_string("[string][regular]pattern of " + std::to_string(pattern.size()) +
                                  " bytes refused (the limit is " +
                                  std::to_string(kMaxRegexPattern) + "): 0\n");
    return 0;
  }
  const auto re = compiled_regex::compile(pattern);
  if (!re) return 0;
  switch (re->search(text)) {
    case regex_outcome::match:
      return 1;
    case regex_outcome::no_match:
      return 0;
    case regex_outcome::budget_exhausted:
      break;
  }
  platform::output_debug_string("[string][regular]search for " + quoted_for_debugger(pattern) +
                                " in a text of " + std::to_string(text.size()) +
                                " bytes gave up at its step budget: 0, undecided\n");
  return 0;
}

}  // namespace os
