#pragma once

// Incremental decoder of RIFF WAVE (PCM 8/16/24/32-bit, float 32/64-bit) and Ogg Vorbis
// data held in memory; yields interleaved f32 frames. A stream whose frame count, as f32
// samples, would not fit in 64 bits does not open; a whole decode is held to a byte cap.

#include <vorbis/vorbisfile.h>

#include "core/runtime/audio/mixer/vorn.mixer.h"

namespace vorn::mixer {

// Most bytes a sound decoded whole may take (f32 samples): the cap the image decoders and the
// mesh files keep. Streams decode a ring at a time and are not held to it.
constexpr u64 kMaxDecodedBytes = 1ull << 30;

struct Decoder {
  enum class Type : u8 { none, wav, ogg };

  Type type = Type::none;
  const u8* data = nullptr;
  u64 size = 0;
  u32 channels = 0;
  f32 rate = 0;
  u64 frames = 0;  // total frames, as far as the container tells

  // wav
  u32 tag = 0;
  u32 bits = 0;
  u32 block_align = 0;
  u64 data_offset = 0;
  u64 cursor = 0;

  // ogg
  OggVorbis_File vf{};
  u64 mem_pos = 0;
  bool ogg_open = false;

  Decoder() = default;
  ~Decoder() { close(); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Keeps a pointer to the bytes. Logs why and returns an error when they cannot be read.
  Result open(const u8* bytes, u64 length, const char* name);
  // Up to `count` frames into dst (channels floats each); 0 at the end.
  u64 read(f32* dst, u64 count);
  bool seek(u64 frame);
  void close();

 private:
  Result open_wav(const char* name);
  Result open_ogg(const char* name);
};

// Decodes an open decoder whole into interleaved f32 frames allocated with `a` (null for no
// frames): a stream whose frames take more than max_bytes is refused with one line naming it,
// before anything is allocated, and no more frames are read than were allocated (a stream
// that holds fewer gets a buffer of its own size). frames: the count decoded.
Result decode_whole(Decoder& dec, vn::Allocator* a, u64 max_bytes, const char* name, f32*& out, u64& frames);

// Reads a whole file with the allocator; nullptr when it cannot be read.
u8* read_file(vn::Allocator* a, const char* path, u64& size);

}  // namespace vorn::mixer
