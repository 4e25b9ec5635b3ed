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
#include <libswscale/swscale.h>
}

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
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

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
// a decode-forward already passed.
constexpr size_t kCacheFrames = 32;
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

struct FrameSource::Impl {
  VideoInfo info;
  Stats stats;
  FrameIndex index;

  FormatPtr format;
  CodecPtr codec;
  AVStream* stream = nullptr;
  PacketPtr packet{av_packet_alloc()};
  FramePtr decoded{av_frame_alloc()};
  SwsPtr sws;
  int colourKey_ = -1;  // colour description the conversion tables were set for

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
    int frame;
    FramePtr picture;
  };
  std::deque<Cached> cache;  // most recent last

  const AVFrame* cached(int n) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->frame == n) {
        // Move to the back: most recently used.
        Cached c = std::move(*it);
        cache.erase(it);
        cache.push_back(std::move(c));
        return cache.back().picture.get();
      }
    }
    return nullptr;
  }

  void remember(int n, const AVFrame* f) {
    for (const Cached& c : cache) {
      if (c.frame == n) return;
    }
    FramePtr ref(av_frame_alloc());
    if (!ref || av_frame_ref(ref.get(), f) < 0) return;
    if (cache.size() >= kCacheFrames) cache.pop_front();
    cache.push_back({n, std::move(ref)});
  }

  Status convert(const AVFrame* f, Picture* out) {
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    SwsContext* before = sws.get();
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, fmt, info.width, info.height,
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return Status::failure("Cannot convert the pictures of " + info.path + " for display.");
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    // Setting the matrix rebuilds the conversion tables: only when the
    // context or the picture's colour description changed.
    const int colourKey = (static_cast<int>(f->colorspace) << 8) | static_cast<int>(f->color_range);
    if (yuv && (sws.get() != before || colourKey != colourKey_)) {
      colourKey_ = colourKey;
      // HD video without a stated matrix is BT.709, smaller video BT.601.
      int space = f->colorspace;
      if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED) {
        space = info.height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
      }
      const bool fullRange = f->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P ||
                             fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P ||
                             fmt == AV_PIX_FMT_YUVJ440P || fmt == AV_PIX_FMT_YUVJ411P;
      const int* coefficients = sws_getCoefficients(space);
      sws_setColorspaceDetails(sws.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                               1 << 16);
    }
    out->resize(info.width, info.height);
    uint8_t* dst[4] = {out->bytes.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {info.width * 4, 0, 0, 0};
    if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) {
      return Status::failure("Cannot convert the pictures of " + info.path + " for display.");
    }
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) {
      // The video is the bottom layer: it is always opaque.
      for (size_t i = 3; i < out->bytes.size(); i += 4) out->bytes[i] = 255;
    }
    return Status::success();
  }

  // Seeks so that the next packet read is packets[target] (a keyframe), or
  // for target 0 the first packet of the file. False when the demuxer could
  // not be brought there.
  bool seekToPacket(size_t target) {
    ++stats.seeks;
    avcodec_flush_buffers(codec.get());
    pending = false;
    positioned = false;
    drained = false;
    anyOutput = false;
    const FrameIndex::Packet& k = index.packets[target];
    // Demuxers index by decode time (AVI) or presentation time (MKV, MP4):
    // aim at the earlier of the two so that the landing is at or before the
    // keyframe, then read up to it.
    int64_t ts = k.pts;
    if (k.dts != AV_NOPTS_VALUE && k.dts < ts) ts = k.dts;
    int ret = avformat_seek_file(format.get(), stream->index, INT64_MIN, ts, ts, 0);
    if (ret < 0) ret = av_seek_frame(format.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && target == 0) {
      // The very start, by any means the demuxer offers.
      ret = av_seek_frame(format.get(), stream->index, INT64_MIN, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
      if (ret < 0) ret = av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE);
    }
    if (ret < 0) return false;
    // Read forward (without decoding) to the keyframe itself. Landing after
    // it means the demuxer's own index disagrees with ours: give up here and
    // let the caller start from further back.
    for (;;) {
      ret = readVideoPacket();
      if (ret < 0) return false;
      const long long at = index.locate(packet->pos, packet->pts, packet->dts);
      if (at < 0) {
        av_packet_unref(packet.get());
        return false;
      }
      if (static_cast<size_t>(at) == target) break;
      av_packet_unref(packet.get());
      if (static_cast<size_t>(at) > target) return false;
    }
    nextPacket = target;
    pending = true;  // the keyframe in hand is fed first
    positioned = true;
    trustFrom = k.pts;
    return true;
  }

  // Reads the next packet of the video stream into `packet` (skipping empty
  // ones, which carry no picture). 0, AVERROR_EOF or another error.
  int readVideoPacket() {
    for (;;) {
      av_packet_unref(packet.get());
      const int ret = av_read_frame(format.get(), packet.get());
      if (ret < 0) return ret;
      if (packet->stream_index == stream->index && packet->size > 0) return 0;
    }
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
        if (ret == AVERROR_EOF) {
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
      }
      // Pictures shown well before the target are decoded only as far as
      // later pictures need them: the decoder may drop the unreferenced ones.
      codec->skip_frame =
          packet->pts != AV_NOPTS_VALUE && packet->pts < keepFrom ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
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

  // Decodes from the current position until frame `n` is out. 1 found, 0
  // missed (the frame went by or never came: start further back), -1 error.
  int decodeTo(int n, Picture* out, Status* status) {
    const int64_t target = index.framePts[static_cast<size_t>(n)];
    keepFrom = index.framePts[static_cast<size_t>(std::max(0, n - static_cast<int>(kCacheFrames)))];
    for (;;) {
      const int ret = nextPicture();
      if (ret == AVERROR_EOF) {
        positioned = false;
        return 0;
      }
      if (ret < 0) {
        positioned = false;
        *status = Status::failure("Frame " + std::to_string(n) + " of " + info.path +
                                  " cannot be decoded: " + avError(ret) + ".");
        return -1;
      }
      const int64_t ts = frameTimestamp(decoded.get());
      if (ts == AV_NOPTS_VALUE || ts < trustFrom) {
        av_frame_unref(decoded.get());
        continue;
      }
      lastOutput = ts;
      anyOutput = true;
      // Only the pictures just before the target are kept: holding on to
      // every decoded one would make the decoder allocate new buffers.
      const int number = index.frameOf(ts);
      if (number >= 0 && number >= n - static_cast<int>(kCacheFrames) && number <= n)
        remember(number, decoded.get());
      if (ts == target) {
        *status = convert(decoded.get(), out);
        av_frame_unref(decoded.get());
        return status->ok() ? 1 : -1;
      }
      av_frame_unref(decoded.get());
      if (ts > target) return 0;
    }
  }

  Status fetch(int n, Picture* out) {
    ++stats.requests;
    if (const AVFrame* hit = cached(n)) {
      ++stats.cacheHits;
      return convert(hit, out);
    }
    const int64_t target = index.framePts[static_cast<size_t>(n)];
    long long key = index.keyframeFor(target);  // index into keyframes, -1: before the first
    // Just ahead in the group being decoded (or the next one): decode on,
    // also after the end of the file was sent (the decoder then still holds
    // the last pictures).
    if (positioned && anyOutput && target > lastOutput) {
      const size_t keyPacket = key >= 0 ? index.keyframes[static_cast<size_t>(key)] : 0;
      if (keyPacket <= nextPacket) {
        Status s;
        const int r = decodeTo(n, out, &s);
        if (r == 1) return s;
        if (r < 0) return s;
      }
    }
    for (int attempt = 0;; ++attempt) {
      const bool fromStart = key < 0 || attempt > kMaxRetries;
      const size_t packetIndex = fromStart ? 0 : index.keyframes[static_cast<size_t>(key)];
      if (attempt > 0) ++stats.retries;
      if (!seekToPacket(packetIndex)) {
        if (fromStart) return Status::failure("Cannot seek in " + info.path + ".");
        --key;
        continue;
      }
      if (fromStart) trustFrom = INT64_MIN;
      Status s;
      const int r = decodeTo(n, out, &s);
      if (r == 1 || r < 0) return s;
      if (fromStart) {
        return Status::failure("Frame " + std::to_string(n) + " of " + info.path + " cannot be decoded.");
      }
      --key;
    }
  }
};

OpenResult FrameSource::open(const std::string& path, const OpenOptions& options) {
  routeLibavMessages();
  OpenResult result;
  auto fail = [&](std::string message) {
    result.status = Status::failure(std::move(message));
    return std::move(result);
  };
  if (endsWithNoCase(path, ".avs")) {
    return fail(path +
                " is an AviSynth script, and there is no AviSynth here to run it: open the video file "
                "it reads instead.");
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return fail("Cannot open video " + path + ": " + std::strerror(errno) + ".");
  if (S_ISDIR(st.st_mode)) return fail("Cannot open video " + path + ": it is a folder.");

  auto impl = std::make_unique<Impl>();
  impl->info.path = path;
  if (!impl->packet || !impl->decoded) return fail("Out of memory opening " + path + ".");

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail("Out of memory opening " + path + ".");
  // AVI leaves the presentation times of I and P pictures out: let the
  // demuxer fill them in, for indexing and decoding alike.
  raw->flags |= AVFMT_FLAG_GENPTS;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    return fail(path + " is not a video file that can be read (" + avError(ret) + ").");
  }
  impl->format.reset(raw);
  // A text file is "readable" as rendered ANSI art; that is no video.
  if (std::strcmp(raw->iformat->name, "tty") == 0) return fail(path + " is a text file, not a video.");
  ret = avformat_find_stream_info(raw, nullptr);
  if (ret < 0) return fail(path + " is not a video file that can be read (" + avError(ret) + ").");

  const AVCodec* decoder = nullptr;
  int streamIndex = -1;
  streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (streamIndex < 0 || !decoder || (raw->streams[streamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    return fail(path + " holds no video that can be decoded.");
  }
  impl->stream = raw->streams[streamIndex];
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) raw->streams[i]->discard = AVDISCARD_ALL;
  }

  impl->codec.reset(avcodec_alloc_context3(decoder));
  if (!impl->codec) return fail("Out of memory opening " + path + ".");
  if (avcodec_parameters_to_context(impl->codec.get(), impl->stream->codecpar) < 0) {
    return fail(path + " holds no video that can be decoded.");
  }
  impl->codec->pkt_timebase = impl->stream->time_base;
  int threads = options.threads < 0 ? 0 : options.threads;
  // Frame threads delay every picture by a packet per thread: below HD, one
  // thread reaches a random frame sooner and still decodes fast enough.
  if (threads == 0 && impl->stream->codecpar->width * impl->stream->codecpar->height < 1280 * 720)
    threads = 1;
  impl->codec->thread_count = threads;
  ret = avcodec_open2(impl->codec.get(), decoder, nullptr);
  if (ret < 0) return fail("Cannot decode the video of " + path + " (" + avError(ret) + ").");

  const FileStamp stamp{path, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                        static_cast<int64_t>(st.st_mtim.tv_nsec)};
  bool haveIndex = false;
  if (!options.indexCacheDir.empty()) {
    haveIndex = readCachedIndex(options.indexCacheDir, stamp, streamIndex, &impl->index);
    impl->stats.indexFromCache = haveIndex;
  }
  if (!haveIndex) {
    Status s =
        buildIndex(raw, streamIndex, static_cast<uint64_t>(st.st_size), options.progress, &impl->index);
    if (!s.ok()) {
      result.status = s.error == kCancelled ? Status::failure("Opening " + path + " was cancelled.")
                                            : Status::failure(s.error + " (" + path + ")");
      return result;
    }
    if (!options.indexCacheDir.empty())
      writeCachedIndex(options.indexCacheDir, stamp, streamIndex, impl->index);
  }
  if (impl->index.framePts.empty()) return fail(path + " holds no video frames.");
  if (impl->index.framePts.size() > static_cast<size_t>(INT32_MAX))
    return fail(path + " holds too many frames.");

  VideoInfo& info = impl->info;
  info.frameCount = static_cast<int>(impl->index.framePts.size());
  info.width = impl->stream->codecpar->width;
  info.height = impl->stream->codecpar->height;
  AVRational rate = impl->stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = impl->stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = impl->index.measuredRate(impl->stream->time_base);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  info.rateNumerator = rate.num;
  info.rateDenominator = rate.den;

  // The first picture proves that the video decodes, and gives its real size.
  if (info.width <= 0 || info.height <= 0) {
    info.width = 16;
    info.height = 16;
  }
  Picture first;
  Status s = impl->fetch(0, &first);
  if (!s.ok()) return fail(path + ": the video cannot be decoded (" + s.error + ")");
  const AVFrame* f0 = impl->cached(0);
  if (f0 && (f0->width != info.width || f0->height != info.height)) {
    info.width = f0->width;
    info.height = f0->height;
  }
  impl->stats = Stats{};
  impl->stats.indexFromCache = haveIndex;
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

Status FrameSource::frame(int n, Picture* out) {
  if (!impl_) return Status::failure("No video is open.");
  if (n < 0 || n >= impl_->info.frameCount) {
    return Status::failure("Frame " + std::to_string(n) + " is outside the video's " +
                           std::to_string(impl_->info.frameCount) + " frames.");
  }
  return impl_->fetch(n, out);
}

}  // namespace framepin
