#include "core/runtime/audio/mixer/vorn.mixer.decode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

namespace vorn::mixer {

namespace {

u32 rd16(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8); }
u32 rd32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

size_t ogg_read(void* ptr, size_t size, size_t count, void* source) {
  Decoder* d = static_cast<Decoder*>(source);
  if (size == 0) return 0;
  u64 left = d->size - d->mem_pos;
  u64 n = u64(count) < left / size ? u64(count) : left / size;
  memcpy(ptr, d->data + d->mem_pos, n * size);
  d->mem_pos += n * size;
  return size_t(n);
}

int ogg_seek(void* source, ogg_int64_t offset, int whence) {
  Decoder* d = static_cast<Decoder*>(source);
  i64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? i64(d->mem_pos) : i64(d->size);
  i64 to = base + offset;
  if (to < 0 || to > i64(d->size)) return -1;
  d->mem_pos = u64(to);
  return 0;
}

long ogg_tell(void* source) { return long(static_cast<Decoder*>(source)->mem_pos); }

// The line refusing a stream's length: "`name` is refused: its F frames of C channels <why>".
void refuse_length(const char* name, u64 frames, u32 channels, const std::string& why) {
  spdlog::warn("vorn / mixer / decode / `{}` is refused: its {} frames of {} channel{} {}\n", name ? name : "", frames,
               channels, channels == 1 ? "" : "s", why);
}

Result fail(Result r, const char* what, const char* name) {
  spdlog::warn("vorn / mixer / decode / {} `{}`\n", what, name ? name : "");
  return r;
}

}  // namespace

Result Decoder::open(const u8* bytes, u64 length, const char* name) {
  close();
  data = bytes;
  size = length;
  if (!bytes || length < 4) return fail(FILE_LOAD_FAILED, "truncated file", name);
  Result r = memcmp(bytes, "RIFF", 4) == 0   ? open_wav(name)
             : memcmp(bytes, "OggS", 4) == 0 ? open_ogg(name)
                                             : fail(UNSUPPORTED, "not a RIFF WAVE or Ogg Vorbis file", name);
  // Frames x channels x 4 bytes is the size every user of the count works out.
  if (r == OK && frames > ~u64(0) / (u64(channels) * sizeof(f32))) {
    refuse_length(name, frames, channels, "do not fit in 64-bit sizes");
    close();
    return UNSUPPORTED;
  }
  return r;
}

Result Decoder::open_wav(const char* name) {
  if (size < 12) return fail(FILE_LOAD_FAILED, "truncated wave header", name);
  if (memcmp(data + 8, "WAVE", 4) != 0) return fail(UNSUPPORTED, "RIFF file is not a wave", name);
  bool have_fmt = false;
  bool have_data = false;
  u64 data_size = 0;
  u32 ch = 0;
  u32 sample_rate = 0;
  u64 off = 12;
  while (off + 8 <= size && !(have_fmt && have_data)) {
    const u8* c = data + off;
    u64 csize = rd32(c + 4);
    if (memcmp(c, "fmt ", 4) == 0) {
      if (csize < 16 || off + 8 + csize > size) return fail(FILE_LOAD_FAILED, "truncated format chunk", name);
      tag = rd16(c + 8);
      ch = rd16(c + 10);
      sample_rate = rd32(c + 12);
      block_align = rd16(c + 20);
      bits = rd16(c + 22);
      if (tag == 0xFFFE) {
        if (csize < 40) return fail(FILE_LOAD_FAILED, "truncated extensible format chunk", name);
        tag = rd16(c + 8 + 24);
      }
      have_fmt = true;
    } else if (memcmp(c, "data", 4) == 0) {
      if (!have_fmt) return fail(UNSUPPORTED, "data chunk before the format chunk", name);
      if (off + 8 + csize > size) return fail(FILE_LOAD_FAILED, "truncated data chunk", name);
      data_offset = off + 8;
      data_size = csize;
      have_data = true;
    }
    off += 8 + csize + (csize & 1);
  }
  if (!have_fmt) return fail(FILE_LOAD_FAILED, "truncated wave: no format chunk", name);
  if (!have_data) return fail(FILE_LOAD_FAILED, "truncated wave: no data chunk", name);
  bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  bool flt = tag == 3 && (bits == 32 || bits == 64);
  if (!pcm && !flt) return fail(UNSUPPORTED, "unsupported sample format", name);
  if (ch < 1 || ch > kMaxChannels) return fail(UNSUPPORTED, "unsupported channel count", name);
  if (sample_rate == 0) return fail(UNSUPPORTED, "sample rate 0", name);
  if (block_align != ch * (bits / 8)) return fail(UNSUPPORTED, "block size does not match the format", name);
  channels = ch;
  rate = f32(sample_rate);
  frames = data_size / block_align;
  cursor = 0;
  type = Type::wav;
  return OK;
}

Result Decoder::open_ogg(const char* name) {
  ov_callbacks cb{ogg_read, ogg_seek, nullptr, ogg_tell};
  mem_pos = 0;
  if (ov_open_callbacks(this, &vf, nullptr, 0, cb) != 0) return fail(FILE_LOAD_FAILED, "not a valid Ogg Vorbis stream", name);
  ogg_open = true;
  vorbis_info* info = ov_info(&vf, -1);
  if (!info || info->channels < 1 || info->channels > i32(kMaxChannels) || info->rate <= 0) {
    close();
    return fail(UNSUPPORTED, "unsupported Ogg Vorbis channel count or rate", name);
  }
  channels = u32(info->channels);
  rate = f32(info->rate);
  // The last page's granule position, which the file sets as it likes.
  ogg_int64_t total = ov_pcm_total(&vf, -1);
  frames = total > 0 ? u64(total) : 0;
  type = Type::ogg;
  return OK;
}

u64 Decoder::read(f32* dst, u64 count) {
  if (type == Type::wav) {
    u64 n = frames - cursor < count ? frames - cursor : count;
    const u8* p = data + data_offset + cursor * block_align;
    u64 samples = n * channels;
    switch (tag == 3 ? bits + 100 : bits) {
      case 8:
        for (u64 i = 0; i < samples; ++i) dst[i] = (f32(p[i]) - 128.0f) / 128.0f;
        break;
      case 16:
        for (u64 i = 0; i < samples; ++i) dst[i] = f32(i16(rd16(p + i * 2))) / 32768.0f;
        break;
      case 24:
        for (u64 i = 0; i < samples; ++i) {
          const u8* s = p + i * 3;
          i32 v = i32((u32(s[0]) << 8) | (u32(s[1]) << 16) | (u32(s[2]) << 24)) >> 8;
          dst[i] = f32(v) / 8388608.0f;
        }
        break;
      case 32:
        for (u64 i = 0; i < samples; ++i) dst[i] = f32(f64(i32(rd32(p + i * 4))) / 2147483648.0);
        break;
      case 132:
        for (u64 i = 0; i < samples; ++i) {
          u32 b = rd32(p + i * 4);
          memcpy(&dst[i], &b, 4);
        }
        break;
      case 164:
        for (u64 i = 0; i < samples; ++i) {
          u64 b = u64(rd32(p + i * 8)) | (u64(rd32(p + i * 8 + 4)) << 32);
          f64 v;
          memcpy(&v, &b, 8);
          dst[i] = f32(v);
        }
        break;
      default:
        return 0;
    }
    cursor += n;
    return n;
  }
  if (type == Type::ogg) {
    u64 done = 0;
    while (done < count) {
      f32** pcm = nullptr;
      int section = 0;
      long want = long(count - done < 4096 ? count - done : 4096);
      long got = ov_read_float(&vf, &pcm, int(want), &section);
      if (got == OV_HOLE) continue;
      if (got <= 0) break;
      vorbis_info* info = ov_info(&vf, section);
      u32 src_ch = info ? u32(info->channels) : channels;
      for (long f = 0; f < got; ++f)
        for (u32 c = 0; c < channels; ++c) dst[(done + u64(f)) * channels + c] = c < src_ch ? pcm[c][f] : 0.0f;
      done += u64(got);
    }
    return done;
  }
  return 0;
}

bool Decoder::seek(u64 frame) {
  if (type == Type::wav) {
    cursor = frame < frames ? frame : frames;
    return true;
  }
  if (type == Type::ogg) return ov_pcm_seek(&vf, ogg_int64_t(frame)) == 0;
  return false;
}

void Decoder::close() {
  if (ogg_open) ov_clear(&vf);
  ogg_open = false;
  type = Type::none;
  channels = 0;
  rate = 0;
  frames = 0;
  cursor = 0;
}

Result decode_whole(Decoder& dec, vn::Allocator* a, u64 max_bytes, const char* name, f32*& out, u64& frames) {
  out = nullptr;
  frames = 0;
  const u64 frame_bytes = u64(dec.channels) * sizeof(f32);
  const u64 declared = dec.frames;
  if (declared == 0 || frame_bytes == 0) return OK;
  if (declared > max_bytes / frame_bytes) {
    refuse_length(name, declared, dec.channels, fmt::format("take more than the {} bytes a sound may take decoded", max_bytes));
    return OUT_OF_MEMORY;
  }
  f32* samples = static_cast<f32*>(VN_ALLOC(a, declared * frame_bytes, 16));
  if (!samples) return OUT_OF_MEMORY;
  u64 got = 0;
  while (got < declared) {
    u64 n = dec.read(samples + got * dec.channels, declared - got);
    if (n == 0) break;
    got += n;
  }
  // A stream that ends early keeps only what it holds.
  if (got < declared) {
    f32* kept = got ? static_cast<f32*>(VN_ALLOC(a, got * frame_bytes, 16)) : nullptr;
    if (kept) memcpy(kept, samples, got * frame_bytes);
    a->deallocate(samples);
    if (got && !kept) return OUT_OF_MEMORY;
    samples = kept;
  }
  out = samples;
  frames = got;
  return OK;
}

u8* read_file(vn::Allocator* a, const char* path, u64& size) {
  size = 0;
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  u8* bytes = nullptr;
  if (fseek(f, 0, SEEK_END) == 0) {
    long n = ftell(f);
    if (n >= 0 && fseek(f, 0, SEEK_SET) == 0) {
      bytes = static_cast<u8*>(VN_ALLOC(a, u64(n) + 1, 16));
      if (bytes && fread(bytes, 1, size_t(n), f) == size_t(n)) {
        size = u64(n);
      } else if (bytes) {
        a->deallocate(bytes);
        bytes = nullptr;
      }
    }
  }
  fclose(f);
  return bytes;
}

}  // namespace vorn::mixer
