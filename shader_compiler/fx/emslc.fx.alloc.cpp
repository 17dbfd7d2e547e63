// fx register allocation: live intervals over the IR, widened over loops, a
// linear scan that reuses the lowest free register, the figures of the point
// where most values are live, and the report made from them when a function
// needs more registers than the machine has.

#include <algorithm>
#include <set>

#include "shader_compiler/fx/emslc.fx.h"

namespace emslc::fx {
namespace {

struct LiveInterval {
  int32_t first = -1;
  int32_t last = -1;
  bool touches_loop = false;
};

bool is_register_value(const Codegen& context, const Operand& o, bool as_dest) {
  if (o.id <= 0) return false;
  if (as_dest) return o.kind != OperandKind::io;
  if (o.kind != OperandKind::value) return false;
  const ValueInfo* v = context.value(o.id);
  return !v || !v->is_constant;
}

}  // namespace

Allocation allocate_registers(const Codegen& context) {
  Allocation out;
  const std::vector<IrRecord>& ir = context.instructions;
  const int32_t n = static_cast<int32_t>(ir.size());
  if (n == 0) return out;

  std::vector<LiveInterval> live(context.values.size() + 1);
  auto touch = [&](const Operand& o, bool as_dest, int32_t k) {
    if (!is_register_value(context, o, as_dest)) return;
    if (static_cast<size_t>(o.id) >= live.size()) live.resize(o.id + 1);
    LiveInterval& iv = live[o.id];
    if (iv.first < 0) iv.first = k;
    iv.last = std::max(iv.last, k);
  };
  std::vector<std::pair<int32_t, int32_t>> loops;
  std::vector<int32_t> open;
  for (int32_t k = 0; k < n; ++k) {
    const IrRecord& r = ir[k];
    touch(r.dest, true, k);
    touch(r.a, false, k);
    if (r.has_b) touch(r.b, false, k);
    if (r.has_c) touch(r.c, false, k);
    if (r.has_d) touch(r.d, false, k);
    if (r.opcode == static_cast<uint8_t>(Op::loop_start)) open.push_back(k);
    if (r.opcode == static_cast<uint8_t>(Op::loop_end) && !open.empty()) {
      loops.emplace_back(open.back(), k);
      open.pop_back();
    }
  }

  std::vector<int32_t> ids;
  for (size_t id = 1; id < live.size(); ++id)
    if (live[id].first >= 0) ids.push_back(static_cast<int32_t>(id));

  if (!loops.empty() && !ids.empty()) {
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [s, e] : loops)
        for (int32_t id : ids) {
          LiveInterval& iv = live[id];
          if (iv.first > e || iv.last < s) continue;
          if (iv.first > s) iv.first = s, changed = true;
          if (iv.last < e) iv.last = e, changed = true;
          iv.touches_loop = true;
        }
    }
  }

  std::vector<std::vector<int32_t>> starts(n), ends(n);
  for (int32_t id : ids) {
    starts[live[id].first].push_back(id);
    ends[live[id].last].push_back(id);
  }
  out.registers.assign(live.size(), 0);
  std::set<int32_t> free;
  int32_t fresh = 1, count = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (j > 0)
      for (int32_t id : ends[j - 1]) {
        free.insert(out.registers[id]);
        --count;
      }
    for (int32_t id : starts[j]) {
      if (free.empty()) {
        out.registers[id] = fresh++;
      } else {
        out.registers[id] = *free.begin();
        free.erase(free.begin());
      }
      ++count;
    }
    if (count > out.widest_live) {
      out.widest_live = count;
      out.widest_index = j;
    }
  }

  std::vector<std::pair<int32_t, int32_t>> named;  // (length, id)
  for (int32_t id : ids) {
    const LiveInterval& iv = live[id];
    if (iv.first > out.widest_index || iv.last < out.widest_index) continue;
    if (iv.touches_loop) ++out.held_for_loop;
    if (context.temporaries.count(id)) {
      ++out.from_expressions;
      continue;
    }
    std::string name = value_name(context, id);
    if (!name.empty() && name[0] != '$') {
      ++out.named_in_source;
      named.emplace_back(iv.last - iv.first, id);
    } else {
      ++out.from_expressions;
    }
  }
  std::sort(named.begin(), named.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  });
  for (size_t i = 0; i < named.size() && i < 5; ++i) out.widest_names.push_back(value_name(context, named[i].second));
  return out;
}

std::string pressure_report(const std::string& function, uint32_t highest_register, const Allocation& a) {
  std::string r = "fx: '" + function + "' needs " + std::to_string(highest_register) + " registers, the limit is " +
                  std::to_string(kMaxFxRegister) + "\n";
  r += "  at the widest point " + std::to_string(a.widest_live) + " values are live, " +
       std::to_string(a.from_expressions) + " from expressions and " + std::to_string(a.named_in_source) +
       " named in the source\n";
  if (a.held_for_loop > 0)
    r += "  " + std::to_string(a.held_for_loop) +
         " of those are held for a whole loop, a value used anywhere in a loop stays live until the loop ends\n";
  if (!a.widest_names.empty()) {
    r += "  widest named values there:";
    for (const std::string& name : a.widest_names) r += " " + name;
    r += "\n";
  }
  r += "  make this simpler by ";
  if (a.held_for_loop > 0) r += "moving work that does not change per iteration out of the loop, ";
  r += "writing to stage outputs as values are computed rather than holding them, or splitting the stage across "
       "two modules\n";
  return r;
}

}  // namespace emslc::fx
