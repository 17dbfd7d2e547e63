#include "core/runtime/render/vorn.render.pack.h"

#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace {

struct PackField {
  i32 field;
  i32 offset;
  i32 floats;
  const u8* column;  // the field's cells when they are plain floats, else null
  u32 cell_bytes;
};

struct PackLayout {
  i32 stride = 0;  // or the error
  vn::Array<PackField> fields{vn::scratch_allocator()};
};

// Floats and alignment of a packable field type; false for any other type.
bool pack_field_kind(blocks::BlockFieldType type, i32* floats, i32* align) {
  switch (type) {
    case blocks::BlockFieldType::float32: *floats = 1, *align = 4; return true;
    case blocks::BlockFieldType::float2: *floats = 2, *align = 8; return true;
    case blocks::BlockFieldType::float3: *floats = 3, *align = 16; return true;
    case blocks::BlockFieldType::float4:
    case blocks::BlockFieldType::color: *floats = 4, *align = 16; return true;
    default: return false;
  }
}

// The fields in the order of the definition the block follows, at their offsets; the first
// refused field decides the error.
void pack_layout_of(blocks::BlockStruct block, PackLayout& out) {
  blocks::BlockStructData* d = blocks::get_internal_data(block);
  if (!d) {
    out.stride = (i32)PackResult::invalid_block;
    return;
  }
  i32 n = blocks::field_order(block, nullptr, 0);
  std::vector<i32> order((size_t)(n > 0 ? n : 0));
  blocks::field_order(block, order.data(), n);
  i32 offset = 0;
  for (i32 f : order) {
    i32 floats = 0, align = 0;
    if (!pack_field_kind(blocks::field_type(block, f), &floats, &align) || blocks::field_is_array(block, f)) {
      spdlog::error(
          "vorn / render / pack / field `{}` cannot be packed, only float32, float2, float3, float4 and color are gpu "
          "types and arrays are not supported\n",
          internal::text_of(blocks::field_name(block, f)));
      out.stride = (i32)PackResult::unpackable_field;
      return;
    }
    if (offset % align != 0) {
      spdlog::error(
          "vorn / render / pack / field `{}` lands at byte `{}` but needs `{}` byte alignment. reorder the schema, or "
          "pad it, so the packed and std430 layouts agree\n",
          internal::text_of(blocks::field_name(block, f)), offset, align);
      out.stride = (i32)PackResult::misaligned_field;
      return;
    }
    const vn::FSArray* cells = d->field_instances.items[f].field;
    bool plain = cells && cells->element_size == (u32)(4 * floats);
    vn::array::push(out.fields, PackField{f, offset, floats, plain ? cells->items : nullptr,
                                          cells ? cells->element_size : 0});
    offset += 4 * floats;
  }
  if (offset == 0 || offset % 16 != 0) {
    spdlog::error(
        "vorn / render / pack / record is `{}` bytes, which is not a whole number of rgba32f texels. pad the schema "
        "out to a multiple of 16\n",
        offset);
    out.stride = (i32)PackResult::bad_stride;
    return;
  }
  out.stride = offset;
}

// Columns of the image for records of `stride` bytes, or an image error (logged).
i32 pack_image_columns(Image image, i32 stride, ImageDesc* desc) {
  if (!image::valid(image)) return (i32)PackResult::invalid_image;
  *desc = image::get_desc(image);
  if (desc->format != (u32)PixelFormat::rgba32Float) {
    spdlog::error("vorn / render / pack / target image must be rgba32Float\n");
    return (i32)PackResult::bad_image_shape;
  }
  i32 texels = stride / 16;
  if (desc->width < (u32)texels || desc->width % (u32)texels != 0) {
    spdlog::error("vorn / render / pack / image is `{}` texels wide, which is not a whole number of `{}` texel records\n",
                  desc->width, texels);
    return (i32)PackResult::bad_image_shape;
  }
  if ((i64)desc->width * 16 * desc->height > kPackMaxImageBytes) {
    spdlog::error("vorn / render / pack / image `{}` is {}x{} texels, past the {} bytes a pack stages\n",
                  internal::text_of(desc->id), desc->width, desc->height, kPackMaxImageBytes);
    return (i32)PackResult::bad_image_shape;
  }
  return (i32)(desc->width / (u32)texels);
}

struct PackCopyJob {
  const PackLayout* layout;
  u8* out;
  const i32* rows;  // storage row of each record
};

void pack_copy_records(u32 start, u32 end, u32, void* user) {
  const PackCopyJob& job = *(const PackCopyJob*)user;
  const i64 stride = job.layout->stride;
  for (const PackField& f : job.layout->fields) {
    const u64 bytes = 4 * (u64)f.floats;
    for (u32 r = start; r < end; ++r)
      memcpy(job.out + (i64)r * stride + f.offset, f.column + (u64)job.rows[r] * f.cell_bytes, bytes);
  }
}

i32 pack_bytes_now(blocks::BlockStruct block, void* destination, i32 length, i32 columns, i32 limit) {
  if (columns <= 0) return (i32)PackResult::bad_image_shape;
  PackLayout layout;
  pack_layout_of(block, layout);
  if (layout.stride < 0) return layout.stride;
  i32 count = blocks::instance_count(block);
  if (limit > 0 && limit < count) count = limit;
  if (count <= 0) return 0;
  if (!destination) return (i32)PackResult::out_of_capacity;
  i64 rows = ((i64)count + columns - 1) / columns;
  i64 needed = (i64)columns * layout.stride * rows;
  if (length < 0 || (i64)length < needed) return (i32)PackResult::out_of_capacity;
  u8* out = (u8*)destination;
  memset(out, 0, (size_t)needed);
  // Record r sits at row r / columns, column r % columns: rows are columns x stride bytes,
  // so its bytes start at r x stride.
  vn::Array<blocks::BlockInstance> instances(vn::scratch_allocator());
  vn::array::resize(instances, (u64)count);
  for (i32 r = 0; r < count; ++r) instances.items[r] = blocks::get_instance_at(block, r);
  bool direct = true;
  for (const PackField& f : layout.fields) direct = direct && f.column;
  if (direct) {
    vn::Array<i32> storage_rows(vn::scratch_allocator());
    vn::array::resize(storage_rows, (u64)count);
    for (i32 r = 0; r < count; ++r) storage_rows.items[r] = blocks::instance_row(block, instances.items[r]);
    PackCopyJob job{&layout, out, storage_rows.items};
    if (count > kPackParallelRecords && tasks::initialized())
      tasks::run_wait(pack_copy_records, (u32)count, &job);
    else
      pack_copy_records(0, (u32)count, 0, &job);
    return count;
  }
  // Fields kept in another form: value by value, on this thread.
  for (const PackField& f : layout.fields)
    for (i32 r = 0; r < count; ++r) {
      blocks::BlockFieldValue v = blocks::field_value(block, instances.items[r], f.field);
      memcpy(out + (i64)r * layout.stride + f.offset, v.as.bytes, 4 * (size_t)f.floats);
    }
  return count;
}

// The one pack batch of the process: a staging copy of the image and a flag per row.
struct PackBatch {
  bool open = false;
  Image image = 0;
  i64 row_bytes = 0;
  i32 height = 0;
  std::vector<u8> staging;  // kept and only grown between batches
  std::vector<u8> touched;
  i32 first = 0, last = 0;
  bool any = false;
};

PackBatch& pack_batch() {
  static PackBatch b;
  return b;
}

}  // namespace

const char* pack_result_name(i32 result) {
  switch (result) {
    case (i32)PackResult::invalid_block: return "invalid block";
    case (i32)PackResult::invalid_image: return "invalid image";
    case (i32)PackResult::unpackable_field: return "unpackable field";
    case (i32)PackResult::bad_stride: return "bad stride";
    case (i32)PackResult::bad_image_shape: return "bad image shape";
    case (i32)PackResult::out_of_capacity: return "out of capacity";
    case (i32)PackResult::misaligned_field: return "misaligned field";
    default: return result >= 0 ? "ok" : "unknown";
  }
}

i32 pack_block_stride(blocks::BlockStruct block) {
  PackLayout layout;
  pack_layout_of(block, layout);
  return layout.stride;
}

i32 pack_block_capacity(blocks::BlockStruct block, Image image) {
  i32 stride = pack_block_stride(block);
  if (stride < 0) return stride;
  ImageDesc desc;
  i32 columns = pack_image_columns(image, stride, &desc);
  if (columns < 0) return columns;
  i64 capacity = (i64)columns * desc.height;
  return capacity > INT32_MAX ? INT32_MAX : (i32)capacity;
}

i32 pack_block_rows(blocks::BlockStruct block, Image image, i32 count) {
  // No records take no rows: neither the block nor the image is looked at.
  if (count <= 0) return 0;
  i32 stride = pack_block_stride(block);
  if (stride < 0) return stride;
  ImageDesc desc;
  i32 columns = pack_image_columns(image, stride, &desc);
  if (columns < 0) return columns;
  return (i32)(((i64)count + columns - 1) / columns);
}

i32 pack_block_bytes(blocks::BlockStruct block, void* destination, i32 length, i32 columns, i32 limit) {
  profiler::push("vorn::render::pack_block_bytes");
  i32 result = pack_bytes_now(block, destination, length, columns, limit);
  profiler::pop();
  return result;
}

namespace {

i32 pack_into_image(blocks::BlockStruct block, Image image, ID32 library, ID32 input, i32 first_row, i32 row_count,
                    i32 limit) {
  i32 stride = pack_block_stride(block);
  if (stride < 0) return stride;
  ImageDesc desc;
  i32 columns = pack_image_columns(image, stride, &desc);
  if (columns < 0) return columns;
  const i32 height = (i32)desc.height;
  if (first_row < 0 || first_row >= height) return (i32)PackResult::bad_image_shape;
  i32 n = blocks::instance_count(block);
  if (limit > 0 && limit < n) n = limit;
  i32 rows = row_count <= 0 || row_count > height - first_row ? height - first_row : row_count;
  i64 capacity = (i64)rows * columns;
  if (capacity < n) {
    spdlog::error("vorn / render / pack / `{}` records do not fit, `{}` rows `{}`..`{}` holds `{}`, for shader input `{}` "
                  "in `{}`\n",
                  n, internal::text_of(desc.id), first_row, first_row + rows - 1, capacity, internal::text_of(input), internal::text_of(library));
    return (i32)PackResult::out_of_capacity;
  }
  if (n <= 0) return 0;
  i32 needed_rows = (i32)(((i64)n + columns - 1) / columns);
  i64 row_bytes = (i64)columns * stride;
  i64 bytes = row_bytes * needed_rows;
  PackBatch& b = pack_batch();
  // The staging copy serves only the image it was opened for, at the shape it had then.
  if (b.open && b.image == image && b.row_bytes == row_bytes && first_row + needed_rows <= b.height) {
    i64 at = (i64)first_row * row_bytes;
    i64 room = (i64)b.staging.size() - at;
    i32 packed = pack_block_bytes(block, b.staging.data() + at, (i32)(room > INT32_MAX ? INT32_MAX : room), columns, n);
    if (packed >= 0) {
      for (i32 r = first_row; r < first_row + needed_rows; ++r) b.touched[(size_t)r] = 1;
      if (!b.any || first_row < b.first) b.first = first_row;
      if (!b.any || first_row + needed_rows - 1 > b.last) b.last = first_row + needed_rows - 1;
      b.any = true;
    }
    return packed;
  }
  vn::Array<u8> staging(vn::scratch_allocator());
  vn::array::resize(staging, (u64)bytes);
  i32 packed = pack_block_bytes(block, staging.items, (i32)bytes, columns, n);
  if (packed >= 0)
    image::replace(image, 0, (u32)first_row, desc.width, (u32)needed_rows, 0, 0, staging.items, (u64)bytes);
  return packed;
}

}  // namespace

i32 pack_block(blocks::BlockStruct block, Image image, ID32 library, ID32 input, i32 first_row, i32 row_count,
               i32 limit) {
  profiler::push("vorn::render::pack_block");
  i32 result = pack_into_image(block, image, library, input, first_row, row_count, limit);
  profiler::pop();
  return result;
}

void pack_batch_begin(Image image) {
  pack_batch_end();
  if (!image::valid(image)) return;
  ImageDesc desc = image::get_desc(image);
  i64 row_bytes = (i64)desc.width * 16;
  i64 size = row_bytes * desc.height;
  if (size <= 0) return;
  if (size > kPackMaxImageBytes) {
    spdlog::error("vorn / render / pack / no batch for image `{}`: {}x{} texels is past the {} bytes a batch stages\n",
                  internal::text_of(desc.id), desc.width, desc.height, kPackMaxImageBytes);
    return;
  }
  PackBatch& b = pack_batch();
  if ((i64)b.staging.size() < size) b.staging.resize((size_t)size);
  if (b.touched.size() < desc.height) b.touched.resize(desc.height);
  memset(b.touched.data(), 0, desc.height);
  b.image = image;
  b.row_bytes = row_bytes;
  b.height = (i32)desc.height;
  b.any = false;
  b.open = true;
}

i32 pack_batch_end() {
  PackBatch& b = pack_batch();
  if (!b.open) return 0;
  b.open = false;
  if (!b.any) return 0;
  for (i32 r = b.first; r <= b.last; ++r)
    if (!b.touched[(size_t)r]) memset(b.staging.data() + (i64)r * b.row_bytes, 0, (size_t)b.row_bytes);
  i32 rows = b.last - b.first + 1;
  image::replace(b.image, 0, (u32)b.first, (u32)(b.row_bytes / 16), (u32)rows, 0, 0,
                 b.staging.data() + (i64)b.first * b.row_bytes, (u64)(b.row_bytes * rows));
  return rows;
}

Image pack_batch_image() { return pack_batch().open ? pack_batch().image : 0; }

}  // namespace vorn::render
