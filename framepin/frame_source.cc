#include "frame_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "frame_convert.h"
#include "frame_index.h"
#include "message_sink.h"

namespace framepin {
namespace {

// --- RAII for the libav handles ---
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

platform::log::Level levelOf(int avLevel) {
  if (avLevel <= AV_LOG_ERROR) return platform::log::Level::error;
  if (avLevel <= AV_LOG_WARNING) return platform::log::Level::warning;
  if (avLevel <= AV_LOG_INFO) return platform::log::Level::info;
  return platform::log::Level::debug;
}

void logToSink(void* avcl, int level, const char* fmt, va_list args) {
  if (level > av_log_get_level()) return;
  // libav builds a line in several calls; the prefix state is per thread,
  // as the decoder's own threads log too.
  thread_local int printPrefix = 1;
  char line[1024];
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &printPrefix);
  if (line[0] == '\0' || (line[0] == '\n' && line[1] == '\0')) return;
  platform::log::post("libav", levelOf(level), line);
}

void routeLibavMessages() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&logToSink); });
}

bool endsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char a = s[s.size() - n + i];
    const char b = suffix[i];
    if ((a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != b) return false;
  }
  return true;
}

int64_t frameTimestamp(const AVFrame* f) {
  return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
}

// How many decoded frames are kept for stepping back and for requests that
// a decode-forward already passed: up to 32, as many as fit in 256 MiB,
// never fewer than 2.
constexpr int kCacheFrames = 32;
constexpr size_t kCacheBytes = size_t{256} << 20;
// Of the pictures before a target, those shown within this many frames of it
// are decoded (and kept) in full, for stepping back; the earlier ones only
// as far as later pictures refer to them.
constexpr int kStepBackFrames = 8;
// Decoder threads each hold a picture in flight: at sizes where that counts
// (8K), fewer threads keep the peak within bounds.
constexpr size_t kThreadPictureBytes = size_t{256} << 20;
// How many earlier keyframes a request tries before decoding from the start.
constexpr int kMaxRetries = 4;

}  // namespace

std::string defaultIndexCacheDir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::string(xdg) + "/framepin";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/framepin";
  return {};
}

int wrapFrameNumber(long long frame, int frameCount) {
  if (frameCount <= 0) return 0;
  // Same as frameCount - ((-frame) mod frameCount), then mod frameCount, but
  // without negating (which overflows for the smallest value).
  long long m = frame % frameCount;
  if (m < 0) m += frameCount;
  return static_cast<int>(m);
}

namespace {
std::string openDecoder(const std::string& path, const AVCodec* decoder, AVStream* stream, int threads,
                        CodecPtr* codec);
}  // namespace

struct FrameSource::Impl {
  VideoInfo info;
  Stats stats;
  FrameIndex index;

  FormatPtr format;
  CodecPtr codec;
  AVStream* stream = nullptr;
  PacketPtr packet{av_packet_alloc()};
  FramePtr decoded{av_frame_alloc()};
  FrameConverter converter;
  int deliverWidth = 0, deliverHeight = 0;  // 0: the video's size
  const AVCodec* decoder = nullptr;
  int threadsAsked = 0;
  std::function<bool()> landPastKeyframeForTests;
  // The file begins in the middle of a group: a decode from its start
  // needs a decoder that has seen nothing yet (a flushed one still knows
  // the parameter sets, and would decode pictures a fresh one drops).
  bool startsMidGroup = false;
  // See reordersInDecoder: the decoder's times run this far ahead.
  int64_t slotDelay = 0;
  // The packets' own times are the pictures' (in decode order, display
  // order being the decoder's): a picture is that of the packet `delay`
  // before the one decoding when it comes out, whatever the times between.
  bool delayInPackets = false;
  // See timesInDecodeOrder: the packets' presentation times are not sent
  // to the decoder, whose times then follow the decode times.
  bool dropPacketPts = false;
  // See firstPalette: sent with the first packet to each new decoder.
  std::vector<uint8_t> palette;
  bool paletteSent = false;

  // Decoder position: valid after a seek until the stream ends or an error.
  bool positioned = false;
  bool drained = false;    // the end of the file was sent to the decoder
  bool pending = false;    // `packet` holds a packet still to be sent
  size_t nextPacket = 0;   // file-order index of the next packet to read
  int64_t lastOutput = 0;  // timestamp of the last picture put out
  bool anyOutput = false;
  int64_t trustFrom = 0;  // pictures before this timestamp (leading
                          // pictures of an open group) are not trusted
  int64_t keepFrom = 0;   // pictures from this timestamp on are wanted

  struct Cached {
    int picture;
    FramePtr frame;
    size_t bytes;
  };
  std::deque<Cached> cache;  // most recent last
  size_t cacheBytes = 0;
  int keepPictures = kCacheFrames;  // how many the cache holds at this size

  const AVFrame* cached(int p) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->picture == p) {
        // Move to the back: most recently used.
        Cached c = std::move(*it);
        cache.erase(it);
        cache.push_back(std::move(c));
        return cache.back().frame.get();
      }
    }
    return nullptr;
  }

  static size_t bytesOf(const AVFrame* f) {
    size_t n = 0;
    for (const AVBufferRef* b : f->buf) {
      if (b) n += b->size;
    }
    return n;
  }

  void remember(int p, const AVFrame* f) {
    for (const Cached& c : cache) {
      if (c.picture == p) return;
    }
    FramePtr ref(av_frame_alloc());
    if (!ref || av_frame_ref(ref.get(), f) < 0) return;
    const size_t bytes = bytesOf(f);
    while (!cache.empty() && (cache.size() >= static_cast<size_t>(keepPictures) ||
                              (cache.size() >= 2 && cacheBytes + bytes > kCacheBytes))) {
      cacheBytes -= cache.front().bytes;
      cache.pop_front();
    }
    cache.push_back({p, std::move(ref), bytes});
    cacheBytes += bytes;
  }

  // Where the kept pictures are bounded by bytes (large pictures), those
  // that the request for picture p will not keep are let go before it
  // decodes: the decoder then reuses their memory instead of adding to it
  // (a picture of 8K video is 100 MB).
  void dropCachedOutside(int p) {
    if (keepPictures >= kCacheFrames) return;
    for (auto it = cache.begin(); it != cache.end();) {
      if (it->picture < p - keepPictures || it->picture > p) {
        cacheBytes -= it->bytes;
        it = cache.erase(it);
      } else {
        ++it;
      }
    }
  }

  Status convert(const AVFrame* f, Picture* out) {
    const bool scaled = deliverWidth > 0 && deliverHeight > 0 &&
                        (deliverWidth != info.width || deliverHeight != info.height);
    if (scaled ? !converter.convertScaled(f, deliverWidth, deliverHeight, out)
               : !converter.convert(f, info.width, info.height, out))
      return Status::failure("Cannot convert the pictures of " + info.path + " for display.");
    return Status::success();
  }

  Status cannotDecode(int n, const std::string& reason) const {
    return Status::failure("frame " + std::to_string(n) + " of " + info.path + " cannot be decoded: " + reason);
  }

  // The time to seek to for the keyframe packets[target], `earliest` being
  // the earlier of its two times. A demuxer that indexes by presentation
  // time (Matroska) lands a whole group early at a keyframe's decode time,
  // which lies before its presentation time when B-frames follow it: aim at
  // the presentation time instead, but below both times of the next
  // keyframe, so that a demuxer indexing by decode time (AVI, MP4) still
  // lands at this keyframe and not at the next.
  int64_t seekTimeFor(size_t target, int64_t earliest) const {
    const FrameIndex::Packet& k = index.packets[target];
    if (target == 0 || !k.key || k.pts == AV_NOPTS_VALUE || k.pts <= earliest) return earliest;
    int64_t ts = k.pts;
    const long long at = index.keyframeFor(k.pts);
    if (at >= 0 && static_cast<size_t>(at) + 1 < index.keyframes.size()) {
      const FrameIndex::Packet& next = index.packets[index.keyframes[static_cast<size_t>(at) + 1]];
      for (int64_t t : {next.pts, next.dts}) {
        if (t != AV_NOPTS_VALUE && t - 1 < ts) ts = t - 1;
      }
    }
    return ts >= earliest ? ts : earliest;
  }

  // Seeks so that the next packet read is packets[target] (a keyframe), or
  // for target 0 the first packet of the file, aiming at packets[aim] (at
  // or before it). False when the demuxer could not be brought there.
  bool seekToPacket(size_t target, size_t aim) {
    ++stats.seeks;
    if (target == 0 && startsMidGroup) {
      CodecPtr fresh;
      if (!openDecoder(info.path, decoder, stream, threadsAsked, &fresh).empty()) return false;
      codec = std::move(fresh);
      paletteSent = false;
    } else {
      avcodec_flush_buffers(codec.get());
    }
    pending = false;
    positioned = false;
    drained = false;
    anyOutput = false;
    const FrameIndex::Packet& a = index.packets[aim];
    // Demuxers index by decode time (AVI) or presentation time (MKV, MP4):
    // aim at the earlier of the two so that the landing is at or before the
    // keyframe, then read up to it.
    int64_t ts = a.pts;
    if (a.dts != AV_NOPTS_VALUE && (ts == AV_NOPTS_VALUE || a.dts < ts)) ts = a.dts;
    if (aim == target && !cutByParser()) ts = seekTimeFor(target, ts);
    int ret = -1;
    // A stream cut by a parser is read from its very first byte, as a fresh
    // reader does: the pictures at the start of a file cut in the middle of
    // a group depend on where the parser started.
    if (aim == 0 && cutByParser()) ret = av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE);
    // A stream without times, or whose times start again, is found by its
    // bytes.
    if ((index.numbered || index.rebased) && a.pos >= 0) ret = av_seek_frame(format.get(), -1, a.pos, AVSEEK_FLAG_BYTE);
    if (ret < 0) ret = avformat_seek_file(format.get(), stream->index, INT64_MIN, ts, ts, 0);
    if (ret < 0) ret = av_seek_frame(format.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && target == 0) {
      // The very start, by any means the demuxer offers.
      ret = av_seek_frame(format.get(), stream->index, INT64_MIN, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
      if (ret < 0) ret = av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE);
    }
    if (ret < 0) return false;
    if (landPastKeyframeForTests && landPastKeyframeForTests()) {
      const int64_t read = stats.packetsRead;  // what a real landing would not read
      while (readVideoPacket() == 0 &&
             index.locate(packet->pos, packet->pts, packet->dts) <= static_cast<long long>(target)) {
      }
      stats.packetsRead = read;
    }
    // Read forward (without decoding) to the keyframe itself. Landing after
    // it, or on a packet that is not the one indexed (a parser cutting the
    // stream elsewhere), means the demuxer disagrees with our index: give up
    // here and let the caller start from further back.
    const bool key = index.packets[target].key;
    // Aimed early, the demuxer has found its feet once it gave a reference
    // picture before the keyframe (its time then follows from the one
    // before, as in a straight read).
    bool settled = aim == target;
    for (;;) {
      ret = readVideoPacket();
      if (ret < 0) return false;
      const long long at = index.locate(packet->pos, packet->pts, packet->dts);
      if (at < 0) {
        av_packet_unref(packet.get());
        if (!settled) continue;  // still finding its feet
        return false;
      }
      if (static_cast<size_t>(at) == target && settled && (!key || (packet->flags & AV_PKT_FLAG_KEY))) break;
      av_packet_unref(packet.get());
      if (static_cast<size_t>(at) >= target) return false;
      const FrameIndex::Packet& seen = index.packets[static_cast<size_t>(at)];
      if (seen.pts != seen.dts) settled = true;
    }
    nextPacket = target;
    pending = true;  // the keyframe in hand is fed first
    positioned = true;
    trustFrom = index.packets[target].pts;
    return true;
  }

  // Whether pictures are shown in another order than decoded (B-frames).
  bool reordered() {
    if (reorderedKnown < 0) {
      reorderedKnown = std::any_of(index.packets.begin(), index.packets.end(), [](const FrameIndex::Packet& p) {
        return p.dts != AV_NOPTS_VALUE && p.pts != p.dts;
      });
    }
    return reorderedKnown > 0;
  }
  int reorderedKnown = -1;

  // Streams without a container around the pictures (MPEG program and
  // transport streams), which a parser cuts into packets.
  bool cutByParser() const {
    return av_stream_get_parser(stream) && (format->iformat->flags & AVFMT_TS_DISCONT);
  }

  // Where a seek to keyframes[key] aims: a parser that cuts packets out of
  // a stream (MPEG program and transport streams) starts cutting them as a
  // straight read does only after a while, so it is started a group early.
  size_t aimFor(long long key) {
    const size_t target = index.keyframes[static_cast<size_t>(key)];
    if (key == 0 || !cutByParser() || !reordered()) return target;
    const size_t before = index.keyframes[static_cast<size_t>(key) - 1];
    return before < target ? before : target;
  }

  // Reads the next packet of the video stream into `packet` (skipping empty
  // ones, which carry no picture). 0, AVERROR_EOF or another error.
  int readVideoPacket() {
    for (;;) {
      av_packet_unref(packet.get());
      const int ret = av_read_frame(format.get(), packet.get());
      if (ret < 0) return ret;
      if (packet->stream_index == stream->index && packet->size > 0) {
        ++stats.packetsRead;
        return 0;
      }
    }
  }

  // Whether the picture of a packet shown at `pts` lies far enough before
  // the target that it is decoded only as far as later pictures need it.
  // Not from the very start: in a file cut in the middle of a group, what
  // the first pictures show depends on every packet before them.
  bool beforeWanted(int64_t pts) const {
    return trustFrom != INT64_MIN && pts != AV_NOPTS_VALUE && pts < keepFrom;
  }

  // Feeds the pending packet and the following ones until a picture comes
  // out. Returns 0 with the picture in `decoded`, AVERROR_EOF when the
  // decoder is drained, another error otherwise.
  int nextPicture() {
    for (;;) {
      int ret = avcodec_receive_frame(codec.get(), decoded.get());
      if (ret == 0) {
        ++stats.framesDecoded;
        return 0;
      }
      if (ret != AVERROR(EAGAIN)) return ret;
      if (drained) return AVERROR_EOF;
      if (!pending) {
        ret = readVideoPacket();
        if (ret < 0 && ret != AVERROR(EAGAIN)) {
          // The end, or a tail the demuxer cannot read (a file cut short):
          // what the decoder holds still comes out.
          drained = true;
          avcodec_send_packet(codec.get(), nullptr);
          continue;
        }
        if (ret < 0) return ret;
        // Keep our position in step with the demuxer's; a packet we did not
        // index (or an unexpected one) makes the next request seek.
        const long long at = index.locate(packet->pos, packet->pts, packet->dts);
        if (at != static_cast<long long>(nextPacket)) positioned = false;
        if (at >= 0) nextPacket = static_cast<size_t>(at);
        // A picture no later one needs, before those wanted, is not sent at
        // all: a frame-threaded decoder would spend a thread's turn on it.
        // Not where the decoder's own times tell the pictures apart (H.264
        // with B-frames in an AVI): those count the packets sent.
        if (at >= 0 && index.packets[static_cast<size_t>(at)].droppable && slotDelay == 0 &&
            beforeWanted(packet->pts)) {
          ++stats.packetsLeftOut;
          ++nextPacket;
          av_packet_unref(packet.get());
          continue;
        }
      }
      // The times of the index go with the packet (for the decoder, and to
      // be compared below).
      if (index.numbered && nextPacket < index.packets.size()) packet->dts = index.packets[nextPacket].dts;
      if (index.rebased && nextPacket < index.packets.size() && packet->dts != AV_NOPTS_VALUE &&
          index.packets[nextPacket].dts != AV_NOPTS_VALUE) {
        const int64_t offset = index.packets[nextPacket].dts - packet->dts;
        packet->dts += offset;
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
      }
      // The decoder may drop the unreferenced pictures the index does not
      // know of.
      codec->skip_frame = beforeWanted(packet->pts) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      if (dropPacketPts) packet->pts = AV_NOPTS_VALUE;
      if (!paletteSent && !palette.empty()) {
        if (uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_PALETTE, palette.size()))
          std::memcpy(side, palette.data(), palette.size());
        paletteSent = true;
      }
      ret = avcodec_send_packet(codec.get(), packet.get());
      if (ret == AVERROR(EAGAIN)) {
        // The decoder wants its output read first: keep the packet for then.
        pending = true;
        continue;
      }
      pending = false;
      ++nextPacket;
      av_packet_unref(packet.get());
      // A damaged packet is skipped, as a sequential decode skips it.
      if (ret < 0 && ret != AVERROR_INVALIDDATA) return ret;
    }
  }

  // The presentation time of the picture in `decoded`. A decoder that puts
  // out the last picture of the file only when drained may have lost its
  // time (MPEG program streams): when the one before it came out last, it
  // is that picture. Any other picture without a time is not trusted.
  int64_t decodedTimestamp() const {
    if (slotDelay > 0) {
      // Drained, no chunk is decoding: the pictures still held come out
      // one slot after another.
      if (drained) {
        const int before = anyOutput ? index.frameOf(lastOutput) : -1;
        if (before < 0 || static_cast<size_t>(before) + 1 >= index.framePts.size()) return AV_NOPTS_VALUE;
        return index.framePts[static_cast<size_t>(before) + 1];
      }
      const int64_t t = decoded->best_effort_timestamp;
      if (t == AV_NOPTS_VALUE || !delayInPackets) return t == AV_NOPTS_VALUE ? t : t - slotDelay;
      const int at = index.frameOf(t);
      const int delay = stream->codecpar->video_delay;
      return at >= delay ? index.framePts[static_cast<size_t>(at - delay)] : AV_NOPTS_VALUE;
    }
    const int64_t ts = frameTimestamp(decoded.get());
    if (ts != AV_NOPTS_VALUE || !anyOutput || !drained || index.framePts.size() < 2) return ts;
    const size_t last = index.framePts.size() - 1;
    if (lastOutput != index.framePts[last - 1] || index.frameMissing[last]) return AV_NOPTS_VALUE;
    return index.framePts[last];
  }

  // Decodes from the current position until picture `p` is out. 1 found, 0
  // missed (it went by or never came: start further back), -1 error.
  int decodeTo(int p, int n, Picture* out, Status* status) {
    const int64_t target = index.framePts[static_cast<size_t>(p)];
    keepFrom = index.framePts[static_cast<size_t>(std::max(0, p - std::min(keepPictures, kStepBackFrames)))];
    for (;;) {
      const int ret = nextPicture();
      if (ret == AVERROR_EOF) {
        positioned = false;
        return 0;
      }
      if (ret < 0) {
        positioned = false;
        *status = cannotDecode(n, avError(ret));
        return -1;
      }
      const int64_t ts = decodedTimestamp();
      if (ts == AV_NOPTS_VALUE || ts < trustFrom) {
        av_frame_unref(decoded.get());
        continue;
      }
      lastOutput = ts;
      anyOutput = true;
      // Only the pictures just before the target are kept: holding on to
      // every decoded one would make the decoder allocate new buffers.
      const int number = index.frameOf(ts);
      if (number >= 0 && number >= p - keepPictures && number <= p) remember(number, decoded.get());
      if (ts == target) {
        *status = convert(decoded.get(), out);
        av_frame_unref(decoded.get());
        return status->ok() ? 1 : -1;
      }
      av_frame_unref(decoded.get());
      if (ts > target) return 0;
    }
  }

  // Frame `n` (a frame slot), which shows picture index.pictureOf(n).
  Status fetch(int n, Picture* out) {
    ++stats.requests;
    const int p = index.pictureOf(n);
    if (index.frameMissing[static_cast<size_t>(p)]) {
      return cannotDecode(n, "its data are missing (the file is cut short)");
    }
    if (const AVFrame* hit = cached(p)) {
      ++stats.cacheHits;
      return convert(hit, out);
    }
    dropCachedOutside(p);
    const int64_t target = index.framePts[static_cast<size_t>(p)];
    long long key = index.keyframeFor(target);  // index into keyframes, -1: before the first
    // Just ahead in the group being decoded (or the next one): decode on,
    // also after the end of the file was sent (the decoder then still holds
    // the last pictures).
    if (positioned && anyOutput && target > lastOutput) {
      const size_t keyPacket = key >= 0 ? index.keyframes[static_cast<size_t>(key)] : 0;
      if (keyPacket <= nextPacket) {
        Status s;
        const int r = decodeTo(p, n, out, &s);
        if (r != 0) return s;
      }
    }
    for (int attempt = 0;; ++attempt) {
      const bool fromStart = key < 0 || attempt > kMaxRetries;
      const size_t packetIndex = fromStart ? 0 : index.keyframes[static_cast<size_t>(key)];
      if (attempt > 0) ++stats.retries;
      if (!seekToPacket(packetIndex, fromStart ? 0 : aimFor(key))) {
        if (fromStart) return Status::failure("Cannot seek in " + info.path + ".");
        --key;
        continue;
      }
      if (fromStart) trustFrom = INT64_MIN;
      Status s;
      const int r = decodeTo(p, n, out, &s);
      if (r != 0) return s;
      if (fromStart) return cannotDecode(n, "the decoder gives no picture for it");
      --key;
    }
  }

  bool indexFromCache = false;

  // Reads the index from the cache, or builds it (and caches it).
  Status loadIndex(const FileStamp& stamp, const OpenOptions& options) {
    if (!options.indexCacheDir.empty()) {
      indexFromCache = readCachedIndex(options.indexCacheDir, stamp, stream->index, &index);
      if (indexFromCache) return Status::success();
    }
    Status s = buildIndex(format.get(), stream->index, stamp.size, options.progress, &index);
    if (!s.ok()) {
      return s.error == kCancelled ? Status::failure("Opening " + info.path + " was cancelled.")
                                   : Status::failure(s.error + " (" + info.path + ")");
    }
    if (!options.indexCacheDir.empty()) writeCachedIndex(options.indexCacheDir, stamp, stream->index, index);
    return Status::success();
  }

  // The first picture proves that the video decodes, and gives its real
  // size and that of the pictures the cache keeps.
  Status checkFirstPicture() {
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    if (info.width <= 0 || info.height <= 0) {
      info.width = 16;
      info.height = 16;
    }
    Picture first;
    if (Status s = fetch(0, &first); !s.ok()) return s;
    const AVFrame* f0 = cached(index.pictureOf(0));
    if (!f0) return Status::success();
    info.width = f0->width;
    info.height = f0->height;
    const size_t bytes = std::max<size_t>(1, bytesOf(f0));
    keepPictures = static_cast<int>(std::clamp<size_t>(kCacheBytes / bytes, 2, kCacheFrames));
    return Status::success();
  }

  // Decodes from the start up to the first keyframe and keeps as pictures
  // what the decoder really shows before it (see replaceLeadingPictures).
  // Nothing to learn when no picture is shown before the first keyframe.
  void learnLeadingPictures() {
    int64_t firstKeyPts = INT64_MAX;
    for (const FrameIndex::Packet& pk : index.packets) {
      if (pk.key && !pk.missing && pk.pts != AV_NOPTS_VALUE) {
        firstKeyPts = pk.pts;
        break;
      }
    }
    if (index.framePts.empty() || index.framePts.front() >= firstKeyPts) return;
    startsMidGroup = true;
    std::vector<int64_t> shown;
    if (seekToPacket(0, 0)) {
      trustFrom = INT64_MIN;
      keepFrom = INT64_MIN;
      while (nextPicture() == 0) {
        const int64_t ts = frameTimestamp(decoded.get());
        av_frame_unref(decoded.get());
        if (ts == AV_NOPTS_VALUE) continue;
        if (ts >= firstKeyPts) break;
        shown.push_back(ts);
      }
    }
    positioned = false;
    index.replaceLeadingPictures(firstKeyPts, shown);
  }
};

namespace {

// An H.264 or HEVC stream in an AVI with B-frames: generated times go
// wrong with more than one picture of delay; the decoder's own times (of the
// chunk decoding when a picture comes out) run in display order, `delay`
// ahead of the frame slot.
bool reordersInDecoder(const AVStream* video) {
  const AVCodecID id = video->codecpar->codec_id;
  return video->codecpar->video_delay > 0 && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC);
}

// A stream the decoder reorders (B-frames) whose presentation times are
// its decode times (an AVI remuxed into MP4 with -c copy): the pictures come
// out in display order, each while the packet `delay` pictures later is
// decoding, so the decode time of that packet, less the delay, is the
// picture's frame time. Returns that delay in time base units, 0 for a
// stream whose times are as they should be.
int64_t timesInDecodeOrder(const AVStream* video, const FrameIndex& index) {
  if (video->codecpar->video_delay <= 0 || index.framePts.size() < 2) return 0;
  for (const FrameIndex::Packet& p : index.packets) {
    if (p.dts == AV_NOPTS_VALUE || p.pts != p.dts || p.discard) return 0;
  }
  int64_t step = 0;
  for (size_t i = 1; i < index.framePts.size(); ++i) {
    const int64_t d = index.framePts[i] - index.framePts[i - 1];
    if (step == 0 || d < step) step = d;
  }
  return step * video->codecpar->video_delay;
}

// Paletted video (raw 8-bit, QuickTime Graphics, 8-bit RLE) has its palette
// from the container, which sends it with the first packet only, and that
// one the index pass reads: it is taken here from a reader of its own.
// Empty when the first packet brings none.
std::vector<uint8_t> firstPalette(const std::string& path, int streamIndex) {
  std::vector<uint8_t> palette;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return palette;
  FormatPtr format(raw);
  PacketPtr pkt(av_packet_alloc());
  // A palette comes with the stream's first packet or not at all.
  while (pkt && av_read_frame(raw, pkt.get()) >= 0) {
    const bool ours = pkt->stream_index == streamIndex;
    size_t size = 0;
    const uint8_t* side = ours ? av_packet_get_side_data(pkt.get(), AV_PKT_DATA_PALETTE, &size) : nullptr;
    if (side && size > 0) palette.assign(side, side + size);
    av_packet_unref(pkt.get());
    if (ours) break;
  }
  return palette;
}

// The sentence for a path that cannot be a video; empty when it may be one.
std::string refusePath(const std::string& path, struct stat* st) {
  if (endsWithNoCase(path, ".avs")) {
    return path +
           " is an AviSynth script, and there is no AviSynth here to run it: open the video file "
           "it reads instead.";
  }
  if (stat(path.c_str(), st) != 0) return "Cannot open video " + path + ": " + std::strerror(errno) + ".";
  if (S_ISDIR(st->st_mode)) return "Cannot open video " + path + ": it is a folder.";
  // A pipe or a device would block the reader or never end.
  if (!S_ISREG(st->st_mode)) return "Cannot open video " + path + ": it is not a regular file.";
  return {};
}

// Opens the demuxer and finds the video stream; the other streams are
// discarded. Returns the sentence for the user on failure.
std::string openDemuxer(const std::string& path, FormatPtr* format, AVStream** video, const AVCodec** decoder) {
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return "Out of memory opening " + path + ".";
  // AVI leaves the presentation times of I and P pictures out: let the
  // demuxer fill them in, for indexing and decoding alike.
  raw->flags |= AVFMT_FLAG_GENPTS;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) return path + " is not a video file that can be read (" + avError(ret) + ").";
  format->reset(raw);
  // A text file is "readable" as rendered ANSI art; that is no video.
  if (std::strcmp(raw->iformat->name, "tty") == 0) return path + " is a text file, not a video.";
  ret = avformat_find_stream_info(raw, nullptr);
  if (ret < 0) return path + " is not a video file that can be read (" + avError(ret) + ").";
  const int streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, decoder, 0);
  if (streamIndex < 0 || !*decoder || (raw->streams[streamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC))
    return path + " holds no video that can be decoded.";
  *video = raw->streams[streamIndex];
  // An AVI without B-frames shows its pictures in chunk order: the chunk's
  // decode time is its frame slot. Generated times would be guessed from
  // the next chunk and move every picture after a dropped frame.
  if (std::strcmp(raw->iformat->name, "avi") == 0 && ((*video)->codecpar->video_delay == 0 || reordersInDecoder(*video)))
    raw->flags &= ~AVFMT_FLAG_GENPTS;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) raw->streams[i]->discard = AVDISCARD_ALL;
  }
  return {};
}

// Decoder threads: below HD one thread reaches a random frame sooner (frame
// threads delay every picture by a packet per thread) and still decodes fast
// enough; at very large sizes the pictures in flight are bounded.
int decoderThreads(int asked, const AVCodecParameters* par) {
  if (asked > 0) return asked;
  if (par->width * static_cast<int64_t>(par->height) < 1280 * 720) return 1;
  const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format), par->width, par->height, 1);
  if (bytes <= 0) return 0;
  // Above 4K a frame thread costs about two pictures of the decoder's pool
  // (measured at 8K: 200 MB more with a second thread).
  const bool beyond4K = par->width * static_cast<int64_t>(par->height) > 3840 * 2160;
  const size_t perThread = static_cast<size_t>(bytes) * (beyond4K ? 2 : 1);
  const int64_t fit = static_cast<int64_t>(kThreadPictureBytes / perThread);
  if (fit >= 16) return 0;
  return static_cast<int>(std::max<int64_t>(1, fit));
}

std::string openDecoder(const std::string& path, const AVCodec* decoder, AVStream* stream, int threads,
                        CodecPtr* codec) {
  codec->reset(avcodec_alloc_context3(decoder));
  if (!*codec) return "Out of memory opening " + path + ".";
  if (avcodec_parameters_to_context(codec->get(), stream->codecpar) < 0)
    return path + " holds no video that can be decoded.";
  (*codec)->pkt_timebase = stream->time_base;
  (*codec)->thread_count = decoderThreads(threads, stream->codecpar);
  const int ret = avcodec_open2(codec->get(), decoder, nullptr);
  if (ret < 0) return "Cannot decode the video of " + path + " (" + avError(ret) + ").";
  return {};
}

// The frame rate: the stream's average, else its base rate, else measured
// from the timestamps, else 25.
AVRational frameRate(const AVStream* stream, const FrameIndex& index) {
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = index.measuredRate(stream->time_base);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  return rate;
}

}  // namespace

OpenResult FrameSource::open(const std::string& path, const OpenOptions& options) {
  routeLibavMessages();
  OpenResult result;
  auto fail = [&](std::string message) {
    result.status = Status::failure(std::move(message));
    return std::move(result);
  };
  struct stat st;
  if (std::string refused = refusePath(path, &st); !refused.empty()) return fail(std::move(refused));

  auto impl = std::make_unique<Impl>();
  impl->info.path = path;
  if (!impl->packet || !impl->decoded) return fail("Out of memory opening " + path + ".");
  if (std::string e = openDemuxer(path, &impl->format, &impl->stream, &impl->decoder); !e.empty())
    return fail(std::move(e));
  impl->threadsAsked = options.threads;
  if (impl->stream->codecpar->format == AV_PIX_FMT_PAL8) impl->palette = firstPalette(path, impl->stream->index);
  impl->landPastKeyframeForTests = options.landPastKeyframeForTests;
  if (std::strcmp(impl->format->iformat->name, "avi") == 0 && reordersInDecoder(impl->stream))
    impl->slotDelay = impl->stream->codecpar->video_delay;
  if (std::string e = openDecoder(path, impl->decoder, impl->stream, options.threads, &impl->codec); !e.empty())
    return fail(std::move(e));

  const FileStamp stamp{path, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                        static_cast<int64_t>(st.st_mtim.tv_nsec)};
  if (Status s = impl->loadIndex(stamp, options); !s.ok()) return fail(std::move(s.error));
  if (impl->index.numbered) {
    // The decoder's times are the numbers sent with the packets, `delay`
    // pictures ahead when it reorders (as in an AVI, see reordersInDecoder).
    impl->slotDelay = impl->stream->codecpar->video_delay;
  } else if (impl->index.decoderTimes) {
    // Packed B-frames: the demuxer's generated times would not match the
    // index, nor give the decoder the pictures' times.
    impl->format->flags &= ~AVFMT_FLAG_GENPTS;
    impl->dropPacketPts = true;
  } else if (impl->slotDelay == 0 && std::strcmp(impl->format->iformat->name, "avi") != 0) {
    impl->slotDelay = timesInDecodeOrder(impl->stream, impl->index);
    impl->dropPacketPts = impl->delayInPackets = impl->slotDelay > 0;
  }
  impl->learnLeadingPictures();
  // An AVI numbers frame slots: a dropped frame (an empty chunk) shows the
  // picture before it, and frame f stays at time f x duration.
  if (std::strcmp(impl->format->iformat->name, "avi") == 0) {
    if (reordersInDecoder(impl->stream)) impl->index.showAfterDelay(impl->stream->codecpar->video_delay);
    impl->index.numberSlots(impl->stream->nb_frames);
  }
  if (impl->index.framePts.empty() || impl->index.frameCount() == 0) return fail(path + " holds no video frames.");
  if (impl->index.frameCount() > static_cast<size_t>(INT32_MAX)) return fail(path + " holds too many frames.");

  VideoInfo& info = impl->info;
  info.frameCount = static_cast<int>(impl->index.frameCount());
  const AVRational rate = frameRate(impl->stream, impl->index);
  info.rateNumerator = rate.num;
  info.rateDenominator = rate.den;
  if (Status s = impl->checkFirstPicture(); !s.ok()) return fail(std::move(s.error));
  impl->stats = Stats{};
  impl->stats.indexFromCache = impl->indexFromCache;
  result.source.emplace(FrameSource(std::move(impl)));
  return result;
}

FrameSource::FrameSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameSource::FrameSource(FrameSource&&) noexcept = default;
FrameSource& FrameSource::operator=(FrameSource&&) noexcept = default;
FrameSource::~FrameSource() = default;

const VideoInfo& FrameSource::info() const {
  return impl_->info;
}
const FrameSource::Stats& FrameSource::stats() const {
  return impl_->stats;
}

void FrameSource::setDeliverySize(int width, int height) {
  if (!impl_) return;
  impl_->deliverWidth = std::max(width, 0);
  impl_->deliverHeight = std::max(height, 0);
}

Status FrameSource::frame(int n, Picture* out) {
  if (!impl_) return Status::failure("No video is open.");
  if (n < 0 || n >= impl_->info.frameCount) {
    return Status::failure("Frame " + std::to_string(n) + " is outside the video's " +
                           std::to_string(impl_->info.frameCount) + " frames.");
  }
  return impl_->fetch(n, out);
}

}  // namespace framepin
