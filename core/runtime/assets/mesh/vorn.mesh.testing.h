#pragma once

// Test support for the mesh import suites: small scene files written as text under a
// temporary folder (OBJ, and FBX 7.4 text from a scene description: models, meshes with UV
// sets, colours, tangents and blend shapes, skins, materials with properties and embedded
// textures, takes), binary FBX records, glTF files (JSON with a buffer file or base64 URI, and GLB) built from
// appended values, and a builder filled from a read scene mesh (one vertex per corner). The
// build tool tools/mesh_fixtures writes the engine module's mesh fixtures with these writers.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <glm/matrix.hpp>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"
#include "core/runtime/core/vorn.base64.h"
#include "core/runtime/io/vorn.io.h"

namespace vorn::mesh::testing {

inline bool write_text(const std::string& path, const std::string& text) {
  return io::write_file(path.c_str(), text.data(), text.size());
}

// An OBJ cube of side 2 (eight corners, one UV and one normal per face) in object `name`,
// using material "wood" of `mtllib` when that is not empty.
inline std::string obj_cube(const char* name, const char* mtllib = "", float offset = 0.0f) {
  std::string s;
  if (mtllib[0]) s += std::string("mtllib ") + mtllib + "\n";
  s += std::string("o ") + name + "\n";
  for (int i = 0; i < 8; ++i)
    s += "v " + std::to_string((i & 1 ? 1.0f : -1.0f) + offset) + " " + std::to_string(i & 2 ? 1.0f : -1.0f) + " " +
         std::to_string(i & 4 ? 1.0f : -1.0f) + "\n";
  s += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  s += "vn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\nvn 0 0 -1\nvn 0 0 1\n";
  if (mtllib[0]) s += "usemtl wood\n";
  // Quads by face, corners counter-clockwise seen from outside (1-based corner numbers).
  const int faces[6][4] = {{1, 5, 7, 3}, {2, 4, 8, 6}, {1, 2, 6, 5}, {3, 7, 8, 4}, {1, 3, 4, 2}, {5, 6, 8, 7}};
  for (int f = 0; f < 6; ++f) {
    s += "f";
    for (int k = 0; k < 4; ++k) s += " " + std::to_string(faces[f][k]) + "/" + std::to_string(k + 1) + "/" + std::to_string(f + 1);
    s += "\n";
  }
  return s;
}

inline std::string obj_material(const char* name) { return std::string("newmtl ") + name + "\nKd 0.8 0.6 0.4\n"; }

// Fills a builder with one vertex per index of the mesh (UV set 0, white, no skin).
inline void flatten(const SceneMesh& m, render::MeshElement* element, MeshElementBuilder& b) {
  mesh_builder_init(b, element, m.indices.size());
  const float white[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
  for (u32 i : m.indices) {
    const float uv[2] = {m.uvs[0].empty() ? 0.0f : m.uvs[0][i].x, m.uvs[0].empty() ? 0.0f : m.uvs[0][i].y};
    vn::array::push(element->indices, (u32)vn::array::size(element->indices));
    b.add_vertex(m.positions[i], white, uv, m.normals[i], zero, zero);
  }
}

// --- FBX 7.4 text fixtures -----------------------------------------------------------------

// One model (node) of a generated FBX scene. A "Mesh" model owns a geometry unless `instance_of`
// names an earlier mesh model whose geometry it shares.
struct FbxModel {
  std::string name;
  std::string parent;         // empty: the scene root
  std::string kind = "Null";  // "Mesh", "LimbNode" or "Null"
  glm::vec3 translation{0.0f}, rotation{0.0f}, scale{1.0f};
  std::vector<glm::vec3> positions;
  std::vector<std::vector<i32>> polygons;
  std::vector<i32> polygon_materials;  // per polygon, empty: all 0
  std::vector<std::string> materials;  // connected to the model, in slot order
  std::string instance_of;
  // Per polygon corner, in polygon order: named UV sets, colours (RGBA) and tangents.
  std::vector<std::pair<std::string, std::vector<glm::vec2>>> uv_sets;
  std::vector<glm::vec4> colors;
  std::vector<glm::vec3> tangents;
  // Blend shapes: a name and the offsets of some corners (by position index).
  struct Shape {
    std::string name;
    std::vector<i32> indices;
    std::vector<glm::vec3> offsets;
  };
  std::vector<Shape> shapes;
};
struct FbxCluster {
  std::string bone;
  std::vector<i32> indices;
  std::vector<double> weights;
  // The bone's world matrix at bind time ("TransformLink"); "Transform" holds its inverse (the
  // mesh bound at the origin), the mesh-to-bone matrix importers read as the bone's offset.
  glm::mat4 link{1.0f};
};
struct FbxSkin {
  std::string mesh;
  std::vector<FbxCluster> clusters;
};
struct FbxTexture {
  std::string property = "DiffuseColor";
  std::string file_name;  // as the authoring tool saw it
  std::string relative;
  std::string content;  // embedded bytes; empty: none
};
struct FbxMaterial {
  std::string name;
  std::string shading = "phong";
  glm::vec3 diffuse{0.8f, 0.6f, 0.4f};
  std::vector<FbxTexture> textures;
  // Further number properties ("Number" typed, user-defined).
  std::vector<std::pair<std::string, double>> numbers;
};
// One animated channel: property 'T', 'R' (degrees) or 'S', component 0-2, keys in seconds.
struct FbxCurve {
  std::string model;
  char property = 'T';
  i32 axis = 0;
  std::vector<double> times, values;
};
struct FbxTake {
  std::string name;
  double seconds = 1.0;
  std::vector<FbxCurve> curves;
};
struct FbxScene {
  i32 up_axis = 1, up_sign = 1, front_axis = 2, front_sign = 1, coord_axis = 0, coord_sign = 1;
  double unit_cm = 1.0;  // UnitScaleFactor: centimetres per file unit
  std::vector<FbxModel> models;
  std::vector<FbxSkin> skins;
  std::vector<FbxMaterial> materials;
  std::vector<FbxTake> takes;
};

namespace fbx_detail {
constexpr i64 kTicksPerSecond = 46186158000;
inline std::string num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%.9g", v);
  return b;
}
template <typename T>
std::string list(const std::vector<T>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + num((double)v[i]);
  return s;
}
inline std::string array(const char* name, const std::string& values, size_t count) {
  return std::string("\t\t") + name + ": *" + std::to_string(count) + " {\n\t\t\ta: " + values + "\n\t\t}\n";
}
inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    u32 v = (u8)in[i] << 16 | (i + 1 < in.size() ? (u8)in[i + 1] << 8 : 0) | (i + 2 < in.size() ? (u8)in[i + 2] : 0);
    out += t[v >> 18 & 63];
    out += t[v >> 12 & 63];
    out += i + 1 < in.size() ? t[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
  }
  return out;
}
inline std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}
inline std::string p3(const char* name, const char* type, const glm::vec3& v) {
  return std::string("\t\t\tP: \"") + name + "\", \"" + type + "\", \"\", \"A\"," + num(v.x) + "," + num(v.y) + "," +
         num(v.z) + "\n";
}
}  // namespace fbx_detail

// The scene as an FBX 7.4 text file.
inline std::string fbx_text(const FbxScene& scene) {
  using namespace fbx_detail;
  std::string o = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n";
  o += "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n";
  auto pi = [&](const char* n, i32 v) { o += std::string("\t\tP: \"") + n + "\", \"int\", \"Integer\", \"\"," + std::to_string(v) + "\n"; };
  pi("UpAxis", scene.up_axis);
  pi("UpAxisSign", scene.up_sign);
  pi("FrontAxis", scene.front_axis);
  pi("FrontAxisSign", scene.front_sign);
  pi("CoordAxis", scene.coord_axis);
  pi("CoordAxisSign", scene.coord_sign);
  o += "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\"," + num(scene.unit_cm) + "\n\t}\n}\n";
  o += "Objects:  {\n";
  std::string c = "Connections:  {\n";
  i64 next = 1000;
  std::map<std::string, i64> model_id, geometry_id, material_id;
  for (const FbxModel& m : scene.models) model_id[m.name] = ++next;
  for (const FbxMaterial& m : scene.materials) material_id[m.name] = ++next;
  for (const FbxModel& m : scene.models) {
    const i64 id = model_id[m.name];
    if (m.kind == "Mesh" && m.instance_of.empty()) {
      const i64 g = geometry_id[m.name] = ++next;
      std::vector<float> v;
      for (const glm::vec3& p : m.positions) v.insert(v.end(), {p.x, p.y, p.z});
      std::vector<i32> idx;
      for (const auto& poly : m.polygons)
        for (size_t k = 0; k < poly.size(); ++k) idx.push_back(k + 1 == poly.size() ? -poly[k] - 1 : poly[k]);
      std::vector<i32> mats = m.polygon_materials;
      if (mats.empty()) mats.assign(m.polygons.size(), 0);
      o += "\tGeometry: " + std::to_string(g) + ", \"Geometry::" + m.name + "\", \"Mesh\" {\n";
      o += array("Vertices", list(v), v.size()) + array("PolygonVertexIndex", list(idx), idx.size());
      // Face normals, one per polygon corner; a polygon naming a corner the mesh lacks (a
      // refusal fixture) keeps the default.
      std::vector<float> normals;
      auto corner = [&](i32 i) { return i >= 0 && (size_t)i < m.positions.size() ? m.positions[(size_t)i] : glm::vec3(0.0f); };
      for (const auto& poly : m.polygons) {
        glm::vec3 n(0.0f, 1.0f, 0.0f);
        const glm::vec3 c = poly.size() >= 3 ? glm::cross(corner(poly[1]) - corner(poly[0]), corner(poly[2]) - corner(poly[0])) : glm::vec3(0.0f);
        if (glm::length(c) > 0.0f) n = glm::normalize(c);
        for (size_t k = 0; k < poly.size(); ++k) normals.insert(normals.end(), {n.x, n.y, n.z});
      }
      o += "\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
           "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"Direct\"\n";
      o += "\t\t\tNormals: *" + std::to_string(normals.size()) + " {\n\t\t\t\ta: " + list(normals) + "\n\t\t\t}\n\t\t}\n";
      o += "\t\tGeometryVersion: 124\n\t\tLayerElementMaterial: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
           "\t\t\tMappingInformationType: \"ByPolygon\"\n\t\t\tReferenceInformationType: \"IndexToDirect\"\n";
      o += "\t\t\tMaterials: *" + std::to_string(mats.size()) + " {\n\t\t\t\ta: " + list(mats) + "\n\t\t\t}\n\t\t}\n";
      // Per-corner layers: UV sets (each its own layer), colours and tangents with binormals.
      auto direct = [&](const char* element, i32 index, const char* name, const char* data, const std::vector<float>& v) {
        o += std::string("\t\t") + element + ": " + std::to_string(index) + " {\n\t\t\tVersion: 101\n\t\t\tName: \"" +
             name + "\"\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"Direct\"\n";
        o += std::string("\t\t\t") + data + ": *" + std::to_string(v.size()) + " {\n\t\t\t\ta: " + list(v) + "\n\t\t\t}\n\t\t}\n";
      };
      for (size_t u = 0; u < m.uv_sets.size(); ++u) {
        std::vector<float> uv;
        for (const glm::vec2& t : m.uv_sets[u].second) uv.insert(uv.end(), {t.x, t.y});
        direct("LayerElementUV", (i32)u, m.uv_sets[u].first.c_str(), "UV", uv);
      }
      if (!m.colors.empty()) {
        std::vector<float> rgba;
        for (const glm::vec4& col : m.colors) rgba.insert(rgba.end(), {col.r, col.g, col.b, col.a});
        direct("LayerElementColor", 0, "colors", "Colors", rgba);
      }
      if (!m.tangents.empty()) {
        std::vector<float> t, b;
        size_t corner_index = 0;
        for (const glm::vec3& v : m.tangents) {
          t.insert(t.end(), {v.x, v.y, v.z});
          const glm::vec3 n(normals[3 * corner_index], normals[3 * corner_index + 1], normals[3 * corner_index + 2]);
          const glm::vec3 bn = glm::cross(n, v);
          b.insert(b.end(), {bn.x, bn.y, bn.z});
          ++corner_index;
        }
        direct("LayerElementTangent", 0, "", "Tangents", t);
        direct("LayerElementBinormal", 0, "", "Binormals", b);
      }
      auto layer_ref = [](const char* type, i32 index) {
        return std::string("\t\t\tLayerElement:  {\n\t\t\t\tType: \"") + type + "\"\n\t\t\t\tTypedIndex: " +
               std::to_string(index) + "\n\t\t\t}\n";
      };
      o += "\t\tLayer: 0 {\n\t\t\tVersion: 100\n" + layer_ref("LayerElementMaterial", 0) + layer_ref("LayerElementNormal", 0);
      if (!m.uv_sets.empty()) o += layer_ref("LayerElementUV", 0);
      if (!m.colors.empty()) o += layer_ref("LayerElementColor", 0);
      if (!m.tangents.empty()) o += layer_ref("LayerElementTangent", 0) + layer_ref("LayerElementBinormal", 0);
      o += "\t\t}\n";
      for (size_t u = 1; u < m.uv_sets.size(); ++u)
        o += "\t\tLayer: " + std::to_string(u) + " {\n\t\t\tVersion: 100\n" + layer_ref("LayerElementUV", (i32)u) + "\t\t}\n";
      o += "\t}\n";
      c += "\tC: \"OO\"," + std::to_string(g) + "," + std::to_string(id) + "\n";
      // Blend shapes: one BlendShape deformer on the geometry, a channel and a shape each.
      if (!m.shapes.empty()) {
        const i64 blend = ++next;
        o += "\tDeformer: " + std::to_string(blend) + ", \"Deformer::" + m.name + "\", \"BlendShape\" {\n\t\tVersion: 100\n\t}\n";
        c += "\tC: \"OO\"," + std::to_string(blend) + "," + std::to_string(g) + "\n";
        for (const FbxModel::Shape& sh : m.shapes) {
          const i64 channel = ++next, shape = ++next;
          std::vector<float> offsets, zero;
          for (const glm::vec3& d : sh.offsets) offsets.insert(offsets.end(), {d.x, d.y, d.z});
          zero.assign(offsets.size(), 0.0f);
          o += "\tGeometry: " + std::to_string(shape) + ", \"Geometry::" + sh.name + "\", \"Shape\" {\n\t\tVersion: 100\n";
          o += array("Indexes", list(sh.indices), sh.indices.size()) + array("Vertices", list(offsets), offsets.size()) +
               array("Normals", list(zero), zero.size()) + "\t}\n";
          o += "\tDeformer: " + std::to_string(channel) + ", \"SubDeformer::" + sh.name +
               "\", \"BlendShapeChannel\" {\n\t\tVersion: 100\n\t\tDeformPercent: 0\n";
          o += array("FullWeights", "100", 1) + "\t}\n";
          c += "\tC: \"OO\"," + std::to_string(channel) + "," + std::to_string(blend) + "\n";
          c += "\tC: \"OO\"," + std::to_string(shape) + "," + std::to_string(channel) + "\n";
        }
      }
    } else if (m.kind == "Mesh") {
      c += "\tC: \"OO\"," + std::to_string(geometry_id[m.instance_of]) + "," + std::to_string(id) + "\n";
    }
    if (m.kind == "LimbNode") {
      const i64 a = ++next;
      o += "\tNodeAttribute: " + std::to_string(a) + ", \"NodeAttribute::" + m.name +
           "\", \"LimbNode\" {\n\t\tTypeFlags: \"Skeleton\"\n\t}\n";
      c += "\tC: \"OO\"," + std::to_string(a) + "," + std::to_string(id) + "\n";
    }
    o += "\tModel: " + std::to_string(id) + ", \"Model::" + escape(m.name) + "\", \"" + m.kind +
         "\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n";
    o += p3("Lcl Translation", "Lcl Translation", m.translation) + p3("Lcl Rotation", "Lcl Rotation", m.rotation) +
         p3("Lcl Scaling", "Lcl Scaling", m.scale);
    o += "\t\t}\n\t\tShading: T\n\t\tCulling: \"CullingOff\"\n\t}\n";
    c += "\tC: \"OO\"," + std::to_string(id) + "," + std::to_string(m.parent.empty() ? 0 : model_id[m.parent]) + "\n";
    for (const std::string& mat : m.materials)
      c += "\tC: \"OO\"," + std::to_string(material_id[mat]) + "," + std::to_string(id) + "\n";
  }
  for (const FbxMaterial& m : scene.materials) {
    const i64 id = material_id[m.name];
    o += "\tMaterial: " + std::to_string(id) + ", \"Material::" + m.name + "\", \"\" {\n\t\tVersion: 102\n";
    o += "\t\tShadingModel: \"" + m.shading + "\"\n\t\tMultiLayer: 0\n\t\tProperties70:  {\n";
    o += p3("DiffuseColor", "Color", m.diffuse);
    for (const auto& [name, value] : m.numbers)
      o += "\t\t\tP: \"" + name + "\", \"Number\", \"\", \"AU\"," + num(value) + "\n";
    o += "\t\t}\n\t}\n";
    for (const FbxTexture& t : m.textures) {
      const i64 tex = ++next, video = ++next;
      o += "\tVideo: " + std::to_string(video) + ", \"Video::" + t.relative + "\", \"Clip\" {\n\t\tType: \"Clip\"\n";
      o += "\t\tFilename: \"" + t.file_name + "\"\n\t\tRelativeFilename: \"" + t.relative + "\"\n";
      if (!t.content.empty()) o += "\t\tContent: , \"" + base64(t.content) + "\"\n";
      o += "\t}\n";
      o += "\tTexture: " + std::to_string(tex) + ", \"Texture::" + t.relative + "\", \"\" {\n\t\tType: \"TextureVideoClip\"\n"
           "\t\tVersion: 202\n\t\tTextureName: \"Texture::" + t.relative + "\"\n";
      o += "\t\tMedia: \"Video::" + t.relative + "\"\n\t\tFileName: \"" + t.file_name + "\"\n\t\tRelativeFilename: \"" +
           t.relative + "\"\n\t}\n";
      c += "\tC: \"OO\"," + std::to_string(video) + "," + std::to_string(tex) + "\n";
      c += "\tC: \"OP\"," + std::to_string(tex) + "," + std::to_string(id) + ", \"" + t.property + "\"\n";
    }
  }
  for (const FbxSkin& s : scene.skins) {
    const i64 skin = ++next;
    o += "\tDeformer: " + std::to_string(skin) + ", \"Deformer::" + s.mesh + "\", \"Skin\" {\n\t\tVersion: 101\n"
         "\t\tLink_DeformAcuracy: 50\n\t}\n";
    c += "\tC: \"OO\"," + std::to_string(skin) + "," + std::to_string(geometry_id[s.mesh]) + "\n";
    for (const FbxCluster& k : s.clusters) {
      const i64 cl = ++next;
      o += "\tDeformer: " + std::to_string(cl) + ", \"SubDeformer::" + k.bone + "\", \"Cluster\" {\n\t\tVersion: 100\n";
      o += array("Indexes", list(k.indices), k.indices.size()) + array("Weights", list(k.weights), k.weights.size());
      const glm::mat4 offset = glm::inverse(k.link);
      const std::vector<float> link(&k.link[0][0], &k.link[0][0] + 16), transform(&offset[0][0], &offset[0][0] + 16);
      o += array("Transform", list(transform), 16) + array("TransformLink", list(link), 16) + "\t}\n";
      c += "\tC: \"OO\"," + std::to_string(cl) + "," + std::to_string(skin) + "\n";
      c += "\tC: \"OO\"," + std::to_string(model_id[k.bone]) + "," + std::to_string(cl) + "\n";
    }
  }
  for (const FbxTake& t : scene.takes) {
    const i64 stack = ++next, layer = ++next;
    const std::string stop = std::to_string((i64)(t.seconds * (double)kTicksPerSecond));
    o += "\tAnimationStack: " + std::to_string(stack) + ", \"AnimStack::" + t.name + "\", \"\" {\n\t\tProperties70:  {\n";
    o += "\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\"," + stop + "\n\t\t\tP: \"ReferenceStop\", \"KTime\", \"Time\", \"\"," +
         stop + "\n\t\t}\n\t}\n";
    o += "\tAnimationLayer: " + std::to_string(layer) + ", \"AnimLayer::BaseLayer\", \"\" {\n\t}\n";
    c += "\tC: \"OO\"," + std::to_string(layer) + "," + std::to_string(stack) + "\n";
    std::map<std::pair<std::string, char>, i64> nodes;
    for (const FbxCurve& k : t.curves) {
      auto key = std::make_pair(k.model, k.property);
      if (!nodes.count(key)) {
        const i64 cn = nodes[key] = ++next;
        const char* prop = k.property == 'T' ? "Lcl Translation" : k.property == 'R' ? "Lcl Rotation" : "Lcl Scaling";
        const FbxModel* model = nullptr;
        for (const FbxModel& m : scene.models)
          if (m.name == k.model) model = &m;
        const glm::vec3 d = !model ? glm::vec3(0.0f)
                            : k.property == 'T' ? model->translation
                            : k.property == 'R' ? model->rotation
                                                : model->scale;
        o += "\tAnimationCurveNode: " + std::to_string(cn) + ", \"AnimCurveNode::" + std::string(1, k.property) +
             "\", \"\" {\n\t\tProperties70:  {\n";
        o += "\t\t\tP: \"d|X\", \"Number\", \"\", \"A\"," + num(d.x) + "\n\t\t\tP: \"d|Y\", \"Number\", \"\", \"A\"," +
             num(d.y) + "\n\t\t\tP: \"d|Z\", \"Number\", \"\", \"A\"," + num(d.z) + "\n\t\t}\n\t}\n";
        c += "\tC: \"OO\"," + std::to_string(cn) + "," + std::to_string(layer) + "\n";
        c += "\tC: \"OP\"," + std::to_string(cn) + "," + std::to_string(model_id[k.model]) + ", \"" + prop + "\"\n";
      }
      const i64 curve = ++next;
      std::vector<i64> ticks;
      for (double s : k.times) ticks.push_back((i64)(s * (double)kTicksPerSecond));
      std::string tick_text;
      for (size_t i = 0; i < ticks.size(); ++i) tick_text += (i ? "," : "") + std::to_string(ticks[i]);
      o += "\tAnimationCurve: " + std::to_string(curve) + ", \"AnimCurve::\", \"\" {\n\t\tDefault: 0\n\t\tKeyVer: 4008\n";
      o += array("KeyTime", tick_text, ticks.size()) + array("KeyValueFloat", list(k.values), k.values.size());
      o += array("KeyAttrFlags", "24836", 1) + array("KeyAttrDataFloat", "0,0,255790911,0", 4) +
           array("KeyAttrRefCount", std::to_string(k.times.size()), 1) + "\t}\n";
      c += "\tC: \"OP\"," + std::to_string(curve) + "," + std::to_string(nodes[key]) + ", \"d|" +
           std::string(1, (char)('X' + k.axis)) + "\"\n";
    }
  }
  o += "}\n" + c + "}\n";
  return o;
}

// A cube mesh model of side 2 around `centre` (six quads, eight corners), using material 0.
inline FbxModel fbx_cube(const std::string& name, const glm::vec3& centre = glm::vec3(0.0f)) {
  FbxModel m;
  m.name = name;
  m.kind = "Mesh";
  for (int i = 0; i < 8; ++i)
    m.positions.push_back(centre + glm::vec3(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
  m.polygons = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  return m;
}

// A bone model ("LimbNode") under `parent` (empty: the scene root).
inline FbxModel fbx_bone(const std::string& name, const std::string& parent, const glm::vec3& translation) {
  FbxModel b;
  b.name = name;
  b.parent = parent;
  b.kind = "LimbNode";
  b.translation = translation;
  return b;
}

// A mesh model of side x side quads in the XZ plane, (side + 1)^2 shared corners.
inline FbxModel fbx_grid(const std::string& name, u32 side) {
  FbxModel m;
  m.name = name;
  m.kind = "Mesh";
  for (u32 y = 0; y <= side; ++y)
    for (u32 x = 0; x <= side; ++x) m.positions.push_back({(float)x, 0.0f, (float)y});
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x) {
      const i32 a = (i32)(y * (side + 1) + x), c = a + (i32)side + 1;
      m.polygons.push_back({a, c, c + 1, a + 1});
    }
  return m;
}

// An FBX file in the binary form (version 7400, 32-bit record headers), record by record.
struct FbxBinary {
  std::string bytes = std::string("Kaydara FBX Binary  \0\x1a\0", 23) + u32le(7400);
  std::vector<size_t> open;
  static std::string u32le(u32 v) { return std::string((const char*)&v, 4); }
  static std::string L(i64 v) { return "L" + std::string((const char*)&v, 8); }
  static std::string S(const std::string& t) { return "S" + u32le((u32)t.size()) + t; }
  static std::string I(i32 v) { return "I" + std::string((const char*)&v, 4); }
  // An array property ('b', 'i', 'f', 'l', 'd'): its claimed count, encoding (0 raw, 1 deflate)
  // and stream.
  static std::string A(char type, u32 count, u32 encoding, const std::string& stream) {
    return std::string(1, type) + u32le(count) + u32le(encoding) + u32le((u32)stream.size()) + stream;
  }
  FbxBinary& begin(const std::string& name, const std::vector<std::string>& props = {}) {
    open.push_back(bytes.size());
    std::string list;
    for (const std::string& p : props) list += p;
    bytes += u32le(0) + u32le((u32)props.size()) + u32le((u32)list.size()) + (char)name.size() + name + list;
    return *this;
  }
  // Closes the last record begun, with the null record after children.
  FbxBinary& end(bool children = false) {
    if (children) bytes += std::string(13, '\0');
    const u32 at = (u32)bytes.size();
    memcpy(&bytes[open.back()], &at, 4);
    open.pop_back();
    return *this;
  }
  // The file: the records so far and the null record that ends the top level.
  std::string whole() const { return bytes + std::string(13, '\0'); }
  // Models 1..n and links child -> parent.
  static std::string file(u32 models, const std::vector<std::pair<i64, i64>>& links) {
    FbxBinary f;
    f.begin("Objects");
    for (u32 m = 1; m <= models; ++m) f.begin("Model", {L(m), S("Model::m" + std::to_string(m)), S("Null")}).end();
    f.end(true).begin("Connections");
    for (const auto& [child, parent] : links) f.begin("C", {S("OO"), L(child), L(parent)}).end();
    f.end(true);
    return f.whole();
  }
};

// A binary FBX of one triangle mesh: a model under the root and its geometry, whose
// "Vertices" property is `vertices` (an array property, FbxBinary::A) and whose polygon is
// corners 0, 1, 2.
inline std::string fbx_binary_mesh(const std::string& vertices) {
  FbxBinary f;
  f.begin("FBXHeaderExtension").begin("FBXHeaderVersion", {FbxBinary::I(1003)}).end();
  f.begin("FBXVersion", {FbxBinary::I(7400)}).end().end(true);
  const i32 corners[3] = {0, 1, -3};
  f.begin("Objects");
  f.begin("Geometry", {FbxBinary::L(10), FbxBinary::S(std::string("g\0\1Geometry", 11)), FbxBinary::S("Mesh")});
  f.begin("Vertices", {vertices}).end();
  f.begin("PolygonVertexIndex", {FbxBinary::A('i', 3, 0, std::string((const char*)corners, sizeof corners))}).end();
  f.end(true);
  f.begin("Model", {FbxBinary::L(20), FbxBinary::S(std::string("m\0\1Model", 8)), FbxBinary::S("Mesh")});
  f.begin("Version", {FbxBinary::I(232)}).end().end(true);
  f.end(true).begin("Connections");
  f.begin("C", {FbxBinary::S("OO"), FbxBinary::L(10), FbxBinary::L(20)}).end();
  f.begin("C", {FbxBinary::S("OO"), FbxBinary::L(20), FbxBinary::L(0)}).end();
  f.end(true);
  return f.whole();
}

// --- glTF fixtures ---------------------------------------------------------------------------

// A PNG of `size` bytes: the signature, then filler (never decoded).
inline std::string fake_png(u64 size) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  while (s.size() < size) s += (char)('a' + s.size() % 26);
  return s;
}

// A glTF file under construction: one binary buffer (appended values, each run 4-aligned) and
// the JSON members after "asset" and "buffers" ("bufferViews" and "accessors" are written from
// the views added here). It is written as a ".gltf" with a buffer file beside it, as one with a
// base64 "data:" URI, or as a ".glb".
struct GltfFixture {
  std::string bin;
  std::string views, accessors;  // JSON array items
  u32 view_count = 0, accessor_count = 0;
  std::string members;  // e.g. "\"meshes\": [...], \"nodes\": [...]"

  // Appends raw values and a view of them; answers the view index.
  template <class T>
  u32 add_view(const std::vector<T>& values, u32 stride = 0) {
    while (bin.size() % 4) bin += '\0';
    const u64 offset = bin.size();
    bin.append((const char*)values.data(), values.size() * sizeof(T));
    views += std::string(view_count ? ", " : "") + "{\"buffer\": 0, \"byteOffset\": " + std::to_string(offset) +
             ", \"byteLength\": " + std::to_string(values.size() * sizeof(T)) +
             (stride ? ", \"byteStride\": " + std::to_string(stride) : std::string()) + "}";
    return view_count++;
  }
  // An accessor on a view; `extra` adds members (e.g. "\"normalized\": true").
  u32 add_accessor(u32 view, u32 component_type, u64 count, const char* type, const std::string& extra = "",
                   u64 offset = 0) {
    accessors += std::string(accessor_count ? ", " : "") + "{\"bufferView\": " + std::to_string(view) +
                 ", \"byteOffset\": " + std::to_string(offset) + ", \"componentType\": " + std::to_string(component_type) +
                 ", \"count\": " + std::to_string(count) + ", \"type\": \"" + type + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
    return accessor_count++;
  }
  // Values and their accessor in one call.
  template <class T>
  u32 add(const std::vector<T>& values, u32 component_type, const char* type, const std::string& extra = "") {
    const u64 per = std::string(type) == "SCALAR" ? 1 : std::string(type) == "VEC2" ? 2 : std::string(type) == "VEC3" ? 3 : 4;
    return add_accessor(add_view(values), component_type, values.size() / per, type, extra);
  }

  std::string json(const std::string& buffer) const {
    std::string s = "{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [" + buffer + "]";
    if (view_count) s += ", \"bufferViews\": [" + views + "]";
    if (accessor_count) s += ", \"accessors\": [" + accessors + "]";
    if (!members.empty()) s += ", " + members;
    return s + "}";
  }
  std::string buffer_member(const std::string& uri) const {
    return "{\"byteLength\": " + std::to_string(bin.size()) + (uri.empty() ? "" : ", \"uri\": \"" + uri + "\"") + "}";
  }
  // "<dir>/<name>.gltf" with "<name>.bin" beside it.
  std::string write_external(const std::string& dir, const std::string& name) const {
    write_text(dir + "/" + name + ".bin", bin);
    write_text(dir + "/" + name + ".gltf", json(buffer_member(name + ".bin")));
    return dir + "/" + name + ".gltf";
  }
  // The JSON with the buffer inline as a base64 "data:" URI.
  std::string json_base64() const {
    std::string text(base64::encoded_size(bin.size()), '\0');
    base64::EncodeState state;
    u64 n = base64::encode_block(state, bin.data(), bin.size(), text.data());
    n += base64::encode_end(state, text.data() + n);
    text.resize(n);
    return json(buffer_member("data:application/octet-stream;base64," + text));
  }
  std::string write_base64(const std::string& dir, const std::string& name) const {
    write_text(dir + "/" + name + ".gltf", json_base64());
    return dir + "/" + name + ".gltf";
  }
  // The GLB bytes; `cut` drops that many bytes from the end.
  std::string glb(u64 cut = 0) const {
    std::string j = json(buffer_member(""));
    while (j.size() % 4) j += ' ';
    std::string b = bin;
    while (b.size() % 4) b += '\0';
    std::string out = "glTF";
    auto u32_le = [&out](u64 v) {
      for (int i = 0; i < 4; ++i) out += (char)((v >> (8 * i)) & 0xff);
    };
    u32_le(2);
    u32_le(12 + 8 + j.size() + 8 + b.size());
    u32_le(j.size());
    out += "JSON";
    out += j;
    u32_le(b.size());
    out += std::string("BIN\0", 4);
    out += b;
    out.resize(out.size() - cut);
    return out;
  }
  std::string write_glb(const std::string& dir, const std::string& name, u64 cut = 0) const {
    write_text(dir + "/" + name + ".glb", glb(cut));
    return dir + "/" + name + ".glb";
  }
};

// A glTF quad on node "quad" with material "paint"; with `image`, the material's base colour
// is that image stored in the buffer.
inline GltfFixture gltf_quad(const std::string& image = "") {
  GltfFixture g;
  const u32 pos = g.add(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 5126, "VEC3",
                        "\"min\": [0, 0, 0], \"max\": [1, 1, 0]");
  const u32 idx = g.add(std::vector<u16>{0, 1, 2, 0, 2, 3}, 5123, "SCALAR");
  std::string texture;
  if (!image.empty()) {
    const u32 view = g.add_view(std::vector<char>(image.begin(), image.end()));
    g.members = "\"images\": [{\"bufferView\": " + std::to_string(view) + ", \"mimeType\": \"image/png\"}], "
                "\"textures\": [{\"source\": 0}], ";
    texture = ", \"baseColorTexture\": {\"index\": 0}";
  }
  g.members += "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
               "}, \"indices\": " + std::to_string(idx) + ", \"material\": 0}]}], "
               "\"materials\": [{\"name\": \"paint\", \"pbrMetallicRoughness\": {\"metallicFactor\": 0.25" + texture +
               "}, \"extras\": {\"shiny\": true}}], "
               "\"nodes\": [{\"name\": \"quad\", \"mesh\": 0}]";
  return g;
}

// A flat grid of side x side quads (2 x side² triangles, u32 indices) under the node "grid"
// with the material "m": the benchmarks' large glTF.
inline GltfFixture gltf_grid(u32 side) {
  GltfFixture g;
  std::vector<float> pos;
  std::vector<u32> idx;
  for (u32 y = 0; y <= side; ++y)
    for (u32 x = 0; x <= side; ++x) pos.insert(pos.end(), {(float)x, 0.0f, (float)y});
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x) {
      const u32 a = y * (side + 1) + x, c = a + side + 1;
      idx.insert(idx.end(), {a, c, c + 1, a, c + 1, a + 1});
    }
  const u32 p = g.add(pos, 5126, "VEC3"), i = g.add(idx, 5125, "SCALAR");
  g.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(p) + "}, \"indices\": " +
              std::to_string(i) +
              ", \"material\": 0}]}], \"materials\": [{\"name\": \"m\"}], \"nodes\": [{\"name\": \"grid\", \"mesh\": 0}], "
              "\"scenes\": [{\"nodes\": [0]}], \"scene\": 0";
  return g;
}

}  // namespace vorn::mesh::testing
