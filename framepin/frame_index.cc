#include "frame_index.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/rational.h>
}

namespace framepin {
namespace {

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Bump when the layout or the meaning of an index changes.
constexpr char kMagic[8] = {'F', 'P', 'I', 'D', 'X', '0', '0', '4'};
// Bits of a cached packet's flag byte.
constexpr unsigned char kKeyBit = 1, kDiscardBit = 2, kMissingBit = 4, kDroppableBit = 64;
// Set on the first packet only: FrameIndex::decoderTimes, ::numbered,
// ::rebased.
constexpr unsigned char kDecoderTimesBit = 8, kNumberedBit = 16, kRebasedBit = 32;
constexpr size_t kCacheEntry = 8 * 4 + 1;

// --- Which packets hold only a picture that no later picture refers to ---
//
// Read from the packet's own bytes: an H.264 slice with nal_ref_idc 0, an
// HEVC sub-layer non-reference picture, an MPEG-1/2 B picture. Anything
// else in the packet (parameter sets, SEI messages, an end of sequence, a
// quantiser matrix) may change how later pictures decode, and makes it not
// droppable; so does anything not understood.

// The NAL units of a packet: length-prefixed (`lengthSize` 1 to 4 bytes,
// as MP4 and Matroska store them) or, for lengthSize 0, after start codes.
// Calls `unit(data, size)` for each; false when the packet does not parse
// or `unit` says false.
template <typename F>
bool forEachNal(const uint8_t* data, size_t size, int lengthSize, F&& unit) {
  if (lengthSize > 0) {
    size_t at = 0;
    while (at < size) {
      if (size - at < static_cast<size_t>(lengthSize)) return false;
      size_t n = 0;
      for (int i = 0; i < lengthSize; ++i) n = (n << 8) | data[at + static_cast<size_t>(i)];
      at += static_cast<size_t>(lengthSize);
      if (n == 0 || n > size - at || !unit(data + at, n)) return false;
      at += n;
    }
    return true;
  }
  // Start codes: 00 00 01 (a leading zero byte belongs to the next one).
  size_t start = SIZE_MAX;
  bool any = false;
  for (size_t i = 0; i + 2 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (start != SIZE_MAX) {
      size_t end = i;
      while (end > start && data[end - 1] == 0) --end;
      if (end > start && !unit(data + start, end - start)) return false;
      any = any || end > start;
    }
    start = i + 3;
    i += 2;
  }
  if (start == SIZE_MAX || start >= size) return any;
  return unit(data + start, size - start);
}

// The length prefix of NAL units stored MP4-style, from the decoder
// configuration record in the extradata (its low two bits at `lengthByte`);
// 0 for start codes (extradata that is no such record).
int nalLengthSize(const AVCodecParameters* par, size_t lengthByte, size_t minSize) {
  if (!par->extradata || static_cast<size_t>(par->extradata_size) < minSize || par->extradata[0] != 1)
    return 0;
  return (par->extradata[lengthByte] & 3) + 1;
}

bool h264Droppable(const uint8_t* data, size_t size, int lengthSize) {
  bool slice = false;
  const bool parsed = forEachNal(data, size, lengthSize, [&](const uint8_t* nal, size_t) {
    const int refIdc = (nal[0] >> 5) & 3;
    const int type = nal[0] & 0x1f;
    if (type == 1 && refIdc == 0) return slice = true;
    return type == 9 || type == 12;  // access unit delimiter, filler
  });
  return parsed && slice;
}

// For HEVC the picture's temporal sub-layer counts too: a sub-layer
// non-reference picture may still be referred to by pictures of higher
// sub-layers. Returns its TemporalId when droppable at the highest one,
// else -1.
int hevcDroppableAt(const uint8_t* data, size_t size, int lengthSize) {
  int tid = -1;
  bool ok = true;
  const bool parsed = forEachNal(data, size, lengthSize, [&](const uint8_t* nal, size_t n) {
    if (n < 2) return false;
    const int type = (nal[0] >> 1) & 0x3f;
    const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    const int t = (nal[1] & 7) - 1;
    if (layer != 0 || t < 0) return false;
    if (type == 35 || type == 38) return true;  // access unit delimiter, filler
    // TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N.
    if (type > 8 || type % 2 != 0) return false;
    if (tid >= 0 && t != tid) ok = false;
    tid = t;
    return true;
  });
  return parsed && ok ? tid : -1;
}

bool mpeg12Droppable(const uint8_t* data, size_t size) {
  bool picture = false;
  const bool parsed = forEachNal(data, size, 0, [&](const uint8_t* unit, size_t n) {
    const int code = unit[0];
    if (code == 0x00) {  // picture header: 10 bits temporal reference, 3 bits coding type
      if (n < 3 || ((unit[2] >> 3) & 7) != 3) return false;
      return picture = true;
    }
    if (code >= 0x01 && code <= 0xaf) return picture;  // slices of that picture
    if (code == 0xb2) return true;                     // user data
    // Extensions: only the picture coding and display ones, which concern
    // this picture alone (a quantiser matrix one lasts).
    if (code == 0xb5) return n >= 2 && ((unit[1] >> 4) == 8 || (unit[1] >> 4) == 7);
    return false;
  });
  return parsed && picture;
}

bool isMovFamily(const AVFormatContext* format) {
  return format->iformat && std::strstr(format->iformat->name, "mp4") != nullptr;
}

// Matroska stores presentation times only: the decode times libavformat
// derives from them for B-frames (MPEG-2, MPEG-4) differ after a seek (the
// keyframe read first gets its presentation time), so they identify no
// packet and are not kept.
bool storesNoDecodeTimes(const AVFormatContext* format) {
  return format->iformat && std::strstr(format->iformat->name, "matroska") != nullptr;
}

// A file cut short whose header lists every sample (an MP4 written with its
// index in front) keeps its full frame count: the samples whose data lie
// past the end are marked missing (the last one read may be cut in the
// middle) and those never read are added with times after the last picture.
void addCutOffSamples(AVFormatContext* format, int stream, uint64_t fileSize, FrameIndex* index) {
  AVStream* st = format->streams[stream];
  const int entries = avformat_index_get_entries_count(st);
  std::vector<std::pair<int64_t, size_t>> byPos;
  std::vector<int64_t> shown;
  for (size_t i = 0; i < index->packets.size(); ++i) {
    const FrameIndex::Packet& p = index->packets[i];
    if (p.pos >= 0) byPos.emplace_back(p.pos, i);
    if (p.pts != AV_NOPTS_VALUE && !p.discard) shown.push_back(p.pts);
  }
  std::sort(byPos.begin(), byPos.end());
  std::sort(shown.begin(), shown.end());
  int64_t step = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    const int64_t d = shown[i] - shown[i - 1];
    if (d > 0 && (step == 0 || d < step)) step = d;
  }
  if (step == 0) step = 1;
  int64_t next = shown.empty() ? 0 : shown.front();
  bool cut = false;
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    if (!e || e->size <= 0 || e->pos < 0) continue;
    if (static_cast<uint64_t>(e->pos) + static_cast<uint64_t>(e->size) <= fileSize) continue;
    if (!cut) {
      // The packet read last may have been cut in the middle: read up to
      // the end of the file, shorter than listed.
      cut = true;
      for (FrameIndex::Packet& p : index->packets) {
        if (p.pos >= 0 && static_cast<uint64_t>(p.pos) + static_cast<uint64_t>(p.size) >= fileSize) p.missing = true;
      }
    }
    auto it = std::lower_bound(byPos.begin(), byPos.end(), std::make_pair(e->pos, size_t{0}));
    if (it != byPos.end() && it->first == e->pos) {
      index->packets[it->second].missing = true;
      continue;
    }
    FrameIndex::Packet p;
    p.dts = e->timestamp;
    p.pos = e->pos;
    p.size = e->size;
    p.key = (e->flags & AVINDEX_KEYFRAME) != 0;
    p.discard = (e->flags & AVINDEX_DISCARD_FRAME) != 0;
    p.missing = true;
    if (!p.discard) {
      // Its time is not in the index: on the frame grid, the first free
      // place (a cut B-frame is shown before a P-frame that was read).
      if (shown.empty()) {
        p.pts = next = p.dts != AV_NOPTS_VALUE ? p.dts : 0;
      } else {
        while (std::binary_search(shown.begin(), shown.end(), next)) next += step;
        p.pts = next;
      }
      next += step;
    }
    index->packets.push_back(p);
  }
}

// The pictures (VOPs) in an MPEG-4 part 2 packet: how many, and the coding
// type of the first (0 I, 1 P, 2 B, 3 S; -1 none).
struct Vops {
  int count = 0;
  int firstType = -1;
};

Vops scanVops(const uint8_t* data, int size) {
  Vops v;
  for (int i = 0; i + 4 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
      if (v.count++ == 0) v.firstType = data[i + 4] >> 6;
      i += 3;
    }
  }
  return v;
}

// MPEG-4 part 2 with "packed" B-frames, as DivX and XviD store it in AVI: a
// chunk holds an I- or P-picture and the B-picture after it, which the
// decoder decodes one chunk later, and a not-coded placeholder ends the run
// of B-pictures to keep the count. The times libavformat generates follow
// the first picture of each chunk, which swaps an anchor's time with the
// placeholder's; they are derived here as for the unpacked stream instead:
// a B-picture (or the placeholder that makes room for one) is shown at its
// chunk's decode time, an I- or P-picture at the decode time of the next
// one. `vops` is per packet; false when no chunk is packed.
bool derivePackedTimes(const std::vector<Vops>& vops, FrameIndex* index) {
  if (vops.size() != index->packets.size() ||
      std::none_of(vops.begin(), vops.end(), [](const Vops& v) { return v.count >= 2; })) {
    return false;
  }
  std::vector<size_t> anchors;
  bool placeholderDue = false;
  for (size_t i = 0; i < vops.size(); ++i) {
    FrameIndex::Packet& p = index->packets[i];
    if (p.dts == AV_NOPTS_VALUE) return false;
    const bool bPicture = vops[i].firstType == 2;
    const bool placeholder = !bPicture && placeholderDue && vops[i].count == 1;
    if (bPicture || placeholder) {
      if (placeholder) placeholderDue = false;
      p.pts = p.dts;
      p.key = false;  // muxers flag the placeholder after a packed I-picture
    } else {
      anchors.push_back(i);
      if (vops[i].count >= 2) placeholderDue = true;
    }
  }
  for (size_t a = 0; a < anchors.size(); ++a) {
    index->packets[anchors[a]].pts =
        a + 1 < anchors.size() ? index->packets[anchors[a + 1]].dts : index->packets.back().dts + 1;
  }
  index->decoderTimes = true;
  return true;
}

// A stream whose decode times go back (a transport stream made of several
// joined end to end: each part starts its clock again) has its times moved
// on from there to follow the part before, one frame after its last time,
// as ffmpeg's own reader shows the parts one after the other.
void rebaseRestarts(FrameIndex* index) {
  int64_t offset = 0, last = AV_NOPTS_VALUE, latest = AV_NOPTS_VALUE, step = 0;
  for (FrameIndex::Packet& p : index->packets) {
    const int64_t d = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
    if (d == AV_NOPTS_VALUE) continue;
    if (last != AV_NOPTS_VALUE && d + offset < last) {
      // Past the latest picture of the part before, not only its last
      // decode time: no two pictures may share a time.
      offset = std::max(last, latest) + std::max<int64_t>(step, 1) - d;
      index->rebased = true;
    }
    if (p.pts != AV_NOPTS_VALUE) p.pts += offset;
    if (p.dts != AV_NOPTS_VALUE) p.dts += offset;
    const int64_t now = d + offset;
    if (last != AV_NOPTS_VALUE && now > last && (step == 0 || now - last < step)) step = now - last;
    last = now;
    if (p.pts != AV_NOPTS_VALUE && (latest == AV_NOPTS_VALUE || p.pts > latest)) latest = p.pts;
  }
}

std::string absolutePath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string cacheFile(const std::string& dir, const std::string& absPath) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.idx", static_cast<unsigned long long>(fnv1a(absPath)));
  return dir + "/" + name;
}

void put64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct Reader {
  const std::string& data;
  size_t at = 0;
  bool ok = true;
  uint64_t get64() {
    if (data.size() - at < 8) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    at += 8;
    return v;
  }
};

bool makeDirs(const std::string& dir) {
  std::string partial;
  size_t i = 0;
  while (i <= dir.size()) {
    const size_t slash = dir.find('/', i);
    const size_t end = slash == std::string::npos ? dir.size() : slash;
    partial = dir.substr(0, end);
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void FrameIndex::finish() {
  framePts.clear();
  frameMissing.clear();
  slotPicture.clear();
  keyframes.clear();
  keyPts.clear();
  byPos_.clear();
  byPts_.clear();
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    if (p.pos >= 0) byPos_.emplace_back(p.pos, i);
    if (p.pts != AV_NOPTS_VALUE) {
      byPts_.emplace_back(p.pts, i);
      if (!p.discard) framePts.push_back(p.pts);
      // A keyframe whose data are cut off is no place to start from.
      if (p.key && !p.missing) keyframes.push_back(i);
    }
  }
  std::sort(framePts.begin(), framePts.end());
  // Two packets shown at one time cannot both be frames of their own.
  framePts.erase(std::unique(framePts.begin(), framePts.end()), framePts.end());
  frameMissing.assign(framePts.size(), false);
  for (const Packet& p : packets) {
    if (p.missing && !p.discard && p.pts != AV_NOPTS_VALUE) frameMissing[static_cast<size_t>(frameOf(p.pts))] = true;
  }
  std::stable_sort(keyframes.begin(), keyframes.end(),
                   [this](size_t a, size_t b) { return packets[a].pts < packets[b].pts; });
  for (size_t k : keyframes) keyPts.push_back(packets[k].pts);
  std::sort(byPos_.begin(), byPos_.end());
  std::sort(byPts_.begin(), byPts_.end());
}

void FrameIndex::replaceLeadingPictures(int64_t firstKeyPts, const std::vector<int64_t>& shown) {
  std::vector<int64_t> pts;
  std::vector<bool> missing;
  for (int64_t t : shown) {
    if (t < firstKeyPts) pts.push_back(t);
  }
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  missing.assign(pts.size(), false);
  for (size_t i = 0; i < framePts.size(); ++i) {
    if (framePts[i] >= firstKeyPts) {
      pts.push_back(framePts[i]);
      missing.push_back(frameMissing[i]);
    }
  }
  framePts = std::move(pts);
  frameMissing = std::move(missing);
}

void FrameIndex::showAfterDelay(int delay) {
  const size_t n = framePts.size();
  if (delay <= 0 || n <= static_cast<size_t>(delay)) return;
  const size_t d = static_cast<size_t>(delay);
  std::vector<int64_t> shown(n);
  for (size_t k = 0; k + d < n; ++k) shown[k] = framePts[k + d] - delay;
  for (size_t k = n - d; k < n; ++k) shown[k] = shown[k - 1] + 1;
  framePts = std::move(shown);
}

void FrameIndex::numberSlots(int64_t slotCount) {
  slotPicture.clear();
  if (framePts.empty()) return;
  const int64_t first = framePts.front();
  const double span = static_cast<double>(framePts.back()) - static_cast<double>(first) + 1;
  // Timestamps far apart are no slot numbers (a damaged file): keep the
  // pictures as they are.
  const double pictures = static_cast<double>(framePts.size());
  if (span > pictures * 16 + 1000 || span > INT32_MAX / 2) return;
  int64_t total = static_cast<int64_t>(span);
  if (slotCount > total && static_cast<double>(slotCount) <= span * 2 + 100) total = slotCount;
  if (total == static_cast<int64_t>(framePts.size())) return;
  slotPicture.reserve(static_cast<size_t>(total));
  size_t j = 0;
  for (int64_t s = 0; s < total; ++s) {
    while (j + 1 < framePts.size() && framePts[j + 1] <= first + s) ++j;
    slotPicture.push_back(static_cast<int>(j));
  }
}

long long FrameIndex::keyframeFor(int64_t pts) const {
  auto it = std::upper_bound(keyPts.begin(), keyPts.end(), pts);
  return static_cast<long long>(it - keyPts.begin()) - 1;
}

int FrameIndex::frameOf(int64_t pts) const {
  auto it = std::lower_bound(framePts.begin(), framePts.end(), pts);
  if (it == framePts.end() || *it != pts) return -1;
  return static_cast<int>(it - framePts.begin());
}

long long FrameIndex::locate(int64_t pos, int64_t pts, int64_t dts) const {
  // The demuxer's times are not those of a rebased index.
  if (rebased) pts = dts = AV_NOPTS_VALUE;
  if (pos >= 0) {
    auto it = std::lower_bound(byPos_.begin(), byPos_.end(), std::make_pair(pos, size_t{0}));
    for (; it != byPos_.end() && it->first == pos; ++it) {
      const Packet& p = packets[it->second];
      // The position identifies the packet; the times only guard against a
      // demuxer that reports positions differently after a seek.
      if ((pts == AV_NOPTS_VALUE || p.pts == pts) &&
          (dts == AV_NOPTS_VALUE || p.dts == AV_NOPTS_VALUE || p.dts == dts)) {
        return static_cast<long long>(it->second);
      }
    }
    return -1;
  }
  if (pts == AV_NOPTS_VALUE) return -1;
  auto it = std::lower_bound(byPts_.begin(), byPts_.end(), std::make_pair(pts, size_t{0}));
  if (it == byPts_.end() || it->first != pts) return -1;
  return static_cast<long long>(it->second);
}

AVRational FrameIndex::measuredRate(AVRational timeBase) const {
  if (framePts.size() < 2 || timeBase.num <= 0 || timeBase.den <= 0) return {0, 0};
  // In doubles: a damaged cache may hold timestamps whose difference
  // overflows.
  const double span =
      (static_cast<double>(framePts.back()) - static_cast<double>(framePts.front())) * av_q2d(timeBase);
  if (!(span > 0)) return {0, 0};
  return av_d2q(static_cast<double>(framePts.size() - 1) / span, 1001000);
}

Status buildIndex(AVFormatContext* format, int stream, uint64_t fileSize,
                  const std::function<bool(double)>& progress, FrameIndex* out) {
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!pkt) return Status::failure("Out of memory while indexing");
  FrameIndex index;
  const AVCodecParameters* par = format->streams[stream]->codecpar;
  const int h264Length = par->codec_id == AV_CODEC_ID_H264 ? nalLengthSize(par, 4, 7) : 0;
  const int hevcLength = par->codec_id == AV_CODEC_ID_HEVC ? nalLengthSize(par, 21, 23) : 0;
  // HEVC: per packet the TemporalId of a droppable picture (-1: none), and
  // the highest TemporalId in the stream.
  std::vector<int> hevcTid;
  int hevcMaxTid = 0;
  // A picture without a time of its own is told by the decode time of the
  // packet sent when it comes out, which leaving packets out would change.
  bool everyPts = true;
  int64_t count = 0;
  const bool keepDts = !storesNoDecodeTimes(format);
  // See derivePackedTimes.
  const bool mayBePacked = format->streams[stream]->codecpar->codec_id == AV_CODEC_ID_MPEG4 &&
                           std::strcmp(format->iformat->name, "avi") == 0;
  std::vector<Vops> vops;
  for (;;) {
    const int ret = av_read_frame(format, pkt.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) {
      // A damaged tail ends the index where the readable part ends.
      if (ret == AVERROR(EAGAIN)) continue;
      break;
    }
    if (pkt->stream_index == stream && pkt->size > 0) {
      FrameIndex::Packet p;
      p.pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      p.dts = keepDts ? pkt->dts : AV_NOPTS_VALUE;
      p.pos = pkt->pos;
      p.size = pkt->size;
      p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      p.discard = (pkt->flags & AV_PKT_FLAG_DISCARD) != 0;
      everyPts = everyPts && pkt->pts != AV_NOPTS_VALUE;
      const size_t bytes = static_cast<size_t>(pkt->size);
      if (p.key) {
        // Keyframes are references.
      } else if (par->codec_id == AV_CODEC_ID_H264) {
        p.droppable = h264Droppable(pkt->data, bytes, h264Length);
      } else if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
        p.droppable = mpeg12Droppable(pkt->data, bytes);
      }
      if (par->codec_id == AV_CODEC_ID_HEVC) {
        const int tid = p.key ? -1 : hevcDroppableAt(pkt->data, bytes, hevcLength);
        hevcTid.resize(index.packets.size(), -1);
        hevcTid.push_back(tid);
        // Every picture's sub-layer counts, droppable or not.
        forEachNal(pkt->data, bytes, hevcLength, [&](const uint8_t* nal, size_t n) {
          if (n >= 2 && ((nal[0] >> 1) & 0x3f) < 32) hevcMaxTid = std::max(hevcMaxTid, (nal[1] & 7) - 1);
          return true;
        });
      }
      index.packets.push_back(p);
      if (mayBePacked) vops.push_back(scanVops(pkt->data, pkt->size));
    }
    av_packet_unref(pkt.get());
    if (progress && (++count & 63) == 0) {
      const int64_t at = format->pb ? avio_tell(format->pb) : 0;
      const double share =
          fileSize > 0 ? std::clamp(static_cast<double>(at) / static_cast<double>(fileSize), 0.0, 1.0) : 0.0;
      if (!progress(share)) return Status::failure(kCancelled);
    }
  }
  if (progress && !progress(1.0)) return Status::failure(kCancelled);
  for (size_t i = 0; i < hevcTid.size(); ++i)
    index.packets[i].droppable = hevcTid[i] >= 0 && hevcTid[i] == hevcMaxTid;
  if (format->iformat->flags & AVFMT_TS_DISCONT) rebaseRestarts(&index);
  if (mayBePacked) derivePackedTimes(vops, &index);
  if (!index.packets.empty() && std::all_of(index.packets.begin(), index.packets.end(), [](const FrameIndex::Packet& p) {
        return p.pts == AV_NOPTS_VALUE && p.dts == AV_NOPTS_VALUE;
      })) {
    for (size_t i = 0; i < index.packets.size(); ++i) {
      index.packets[i].pts = index.packets[i].dts = static_cast<int64_t>(i);
    }
    index.numbered = true;
  }
  // Where pictures are told by the packets sent (no time of their own, the
  // decoder's times, times moved on past a restart), leaving packets out
  // would change which picture is which.
  if (!everyPts || index.numbered || index.decoderTimes || index.rebased) {
    for (FrameIndex::Packet& p : index.packets) p.droppable = false;
  }
  if (isMovFamily(format)) addCutOffSamples(format, stream, fileSize, &index);
  index.finish();
  *out = std::move(index);
  return Status::success();
}

bool readCachedIndex(const std::string& dir, const FileStamp& stamp, int stream, FrameIndex* out) {
  FileStamp absolute = stamp;
  absolute.path = absolutePath(stamp.path);
  const std::string file = cacheFile(dir, absolute.path);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  std::fclose(f);
  return parseCachedIndex(data, absolute, stream, out);
}

bool parseCachedIndex(const std::string& data, const FileStamp& stamp, int stream, FrameIndex* out) {
  const std::string& abs = stamp.path;
  if (data.size() < sizeof kMagic || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) return false;
  Reader r{data, sizeof kMagic};
  const uint64_t pathLen = r.get64();
  if (!r.ok || pathLen != abs.size() || data.size() - r.at < pathLen) return false;
  if (data.compare(r.at, pathLen, abs) != 0) return false;
  r.at += pathLen;
  const uint64_t size = r.get64();
  const int64_t sec = static_cast<int64_t>(r.get64());
  const int64_t nsec = static_cast<int64_t>(r.get64());
  const int64_t cachedStream = static_cast<int64_t>(r.get64());
  const uint64_t count = r.get64();
  if (!r.ok || size != stamp.size || sec != stamp.mtimeSec || nsec != stamp.mtimeNsec ||
      cachedStream != stream) {
    return false;
  }
  if (count > (data.size() - r.at) / kCacheEntry || data.size() - r.at != count * kCacheEntry) return false;
  FrameIndex index;
  index.packets.resize(static_cast<size_t>(count));
  for (FrameIndex::Packet& p : index.packets) {
    p.pts = static_cast<int64_t>(r.get64());
    p.dts = static_cast<int64_t>(r.get64());
    p.pos = static_cast<int64_t>(r.get64());
    p.size = static_cast<int64_t>(r.get64());
    const auto flags = static_cast<unsigned char>(data[r.at++]);
    p.key = (flags & kKeyBit) != 0;
    p.discard = (flags & kDiscardBit) != 0;
    p.missing = (flags & kMissingBit) != 0;
    if (&p == &index.packets.front()) {
      index.decoderTimes = (flags & kDecoderTimesBit) != 0;
      index.numbered = (flags & kNumberedBit) != 0;
      index.rebased = (flags & kRebasedBit) != 0;
    }
    p.droppable = (flags & kDroppableBit) != 0;
  }
  if (!r.ok) return false;
  index.finish();
  *out = std::move(index);
  return true;
}

void writeCachedIndex(const std::string& dir, const FileStamp& stamp, int stream, const FrameIndex& index) {
  if (!makeDirs(dir)) return;
  const std::string abs = absolutePath(stamp.path);
  std::string data(kMagic, sizeof kMagic);
  put64(&data, abs.size());
  data += abs;
  put64(&data, stamp.size);
  put64(&data, static_cast<uint64_t>(stamp.mtimeSec));
  put64(&data, static_cast<uint64_t>(stamp.mtimeNsec));
  put64(&data, static_cast<uint64_t>(static_cast<int64_t>(stream)));
  put64(&data, index.packets.size());
  for (const FrameIndex::Packet& p : index.packets) {
    put64(&data, static_cast<uint64_t>(p.pts));
    put64(&data, static_cast<uint64_t>(p.dts));
    put64(&data, static_cast<uint64_t>(p.pos));
    put64(&data, static_cast<uint64_t>(p.size));
    const bool first = &p == &index.packets.front();
    data.push_back(static_cast<char>((p.key ? kKeyBit : 0) | (p.discard ? kDiscardBit : 0) |
                                     (p.missing ? kMissingBit : 0) | (p.droppable ? kDroppableBit : 0) |
                                     (first && index.decoderTimes ? kDecoderTimesBit : 0) |
                                     (first && index.numbered ? kNumberedBit : 0) |
                                     (first && index.rebased ? kRebasedBit : 0)));
  }
  // Written aside and renamed, so that a reader never sees half a file.
  const std::string file = cacheFile(dir, abs);
  std::string temp = file + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  const bool ok = close(fd) == 0 && done == data.size();
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) unlink(temp.c_str());
}

}  // namespace framepin
