// js.object: inserting, removing and counting table entries, a table encoded as a binary
// record, a table's literal text and new tables of a given size.
#include <cstdint>

#include "modules/arguments.h"
#include "modules/small_modules.h"
#include "values/limits.h"
#include "values/structure.h"
#include "values/table_text.h"
#include "values/varobject.h"
#include "values/varstream.h"

namespace os {
namespace {

enum object_member : int32_t { kInsert = 1, kRemove, kCount, kPack, kToString, kSpawn };

const method_name kMembers[] = {
    {"insert", kInsert}, {"remove", kRemove},     {"count", kCount},
    {"pack", kPack},     {"tostring", kToString}, {"spawn", kSpawn},
};

// A record's alignment limit when the caller gives none.
constexpr int64_t kDefaultPack = 4;

// spawn makes at most this many entries: as many as a whole-table walk visits.
constexpr int64_t kMaxSpawnedEntries = static_cast<int64_t>(kMaxWalkEntries);

varobject* table_argument(value_ref* args, int argc, int index) {
  return argument_value(args, argc, index).object_ptr();
}

// A position argument that names an entry, or nothing (above 32 bits, or past the end).
bool entry_position(const value_ref& holder, int size, int& position) {
  const uint64_t n = holder ? holder->to_ui8() : 0;
  if (n > UINT32_MAX || n >= static_cast<uint64_t>(size)) return false;
  position = static_cast<int>(n);
  return true;
}

class CObjObject : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override { return find_method_id(kMembers, name); }

  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override {
    switch (id) {
      case kInsert:
        insert(args, argc, result);
        return 1;
      case kRemove:
        remove(args, argc, result);
        return 1;
      case kCount: {
        varobject* table = table_argument(args, argc, 0);
        result_slot(result).set_i8(table ? table->Size() : 0);
        return 1;
      }
      case kPack:
        pack(args, argc, result);
        return 1;
      case kToString:
        if (varobject* table = table_argument(args, argc, 0)) {
          try {
            result_slot(result).set_text(literal_text(*table));
          } catch (const std::exception&) {  // a bound passed, or memory ran out
          }
        }
        return 1;
      case kSpawn:
        spawn(args, argc, result);
        return 1;
      default:
        return CObjRegsister::Invoke(id, args, argc, result);
    }
  }

 private:
  // A position at or past the end stands for the last entry, so nothing is ever added at
  // the end and an empty table stays empty.
  static void insert(value_ref* args, int argc, value_ref& result) {
    varobject* table = table_argument(args, argc, 0);
    if (!table || argc < 3) return;
    int position = 0;
    if (!entry_position(args[1], table->Size(), position)) position = table->Size() - 1;
    if (argc == 3) {
      table->InsertAt(position, args[2]);
    } else if (args[2] && args[2]->is_string()) {
      table->InsertNamed(position, args[2]->text_ptr(), args[3]);
    } else {
      value_ref key = new_value();
      if (args[2]) key->copy_from(*args[2]);
      table->Insert(position, key, args[3]);
    }
    result_slot(result).set_ui8(table->Size());
  }

  static void remove(value_ref* args, int argc, value_ref& result) {
    varobject* table = table_argument(args, argc, 0);
    int position = 0;
    if (!table || argc < 2 || !entry_position(args[1], table->Size(), position)) return;
    table->RemoveAt(position);
    result_slot(result).set_ui8(table->Size());
  }

  // The table's values laid out by a definition (a table, or an object standing for its own
  // definition); nothing when they do not match it.
  static void pack(value_ref* args, int argc, value_ref& result) {
    varobject* table = table_argument(args, argc, 0);
    if (!table || argc < 2) return;
    varobject* definition = definition_of(&argument_value(args, argc, 1));
    if (!definition) return;
    const int64_t pack = argc >= 3 ? argument_value(args, argc, 2).to_i8() : kDefaultPack;
    if (varstream* packed = encode_struct(*table, *definition, pack))
      result_slot(result).set_stream(packed);
  }

  static void spawn(value_ref* args, int argc, value_ref& result) {
    const int64_t count = argument_value(args, argc, 0).to_i8();
    if (count > kMaxSpawnedEntries) return;
    const uint64_t value = argument_value(args, argc, 1).to_ui8() & 0xFFFFFFFFu;
    auto* table = new varobject();
    result_slot(result).set_object(table);
    for (int64_t i = 0; i < count; ++i) table->Append(ui8_value(value));
  }
};

}  // namespace

CObjRegsister* make_object_module() {
  return new CObjObject();
}

}  // namespace os
