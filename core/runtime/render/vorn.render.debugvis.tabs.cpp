// The render debug window's resource and breakdown tabs: "buffers" (live buffers grouped by
// name), "images" (every image the renderer made, with its size and an inspect button),
// "input buffers" (grouped by name and source, with the slot check), "instancing" (the
// instanced draw groups of the last frame) and "triangles" (one recorded submit frame's
// triangles by geometry).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.debugvis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::debugvis {

namespace {

#define RDT_TEXT(buf, ...) strings::format_cut(buf, sizeof buf, __VA_ARGS__)

void rdt_disabled(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void rdt_coloured(const ImVec4& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

const char* rdt_text_of(ID32 id) {
  const char* t = id ? strings::get(id) : nullptr;
  return t ? t : "";
}

int rdt_num(u64 a, u64 b) { return a < b ? -1 : a > b ? 1 : 0; }
int rdt_str(ID32 a, ID32 b) { return strcmp(rdt_text_of(a), rdt_text_of(b)); }

// Stable sort by the table's chosen sort columns; `column(a, b, index)` compares one
// column, `tie(a, b)` orders rows every column holds equal.
template <typename Row, typename Column, typename Tie>
void rdt_sort(vn::Array<Row>& rows, Column column, Tie tie) {
  ImGuiTableSortSpecs* spec = ImGui::TableGetSortSpecs();
  std::stable_sort(rows.items, rows.items + rows.count, [&](const Row& a, const Row& b) {
    if (spec)
      for (int c = 0; c < spec->SpecsCount; ++c) {
        const int d = column(a, b, spec->Specs[c].ColumnIndex);
        if (d) return spec->Specs[c].SortDirection == ImGuiSortDirection_Descending ? d > 0 : d < 0;
      }
    return tie(a, b);
  });
}

backend::Device* rdt_device() {
  Renderer* r = current();
  return r ? r->device : nullptr;
}

}  // namespace

// --- buffers ------------------------------------------------------------------------------

void group_buffers(const vn::Array<backend::ResourceEntry>& list, vn::Array<BufferGroup>& out) {
  vn::array::clear(out);
  for (const backend::ResourceEntry& e : list) {
    if (e.kind != 0) continue;
    BufferGroup* g = nullptr;
    for (BufferGroup& k : out)
      if (k.name == e.id) g = &k;
    if (!g) {
      vn::array::push(out, BufferGroup{e.id, e.label, e.bytes, 1});
      continue;
    }
    g->total += e.bytes;
    g->count += 1;
    if (g->detail != e.label) g->detail = 0;
  }
}

void buffers_tab() {
  backend::Device* device = rdt_device();
  if (!device) return;
  vn::Array<backend::ResourceEntry> list(vn::scratch_allocator());
  device->list_resources(list);
  vn::Array<BufferGroup> groups(vn::scratch_allocator());
  group_buffers(list, groups);
  i64 resources = 0;
  u64 total = 0;
  for (const backend::ResourceEntry& e : list)
    if (e.kind == 0) resources += 1, total += e.bytes;
  char bytes[48], line[256];
  format_bytes((i64)total, bytes);
  RDT_TEXT(line, "%d names    %lld resources    %s total", (int)groups.count, (long long)resources, bytes);
  rdt_disabled(line);
  if (!ImGui::BeginTable("##render.resources", 4, sorted_table_flags())) return;
  static const char* const headers[] = {"size", "count", "name", "detail"};
  setup_sorted_columns(headers, 4, 2, 2, 0);
  rdt_sort(
      groups,
      [](const BufferGroup& a, const BufferGroup& b, int c) {
        switch (c) {
          case 0: return rdt_num(a.total, b.total);
          case 1: return rdt_num((u64)a.count, (u64)b.count);
          case 2: return rdt_str(a.name, b.name);
          default: return rdt_str(a.detail, b.detail);
        }
      },
      [](const BufferGroup& a, const BufferGroup& b) { return a.total > b.total; });
  ImGuiListClipper clipper;
  clipper.Begin((int)groups.count);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const BufferGroup& g = groups.items[i];
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      bytes_cell((i64)g.total);
      ImGui::TableNextColumn();
      count_cell(g.count);
      ImGui::TableNextColumn();
      if (g.name) name_cell(g.name, nullptr);
      else rdt_disabled("<unnamed>");
      ImGui::TableNextColumn();
      name_cell(g.detail, nullptr, true);
    }
  ImGui::EndTable();
}

// --- images -------------------------------------------------------------------------------

i32 image_layers(const ImageDesc& d) {
  if (d.depth >= 2) return (i32)d.depth;
  if (d.layers >= 2) return (i32)d.layers;
  return 1;
}

u64 image_bytes(const ImageDesc& d) {
  return pixel_format_data_size(d.format, (i32)d.width, (i32)d.height) * (u64)image_layers(d);
}

namespace {

struct ImageRow {
  Image handle;
  ImageDesc desc;
  u64 size;
  i32 layers;
};

}  // namespace

void images_tab() {
  Renderer* r = current();
  if (!r) return;
  State& s = state();
  if (!s.images_filter) s.images_filter = new imgui::TextFilter();  // kept until exit
  imgui::TextFilter& filter = *s.images_filter;
  if (s.images_scroll) {
    filter.InputBuf[0] = 0;
    filter.Build();
  }
  filter.Draw("filter", 240);
  vn::Array<ImageRow> rows(vn::scratch_allocator());
  u64 kept = 0;
  for (Image h : r->_images) {
    if (!image::valid(h)) continue;
    const ImageDesc d = image::get_desc(h);
    char text[256];
    RDT_TEXT(text, "%s %s %s", rdt_text_of(d.id), image_type_name(d.type), pixel_format_name(d.format));
    if (!filter.PassFilter(text)) continue;
    const ImageRow row{h, d, image_bytes(d), image_layers(d)};
    kept += row.size;
    vn::array::push(rows, row);
  }
  ImGui::SameLine();
  char bytes[48], line[256];
  format_bytes((i64)kept, bytes);
  RDT_TEXT(line, "%d / %d images    %s", (int)rows.count, (int)r->_images.count, bytes);
  rdt_disabled(line);
  if (ImGui::BeginTable("##render.images", 10, sorted_table_flags())) {
    static const char* const headers[] = {"size", "layers", "mips", "samples", "name", "dims", "type", "format", "handle", ""};
    setup_sorted_columns(headers, 10, 4, 4, 0);
    rdt_sort(
        rows,
        [](const ImageRow& a, const ImageRow& b, int c) {
          switch (c) {
            case 0: return rdt_num(a.size, b.size);
            case 1: return rdt_num((u64)a.layers, (u64)b.layers);
            case 2: return rdt_num(a.desc.levels, b.desc.levels);
            case 3: return rdt_num(a.desc.samples, b.desc.samples);
            case 4: return rdt_str(a.desc.id, b.desc.id);
            case 5: return rdt_num((u64)a.desc.width * a.desc.height, (u64)b.desc.width * b.desc.height);
            case 6: return strcmp(image_type_name(a.desc.type), image_type_name(b.desc.type));
            case 7: return strcmp(pixel_format_name(a.desc.format), pixel_format_name(b.desc.format));
            default: return rdt_num(a.handle, b.handle);
          }
        },
        [](const ImageRow& a, const ImageRow& b) { return a.size > b.size; });
    i32 selected = -1;
    for (u64 i = 0; i < rows.count; ++i)
      if (s.images_selected && rows.items[i].handle == s.images_selected) selected = (i32)i;
    ImGuiListClipper clipper;
    clipper.Begin((int)rows.count);
    if (s.images_scroll && selected >= 0) clipper.ForceDisplayRangeByIndices(selected, selected + 1);
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const ImageRow& row = rows.items[i];
        ImGui::PushID((int)row.handle);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        if (ImGui::Selectable("##row", i == selected,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap))
          s.images_selected = row.handle;
        if (ImGui::IsItemHovered()) image_tooltip(row.handle);
        if (i == selected && s.images_scroll) ImGui::SetScrollHereY(0.5f);
        ImGui::SameLine();
        bytes_cell((i64)row.size);
        ImGui::TableNextColumn();
        count_cell(row.layers);
        ImGui::TableNextColumn();
        count_cell(row.desc.levels);
        ImGui::TableNextColumn();
        count_cell(row.desc.samples);
        ImGui::TableNextColumn();
        if (row.desc.id) name_cell(row.desc.id, nullptr);
        else rdt_disabled("<unnamed>");
        ImGui::TableNextColumn();
        RDT_TEXT(line, "%ux%u", row.desc.width, row.desc.height);
        ImGui::TextUnformatted(line);
        ImGui::TableNextColumn();
        rdt_disabled(image_type_name(row.desc.type));
        ImGui::TableNextColumn();
        rdt_disabled(pixel_format_name(row.desc.format));
        ImGui::TableNextColumn();
        RDT_TEXT(line, "#%u", (unsigned)row.handle);
        rdt_disabled(line);
        ImGui::TableNextColumn();
        const char* reason = imgui::inspect::why_not_viewable(row.handle);
        ImGui::BeginDisabled(reason != nullptr);
        if (ImGui::SmallButton("inspect")) imgui::inspect::open(row.handle);
        ImGui::EndDisabled();
        if (reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason);
        ImGui::PopID();
      }
    ImGui::EndTable();
  }
  s.images_scroll = false;
}

// --- input buffers ------------------------------------------------------------------------

void group_inputs(const vn::Array<backend::ResourceEntry>& list, vn::Array<InputGroup>& out) {
  vn::array::clear(out);
  for (const backend::ResourceEntry& e : list) {
    if (e.kind != 2) continue;
    const InputOrigin o = e.handle ? input_buffer_origin(e.handle) : InputOrigin{0, 0, 0};
    CountsReport counts{0, 0};
    if (e.written) counts = *(const CountsReport*)e.written;
    InputGroup* g = nullptr;
    for (InputGroup& k : out)
      if (k.name == e.id && k.library == o.library && k.type == o.block && k.kind == o.input) g = &k;
    if (!g) {
      InputGroup n;
      n.name = e.id, n.library = o.library, n.type = o.block, n.kind = o.input;
      vn::array::push(out, n);
      g = &out.items[out.count - 1];
    }
    g->written += counts.written;
    g->synced += counts.synced;
    g->size += e.bytes;
    g->buffers += 1;
  }
}

void set_slot_check(bool on) {
  SlotCheck& check = slot_check();
  if (on && !check.enabled) {
    check.syncs = 0;
    check.unreadable = 0;
    check.bytes = 0;
    check.mismatched = 0;
    check.last_handle = 0;
    check.last_offset = 0;
  }
  check.enabled = on;
}

void input_buffers_tab() {
  backend::Device* device = rdt_device();
  if (!device) return;
  vn::Array<backend::ResourceEntry> list(vn::scratch_allocator());
  device->list_resources(list);
  vn::Array<InputGroup> groups(vn::scratch_allocator());
  group_inputs(list, groups);
  u64 written = 0, synced = 0;
  i32 buffers = 0;
  for (const InputGroup& g : groups) written += g.written, synced += g.synced, buffers += g.buffers;
  char a[48], b[48], c[48], line[256];
  format_bytes((i64)written, a);
  format_bytes((i64)synced, b);
  RDT_TEXT(line, "last frame    %s written    %s synced to slots    %d buffers in %d kinds", a, b, buffers,
           (int)groups.count);
  ImGui::TextUnformatted(line);
  format_bytes((i64)plot_last("render.input.written.frame"), a);
  format_bytes((i64)plot_last("render.input.synced.frame"), b);
  RDT_TEXT(line, "frame counters    %s written    %s synced to slots", a, b);
  rdt_disabled(line);
  SlotCheck& check = slot_check();
  bool on = check.enabled;
  if (ImGui::Checkbox("slot check", &on)) set_slot_check(on);
  ImGui::SameLine();
  // One read of each counter: the device may be adding to them meanwhile.
  const u64 syncs = check.syncs, bytes = check.bytes, mismatched = check.mismatched, unreadable = check.unreadable;
  if (check.enabled) {
    format_bytes((i64)bytes, c);
    RDT_TEXT(line, "%llu syncs checked    %s compared    %llu bytes differ    %llu slots unreadable",
             (unsigned long long)syncs, c, (unsigned long long)mismatched, (unsigned long long)unreadable);
    rdt_coloured(mismatched ? kAlarm : kGood, line);
  } else {
    rdt_disabled("compare every slot to its source after it syncs");
  }
  if (mismatched) {
    const InputOrigin o = input_buffer_origin(check.last_handle);
    RDT_TEXT(line, "last difference at byte %llu of    %s    %s    %s", (unsigned long long)check.last_offset.load(),
             o.block ? rdt_text_of(o.block) : "<no source>", rdt_text_of(o.input), rdt_text_of(o.library));
    rdt_coloured(kAlarm, line);
  }
  if (!ImGui::BeginTable("##render.inputs", 8, sorted_table_flags())) return;
  static const char* const headers[] = {"written", "synced", "size", "buffers", "name", "type", "input", "library"};
  setup_sorted_columns(headers, 8, 7, 4, 0);
  rdt_sort(
      groups,
      [](const InputGroup& x, const InputGroup& y, int col) {
        switch (col) {
          case 0: return rdt_num(x.written, y.written);
          case 1: return rdt_num(x.synced, y.synced);
          case 2: return rdt_num(x.size, y.size);
          case 3: return rdt_num((u64)x.buffers, (u64)y.buffers);
          case 4: return rdt_str(x.name, y.name);
          case 5: return rdt_str(x.type, y.type);
          case 6: return rdt_str(x.kind, y.kind);
          default: return rdt_str(x.library, y.library);
        }
      },
      [](const InputGroup& x, const InputGroup& y) {
        if (x.written != y.written) return x.written > y.written;
        if (x.synced != y.synced) return x.synced > y.synced;
        return x.size > y.size;
      });
  ImGuiListClipper clipper;
  clipper.Begin((int)groups.count);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const InputGroup& g = groups.items[i];
      const bool idle = g.written == 0 && g.synced == 0;
      if (idle) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      bytes_cell((i64)g.written);
      ImGui::TableNextColumn();
      bytes_cell((i64)g.synced);
      ImGui::TableNextColumn();
      bytes_cell((i64)g.size);
      ImGui::TableNextColumn();
      count_cell(g.buffers);
      ImGui::TableNextColumn();
      name_cell(g.name, nullptr);
      ImGui::TableNextColumn();
      name_cell(g.type, "<no source>");
      ImGui::TableNextColumn();
      name_cell(g.kind, nullptr);
      ImGui::TableNextColumn();
      name_cell(g.library, nullptr);
      if (idle) ImGui::PopStyleColor();
    }
  ImGui::EndTable();
}

// --- instancing ---------------------------------------------------------------------------

void summarise_groups(const vn::Array<instancing::GroupReport>& groups, InstancingSummary& out) {
  out = InstancingSummary{};
  vn::Array<u64> meshes(vn::scratch_allocator());
  vn::Array<u32> materials(vn::scratch_allocator());
  for (const instancing::GroupReport& g : groups) {
    out.buffers += g.blocks;
    out.bytes += g.bytes > 0 ? (u64)g.bytes : 0;
    if (g.instances <= 0) {
      out.idle += 1;
      out.idle_rows += g.rows;
      continue;
    }
    out.active += 1;
    const u64 mesh = g.vertices;
    if (std::find(meshes.items, meshes.items + meshes.count, mesh) == meshes.items + meshes.count)
      vn::array::push(meshes, mesh);
    if (std::find(materials.items, materials.items + materials.count, g.first_material) ==
        materials.items + materials.count)
      vn::array::push(materials, g.first_material);
    out.drawn += g.instances;
    out.calls += g.calls;
    out.biggest = std::max(out.biggest, g.largest);
    if (g.instances > g.calls) {
      out.batched += 1;
      out.batched_drawn += g.instances;
      out.batched_calls += g.calls;
    } else {
      out.single += 1;
    }
  }
  out.meshes = (i32)meshes.count;
  out.materials = (i32)materials.count;
}

namespace {

ID32 rdt_material_name(Material m) { return m && material::valid(m) ? material::get_source_id(m) : 0; }

}  // namespace

void instancing_tab() {
  Renderer* r = current();
  vn::Array<instancing::GroupReport> groups(vn::scratch_allocator());
  if (r) instancing::instancing_group_report(r, groups);
  if (groups.count == 0) {
    rdt_disabled("no material is on an instanced basis");
    return;
  }
  InstancingSummary s;
  summarise_groups(groups, s);
  char a[48], b[48], line[320];
  if (s.active == 0) {
    rdt_disabled("this frame    nothing on the instanced path drew");
  } else {
    format_count(a, s.calls);
    format_count(b, s.drawn);
    RDT_TEXT(line, "this frame    %s draws instead of %s    %lld saved", a, b, (long long)(s.drawn - s.calls));
    if (s.drawn - s.calls > 0) rdt_coloured(kGood, line);
    else rdt_disabled(line);
  }
  format_count(a, s.batched_drawn);
  format_count(b, s.batched_calls);
  RDT_TEXT(line, "batched    %d group%s    %s drawn in %s calls    biggest call %d", s.batched, plural(s.batched), a, b,
           s.biggest);
  if (s.batched) rdt_coloured(kGood, line);
  else rdt_disabled(line);
  RDT_TEXT(line, "single     %d group%s drew one thing at a time", s.single, plural(s.single));
  ImGui::TextUnformatted(line);
  RDT_TEXT(line, "spread     %d group%s over %d mesh%s and %d material%s", s.active, plural(s.active), s.meshes,
           plural(s.meshes, "es"), s.materials, plural(s.materials));
  ImGui::TextUnformatted(line);
  format_count(a, s.idle_rows);
  RDT_TEXT(line, "idle       %d group%s drew nothing, holding %s", s.idle, plural(s.idle), a);
  rdt_disabled(line);
  format_bytes((i64)s.bytes, a);
  RDT_TEXT(line, "memory     %d buffer%s    %s", s.buffers, plural(s.buffers), a);
  rdt_disabled(line);

  instancing::InstancingStats st;
  instancing::instancing_stats(r, st);
  RDT_TEXT(line, "internals    %d group%s    %lld slot%s held    %d material%s###render.instancing.internals", st.groups,
           plural(st.groups), (long long)st.rows, plural(st.rows), st.materials, plural(st.materials));
  if (ImGui::TreeNode(line)) {
    if (ImGui::BeginTable("##render.instancing.lines", 3, ImGuiTableFlags_SizingFixedFit)) {
      const struct {
        const char* label;
        f64 value;
        const char* note;
      } lines[] = {
          {"materials on an instanced basis", (f64)st.materials, ""},
          {"groups", (f64)st.groups, "one per distinct draw key"},
          {"  populated", (f64)(st.groups - st.empty_groups), "actually holding instances"},
          {"  empty", (f64)st.empty_groups, "exist but hold nothing"},
          {"group maps built", plot_last("render.instancing.mapped_groups"), "one per group per drawn layer"},
          {"  rows mapped", plot_last("render.instancing.mapped"), "what the draws actually asked for"},
          {"slots held", (f64)st.rows, "one per geometry, all lod levels"},
          {"largest group", (f64)st.largest, "rows held by one group"},
          {"block buffers", (f64)st.buffers, "gpu buffers backing the groups"},
          {"group draws this frame", plot_last("render.instancing.groups"), "across every pass"},
          {"instances drawn this frame", plot_last("render.instancing.instances"), "across every pass"},
      };
      for (const auto& l : lines) {
        const bool dim = l.value < 1;
        if (dim) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(l.label);
        ImGui::TableNextColumn();
        count_cell((i64)l.value);
        ImGui::TableNextColumn();
        rdt_disabled(l.note);
        if (dim) ImGui::PopStyleColor();
      }
      ImGui::EndTable();
    }
    ImGui::TreePop();
  }
  if (s.active == 0) return;
  vn::Array<instancing::GroupReport> active(vn::scratch_allocator());
  for (const instancing::GroupReport& g : groups)
    if (g.instances > 0) vn::array::push(active, g);
  if (!ImGui::BeginTable("##render.instancing", 7, sorted_table_flags())) return;
  static const char* const headers[] = {"drawn", "calls", "saved", "holds", "basis", "mesh", "material"};
  setup_sorted_columns(headers, 7, 6, 4, 2);
  using G = instancing::GroupReport;
  rdt_sort(
      active,
      [](const G& x, const G& y, int c) {
        switch (c) {
          case 0: return rdt_num((u64)x.instances, (u64)y.instances);
          case 1: return rdt_num((u64)x.calls, (u64)y.calls);
          case 2: {
            const i64 sx = x.instances - x.calls, sy = y.instances - y.calls;
            return sx < sy ? -1 : sx > sy ? 1 : 0;
          }
          case 3: return rdt_num((u64)x.rows, (u64)y.rows);
          case 4: return rdt_str(x.basis_name, y.basis_name);
          case 5: {
            const int d = rdt_num(x.vertices, y.vertices);
            return d ? d : rdt_num(x.vert_count, y.vert_count);
          }
          default: {
            const int d = rdt_str(rdt_material_name(x.first_material), rdt_material_name(y.first_material));
            return d ? d : rdt_num(x.first_material, y.first_material);
          }
        }
      },
      [](const G& x, const G& y) {
        const i64 sx = x.instances - x.calls, sy = y.instances - y.calls;
        if (sx != sy) return sx > sy;
        if (x.instances != y.instances) return x.instances > y.instances;
        return x.rows > y.rows;
      });
  ImGuiListClipper clipper;
  clipper.Begin((int)active.count);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const G& g = active.items[i];
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      count_cell(g.instances);
      ImGui::TableNextColumn();
      if (g.calls < g.instances) ImGui::PushStyleColor(ImGuiCol_Text, kGood);
      count_cell(g.calls);
      if (g.calls < g.instances) ImGui::PopStyleColor();
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ImGui::TableNextColumn();
      count_cell(g.instances - g.calls);
      ImGui::TableNextColumn();
      count_cell(g.rows);
      ImGui::PopStyleColor();
      ImGui::TableNextColumn();
      name_cell(g.basis_name, "<no basis name>");
      ImGui::TableNextColumn();
      RDT_TEXT(line, "#%u/%lld", (unsigned)g.vertices, (long long)g.vert_count);
      rdt_disabled(line);
      ImGui::TableNextColumn();
      const ID32 name = rdt_material_name(g.first_material);
      if (g.materials > 1) RDT_TEXT(line, "%d materials", g.materials);
      else if (name) RDT_TEXT(line, "%s  #%u", name_or_unnamed(name), (unsigned)g.first_material);
      else RDT_TEXT(line, "#%u", (unsigned)g.first_material);
      ImGui::TextUnformatted(line);
    }
  ImGui::EndTable();
}

// --- triangles ----------------------------------------------------------------------------

u64 triangle_key(const TriangleSource& g) {
  u8 bytes[32] = {};
  memcpy(bytes + 0, &g.vertices, 4);
  memcpy(bytes + 8, &g.first, 8);
  memcpy(bytes + 16, &g.count, 8);
  memcpy(bytes + 24, &g.material, 4);
  u64 h = 14695981039346656037ull;
  for (u8 b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

void triangle_rows(const u32* geometries, const TriangleSource* sources, u64 n, vn::Array<TriangleRow>& rows,
                   TriangleTotals& totals) {
  vn::array::clear(rows);
  totals = TriangleTotals{};
  std::unordered_map<u64, u64> index;
  for (u64 i = 0; i < n; ++i) {
    const TriangleSource& g = sources[i];
    if (!g.live) {
      totals.gone += 1;
      continue;
    }
    const u64 key = triangle_key(g);
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(key, rows.count).first;
      vn::array::push(rows, TriangleRow{key, geometries[i], 0, g.count / 3, 0});
    }
    TriangleRow& row = rows.items[it->second];
    const u64 tris = std::max<u64>(1, g.instances) * (g.count / 3);
    row.total += tris;
    row.count += 1;
    totals.total += tris;
    totals.live += 1;
  }
}

namespace {

TriangleSource rdt_source(Geometry h) {
  TriangleSource s;
  const GeometryData* g = geometry::data(h);
  if (!g) return s;
  s.live = true;
  s.vertices = g->vertices;
  s.first = g->vert_start;
  s.count = g->vert_count;
  s.instances = g->instance_count;
  s.material = g->material;
  return s;
}

ID32 rdt_basis_name(const GeometryData* g) {
  const BasisData* b = g ? basis_data(g->basis) : nullptr;
  return b ? b->name : 0;
}

ID32 rdt_geo_material_name(const GeometryData* g) {
  if (!g) return 0;
  const ID32 own = rdt_material_name(g->material);
  return own ? own : g->debug_names[1];
}

}  // namespace

void triangles_tab() {
  if (!current()) return;
  bool on = submit_record_active();
  if (ImGui::Checkbox("record", &on)) {
    if (on) submit_record_start();
    else submit_record_stop();
  }
  ImGui::SameLine();
  if (submit_record_active()) rdt_coloured(kAlarm, "recording, untick to stop and keep the last finished frame");
  else rdt_disabled("record what each submit sends");
  u64 frame = 0;
  u32 submits = 0;
  const vn::Array<u32>* list = submit_record_get(frame::index(), &frame, &submits);
  if (!list) {
    rdt_disabled(submit_record_active() ? "the first frame shows once it finishes" : "nothing recorded");
    return;
  }
  vn::Array<TriangleSource> sources(vn::scratch_allocator());
  vn::array::resize(sources, list->count);
  for (u64 i = 0; i < list->count; ++i) sources.items[i] = rdt_source(list->items[i]);
  vn::Array<TriangleRow> rows(vn::scratch_allocator());
  TriangleTotals totals;
  triangle_rows(list->items, sources.items, list->count, rows, totals);
  char live[48], tris[81], line[320];
  format_count(live, totals.live);
  format_triangles(tris, (f64)totals.total);
  RDT_TEXT(line, "frame %llu    %u submits    %s geometries    %s triangles    %d rows", (unsigned long long)frame,
           (unsigned)submits, live, tris, (int)rows.count);
  ImGui::TextUnformatted(line);
  if (totals.gone == 0) rdt_disabled("counted from each geometry as it is now, a geometry in two submits counts twice");
  else {
    RDT_TEXT(line, "counted from each geometry as it is now, %d recorded no longer exist", totals.gone);
    rdt_disabled(line);
  }
  if (!ImGui::BeginTable("##render.triangles", 7, sorted_table_flags())) return;
  static const char* const headers[] = {"triangles", "share", "count", "each", "mesh", "basis", "material"};
  setup_sorted_columns(headers, 7, 6, 4, 0);
  rdt_sort(
      rows,
      [](const TriangleRow& a, const TriangleRow& b, int c) {
        const GeometryData* ga = geometry::data(a.geometry);
        const GeometryData* gb = geometry::data(b.geometry);
        switch (c) {
          case 0:
          case 1: return rdt_num(a.total, b.total);
          case 2: return rdt_num((u64)a.count, (u64)b.count);
          case 3: return rdt_num(a.each, b.each);
          case 4: return rdt_str(ga ? ga->debug_names[0] : 0, gb ? gb->debug_names[0] : 0);
          case 5: return rdt_str(rdt_basis_name(ga), rdt_basis_name(gb));
          default: return rdt_str(rdt_geo_material_name(ga), rdt_geo_material_name(gb));
        }
      },
      [](const TriangleRow& a, const TriangleRow& b) {
        if (a.total != b.total) return a.total > b.total;
        if (a.count != b.count) return a.count > b.count;
        return a.key < b.key;
      });
  ImGuiListClipper clipper;
  clipper.Begin((int)rows.count);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const TriangleRow& row = rows.items[i];
      const GeometryData* g = geometry::data(row.geometry);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      count_cell((i64)row.total);
      ImGui::TableNextColumn();
      if (totals.total < 1) RDT_TEXT(line, "-");
      else RDT_TEXT(line, "%.1f%%", (f64)row.total * 100.0 / (f64)totals.total);
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      text_right(line);
      ImGui::PopStyleColor();
      ImGui::TableNextColumn();
      count_cell(row.count);
      ImGui::TableNextColumn();
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      count_cell((i64)row.each);
      ImGui::PopStyleColor();
      ImGui::TableNextColumn();
      const u32 vertices = g ? g->vertices : 0;
      const long long count = g ? (long long)g->vert_count : 0;
      if (g && g->debug_names[0]) RDT_TEXT(line, "%s  #%u/%lld", name_or_unnamed(g->debug_names[0]), vertices, count);
      else RDT_TEXT(line, "#%u/%lld", vertices, count);
      ImGui::TextUnformatted(line);
      ImGui::TableNextColumn();
      const ID32 basis = rdt_basis_name(g);
      name_cell(basis, "<no basis>");
      ImGui::TableNextColumn();
      const ID32 mat = rdt_geo_material_name(g);
      const unsigned handle = g ? (unsigned)g->material : 0;
      if (mat) RDT_TEXT(line, "%s  #%u", name_or_unnamed(mat), handle);
      else RDT_TEXT(line, "#%u", handle);
      ImGui::TextUnformatted(line);
    }
  ImGui::EndTable();
}

}  // namespace vorn::render::debugvis
