#include "core/runtime/render/vorn.render.view.h"

#include <cstring>

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

namespace {

parray<RenderViewData>* view_table() {
  Renderer* r = current();
  return r ? &r->_views : nullptr;
}

void identity_into(float4x4& m) {
  memset(&m, 0, sizeof(m));
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
}

}  // namespace

RenderViewData default_render_view() {
  RenderViewData d;
  memset(&d, 0, sizeof(d));
  identity_into(d.projection);
  identity_into(d.view);
  identity_into(d.prev_projection);
  identity_into(d.prev_view);
  return d;
}

RenderView create_render_view(const RenderViewData& data) {
  parray<RenderViewData>* t = view_table();
  return t ? parray<RenderViewData>::add(*t, data) : 0;
}

void destroy_render_view(RenderView view) {
  parray<RenderViewData>* t = view_table();
  if (!t || !parray<RenderViewData>::valid(*t, view)) return;
  parray<RenderViewData>::remove(*t, view, nullptr);
}

bool render_view_valid(RenderView view) {
  parray<RenderViewData>* t = view_table();
  return view != 0 && t && parray<RenderViewData>::valid(*t, view);
}

const RenderViewData* get_render_view(RenderView view) {
  static const RenderViewData fallback = default_render_view();
  parray<RenderViewData>* t = view_table();
  if (!render_view_valid(view)) return &fallback;
  return &parray<RenderViewData>::get(*t, view);
}

void render_view_set(RenderView view, const RenderViewData& data) {
  if (!render_view_valid(view)) return;
  RenderViewData& d = parray<RenderViewData>::get(*view_table(), view);
  float4x4 prev_projection = d.prev_projection, prev_view = d.prev_view;
  d = data;
  d.prev_projection = prev_projection;
  d.prev_view = prev_view;
}

i32 render_view_count() {
  parray<RenderViewData>* t = view_table();
  return t ? parray<RenderViewData>::size(*t) : 0;
}

}  // namespace vorn::render
