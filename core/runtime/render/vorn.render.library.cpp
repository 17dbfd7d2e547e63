// Shader library files: the bounded reader and the loaded-library report.

#include "core/runtime/render/vorn.render.library.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.binding_rate.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace {

constexpr const char* kLibrarySite = "define_zede_library";

// Smallest encoded size of each element: a count whose elements cannot fit in the bytes
// left is refused before any of them is read.
constexpr u64 kMinBlock = 12, kMinMeta = 8, kMinGroup = 8, kMinField = 16, kMinBackend = 8, kMinFunction = 16,
              kMinInput = 20, kMinKind = 8, kMinResource = 36;

// Under AddressSanitizer every request gets a chunk of its own, so a write past a text or a
// record still lands in a red zone.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOneChunkPerRequest = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOneChunkPerRequest = true;
#else
constexpr bool kOneChunkPerRequest = false;
#endif
#else
constexpr bool kOneChunkPerRequest = false;
#endif

// Bump allocation in chunks taken from the backing allocator (site "define_zede_library");
// nothing is given back before the whole region goes. A library is many small records and
// texts: one region keeps that to a few allocations of the backing allocator.
class LibraryRegion final : public vn::Allocator {
 public:
  LibraryRegion(vn::Allocator* backing, u64 first_chunk) : backing_(backing), next_size_(first_chunk) {}
  ~LibraryRegion() override {
    while (chunks_) {
      Chunk* next = chunks_->next;
      backing_->deallocate(chunks_);
      chunks_ = next;
    }
  }
  void* allocate(u64 size, u32 align, const char*, const char*, i32) override {
    if (align == 0) align = 1;
    u64 at = (cursor_ + align - 1) & ~(u64)(align - 1);
    if (!chunks_ || at + size > end_) {
      u64 want = size + align + sizeof(Chunk);
      u64 chunk = !kOneChunkPerRequest && next_size_ > want ? next_size_ : want;
      auto* c = (Chunk*)VN_ALLOC_TAG(backing_, chunk, 16, kLibrarySite);
      if (!c) return nullptr;
      c->next = chunks_;
      chunks_ = c;
      cursor_ = (u64)(uintptr_t)(c + 1);
      end_ = (u64)(uintptr_t)c + chunk;
      total_ += chunk;
      next_size_ = chunk * 2 < kMaxChunk ? chunk * 2 : kMaxChunk;
      at = (cursor_ + align - 1) & ~(u64)(align - 1);
    }
    cursor_ = at + size;
    return (void*)(uintptr_t)at;
  }
  void deallocate(void*) override {}
  u64 allocated_size(void*) override { return vn::kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return vn::kSizeUnknown; }
  u64 total_allocated() override { return total_; }

 private:
  struct alignas(16) Chunk {
    Chunk* next;
  };
  static constexpr u64 kMaxChunk = 4ull << 20;
  vn::Allocator* backing_;
  Chunk* chunks_ = nullptr;
  u64 cursor_ = 0, end_ = 0, total_ = 0;
  u64 next_size_;
};

struct LibraryReader {
  vn::Allocator* a;
  const u8* bytes;
  u64 size;
  u64 at;
  bool intern;
  std::string error;

  bool fail(std::string why) {
    if (error.empty()) error = fmt::format("{} at offset {}", why, at);
    return false;
  }
  bool i32_(i32& v) {
    if (size - at < 4) return fail("the file ends early");
    memcpy(&v, bytes + at, 4);
    at += 4;
    return true;
  }
  bool count(i32& n, u64 min_each, const char* what) {
    if (!i32_(n)) return false;
    if (n < 0) return fail(fmt::format("negative {} count {}", what, n));
    if ((u64)n * min_each > size - at) return fail(fmt::format("{} {}s do not fit in the bytes left", n, what));
    return true;
  }
  // The length and the padded byte range of a text or byte block.
  bool span(const u8*& p, u32& n) {
    i32 length;
    if (!i32_(length)) return false;
    if (length < 0) return fail(fmt::format("negative length {}", length));
    u64 padded = ((u64)length + 3) & ~3ull;
    if (padded > size - at) return fail(fmt::format("a length of {} reaches past the end", length));
    p = bytes + at;
    n = (u32)length;
    at += padded;
    return true;
  }
  // A new zero-terminated copy.
  bool text(char*& out, u32* length = nullptr) {
    const u8* p;
    u32 n;
    if (!span(p, n)) return false;
    out = (char*)VN_ALLOC_TAG(a, (u64)n + 1, 1, kLibrarySite);
    if (!out) return fail("out of memory");
    if (n) memcpy(out, p, n);
    out[n] = 0;
    if (length) *length = n;
    return true;
  }
  ID32 id_of(const char* s, u32 n) {
    return intern ? strings::add(s, n) : core::hash_32(s, n);
  }
  // A name that is kept only as its id.
  bool name_id(ID32& id) {
    const u8* p;
    u32 n;
    if (!span(p, n)) return false;
    id = id_of((const char*)p, n);
    return true;
  }
  bool named_text(char*& out, ID32& id) {
    u32 n;
    if (!text(out, &n)) return false;
    id = id_of(out, n);
    return true;
  }
  bool metas(vn::Array<ZEDEMeta>& list) {
    i32 n;
    if (!count(n, kMinMeta, "meta")) return false;
    for (i32 i = 0; i < n; ++i) {
      ZEDEMeta m{};
      if (!named_text(m.name, m.name_id)) return false;
      u64 index = vn::array::push(list, m);
      i32 length;
      if (size - at < 4) return fail("the file ends early");
      memcpy(&length, bytes + at, 4);
      if (length == 0) {
        at += 4;
      } else if (!text(list.items[index].value)) {
        return false;
      }
    }
    return true;
  }
};

struct LibraryBlockRate {
  ID32 name_id;
  BindingRate rate;
  bool instanced;
};

const char* zede_meta_name(const ZEDEMeta& m) { return m.name; }
const char* zede_meta_value(const ZEDEMeta& m) { return m.value; }

bool read_blocks(LibraryReader& in, ZEDELibrary* lib) {
  vn::Allocator* a = in.a;
  i32 blocks;
  if (!in.count(blocks, kMinBlock, "input block")) return false;
  for (i32 b = 0; b < blocks; ++b) {
    auto* block = VN_NEW_TAG(a, kLibrarySite, ZEDEInputBlock);
    block->metas = vn::Array<ZEDEMeta>(a, 8);
    block->fields = vn::Hash<vn::Array<ZEDEBlockField*>*>(a);
    vn::array::push(lib->input_blocks, block);
    if (!in.named_text(block->name, block->name_id) || !in.metas(block->metas)) return false;
    i32 groups;
    if (!in.count(groups, kMinGroup, "field group")) return false;
    for (i32 g = 0; g < groups; ++g) {
      ID32 group;
      if (!in.name_id(group)) return false;
      vn::Array<ZEDEBlockField*>* list = vn::hash::get(block->fields, group, (vn::Array<ZEDEBlockField*>*)nullptr);
      if (!list) {
        list = VN_NEW_TAG(a, kLibrarySite, vn::Array<ZEDEBlockField*>, a, 8);
        vn::hash::set(block->fields, group, list);
      }
      i32 fields;
      if (!in.count(fields, kMinField, "field")) return false;
      for (i32 f = 0; f < fields; ++f) {
        auto* field = VN_NEW_TAG(a, kLibrarySite, ZEDEBlockField);
        field->metas = vn::Array<ZEDEMeta>(a, 8);
        vn::array::push(*list, field);
        if (!in.named_text(field->name, field->name_id) || !in.text(field->type) || !in.i32_(field->array) ||
            !in.metas(field->metas))
          return false;
      }
    }
  }
  return true;
}

bool read_input(LibraryReader& in, ZEDEInput* input, ID32 library, const std::vector<LibraryBlockRate>& rates) {
  vn::Allocator* a = in.a;
  if (!in.named_text(input->type, input->type_id) || !in.named_text(input->name, input->name_id) ||
      !in.i32_(input->is_buffer) || !in.i32_(input->binding))
    return false;
  input->library_id = library;
  input->rate = (u8)BindingRate::material;
  input->instanced = false;
  for (const LibraryBlockRate& r : rates)
    if (r.name_id == input->type_id) {
      input->rate = (u8)r.rate;
      input->instanced = r.instanced;
      break;
    }
  i32 kinds;
  if (!in.count(kinds, kMinKind, "resource kind")) return false;
  for (i32 k = 0; k < kinds; ++k) {
    ID32 kind;
    if (!in.name_id(kind)) return false;
    vn::Array<ZEDEResource>* list = vn::hash::get(input->resources, kind, (vn::Array<ZEDEResource>*)nullptr);
    if (!list) {
      list = VN_NEW_TAG(a, kLibrarySite, vn::Array<ZEDEResource>, a, 8);
      vn::hash::set(input->resources, kind, list);
    }
    i32 resources;
    if (!in.count(resources, kMinResource, "resource")) return false;
    for (i32 i = 0; i < resources; ++i) {
      u64 index = vn::array::push(*list, ZEDEResource{});
      ZEDEResource& r = list->items[index];
      if (!in.i32_(r.array) || !in.i32_(r.binding) || !in.text(r.type) || !in.text(r.name) || !in.text(r.container))
        return false;
      u32 n;
      if (!in.text(r.input, &n)) return false;
      r.input_id = core::hash_32(r.input, n);
      if (!in.text(r.target) || !in.i32_(r.access) || !in.i32_(r.reserved)) return false;
    }
  }
  return true;
}

bool read_backends(LibraryReader& in, ZEDELibrary* lib) {
  vn::Allocator* a = in.a;
  std::vector<LibraryBlockRate> rates;
  rates.reserve(lib->input_blocks.count);
  for (const ZEDEInputBlock* b : lib->input_blocks)
    rates.push_back({b->name_id, binding_rate_of(b->metas, zede_meta_name), block_instanced(b->metas, zede_meta_name, zede_meta_value)});

  i32 backends;
  if (!in.count(backends, kMinBackend, "backend")) return false;
  for (i32 s = 0; s < backends; ++s) {
    // Read into a section of its own; it replaces a section of the same name once whole.
    auto* backend = VN_NEW_TAG(a, kLibrarySite, ZEDEBackend);
    backend->functions = vn::Hash<ZEDEFunction*>(a);
    bool ok = in.name_id(backend->name_id);
    i32 functions = 0;
    ok = ok && in.count(functions, kMinFunction, "function");
    for (i32 f = 0; ok && f < functions; ++f) {
      auto* fn = VN_NEW_TAG(a, kLibrarySite, ZEDEFunction);
      fn->inputs = vn::Array<ZEDEInput*>(a, 8);
      fn->metas = vn::Array<ZEDEMeta>(a, 8);
      ok = in.name_id(fn->name_id) && in.metas(fn->metas);
      i32 inputs = 0;
      ok = ok && in.count(inputs, kMinInput, "input");
      for (i32 i = 0; ok && i < inputs; ++i) {
        auto* input = VN_NEW_TAG(a, kLibrarySite, ZEDEInput);
        input->resources = vn::Hash<vn::Array<ZEDEResource>*>(a);
        vn::array::push(fn->inputs, input);
        ok = read_input(in, input, lib->id, rates);
      }
      u32 code_size = 0;
      ok = ok && in.text(fn->code, &code_size);
      fn->code_size = (i32)code_size;
      // A later function of the same name replaces an earlier one.
      ZEDEFunction* old = vn::hash::get(backend->functions, fn->name_id, (ZEDEFunction*)nullptr);
      zede_function_free(a, old);
      vn::hash::set(backend->functions, fn->name_id, fn);
    }
    if (!ok) {
      zede_backend_free(a, backend);
      return false;
    }
    ZEDEBackend* old = vn::hash::get(lib->backends, backend->name_id, (ZEDEBackend*)nullptr);
    zede_backend_free(a, old);
    vn::hash::set(lib->backends, backend->name_id, backend);
  }
  return true;
}

const char* library_name_of(ID32 id) {
  const char* s = strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "<unknown>";
}

}  // namespace

ZedeReadResult zede_library_read(vn::Allocator* a, ID32 id, const u8* bytes, i64 length) {
  ZedeReadResult out;
  if (!bytes) {
    out.error = "no bytes";
    return out;
  }
  if (length <= 16) {
    out.error = fmt::format("{} bytes, a library is longer than 16", length);
    return out;
  }
  if (memcmp(bytes, "EMSLMETA", 8) != 0) {
    out.error = "no \"EMSLMETA\" at the start";
    return out;
  }
  if (memcmp(bytes + 8, "VRSN", 4) != 0) {
    out.error = "no \"VRSN\" at offset 8";
    return out;
  }
  memcpy(&out.version, bytes + 12, 4);
  if (out.version != kZedeMetaVersion) {
    out.wrong_version = true;
    out.error = fmt::format("version {}, expected {}", out.version, kZedeMetaVersion);
    return out;
  }

  // Everything below goes into one region: texts and records together take about the file's
  // size again.
  u64 first = (u64)length + (u64)length / 2 + 4096;
  auto* region = VN_NEW_TAG(a, kLibrarySite, LibraryRegion, a, first < (4ull << 20) ? first : (4ull << 20));
  auto* lib = VN_NEW_TAG(region, kLibrarySite, ZEDELibrary);
  lib->id = id;
  lib->backends = vn::Hash<ZEDEBackend*>(region);
  lib->input_blocks = vn::Array<ZEDEInputBlock*>(region, 8);
  lib->region = region;
  LibraryReader in{region, bytes, (u64)length, 16, strings::initialized(), {}};
  bool ok = read_blocks(in, lib) && read_backends(in, lib);
  if (ok && in.at != in.size) ok = in.fail(fmt::format("{} bytes after the last backend", in.size - in.at));
  if (!ok) {
    zede_library_free(a, lib);
    out.error = std::move(in.error);
    return out;
  }
  out.library = lib;
  return out;
}

void log_zede_function(const char* word, ID32 backend, ID32 function, const ZEDEFunction* fn) {
  if (!fn || !spdlog::should_log(spdlog::level::debug)) return;
  spdlog::debug("vorn / render / shaders / {} / backend `{}` function `{}` code {} bytes, {} inputs, {} meta\n", word,
                library_name_of(backend), library_name_of(function), fn->code_size, fn->inputs.count, fn->metas.count);
  for (const ZEDEMeta& m : fn->metas)
    spdlog::debug("vorn / render / shaders / {} /   meta `{}` = `{}`\n", word, m.name, m.value ? m.value : "");
  for (const ZEDEInput* input : fn->inputs) {
    spdlog::debug("vorn / render / shaders / {} /   input `{}` type `{}` is_buffer {} binding {}\n", word, input->name,
                  input->type, input->is_buffer, input->binding);
    for (const auto& kind : input->resources)
      for (const ZEDEResource& r : *kind.value)
        spdlog::debug(
            "vorn / render / shaders / {} /     {} `{}` `{}` container `{}` input `{}` target `{}` array {} binding {} "
            "access {}\n",
            word, library_name_of((ID32)kind.key), r.type, r.name, r.container, r.input, r.target, r.array, r.binding,
            r.access);
  }
}

void log_zede_library(const ZEDELibrary* library) {
  if (!library || !spdlog::should_log(spdlog::level::debug)) return;
  spdlog::debug("vorn / render / shaders / loaded / library `{}` : {} input blocks, {} backends\n", library_name_of(library->id),
                library->input_blocks.count, vn::hash::size(library->backends));
  for (const ZEDEInputBlock* block : library->input_blocks) {
    spdlog::debug("vorn / render / shaders / loaded /   input block `{}` : {} meta\n", block->name, block->metas.count);
    for (const auto& group : block->fields)
      for (const ZEDEBlockField* f : *group.value)
        spdlog::debug("vorn / render / shaders / loaded /     {} `{}` `{}` array {}\n", library_name_of((ID32)group.key), f->type,
                      f->name, f->array);
  }
  for (const auto& section : library->backends) {
    const ZEDEBackend* backend = section.value;
    spdlog::debug("vorn / render / shaders / loaded /   backend `{}` : {} functions\n", library_name_of(backend->name_id),
                  vn::hash::size(backend->functions));
    for (const auto& f : backend->functions) log_zede_function("loaded", backend->name_id, (ID32)f.key, f.value);
  }
}

}  // namespace vorn::render
