// Level import settings, skip lists, material parameter sets and node animation text of the
// mesh importers.

#include "core/runtime/assets/mesh/vorn.mesh.import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"

#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::mesh {

ID32 mesh_id(const char* text) { return mesh_id(text, (u32)strlen(text)); }
ID32 mesh_id(const char* text, u32 length) {
  return strings::initialized() ? strings::add(text, length) : core::hash_32(text, length);
}

namespace {

struct Reader {
  blocks::BlockStruct block;
  blocks::BlockInstance row;
  bool valid;

  i32 field(const char* name) const { return valid ? blocks::get_field_index(block, mesh_id(name)) : -1; }
  template <typename T>
  T get(const char* name, T fallback) const {
    const i32 f = field(name);
    return f < 0 ? fallback : blocks::field_get<T>(block, row, f);
  }
  void list(const char* name, vn::Array<ID32>& out) const {
    const i32 f = field(name);
    if (f < 0) return;
    const i32 n = blocks::field_array_count(block, row, f);
    for (i32 i = 0; i < n; ++i) vn::array::push(out, blocks::field_get<ID32>(block, row, f, i));
  }
};

}  // namespace

void mesh_read_level_settings(const assets::AssetView& level, MeshLevelSettings& out) {
  const Reader r{level.block, level.instance, level.valid && blocks::initialized()};
  out.from = r.get<blocks::BlockAsset>("from", {}).asset;
  out.node = r.get<ID32>("node", 0);
  out.include_children = r.get<bool>("include_children", true);
  out.scale = r.get<double>("scale", 1.0);
  out.uv_index = (i32)r.get<double>("uv_index", -1.0);
  r.list("elements_excluded", out.excluded);
  r.list("elements_ignore", out.ignore);
  out.simplify_ratio = (float)r.get<double>("simplify_ratio", 0.0);
  out.simplify_error = (float)r.get<double>("simplify_error", 0.1);
  const ID32 mode = r.get<ID32>("simplify_mode", 0);
  const char* mode_text = mode && strings::initialized() ? strings::find(mode) : nullptr;
  if (mode == mesh_id("attributes")) out.mode = 1;
  else if (mode == mesh_id("sloppy")) out.mode = 2;
  else if (mode && mode_text && mode_text[0]) out.mode = 0;
  else out.mode = r.get<bool>("simplify_sloppy", false) ? 2 : 0;
  out.lock_border = r.get<bool>("simplify_lock_border", true);
  out.error_absolute = r.get<bool>("simplify_error_absolute", false);
  out.prune = r.get<bool>("simplify_prune", false);
  out.sparse = r.get<bool>("simplify_sparse", false);
  out.regularize = r.get<bool>("simplify_regularize", false);
  out.permissive = r.get<bool>("simplify_permissive", false);
  out.weight_count = 0;
  const i32 f = r.field("simplify_weights");
  const i32 n = f < 0 ? 0 : blocks::field_array_count(r.block, r.row, f);
  for (i32 i = 0; i < n && out.weight_count < 4; ++i) {
    const assets::AssetView entry = level.object(mesh_id("simplify_weights"), (u32)i);
    if (!entry.valid) continue;
    const Reader e{entry.block, entry.instance, true};
    out.weights[out.weight_count++] = {e.get<ID32>("attribute", 0), (float)e.get<double>("weight", 1.0)};
  }
}

bool mesh_part_skipped(const MeshLevelSettings& settings, ID32 node_name, ID32 material_name) {
  for (ID32 name : settings.excluded)
    if (name == node_name || name == material_name) return true;
  if (!settings.ignore.count || !strings::initialized()) return false;
  const char* node = node_name ? strings::find(node_name) : nullptr;
  const char* material = material_name ? strings::find(material_name) : nullptr;
  for (ID32 pattern : settings.ignore) {
    const char* p = strings::find(pattern);
    if (!p) continue;
    if (strings::wildcard_match(p, node ? node : "") || strings::wildcard_match(p, material ? material : ""))
      return true;
  }
  return false;
}

u32 mesh_material_value_size(u32 kind) {
  switch (kind) {
    case kMaterialParamId: return 4;
    case kMaterialParamNumber: return 8;
    case kMaterialParamFloat2: return 8;
    case kMaterialParamFloat3: return 12;
    case kMaterialParamFloat4: return 16;
    default: return 0;
  }
}

bool mesh_material_add(MeshMaterialParams& set, ID32 name, u32 kind, const void* value) {
  if (set.count >= kMeshMaterialMaxParams) return false;
  MeshMaterialParam& p = set.params[set.count++];
  p.name = name;
  p.kind = kind;
  memset(p.value, 0, sizeof p.value);
  memcpy(p.value, value, mesh_material_value_size(kind));
  return true;
}

void mesh_material_append(vn::Array<MeshMaterialParams>& list, const MeshMaterialParams& set) {
  vn::array::resize(list, list.count + 1);
  MeshMaterialParams& to = vn::array::back(list);
  memset(&to, 0, sizeof to);
  to.count = set.count;
  for (u32 i = 0; i < kMeshMaterialMaxParams; ++i) {
    to.params[i].name = set.params[i].name;
    to.params[i].kind = set.params[i].kind;
    memcpy(to.params[i].value, set.params[i].value, mesh_material_value_size(set.params[i].kind));
  }
}

void mesh_builder_configure(MeshElementBuilder& b, const MeshLevelSettings& s) {
  b.simplify_ratio = s.simplify_ratio;
  b.simplify_error = s.simplify_error;
  b.mode = s.mode;
  b.lock_border = s.lock_border;
  b.error_absolute = s.error_absolute;
  b.prune = s.prune;
  b.sparse = s.sparse;
  b.regularize = s.regularize;
  b.permissive = s.permissive;
  b.weight_count = s.weight_count;
  for (i32 i = 0; i < s.weight_count && i < 4; ++i) b.weights[i] = {s.weights[i].attribute, s.weights[i].weight};
}

const char* mesh_id_text(ID32 id) {
  const char* s = id && strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "";
}

namespace {
std::string anim_number(double v) {
  char b[32];
  snprintf(b, sizeof b, "%g", v);
  return b;
}
}  // namespace

glm::vec3 mesh_fbx_quat_to_euler(float x, float y, float z, float w) {
  const float e = 1.1920929e-7f;
  const float ra = 2.0f * (x * y + w * z), rb = w * w + x * x - y * y - z * z;
  const float roll = std::fabs(ra) <= e && std::fabs(rb) <= e ? 0.0f : std::atan2(ra, rb);
  const float yaw = std::asin(std::clamp(2.0f * (w * y - x * z), -1.0f, 1.0f));
  const float pa = 2.0f * (y * z + w * x), pb = w * w - x * x - y * y + z * z;
  const float pitch = std::fabs(pa) <= e && std::fabs(pb) <= e ? 2.0f * std::atan2(x, w) : std::atan2(pa, pb);
  return {pitch, yaw, roll};
}

std::string mesh_fbx_anim_name(const std::string& name) {
  size_t n = std::min<size_t>(name.size(), kNodeAnimNameBytes);
  // Back off continuation bytes so that the cut falls on a character boundary.
  if (n < name.size())
    while (n > 0 && ((u8)name[n] & 0xC0) == 0x80) --n;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const u8 c = (u8)name[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += (char)c;
        }
    }
  }
  return out;
}

void mesh_node_anim_add_tracks(std::vector<NodeAnimTrack>& out, const std::string& node, const char* field,
                               const std::vector<std::pair<float, glm::vec3>>& keys) {
  if (keys.size() < 2) return;
  static const char* kChannels[3] = {"x", "y", "z"};
  for (int c = 0; c < 3; ++c) {
    NodeAnimTrack t{node, field, kChannels[c], 0.0f, 0.0f, {}};
    for (const auto& k : keys) t.keys.push_back({k.first, k.second[c]});
    t.range_min = t.range_max = t.keys[0].second;
    for (const auto& k : t.keys) {
      t.range_min = std::min(t.range_min, k.second);
      t.range_max = std::max(t.range_max, k.second);
    }
    if (t.range_min == t.range_max) {
      t.range_min -= 1.0f;
      t.range_max += 1.0f;
    }
    out.push_back(std::move(t));
  }
}

std::string mesh_node_anim_text(float rate, const std::vector<NodeAnimTrack>& tracks) {
  const std::string q = "\"", type = "\"vorn: type/anim/modifier.anim_track\"";
  std::string o = "anim = {\n  rate = " + anim_number(rate) + "\n  loop = false\n  tracks = [\n";
  u64 key = 0;
  for (u64 t = 0; t < tracks.size(); ++t) {
    const NodeAnimTrack& k = tracks[t];
    o += "    {\n      id = \"trk" + std::to_string(t) + "\"\n      value = {\n";
    o += "        id = " + q + k.node + "." + k.field + "." + k.channel + q + "\n";
    o += "        interpolation = \"linear\"\n        kind = " + type + "\n";
    o += "        range = [" + anim_number(k.range_min) + " " + anim_number(k.range_max) + "]\n        settings = {\n";
    o += "          modifier_type = \"vorn: system/transform.modifier\"\n";
    o += "          field = " + q + k.field + q + "\n          channel = " + q + k.channel + q + "\n";
    o += "          target_id = " + q + k.node + q + "\n          target_tag = \"entity\"\n";
    o += "          type = " + type + "\n        }\n        keys = [\n";
    for (const auto& [time, value] : k.keys)
      o += "          { id = \"k" + std::to_string(key++) + "\" value = { time = " + anim_number(time) + "  value = " + anim_number(value) +
           " } }\n";
    o += "        ]\n      }\n    }\n";
  }
  return o + "  ]\n}\n";
}

}  // namespace vorn::mesh
