#pragma once

// The one way the engine includes the Direct3D 12 API, which vkd3d provides on Vulkan here.
//
// WIDL_EXPLICIT_AGGREGATE_RETURNS gives the methods that return a structure (the descriptor
// heaps' start handles, GetDesc) the form vkd3d's objects implement: without it such a call
// from C++ ends the process. NOMINMAX keeps vkd3d_windows.h from defining min and max. The
// utilities header comes first: vkd3d_d3d12.h alone would include <windows.h>.
//
// vkd3d_windows.h defines `interface`, TRUE, FALSE and WINAPI: a source that includes this
// header includes it last and stays out of the batched builds. vkd3d's objects carry no C++
// type information, so these sources build without the sanitizer's vptr check (CMakeLists.txt).
// Exactly one unit defines INITGUID before including it (the interface ids).

#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <vkd3d_utils.h>

#include <vkd3d_d3d12.h>
#include <vkd3d_d3d12sdklayers.h>

// Result codes the headers leave out.
#ifndef DXGI_ERROR_UNSUPPORTED
#define DXGI_ERROR_UNSUPPORTED _HRESULT_TYPEDEF_(0x887a0004)
#endif
#ifndef DXGI_ERROR_DEVICE_HUNG
#define DXGI_ERROR_DEVICE_HUNG _HRESULT_TYPEDEF_(0x887a0006)
#endif
#ifndef DXGI_ERROR_DEVICE_RESET
#define DXGI_ERROR_DEVICE_RESET _HRESULT_TYPEDEF_(0x887a0007)
#endif
#ifndef DXGI_ERROR_WAS_STILL_DRAWING
#define DXGI_ERROR_WAS_STILL_DRAWING _HRESULT_TYPEDEF_(0x887a000a)
#endif
#ifndef DXGI_ERROR_DRIVER_INTERNAL_ERROR
#define DXGI_ERROR_DRIVER_INTERNAL_ERROR _HRESULT_TYPEDEF_(0x887a0020)
#endif
#ifndef D3D12_ERROR_ADAPTER_NOT_FOUND
#define D3D12_ERROR_ADAPTER_NOT_FOUND _HRESULT_TYPEDEF_(0x887e0001)
#endif
#ifndef D3D12_ERROR_DRIVER_VERSION_MISMATCH
#define D3D12_ERROR_DRIVER_VERSION_MISMATCH _HRESULT_TYPEDEF_(0x887e0002)
#endif
