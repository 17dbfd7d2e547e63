#include <spdlog/spdlog.h>

#include "core/runtime/input/vorn.input.internal.h"

// The input graph: an ordered list of nodes through which sixteen channels flow.
namespace vorn::input {

using detail::g;

namespace {

i64 find_node(ID32 id) {
  if (!g.nodes) return -1;
  for (u64 i = 0; i < g.nodes->count; ++i)
    if (g.nodes->items[i].id == id) return (i64)i;
  return -1;
}

bool refuse_reserved(ID32 id, const char* operation) {
  if (id != id_all && id != id_any) return false;
  spdlog::error("vorn / input / {}: the `{}` node is built in and cannot be defined again\n", operation,
                id == id_all ? "all" : "any");
  return true;
}

void insert_node(u64 at, const InputNode& node) {
  vn::array::push(*g.nodes, node);
  InputNode* items = g.nodes->items;
  for (u64 i = g.nodes->count - 1; i > at; --i) items[i] = items[i - 1];
  items[at] = node;
  g.graph_changed = true;
  g.graph_version += 1;
}

// The flowing mask when the walk reaches the first node with the id (its own plus applied,
// its own minus not); the mask after every node when there is none. found gets the index.
u16 flow_to(ID32 id, i64* found) {
  u16 m = kAllChannels;
  if (found) *found = -1;
  if (!g.nodes) return m;
  for (u64 i = 0; i < g.nodes->count; ++i) {
    const InputNode& n = g.nodes->items[i];
    m = (u16)(m | n.plus);
    if (n.id == id) {
      if (found) *found = (i64)i;
      return m;
    }
    m = (u16)(m & ~n.minus);
  }
  return m;
}

bool refuse_any_edit(ID32 node, const char* operation) {
  if (node != id_any) return false;
  spdlog::error("vorn / input / {}: at_node != id_any: the `any` node is immutable!\n", operation);
  return true;
}

}  // namespace

void define_node_back(InputNode node) {
  if (!g.nodes || refuse_reserved(node.id, "define_node_back")) return;
  vn::array::push(*g.nodes, node);
  g.graph_changed = true;
  g.graph_version += 1;
}

void define_node_front(InputNode node) {
  if (!g.nodes || refuse_reserved(node.id, "define_node_front")) return;
  insert_node(g.any_index + 1, node);
}

void define_node_after(ID32 other, InputNode node) {
  if (!g.nodes || refuse_reserved(node.id, "define_node_after")) return;
  if (other == 0) {
    spdlog::error("vorn / input / define_node_after: other != 0: the `other` node is required\n");
    return;
  }
  if (other == id_all) {
    spdlog::error("vorn / input / define_node_after: no nodes can exist before `any`\n");
    return;
  }
  i64 at = find_node(other);
  if (at < 0) {
    spdlog::error("vorn / input / define_node_after: after_node_not_found ({:#010x})\n", other);
    return;
  }
  insert_node((u64)at + 1, node);
}

void define_node_before(ID32 other, InputNode node) {
  if (!g.nodes || refuse_reserved(node.id, "define_node_before")) return;
  if (other == id_all) {
    spdlog::error("vorn / input / define_node_before: other != id_all: no nodes can exist before `all`\n");
    return;
  }
  if (other == id_any) {
    spdlog::error("vorn / input / define_node_before: other != id_any: no nodes can exist before `any`\n");
    return;
  }
  i64 at = find_node(other);
  if (at < 0) {
    spdlog::error("vorn / input / define_node_before: The specified node to add before doesn't exist ({:#010x})\n",
                  other);
    return;
  }
  insert_node((u64)at, node);
}

void undefine_node(ID32 which) {
  if (!g.nodes) return;
  if (which == id_all || which == id_any) {
    spdlog::error("vorn / input / undefine_node: which != id_{0}: the `{0}` node is immutable and cannot be undefined\n",
                  which == id_all ? "all" : "any");
    return;
  }
  g.graph_changed = true;
  g.graph_version += 1;
  i64 at = find_node(which);
  if (at >= 0) vn::array::remove_ordered(*g.nodes, (u64)at);
}

bool node_defined(ID32 id) { return find_node(id) >= 0; }

void channels_set(ID32 node, u16 channels, u16 plus, u16 minus) {
  if (!g.nodes || refuse_any_edit(node, "channels_set")) return;
  g.graph_version += 1;
  for (InputNode& n : *g.nodes)
    if (n.id == node) {
      n.channels = channels;
      n.plus = plus;
      n.minus = minus;
    }
}

void channels_add(ID32 node, u16 plus, u16 minus) {
  if (!g.nodes || refuse_any_edit(node, "channels_add")) return;
  g.graph_version += 1;
  for (InputNode& n : *g.nodes)
    if (n.id == node) {
      n.plus = (u16)(n.plus | plus);
      n.minus = (u16)(n.minus | minus);
    }
}

void channels_remove(ID32 node, u16 plus, u16 minus) {
  if (!g.nodes || refuse_any_edit(node, "channels_remove")) return;
  g.graph_version += 1;
  for (InputNode& n : *g.nodes)
    if (n.id == node) {
      n.plus = (u16)(n.plus & ~plus);
      n.minus = (u16)(n.minus & ~minus);
    }
}

u16 channels_at(ID32 node) {
  i64 at = find_node(node);
  return at < 0 ? 0 : g.nodes->items[at].channels;
}

u16 channels_plus_at(ID32 node) {
  i64 at = find_node(node);
  return at < 0 ? 0 : g.nodes->items[at].plus;
}

u16 channels_minus_at(ID32 node) {
  i64 at = find_node(node);
  return at < 0 ? 0 : g.nodes->items[at].minus;
}

u16 channels_state(ID32 node) { return flow_to(node, nullptr); }

bool channels_active(ID32 node) {
  i64 at = -1;
  u16 m = flow_to(node, &at);
  return at >= 0 && (m & g.nodes->items[at].channels) != 0;
}

bool channels_active(u16 channels, ID32 node) { return (channels & flow_to(node, nullptr)) != 0; }

const vn::Array<InputNode>& nodes() {
  static const vn::Array<InputNode> empty;
  return g.nodes ? *g.nodes : empty;
}

bool graph_changed() { return g.graph_changed; }

i32 node_position(ID32 node) { return (i32)find_node(node); }

}  // namespace vorn::input
