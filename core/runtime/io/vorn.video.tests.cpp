#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/io/vorn.mpeg.h"
#include "core/runtime/io/vorn.video.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("video");

namespace {

using namespace vorn;


bool have_ffmpeg() { return system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

// Makes a clip with the ffmpeg command from a lavfi source; empty when that fails.
std::vector<u8> make_clip(const std::string& source, const std::string& codec_args, const char* container) {
  char dir[] = "/tmp/vorn_video_XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string path = std::string(dir) + "/clip";
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"" + source + "\" " + codec_args + " -f " +
                    container + " " + path + " > /dev/null 2>&1";
  std::vector<u8> bytes;
  if (system(cmd.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  unlink(path.c_str());
  rmdir(dir);
  return bytes;
}

bool all_white(const u8* p, u64 n) {
  for (u64 i = 0; i < n; ++i)
    if (p[i] != 255) return false;
  return true;
}

bool opaque(const u8* p, u64 pixels) {
  for (u64 i = 0; i < pixels; ++i)
    if (p[i * 4 + 3] != 255) return false;
  return true;
}

void ensure_strings() {
  if (!strings::initialized()) strings::init();
}

void case_playback() {
  EXPECT("dead handles give nothing", video::get_image(0) == 0 && !video::playing(0) &&
                                           video::get_image(0x12345) == 0 && !video::playing(0x12345) &&
                                           video::pixels(0x12345, nullptr, nullptr) == nullptr);
  video::tick(0x12345, 1.0);  // nothing happens
  video::close(0x12345);
  if (!have_ffmpeg()) {
    VORN_SKIP("video", "playback", "the ffmpeg command is not installed: no clip to decode");
    return;
  }
  ensure_strings();
  std::vector<u8> clip = make_clip("testsrc=size=640x360:rate=30:duration=1", "-c:v mpeg1video -q:v 3", "mpeg");
  EXPECT("test clip made", clip.size() > 1000);
  if (clip.empty()) return;
  ID32 name = strings::add("vorn: test/clip.mpg");
  u32 v;
  {
    test::LogCapture log;
    v = video::create_from_memory(name, clip.data(), clip.size());
    EXPECT("create opens the clip", v != 0);
    EXPECT("the log names 640x360", log.has("opened `vorn: test/clip.mpg` - `640x360` - framerate: `30`"));
  }
  if (!v) return;
  u32 w = 0, h = 0;
  const u8* px = video::pixels(v, &w, &h);
  EXPECT("the frame is 640x360", w == 640 && h == 360 && px != nullptr);
  EXPECT("opaque white before the first tick", px && all_white(px, 640ull * 360 * 4));
  render::Image image{video::get_image(v)};
  EXPECT("the video has an image", render::image::valid(image));
  u64 rev0 = render::image::revision(image);
  EXPECT("playing right after create", video::playing(v));

  video::tick(v, 1.0 / 30.0);
  EXPECT("a tick shows a non-white frame", !all_white(px, 640ull * 360 * 4));
  EXPECT("alpha stays opaque", opaque(px, 640ull * 360));
  EXPECT("the frame was uploaded once", render::image::revision(image) == rev0 + 1);

  // testsrc draws colour bars across the top: the left bar is white-ish, others are saturated.
  std::vector<u8> first(px, px + 640ull * 360 * 4);
  video::tick(v, 1.0 / 30.0);
  EXPECT("the next frame differs", memcmp(first.data(), px, first.size()) != 0);

  // A long tick decodes many frames but converts and uploads only the last.
  u64 rev1 = render::image::revision(image);
  video::tick(v, 0.5);
  EXPECT("a long tick uploads once", render::image::revision(image) == rev1 + 1);
  // Past the end of the one-second clip: it loops and keeps showing frames.
  for (int i = 0; i < 12; ++i) video::tick(v, 0.1);
  EXPECT("looping keeps playing", video::playing(v));
  u64 rev2 = render::image::revision(image);
  video::tick(v, 1.0 / 30.0);
  EXPECT("frames keep coming after the loop", render::image::revision(image) == rev2 + 1);
  video::tick(v, 3600.0);  // an hour in one tick skips whole passes
  EXPECT("an hour-long tick still plays", video::playing(v) && render::image::revision(image) == rev2 + 2);
  video::tick(v, 0.0);
  video::tick(v, -1.0);
  EXPECT("zero and negative ticks upload nothing", render::image::revision(image) == rev2 + 2);

  // Two videos over the same bytes are independent.
  u32 v2 = video::create_from_memory(name, clip.data(), clip.size());
  EXPECT("a second video of the same clip", v2 != 0 && v2 != v && video::get_image(v2) != video::get_image(v));
  const u8* px2 = video::pixels(v2, nullptr, nullptr);
  EXPECT("its own pixel buffer", px2 && px2 != px && all_white(px2, 640ull * 360 * 4));
  video::tick(v2, 1.0 / 30.0);
  EXPECT("its first frame is the clip's first", px2 && memcmp(px2, first.data(), first.size()) == 0);

  video::close(v);
  video::close(v2);
  EXPECT("closed videos are gone", !video::playing(v) && video::get_image(v) == 0 && video::pixels(v, nullptr, nullptr) == nullptr);
  EXPECT("closing frees the image", !render::image::valid(image));
}

// The conversion: a flat colour comes back as that colour (BT.601, studio range).
void case_colour() {
  if (!have_ffmpeg()) {
    VORN_SKIP("video", "colour", "the ffmpeg command is not installed: no clip to decode");
    return;
  }
  ensure_strings();
  struct Case {
    const char* colour;
    u8 r, g, b;
  };
  const Case cases[] = {{"0x3060a0", 0x30, 0x60, 0xa0}, {"0xc02010", 0xc0, 0x20, 0x10}, {"0x10e040", 0x10, 0xe0, 0x40},
                        {"black", 0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<u8> clip =
        make_clip(std::string("color=c=") + c.colour + ":size=64x48:rate=25:duration=0.2", "-c:v mpeg1video -q:v 2", "mpeg");
    u32 v = clip.empty() ? 0 : video::create_from_memory(strings::add("vorn: test/colour.mpg"), clip.data(), clip.size());
    bool near = v != 0;
    if (v) {
      video::tick(v, 0.04);
      u32 w, h;
      const u8* p = video::pixels(v, &w, &h);
      const u8* mid = p + ((u64)(h / 2) * w + w / 2) * 4;
      auto close_to = [](u8 a, u8 b) { return (a > b ? a - b : b - a) <= 6; };
      near = close_to(mid[0], c.r) && close_to(mid[1], c.g) && close_to(mid[2], c.b) && mid[3] == 255;
      video::close(v);
    }
    EXPECT((std::string("flat colour ") + c.colour + " converts back").c_str(), near);
  }
}

void case_refusals() {
  ensure_strings();
  ID32 name = strings::add("vorn: test/not_a_video");
  {
    std::vector<u8> junk(4096);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = (u8)(i * 7919 + (i >> 3));
    test::LogCapture log(spdlog::level::warn);
    EXPECT("bytes that are no video give 0", video::create_from_memory(name, junk.data(), junk.size()) == 0);
    EXPECT("with a message", log.has("`vorn: test/not_a_video` was not opened"));
  }
  {
    test::LogCapture log(spdlog::level::warn);
    EXPECT("no bytes give 0", video::create_from_memory(name, nullptr, 0) == 0);
    EXPECT("no bytes are named", log.has("no bytes"));
  }
  // A frame of 32 x 32 (4,096 bytes decoded) against the image decoders' cap, at it and below.
  if (!mpeg::load_libraries()) {
    VORN_SKIP("video", "a frame past the decode cap", "the video libraries cannot be loaded");
  } else {
    std::ifstream in(std::string(test::source_root()) + "tools/fuzz/mpeg-corpus/av_32x32.mpg", std::ios::binary);
    std::vector<u8> clip((std::istreambuf_iterator<char>(in)), {});
    EXPECT("the 32 x 32 clip is read", !clip.empty());
    struct Limit {
      const u64 saved = io::image_decode_limit();
      ~Limit() { io::image_set_decode_limit(saved); }
    } restore;
    ID32 small = strings::add("vorn: test/small.mpg");
    for (u64 cap : {u64(4096), u64(4095)}) {
      io::image_set_decode_limit(cap);
      test::LogCapture log(spdlog::level::warn);
      u32 v = video::create_from_memory(small, clip.data(), clip.size());
      if (cap == 4096)
        EXPECT("a cap of 4096 bytes opens it", v != 0);
      else
        EXPECT("a cap of 4095 bytes refuses it in one line naming it",
               v == 0 && log.count("vorn / ") == 1 &&
                   log.has("`vorn: test/small.mpg` is refused: its 32x32 frames take 4096 bytes, more than the 4095"));
      if (v) video::close(v);
    }
  }
  if (!have_ffmpeg()) {
    VORN_SKIP("video", "other codecs", "the ffmpeg command is not installed");
    return;
  }
  struct Other {
    const char* what;
    const char* args;
    const char* container;
  };
  const Other others[] = {{"MPEG-2 video", "-c:v mpeg2video", "mpeg"}, {"MPEG-4 part 2 video", "-c:v mpeg4", "avi"}};
  for (const Other& o : others) {
    std::vector<u8> clip = make_clip("testsrc=size=64x48:rate=25:duration=0.2", o.args, o.container);
    if (clip.empty()) continue;
    test::LogCapture log(spdlog::level::warn);
    u32 v = video::create_from_memory(name, clip.data(), clip.size());
    EXPECT((std::string(o.what) + " is refused").c_str(), v == 0 && log.has("not MPEG-1"));
    if (v) video::close(v);
  }
  {
    // Without an asset database in the program there is nothing to open.
    test::LogCapture log(spdlog::level::warn);
    EXPECT("an asset that cannot be found gives 0", video::create(strings::add("vorn: test/missing")) == 0);
  }
}

// The decoder keeps its own copy of the bytes, and closing gives back what create took.
void case_ownership() {
  if (!have_ffmpeg()) {
    VORN_SKIP("video", "ownership", "the ffmpeg command is not installed: no clip to decode");
    return;
  }
  ensure_strings();
  std::vector<u8> clip = make_clip("testsrc=size=160x96:rate=25:duration=0.5", "-c:v mpeg1video", "mpeg");
  EXPECT("test clip made", !clip.empty());
  if (clip.empty()) return;
  ID32 name = strings::add("vorn: test/owned.mpg");
  std::vector<u8>* bytes = new std::vector<u8>(clip);
  u32 v = video::create_from_memory(name, bytes->data(), bytes->size());
  // The caller's bytes go away (a reloaded parcel): the video must not read them again.
  memset(bytes->data(), 0, bytes->size());
  delete bytes;
  for (int i = 0; i < 30; ++i) video::tick(v, 0.04);
  u32 w, h;
  const u8* px = video::pixels(v, &w, &h);
  EXPECT("decoding goes on after the caller's bytes are gone", v != 0 && px && !all_white(px, (u64)w * h * 4));
  EXPECT("still playing", video::playing(v));
  video::close(v);

  vn::Allocator* io_alloc = io::alloc();
  if (!io_alloc) {
    VORN_SKIP("video", "close frees", "no io allocator in this process");
    return;
  }
  // One create and close first, so that the handle array has its room.
  video::close(video::create_from_memory(name, clip.data(), clip.size()));
  u64 before = io_alloc->total_allocated();
  u32 images = render::image::count();
  u32 v2 = video::create_from_memory(name, clip.data(), clip.size());
  video::tick(v2, 0.2);
  EXPECT("an open video holds memory", io_alloc->total_allocated() > before + 160 * 96 * 4);
  video::close(v2);
  // The handle array may have grown by a few words for the new record; nothing else stays.
  EXPECT("close gives back decoder, buffers and cell", io_alloc->total_allocated() < before + 1024);
  EXPECT("close frees the image", render::image::count() == images);
  if (video::count() == 0) video::shutdown();
}

// The decoder on its own: timing and the end of a stream that does not loop.
void case_decoder() {
  if (!have_ffmpeg()) {
    VORN_SKIP("video", "decoder", "the ffmpeg command is not installed: no clip to decode");
    return;
  }
  std::vector<u8> clip = make_clip("testsrc=size=96x64:rate=25:duration=0.4", "-c:v mpeg1video", "mpeg");
  mpeg::Decoder* d = clip.empty() ? nullptr : mpeg::create_with_memory(clip.data(), clip.size());
  EXPECT("decoder opens", d != nullptr);
  if (!d) return;
  // The pixels of each frame as the callback sees it, to compare with current_frame later.
  struct Last {
    std::vector<u8> rgba;
  } last;
  mpeg::set_video_callback(
      d,
      [](mpeg::Decoder*, const mpeg::Frame* frame, void* user) {
        auto& rgba = ((Last*)user)->rgba;
        rgba.assign((size_t)frame->width * frame->height * 4, 0);
        mpeg::frame_to_rgba(frame, rgba.data(), frame->width * 4);
      },
      &last);
  EXPECT("properties", mpeg::width(d) == 96 && mpeg::height(d) == 64 && mpeg::framerate(d) == 25.0 &&
                            mpeg::samplerate(d) == 0 && mpeg::duration(d) > 0.3 && mpeg::duration(d) < 0.5);
  EXPECT("no frame before decoding", mpeg::current_frame(d) == nullptr);
  u32 n = mpeg::decode(d, 0.001);
  EXPECT("the first frame is due at once", n == 1);
  n = mpeg::decode(d, 0.08);  // up to t = 0.081: frames at 0.04 and 0.08
  EXPECT("frames follow the frame rate", n == 2);
  n = mpeg::decode(d, 10.0);
  EXPECT("a stream that does not loop ends", mpeg::has_ended(d) && n == 7);
  EXPECT("and stays ended", mpeg::decode(d, 1.0) == 0);
  // The end of the stream empties the decoder's own frame; the last picture stays readable.
  const mpeg::Frame* shown = mpeg::current_frame(d);
  std::vector<u8> again(last.rgba.size(), 0);
  if (shown && shown->width == 96 && shown->height == 64) mpeg::frame_to_rgba(shown, again.data(), 96 * 4);
  EXPECT("the last picture outlives the end of the stream", shown && !last.rgba.empty() && again == last.rgba);
  mpeg::destroy(d);
}

// The video libraries are opened on first use, not linked: a missing or wrong one refuses video
// with its file named, and the usual names load again afterwards.
void case_libraries() {
  ensure_strings();
  {
    // Not recorded in the executable, nor pulled in through another library.
    char exe[4096] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string command = "ldd '" + std::string(exe, n > 0 ? (size_t)n : 0) + "' 2>/dev/null";
    FILE* pipe = n > 0 ? popen(command.c_str(), "r") : nullptr;
    std::string listed;
    char line[512];
    while (pipe && fgets(line, sizeof line, pipe)) listed += line;
    if (pipe) pclose(pipe);
    if (listed.find("libc.so") == std::string::npos) {
      VORN_SKIP("video", "not linked", "ldd gave no listing");
    } else {
      EXPECT("the executable needs no libav library", listed.find("libavcodec") == std::string::npos &&
                                                            listed.find("libavformat") == std::string::npos &&
                                                            listed.find("libavutil") == std::string::npos);
    }
  }
  std::vector<u8> junk(4096);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = (u8)(i * 7919 + (i >> 3));
  ID32 name = strings::add("vorn: test/needs_libraries.mpg");
  struct Case {
    const char* library;
    const char* file;
    const char* reason;  // what the refusal must say
  };
  const Case cases[] = {
      {"avformat", "libvorn-missing-avformat.so.0", "libvorn-missing-avformat.so.0 could not be loaded"},
      {"avcodec", "libvorn-missing-avcodec.so.0", "libvorn-missing-avcodec.so.0 could not be loaded"},
      {"avutil", "libvorn-missing-avutil.so.0", "libvorn-missing-avutil.so.0 could not be loaded"},
      // A library that loads but is not the one asked for: the first function it lacks is named.
      {"avformat", "libz.so.1", "libz.so.1 has no function avio_alloc_context"},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.library) + " as " + c.file;
    EXPECT(("the loader takes " + what).c_str(), mpeg::set_library_file(c.library, c.file));
    const char* why = nullptr;
    bool loaded = mpeg::load_libraries(&why);
    EXPECT((what + ": the load fails and says why").c_str(),
               !loaded && why && std::string(why).find(c.reason) != std::string::npos);
    why = nullptr;
    mpeg::Decoder* d = mpeg::create_with_memory(junk.data(), junk.size(), &why);
    EXPECT((what + ": no decoder, the same reason").c_str(),
               !d && why && std::string(why).find(c.reason) != std::string::npos);
    if (d) mpeg::destroy(d);
    test::LogCapture log(spdlog::level::warn);
    u32 v = video::create_from_memory(name, junk.data(), junk.size());
    EXPECT((what + ": the video is refused with the file named").c_str(),
               v == 0 && log.has("`vorn: test/needs_libraries.mpg` was not opened") && log.has(c.reason));
    if (v) video::close(v);
    mpeg::set_library_file(c.library, nullptr);
  }
  const char* why = nullptr;
  EXPECT("the usual names load again", mpeg::load_libraries(&why));
  why = nullptr;
  EXPECT("bytes are read again once loaded",
          !mpeg::create_with_memory(junk.data(), junk.size(), &why) && why && strcmp(why, "not a video container") == 0);
  EXPECT("an unknown library is refused", !mpeg::set_library_file("swscale", "libswscale.so.6") &&
                                               !mpeg::set_library_file(nullptr, "libz.so.1"));
  if (!have_ffmpeg()) {
    VORN_SKIP("video", "libraries while playing", "the ffmpeg command is not installed: no clip to decode");
    return;
  }
  std::vector<u8> clip = make_clip("testsrc=size=64x48:rate=25:duration=0.2", "-c:v mpeg1video", "mpeg");
  mpeg::Decoder* d = clip.empty() ? nullptr : mpeg::create_with_memory(clip.data(), clip.size());
  EXPECT("a clip opens", d != nullptr);
  EXPECT("no library is swapped under an open decoder", !mpeg::set_library_file("avcodec", "libvorn-missing.so.0"));
  EXPECT("and the decoder plays on", d && mpeg::decode(d, 0.05) > 0 && mpeg::current_frame(d) != nullptr);
  mpeg::destroy(d);
  EXPECT("after the last decoder a swap is taken", mpeg::set_library_file("avcodec", "libvorn-missing.so.0") &&
                                                        !mpeg::load_libraries() && mpeg::set_library_file("avcodec", nullptr) &&
                                                        mpeg::load_libraries());
}

void register_video() {
  test::register_test("video", "playback", case_playback);
  test::register_test("video", "colour", case_colour);
  test::register_test("video", "refusals", case_refusals);
  test::register_test("video", "ownership", case_ownership);
  test::register_test("video", "decoder", case_decoder);
  test::register_test("video", "libraries", case_libraries);
}
VORN_TEST_REGISTRAR(register_video);

}  // namespace

}}  // namespace VORN_UNIT
