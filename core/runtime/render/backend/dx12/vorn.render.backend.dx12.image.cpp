// The Direct3D 12 device's images: the pixel-format table and its inverse, the derived values
// of a description, the resource and its views (create_image_resources), creation,
// destruction after the frame, the queries, uploads (image_replace), read-back
// (image_get_bytes), redefinition and the swap chain's formats.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.intern.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend {

namespace dx12_image_detail {

// Index = PixelFormat value; UNKNOWN for the formats this device refuses.
constexpr DXGI_FORMAT kDxgiFormats[kPixelFormatCount] = {
    DXGI_FORMAT_UNKNOWN,              // invalid
    DXGI_FORMAT_R8G8B8A8_UNORM,       // rgba8Unorm
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,  // rgba8Unorm_srgb
    DXGI_FORMAT_R8G8B8A8_SNORM,       // rgba8Snorm
    DXGI_FORMAT_R8G8B8A8_UINT,        // rgba8Uint
    DXGI_FORMAT_R8G8B8A8_SINT,        // rgba8Sint
    DXGI_FORMAT_R16G16B16A16_UNORM,   // rgba16Unorm
    DXGI_FORMAT_R16G16B16A16_SNORM,   // rgba16Snorm
    DXGI_FORMAT_R16G16B16A16_UINT,    // rgba16Uint
    DXGI_FORMAT_R16G16B16A16_SINT,    // rgba16Sint
    DXGI_FORMAT_R16G16B16A16_FLOAT,   // rgba16Float
    DXGI_FORMAT_R32G32B32A32_UINT,    // rgba32Uint
    DXGI_FORMAT_R32G32B32A32_SINT,    // rgba32Sint
    DXGI_FORMAT_R32G32B32A32_FLOAT,   // rgba32Float
    DXGI_FORMAT_R11G11B10_FLOAT,      // r11g11b10Float
    DXGI_FORMAT_B8G8R8A8_UNORM,       // bgra8Unorm
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,  // bgra8Unorm_srgb
    DXGI_FORMAT_D16_UNORM,            // depth16Unorm
    DXGI_FORMAT_D32_FLOAT,            // depth32Float
    DXGI_FORMAT_UNKNOWN,              // stencil8
    DXGI_FORMAT_D24_UNORM_S8_UINT,    // depth24Unorm_stencil8
    DXGI_FORMAT_D32_FLOAT_S8X24_UINT, // depth32Float_stencil8
    DXGI_FORMAT_BC1_UNORM,            // bc1_rgba
    DXGI_FORMAT_BC1_UNORM_SRGB,       // bc1_rgba_srgb
    DXGI_FORMAT_BC3_UNORM,            // bc3_rgba
    DXGI_FORMAT_BC3_UNORM_SRGB,       // bc3_rgba_srgb
    DXGI_FORMAT_BC4_UNORM,            // bc4_r
    DXGI_FORMAT_BC5_UNORM,            // bc5_rg
    DXGI_FORMAT_BC6H_UF16,            // bc6h_uf16
    DXGI_FORMAT_BC6H_SF16,            // bc6h_sf16
    DXGI_FORMAT_BC7_UNORM,            // bc7_rgba
    DXGI_FORMAT_BC7_UNORM_SRGB,       // bc7_rgba_srgb
    DXGI_FORMAT_UNKNOWN,              // astc4x4_rgba
    DXGI_FORMAT_UNKNOWN,              // astc4x4_rgba_srgb
    DXGI_FORMAT_UNKNOWN,              // astc6x6_rgba
    DXGI_FORMAT_UNKNOWN,              // astc8x8_rgba
    DXGI_FORMAT_UNKNOWN,              // astc4x4_hdr
    DXGI_FORMAT_R8_UNORM,             // r8Unorm
    DXGI_FORMAT_R8_SNORM,             // r8Snorm
    DXGI_FORMAT_R8_UINT,              // r8Uint
    DXGI_FORMAT_R8_SINT,              // r8Sint
    DXGI_FORMAT_R8G8_UNORM,           // rg8Unorm
    DXGI_FORMAT_R8G8_SNORM,           // rg8Snorm
    DXGI_FORMAT_R8G8_UINT,            // rg8Uint
    DXGI_FORMAT_R8G8_SINT,            // rg8Sint
    DXGI_FORMAT_R16_UINT,             // r16Uint
    DXGI_FORMAT_R16_SINT,             // r16Sint
    DXGI_FORMAT_R16_FLOAT,            // r16Float
    DXGI_FORMAT_R16G16_UINT,          // rg16Uint
    DXGI_FORMAT_R16G16_SINT,          // rg16Sint
    DXGI_FORMAT_R16G16_FLOAT,         // rg16Float
    DXGI_FORMAT_R32_UINT,             // r32Uint
    DXGI_FORMAT_R32_SINT,             // r32Sint
    DXGI_FORMAT_R32_FLOAT,            // r32Float
    DXGI_FORMAT_R32G32_UINT,          // rg32Uint
    DXGI_FORMAT_R32G32_SINT,          // rg32Sint
    DXGI_FORMAT_R32G32_FLOAT,         // rg32Float
};

// DXGI format number to pixel format, rebuilt by every init.
constexpr i32 kDxgiFormatSlots = 128;
u8 g_pixel_formats[kDxgiFormatSlots] = {};

// A depth format's typeless resource format and the format shaders read it through.
struct DepthFormats {
  DXGI_FORMAT depth, resource, view;
};
constexpr DepthFormats kDepthFormats[] = {
    {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS},
    {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
    {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_UNORM},
};

const DepthFormats* depth_formats(DXGI_FORMAT f) {
  for (const DepthFormats& d : kDepthFormats)
    if (d.depth == f) return &d;
  return nullptr;
}

// Formats without an unordered-access view (besides depth): the two sRGB formats and BC.
bool uav_capable(u32 format) {
  if (format == (u32)PixelFormat::rgba8Unorm_srgb || format == (u32)PixelFormat::bgra8Unorm_srgb) return false;
  u32 edge = 0, bytes = 0;
  return !pixel_format_block(format, &edge, &bytes);
}

const char* image_name(ID32 id) { return strings::text_or(id, "<unknown>"); }

bool is_1d(const ImageDesc& d) {
  return d.type == (u32)ImageType::image1D || d.type == (u32)ImageType::image1DArray;
}
bool is_3d(const ImageDesc& d) { return d.type == (u32)ImageType::image3D; }
bool is_array_type(const ImageDesc& d) {
  return d.type == (u32)ImageType::image1DArray || d.type == (u32)ImageType::image2DArray ||
         d.type == (u32)ImageType::imageCubeArray;
}

// A slot of a heap for a view the image needs, unless it has one: its views are rewritten in
// the slots it keeps.
void keep_slot(DeviceDX12* d, i32& slot, D3D12_CPU_DESCRIPTOR_HANDLE& handle, i32 (DeviceDX12::*take)(),
               ID3D12DescriptorHeap* heap, u32 increment) {
  if (slot != kNoSlot) return;
  slot = (d->*take)();
  handle = d->cpu_handle(heap, increment, slot);
}

u64 align_up(u64 v, u64 a) { return (v + a - 1) / a * a; }

}  // namespace dx12_image_detail

using namespace dx12_image_detail;

DXGI_FORMAT dx12_format_of(u32 format) { return format < kPixelFormatCount ? kDxgiFormats[format] : DXGI_FORMAT_UNKNOWN; }

u32 dx12_pixel_format_of(i32 dxgi_format) {
  return dxgi_format > 0 && dxgi_format < kDxgiFormatSlots ? g_pixel_formats[dxgi_format] : 0;
}

void dx12_rebuild_format_map() {
  memset(g_pixel_formats, 0, sizeof g_pixel_formats);
  for (u32 f = 1; f < kPixelFormatCount; ++f)
    if (kDxgiFormats[f] != DXGI_FORMAT_UNKNOWN) g_pixel_formats[kDxgiFormats[f]] = (u8)f;
}

u32 dx12_image_layers(const ImageDesc& d) {
  if (d.type == (u32)ImageType::imageCube) return 6;
  if (is_3d(d)) return d.depth > 1 ? d.depth : 1;
  return d.layers > 1 ? d.layers : 1;
}

bool dx12_depth_with_stencil(u32 format) {
  return format == (u32)PixelFormat::depth24Unorm_stencil8 || format == (u32)PixelFormat::depth32Float_stencil8;
}

bool dx12_multisampled(const ImageDesc& d) { return d.type == (u32)ImageType::image2DMultisample || d.samples >= 2; }

u32 dx12_image_mips(const ImageDesc& d) { return dx12_multisampled(d) ? 1u : (u32)image_mip_count(d); }

// ---------------------------------------------------------------------------
// The resource and its views

D3D12_SHADER_RESOURCE_VIEW_DESC dx12_shader_view(const ImageDesc& desc, DXGI_FORMAT format) {
  const u32 layers = dx12_image_layers(desc), mips = dx12_image_mips(desc);
  D3D12_SHADER_RESOURCE_VIEW_DESC sv{};
  sv.Format = format;
  sv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  if (dx12_multisampled(desc)) {
    sv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
  } else if (is_3d(desc)) {
    sv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
    sv.Texture3D.MipLevels = mips;
  } else if (desc.type == (u32)ImageType::imageCube) {
    sv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
    sv.TextureCube.MipLevels = mips;
  } else if (desc.type == (u32)ImageType::imageCubeArray && layers % 6 == 0) {
    sv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
    sv.TextureCubeArray.MipLevels = mips;
    sv.TextureCubeArray.NumCubes = layers / 6;
  } else if (is_1d(desc)) {
    sv.ViewDimension = layers >= 2 ? D3D12_SRV_DIMENSION_TEXTURE1DARRAY : D3D12_SRV_DIMENSION_TEXTURE1D;
    sv.Texture1DArray.MipLevels = mips;
    sv.Texture1DArray.ArraySize = layers;
  } else if (layers >= 2) {
    sv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
    sv.Texture2DArray.MipLevels = mips;
    sv.Texture2DArray.ArraySize = layers;
  } else {
    sv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    sv.Texture2D.MipLevels = mips;
  }
  return sv;
}

D3D12_UNORDERED_ACCESS_VIEW_DESC dx12_storage_view(const ImageDesc& desc, DXGI_FORMAT format) {
  const u32 layers = dx12_image_layers(desc);
  D3D12_UNORDERED_ACCESS_VIEW_DESC uv{};
  uv.Format = format;
  if (is_3d(desc)) {
    uv.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
    uv.Texture3D.WSize = (UINT)-1;
  } else if (is_1d(desc)) {
    uv.ViewDimension = layers >= 2 ? D3D12_UAV_DIMENSION_TEXTURE1DARRAY : D3D12_UAV_DIMENSION_TEXTURE1D;
    uv.Texture1DArray.ArraySize = layers;
  } else if (layers < 2) {
    uv.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  } else {
    uv.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
    uv.Texture2DArray.ArraySize = layers;
  }
  return uv;
}

bool DeviceDX12::create_image_resources(const ImageDesc& desc, ImageDX12& r) {
  const DXGI_FORMAT format = dx12_format_of(desc.format);
  if (format == DXGI_FORMAT_UNKNOWN || (i32)desc.width <= 0 || (i32)desc.height <= 0 || !device || !gpu_allocator)
    return false;
  const DepthFormats* depth = depth_formats(format);
  if (depth && is_3d(desc)) {
    spdlog::error("vorn / render / dx12 / error / create_image: `{}` is a 3D image with a depth format ({})\n",
                  image_name(desc.id), pixel_format_name(desc.format));
    return false;
  }
  const bool ms = dx12_multisampled(desc);
  const u32 layers = dx12_image_layers(desc);
  // Descriptions can come from files: the resource's 16-bit layer count must hold them.
  if (layers > kDX12MaxLayers) {
    spdlog::error("vorn / render / dx12 / error / create_image: {} layers for `{}` (at most {})\n", layers,
                  image_name(desc.id), kDX12MaxLayers);
    return false;
  }
  const u32 mips = dx12_image_mips(desc);
  const bool one_d = is_1d(desc), three_d = is_3d(desc);
  const bool render_target = !depth && (desc.usage & 4u);
  const bool uav = !depth && !ms && uav_capable(desc.format);

  D3D12_RESOURCE_DESC rd{};
  rd.Dimension = one_d ? D3D12_RESOURCE_DIMENSION_TEXTURE1D
                       : three_d ? D3D12_RESOURCE_DIMENSION_TEXTURE3D : D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  rd.Width = desc.width;
  rd.Height = one_d ? 1 : desc.height;
  rd.DepthOrArraySize = (UINT16)layers;
  rd.MipLevels = (UINT16)mips;
  rd.Format = depth ? depth->resource : format;
  rd.SampleDesc.Count = desc.samples > 1 ? desc.samples : 1;
  rd.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  D3D12_CLEAR_VALUE clear{};
  if (depth) {
    rd.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    clear.Format = format;
    clear.DepthStencil.Depth = 1.0f;
  } else {
    rd.Flags = (render_target ? D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET : D3D12_RESOURCE_FLAG_NONE) |
               (uav ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE);
  }
  r.desc = desc;
  r.is_depth = depth != nullptr;
  r.state = 0;
  dx12mem::AllocationDesc ad;
  ad.heap_type = D3D12_HEAP_TYPE_DEFAULT;
  HRESULT hr = gpu_allocator->CreateResource(ad, rd, D3D12_RESOURCE_STATE_COMMON, depth ? &clear : nullptr,
                                             &r.allocation, IID_ID3D12Resource, (void**)&r.resource);
  if (FAILED(hr)) {
    HRESULT reason = device->GetDeviceRemovedReason();
    std::string reason_text = hr_text(reason);
    spdlog::error("vorn / render / dx12 / error / create_image_resources failed for `{}`: {} (removed reason: {:#x} {})\n",
                  image_name(desc.id), hr_text(hr), (u32)reason, reason_text);
    r.resource = nullptr;
    r.allocation = nullptr;
    return false;
  }

  // Views the description no longer needs give their slots back once the frame is done.
  auto drop = [this](i32& slot, D3D12_CPU_DESCRIPTOR_HANDLE& handle, void (DeviceDX12::*free)(i32)) {
    if (slot == kNoSlot) return;
    i32 gone = slot;
    defer_release([this, free, gone] { (this->*free)(gone); });
    slot = kNoSlot;
    handle = D3D12_CPU_DESCRIPTOR_HANDLE{};
  };

  if (depth) {
    drop(r.rtv_slot, r.rtv, &DeviceDX12::free_rtv_slot);
    keep_slot(this, r.dsv_slot, r.dsv, &DeviceDX12::alloc_dsv_slot, dsv_heap, dsv_increment);
    D3D12_DEPTH_STENCIL_VIEW_DESC v{};
    v.Format = format;
    if (ms) {
      v.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS;
    } else if (one_d) {
      v.ViewDimension = layers >= 2 ? D3D12_DSV_DIMENSION_TEXTURE1DARRAY : D3D12_DSV_DIMENSION_TEXTURE1D;
      v.Texture1DArray.ArraySize = 1;
    } else if (layers >= 2) {
      v.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
      v.Texture2DArray.ArraySize = 1;
    } else {
      v.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
    }
    if (r.dsv.ptr) device->CreateDepthStencilView(r.resource, &v, r.dsv);
  } else {
    drop(r.dsv_slot, r.dsv, &DeviceDX12::free_dsv_slot);
    if (render_target) {
      keep_slot(this, r.rtv_slot, r.rtv, &DeviceDX12::alloc_rtv_slot, rtv_heap, rtv_increment);
      D3D12_RENDER_TARGET_VIEW_DESC v{};
      v.Format = format;
      if (ms) {
        v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS;
      } else if (three_d) {
        v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        v.Texture3D.WSize = (UINT)-1;
      } else if (one_d) {
        v.ViewDimension = layers >= 2 ? D3D12_RTV_DIMENSION_TEXTURE1DARRAY : D3D12_RTV_DIMENSION_TEXTURE1D;
        v.Texture1DArray.ArraySize = 1;
      } else if (layers >= 2) {
        v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
        v.Texture2DArray.ArraySize = 1;
      } else {
        v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
      }
      if (r.rtv.ptr) device->CreateRenderTargetView(r.resource, &v, r.rtv);
    } else {
      drop(r.rtv_slot, r.rtv, &DeviceDX12::free_rtv_slot);
    }
  }

  const D3D12_SHADER_RESOURCE_VIEW_DESC sv = dx12_shader_view(desc, depth ? depth->view : format);
  keep_slot(this, r.srv_slot, r.srv, &DeviceDX12::alloc_srv_slot, srv_heap, srv_increment);
  r.srv_gpu = gpu_handle(srv_heap, srv_increment, r.srv_slot);
  if (r.srv.ptr) device->CreateShaderResourceView(r.resource, &sv, r.srv);
  if (r.srv.ptr && srv_staging_heap)
    device->CreateShaderResourceView(r.resource, &sv, cpu_handle(srv_staging_heap, srv_increment, r.srv_slot));

  if (!uav) {
    drop(r.uav_slot, r.uav, &DeviceDX12::free_srv_slot);
    r.uav_gpu = D3D12_GPU_DESCRIPTOR_HANDLE{};
    return true;
  }
  const D3D12_UNORDERED_ACCESS_VIEW_DESC uv = dx12_storage_view(desc, format);
  keep_slot(this, r.uav_slot, r.uav, &DeviceDX12::alloc_srv_slot, srv_heap, srv_increment);
  r.uav_gpu = gpu_handle(srv_heap, srv_increment, r.uav_slot);
  // Once per pixel format: the answer does not change, and would follow every image here.
  D3D12_FEATURE_DATA_FORMAT_SUPPORT support{};
  support.Format = format;
  if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof support))) {
    bool load = (support.Support2 & D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD) != 0;
    bool store = (support.Support2 & D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE) != 0;
    u64 bit = 1ull << desc.format;
    if ((!load || !store) && !(uav_warned & bit)) {
      uav_warned |= bit;
      spdlog::warn("vorn / render / dx12 / warn / image `{}` pixel format {} does not support UAV typed load/store "
                   "(load={}, store={}) - imageStorage binds will fail. Use rgba16Float or rgba32Float instead.\n",
                   image_name(desc.id), desc.format, load, store);
    }
  }
  if (r.uav.ptr) device->CreateUnorderedAccessView(r.resource, nullptr, &uv, r.uav);
  return true;
}

// ---------------------------------------------------------------------------
// Creation, destruction, queries

ImageDX12* DeviceDX12::image_record(Image image) {
  if (!images || image == 0 || !parray<ImageDX12>::valid(*images, image)) return nullptr;
  return &parray<ImageDX12>::get(*images, image);
}

void DeviceDX12::create_image(Image* out, const ImageDesc& desc) {
  *out = 0;
  if (dx12_format_of(desc.format) == DXGI_FORMAT_UNKNOWN) {
    spdlog::error("vorn / render / dx12 / error / create_image: unsupported pixel format {} for `{}`\n", desc.format,
                  image_name(desc.id));
    return;
  }
  if ((i32)desc.width <= 0 || (i32)desc.height <= 0) {
    spdlog::error("vorn / render / dx12 / error / create_image: invalid dimensions {}x{} for `{}`\n", (i32)desc.width,
                  (i32)desc.height, image_name(desc.id));
    return;
  }
  if (!images) return;
  ImageDX12 r;
  if (!create_image_resources(desc, r)) return;
  set_debug_name(r.resource, image_name(desc.id));
  spdlog::info("vorn / render / dx12 / created image `{}` {}x{} fmt={}\n", image_name(desc.id), desc.width,
               desc.height, (i32)dx12_format_of(desc.format));
  *out = parray<ImageDX12>::add(*images, r);
  if (*out == 0) {
    if (r.allocation) r.allocation->Release();
    if (r.resource) r.resource->Release();
    free_rtv_slot(r.rtv_slot);
    free_dsv_slot(r.dsv_slot);
    free_srv_slot(r.srv_slot);
    free_srv_slot(r.uav_slot);
  }
}

void DeviceDX12::destroy_image(Image image) {
  ImageDX12* r = image_record(image);
  if (!r || r->destroying) return;
  r->destroying = true;
  spdlog::debug("vorn / render / dx12 / destroy image `{}`\n", image_name(r->desc.id));
  // Both target slots: a redefined image may have had either.
  struct Held {
    i32 srv, uav, rtv, dsv;
    dx12mem::Allocation* allocation;
    ID3D12Resource* resource;
  } held{r->srv_slot, r->uav_slot, r->rtv_slot, r->dsv_slot, r->allocation, r->resource};
  defer_release([this, held, image] {
    free_srv_slot(held.srv);
    free_srv_slot(held.uav);
    free_rtv_slot(held.rtv);
    free_dsv_slot(held.dsv);
    if (held.allocation) held.allocation->Release();
    if (held.resource) held.resource->Release();
    if (images && parray<ImageDX12>::valid(*images, image)) parray<ImageDX12>::remove(*images, image, nullptr);
  });
}

bool DeviceDX12::valid_image(Image image) { return image_record(image) != nullptr; }

void DeviceDX12::image_get_size(Image image, i32* width, i32* height) {
  ImageDX12* r = image_record(image);
  if (width) *width = r ? (i32)r->desc.width : 0;
  if (height) *height = r ? (i32)r->desc.height : 0;
}

ImageDesc DeviceDX12::image_get_desc(Image image) {
  ImageDX12* r = image_record(image);
  return r ? r->desc : ImageDesc{};
}

void DeviceDX12::image_redefine(Image image, const ImageDesc& desc) {
  ImageDX12* r = image_record(image);
  if (!r || r->destroying) return;
  spdlog::debug("vorn / render / dx12 / image_redefine `{}` -> `{}` {}x{}\n", image_name(r->desc.id),
                image_name(desc.id), desc.width, desc.height);
  if (r->resource) {
    dx12mem::Allocation* allocation = r->allocation;
    ID3D12Resource* resource = r->resource;
    defer_release([allocation, resource] {
      if (allocation) allocation->Release();
      resource->Release();
    });
    r->allocation = nullptr;
    r->resource = nullptr;
  }
  r->discard_pending = true;
  // The record may move in the store when a deferred release runs: work on it by handle only.
  if (create_image_resources(desc, *r)) set_debug_name(r->resource, image_name(desc.id));
}

SwapchainFormats DeviceDX12::swapchain_formats() {
  SwapchainFormats out;
  u32 color = dx12_pixel_format_of(swapchain_format);
  u32 depth = dx12_pixel_format_of(swapchain_depth_format);
  out.color_format = color ? color : (u32)PixelFormat::rgba8Unorm;
  out.depth_format = depth ? depth : (u32)PixelFormat::depth24Unorm_stencil8;
  ImageDX12* msaa = image_record(msaa_color_image);
  ImageDX12* d = image_record(swapchain_depth_image);
  out.color_samples = msaa ? msaa->desc.samples : 1;
  out.depth_samples = d ? d->desc.samples : 1;
  return out;
}

// ---------------------------------------------------------------------------
// Uploads and read-back

RegionLayoutDX12 dx12_region_layout(u32 format, i32 width, i32 height) {
  RegionLayoutDX12 out;
  u32 edge = 0, block_bytes = 0;
  if (pixel_format_block(format, &edge, &block_bytes)) {
    // Block-compressed footprints cover whole blocks.
    out.row = ((u64)width + 3) / 4 * block_bytes;
    out.rows = ((u64)height + 3) / 4;
    out.width = (u32)align_up((u64)width, 4);
    out.height = (u32)align_up((u64)height, 4);
    return out;
  }
  const u64 bpp = (u64)pixel_format_bytes(format);
  if (bpp == 0) return out;
  out.row = (u64)width * bpp;
  out.rows = (u64)height;
  out.width = (u32)width;
  out.height = (u32)height;
  return out;
}

void DeviceDX12::image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice,
                               const void* data, i32 bytes) {
  ImageDX12* r = image_record(image);
  if (!r || !r->resource) return;
  const ImageDesc& d = r->desc;
  const u32 mips = dx12_image_mips(d);
  if (!image_replace_check(d, (i32)mips, (i32)dx12_image_layers(d), x, y, width, height, level, slice, data, bytes))
    return;
  // Depth with stencil is two planes, each its own subresource: packed texels have no copy.
  if (dx12_depth_with_stencil(d.format)) {
    spdlog::error(
        "vorn / render / dx12 / error / image_replace: `{}` is depth with stencil, which has no packed layout\n",
        image_name(d.id));
    return;
  }
  u32 edge = 0, block_bytes = 0;
  if (pixel_format_block(d.format, &edge, &block_bytes)) {
    // Whole blocks only: a region starts on a block and ends on one or at the level's edge.
    const i32 lw = std::max(1, (i32)(d.width >> level)), lh = std::max(1, (i32)(d.height >> level));
    if (x % 4 || y % 4 || (width % 4 && x + width != lw) || (height % 4 && y + height != lh)) {
      spdlog::error("vorn / render / dx12 / error / image_replace: region {},{} {}x{} of `{}` is not on 4 x 4 blocks\n",
                    x, y, width, height, image_name(d.id));
      return;
    }
  }
  const RegionLayoutDX12 layout = dx12_region_layout(d.format, width, height);
  if (layout.row == 0) {
    spdlog::error("vorn / render / dx12 / error / image_replace: unsupported pixel format {} bpp=0\n", d.format);
    return;
  }
  const u64 row = layout.row, rows = layout.rows;
  const u64 pitch = align_up(row, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
  BufferDX12 staging;
  if (!create_upload_buffer((i64)(pitch * rows), staging, nullptr)) return;
  for (u64 i = 0; i < rows; ++i) memcpy((u8*)staging.mapped + i * pitch, (const u8*)data + i * row, (size_t)row);
  staging.resource->Unmap(0, nullptr);
  staging.mapped = nullptr;

  const bool volume = is_3d(d);
  D3D12_TEXTURE_COPY_LOCATION dst{};
  dst.pResource = r->resource;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  dst.SubresourceIndex = volume ? (UINT)level : (UINT)level + (UINT)slice * mips;
  D3D12_TEXTURE_COPY_LOCATION src{};
  src.pResource = staging.resource;
  src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  src.PlacedFootprint.Footprint.Format = dx12_format_of(d.format);
  src.PlacedFootprint.Footprint.Width = layout.width;
  src.PlacedFootprint.Footprint.Height = layout.height;
  src.PlacedFootprint.Footprint.Depth = 1;
  src.PlacedFootprint.Footprint.RowPitch = (UINT)pitch;
  D3D12_BOX box{0, 0, 0, (UINT)width, (UINT)height, 1};
  ID3D12Resource* target = r->resource;
  const u32 state = r->state;
  const UINT z = volume ? (UINT)slice : 0;
  submit_immediate([&](ID3D12GraphicsCommandList* list) {
    transition(list, target, state, D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyTextureRegion(&dst, (UINT)x, (UINT)y, z, &src, &box);
    transition(list, target, D3D12_RESOURCE_STATE_COPY_DEST, state);
  });
  release_staging(staging);
}

char* DeviceDX12::image_get_bytes(Image image, i32* bytes, i32 face) {
  if (bytes) *bytes = 0;
  ImageDX12* r = image_record(image);
  if (!r || !r->resource) return nullptr;
  // Read-backs see finished work: an open batch is submitted first.
  if (upload_open) {
    upload_end();
    r = image_record(image);
    if (!r || !r->resource) return nullptr;
  }
  const ImageDesc& d = r->desc;
  const u64 bpp = (u64)pixel_format_bytes(d.format);
  // A copy reads one plane: depth with stencil has no packed layout to give.
  const bool stencil = dx12_depth_with_stencil(d.format);
  if (bpp == 0 || stencil || dx12_format_of(d.format) == DXGI_FORMAT_UNKNOWN) {
    spdlog::error("vorn / render / dx12 / error / image_get_bytes: unsupported pixel format\n");
    return nullptr;
  }
  if (dx12_multisampled(d)) {
    spdlog::error("vorn / render / dx12 / error / image_get_bytes: a multisampled image cannot be read\n");
    return nullptr;
  }
  const bool cube = d.type == (u32)ImageType::imageCube;
  if (cube && (face < 0 || face > 5)) {
    spdlog::error("vorn / render / dx12 / error / image_get_bytes: cube face {} is outside 0-5\n", face);
    return nullptr;
  }
  const u32 mips = dx12_image_mips(d);
  const u64 w = d.width, h = is_1d(d) ? 1 : d.height;
  const u32 copies = is_array_type(d) ? dx12_image_layers(d) : 1;
  const u32 slices = is_3d(d) ? dx12_image_layers(d) : 1;
  const u64 row = w * bpp;
  const u64 pitch = align_up(row, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
  const u64 stride = align_up(pitch * h * slices, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
  const u64 count = row * h * slices * copies;
  if (count > 0x7FFFFFFFull) {
    spdlog::error("vorn / render / dx12 / error / image_get_bytes: {} bytes do not fit one read\n", count);
    return nullptr;
  }
  dx12mem::AllocationDesc ad;
  ad.heap_type = D3D12_HEAP_TYPE_READBACK;
  dx12mem::Allocation* allocation = nullptr;
  ID3D12Resource* readback = nullptr;
  HRESULT hr = gpu_allocator->CreateResource(ad, d3d12::buffer_desc(stride * copies), D3D12_RESOURCE_STATE_COPY_DEST,
                                             nullptr, &allocation, IID_ID3D12Resource, (void**)&readback);
  if (FAILED(hr)) {
    spdlog::error("vorn / render / dx12 / error / image_get_bytes: readback buffer alloc failed\n");
    return nullptr;
  }
  const DXGI_FORMAT format = depth_formats(dx12_format_of(d.format)) ? depth_formats(dx12_format_of(d.format))->view
                                                                       : dx12_format_of(d.format);
  ID3D12Resource* source = r->resource;
  const u32 state = r->state;
  const u32 first = cube ? (u32)face * mips : 0;
  submit_immediate([&](ID3D12GraphicsCommandList* list) {
    transition(list, source, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    for (u32 c = 0; c < copies; ++c) {
      D3D12_TEXTURE_COPY_LOCATION src{};
      src.pResource = source;
      src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      src.SubresourceIndex = first + c * mips;
      D3D12_TEXTURE_COPY_LOCATION dst{};
      dst.pResource = readback;
      dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      dst.PlacedFootprint.Offset = c * stride;
      dst.PlacedFootprint.Footprint = {format, (UINT)w, (UINT)h, slices, (UINT)pitch};
      list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
    transition(list, source, D3D12_RESOURCE_STATE_COPY_SOURCE, state);
  });
  char* out = (char*)malloc((size_t)(count ? count : 1));
  void* mapped = nullptr;
  D3D12_RANGE read{0, (SIZE_T)(stride * copies)};
  hr = out ? readback->Map(0, &read, &mapped) : E_OUTOFMEMORY;
  if (FAILED(hr) || !mapped) {
    spdlog::error("vorn / render / dx12 / error / image readback Map() failed: hr={:#x}\n", (u32)hr);
    free(out);
    allocation->Release();
    readback->Release();
    return nullptr;
  }
  char* at = out;
  for (u32 c = 0; c < copies; ++c)
    for (u64 s = 0; s < (u64)slices * h; ++s, at += row) memcpy(at, (const u8*)mapped + c * stride + s * pitch, row);
  D3D12_RANGE none{0, 0};
  readback->Unmap(0, &none);
  allocation->Release();
  readback->Release();
  if (bytes) *bytes = (i32)count;
  return out;
}

}  // namespace vorn::render::backend
