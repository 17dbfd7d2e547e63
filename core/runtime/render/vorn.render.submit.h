#pragma once

// Submission: a render set drawn through a render path into a queue, either this frame's
// recording queue or a one-off queue replayed at once. A submission writes the frame
// constants, gathers the set's visible geometry into the path's render layers, waits for
// pending basis builds when the build mode asks for it, and runs each layer's encoder in path
// order. Also the submission record the render debug view reads, and the render-submit
// thread that replays a deferred frame queue while the next frame is recorded.
// Main thread only (the submit thread runs only queue_submit of the queue it is handed).

#include "core/runtime/render/vorn.render.gather.h"
#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

// Frame-constant fields of the built-in "Frame" block.
constexpr ID32 kFrameFieldTime = core::id32("frame.time");
constexpr ID32 kFrameFieldIndex = core::id32("frame.index");

// Into the renderer's recording frame queue.
void submit_with(RenderSet set, RenderPath path, RenderViewData* view);
// Into a one-off queue replayed at once (after the submit thread's job has finished);
// wait 1 asks the device to wait for the GPU.
void submit_now_with(RenderSet set, RenderPath path, RenderViewData* view, int wait);
// The same through a view's record (a view that is not live is refused with an error line);
// afterwards the view's matrices become its previous pair.
void submit_view(RenderSet set, RenderPath path, RenderView view);
void submit_now_view(RenderSet set, RenderPath path, RenderView view, int wait);
void view_keep_previous(RenderView view);
// The work every submission shares. A dead path is refused with an error line.
void submit_to_queue(backend::Queue* queue, RenderSet set, RenderPath path, RenderViewData* view);
// Waits, layer by layer, for the bases the path's gathered items will draw with.
void submit_basis_wait(Renderer* r, RenderPath path);

// The submission record: the geometry handles submitted in the current and previous frame.
void submit_record_start();
void submit_record_stop();
bool submit_record_active();
void submit_record_add(const vn::Array<Geometry>& geometries);
// The current list when it is valid and its frame is below `frame_limit`, else the previous
// list when valid, else null; writes that entry's frame and submission count.
const vn::Array<u32>* submit_record_get(u64 frame_limit, u64* frame, u32* submit_count);

// ---------------------------------------------------------------------------
// The render-submit thread and the frame begin

// The process-wide state of the hand-over; main thread only.
struct SubmitState {
  bool async = false;       // asynchronous submission is on for this frame
  bool async_log = false;   // its debug lines are on for this frame
  bool deferred = false;    // the last tick resolved its queue and left the replay to the thread
  bool dispatched = false;  // frame begin posted a queue the next tick must join
  i32 backbuffer[2] = {0, 0};
};
SubmitState& submit_state();

constexpr ID32 kSettingAsyncSubmit = core::id32("engine.render.async");
constexpr ID32 kSettingAsyncSubmitLog = core::id32("engine.render.async_log");
constexpr ID32 kCapabilityAsyncSubmit = core::id32("async_submit");

// Starts the thread "render submit" when it is not running.
void submit_thread_start();
bool submit_thread_started();
// Hands the thread one queue to replay on the device.
void submit_thread_post(backend::Device* device, backend::Queue* queue);
// Waits until the posted job has finished; the started form does nothing without a thread.
void submit_thread_join();
void submit_thread_join_started();
// Stops and joins the thread; a posted job it has not taken is dropped.
void submit_thread_stop();
// Jobs the thread has finished since the process started.
u64 submit_thread_jobs_done();

// Start of a frame: decides asynchronous submission for the frame and posts the queue the
// last tick deferred.
void frame_begin_dispatch();

namespace internal {
// Frees the record and the gather chunks, stops the thread (renderer shutdown).
void submit_free(Renderer* r);
}  // namespace internal

}  // namespace vorn::render
