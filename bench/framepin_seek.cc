// Random access to video frames: framepin's FrameSource against FFMS2 on the
// same file, in one run. For each side: the index time, a sequential pass
// that records every frame's hash (the truth of that side, in its own pixel
// format), then the same shuffled list of requests against a fresh source,
// the two sides taking turns, each request timed (hashing excluded) and its
// hash compared with the sequential one; then ten times ten steps back, one
// frame at a time, from a random frame.
//
// FFMS2 delivers its native YUV (its own BGRA conversion is slow and would
// only widen the gap); framepin delivers BGRA, conversion included.
//
// Usage: framepin_seek CLIP [REQUESTS] [SEED]
#include <ffms.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "frame_source.h"

namespace {

using Clock = std::chrono::steady_clock;

// Steps back one frame at a time after each of the first ten requests.
constexpr int kStepBack = 10;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Hash {
  uint8_t bytes[16];
  bool operator==(const Hash& o) const { return std::equal(bytes, bytes + 16, o.bytes); }
};

Hash hashPicture(const framepin::Picture& p) {
  Hash h;
  av_md5_sum(h.bytes, p.bytes.data(), p.bytes.size());
  return h;
}

// The visible rows of every plane of a native YUV 4:2:0 frame.
Hash hashFfmsFrame(const FFMS_Frame* f) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? f->EncodedWidth : (f->EncodedWidth + 1) / 2;
    const int h = plane == 0 ? f->EncodedHeight : (f->EncodedHeight + 1) / 2;
    for (int y = 0; y < h; ++y)
      av_md5_update(md5, f->Data[plane] + static_cast<ptrdiff_t>(y) * f->Linesize[plane], w);
  }
  Hash out;
  av_md5_final(md5, out.bytes);
  av_free(md5);
  return out;
}

struct Result {
  const char* name = "";
  double indexMs = 0;
  std::vector<double> times;
  std::vector<double> stepBack;  // one frame back after a random request
  int wrong = 0;                 // of the random requests
  int wrongBack = 0;             // of the steps back
  int failed = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// One side of the comparison: a source to time, and the truth of its
// sequential pass.
class Side {
 public:
  virtual ~Side() = default;
  // Decodes frame n and hashes it (the hash is not part of the time).
  virtual bool fetch(int n, Hash* h) = 0;
  virtual void report() const {}

  Result result;
  std::vector<Hash> truth;

  // Records the truth, frame by frame in order.
  void sequentialPass(int count) {
    truth.resize(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
      if (!fetch(n, &truth[static_cast<size_t>(n)])) {
        std::fprintf(stderr, "%s: frame %d failed in the sequential pass\n", result.name, n);
        std::exit(1);
      }
    }
  }

  // One timed request, checked against the truth.
  void timed(int n, std::vector<double>* times, int* wrong) {
    Hash h;
    const auto t0 = Clock::now();
    const bool ok = fetch(n, &h);
    times->push_back(msSince(t0) - hashMs_);
    if (!ok) {
      ++result.failed;
    } else if (!(h == truth[static_cast<size_t>(n)])) {
      ++*wrong;
    }
  }

 protected:
  double hashMs_ = 0;  // of the last fetch, taken off its time
};

class FramepinSide : public Side {
 public:
  FramepinSide(const std::string& clip) : clip_(clip) {
    result.name = "framepin FrameSource (libav*, own index)";
    source_ = open(&result.indexMs);
  }
  // The truth comes from a source of its own; the timed one starts fresh.
  void restart() { source_ = open(nullptr); }
  int frameCount() const { return source_->info().frameCount; }
  bool fetch(int n, Hash* h) override {
    if (!source_->frame(n, &pic_).ok()) return false;
    const auto t0 = Clock::now();
    *h = hashPicture(pic_);
    hashMs_ = msSince(t0);
    return true;
  }
  void report() const override {
    const auto& st = source_->stats();
    std::fprintf(stderr,
                 "framepin: %lld seeks, %lld retries, %lld cache hits, %lld pictures decoded, %lld packets read, "
                 "%lld of them left out\n",
                 static_cast<long long>(st.seeks), static_cast<long long>(st.retries),
                 static_cast<long long>(st.cacheHits), static_cast<long long>(st.framesDecoded),
                 static_cast<long long>(st.packetsRead), static_cast<long long>(st.packetsLeftOut));
  }

 private:
  std::optional<framepin::FrameSource> open(double* ms) {
    const auto t0 = Clock::now();
    framepin::OpenOptions options;
    // FRAMEPIN_DECODER_THREADS pins the decoder threads (default: automatic).
    if (const char* t = std::getenv("FRAMEPIN_DECODER_THREADS")) options.threads = std::atoi(t);
    framepin::OpenResult r = framepin::FrameSource::open(clip_, options);
    if (ms) *ms = msSince(t0);
    if (!r.source) {
      std::fprintf(stderr, "framepin: %s\n", r.status.error.c_str());
      std::exit(1);
    }
    return std::move(r.source);
  }
  std::string clip_;
  std::optional<framepin::FrameSource> source_;
  framepin::Picture pic_;
};

class FfmsSide : public Side {
 public:
  FfmsSide(const std::string& clip) : clip_(clip) {
    result.name = "FFMS2 2.40, default seek mode, native YUV";
    FFMS_Init(0, 0);
    FFMS_SetLogLevel(-8);  // quiet
    const auto t0 = Clock::now();
    FFMS_Indexer* indexer = FFMS_CreateIndexer(clip.c_str(), &err_);
    index_ = indexer ? FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &err_) : nullptr;
    result.indexMs = msSince(t0);
    if (!index_) fail();
    track_ = FFMS_GetFirstTrackOfType(index_, FFMS_TYPE_VIDEO, &err_);
    restart();
  }
  ~FfmsSide() override {
    if (source_) FFMS_DestroyVideoSource(source_);
    FFMS_DestroyIndex(index_);
  }
  void restart() {
    if (source_) FFMS_DestroyVideoSource(source_);
    source_ = FFMS_CreateVideoSource(clip_.c_str(), track_, index_, 0, FFMS_SEEK_NORMAL, &err_);
    if (!source_) fail();
  }
  int frameCount() const { return FFMS_GetVideoProperties(source_)->NumFrames; }
  bool fetch(int n, Hash* h) override {
    const FFMS_Frame* f = FFMS_GetFrame(source_, n, &err_);
    if (!f) return false;
    const auto t0 = Clock::now();
    *h = hashFfmsFrame(f);
    hashMs_ = msSince(t0);
    return true;
  }

 private:
  [[noreturn]] void fail() {
    std::fprintf(stderr, "FFMS2: %s\n", buf_);
    std::exit(1);
  }
  std::string clip_;
  char buf_[1024] = {};
  FFMS_ErrorInfo err_{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof buf_, buf_};
  FFMS_Index* index_ = nullptr;
  int track_ = -1;
  FFMS_VideoSource* source_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLIP [REQUESTS] [SEED]\n", argv[0]);
    return 2;
  }
  const std::string clip = argv[1];
  const int wanted = argc > 2 ? std::atoi(argv[2]) : 200;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 20261220u;

  framepin::OpenResult probe = framepin::FrameSource::open(clip);
  if (!probe.source) {
    std::fprintf(stderr, "%s\n", probe.status.error.c_str());
    return 1;
  }
  const framepin::VideoInfo info = probe.source->info();
  probe.source.reset();
  std::vector<int> frames(static_cast<size_t>(info.frameCount));
  std::iota(frames.begin(), frames.end(), 0);
  std::mt19937 rng(seed);
  std::shuffle(frames.begin(), frames.end(), rng);
  frames.resize(std::min<size_t>(frames.size(), static_cast<size_t>(std::max(wanted, 1))));

  std::printf("clip: %s, %dx%d, %d frames at %d/%d; %zu distinct frames requested in random order\n\n",
              clip.c_str(), info.width, info.height, info.frameCount, info.rateNumerator,
              info.rateDenominator, frames.size());
  FramepinSide ours(clip);
  FfmsSide peer(clip);
  if (peer.frameCount() != ours.frameCount()) {
    std::printf("frame counts differ: framepin %d, FFMS2 %d\n", ours.frameCount(), peer.frameCount());
  }
  ours.sequentialPass(ours.frameCount());
  peer.sequentialPass(ours.frameCount());
  ours.restart();
  peer.restart();
  // The two sides take turns request by request (each going first every
  // other time), so that the load of a shared machine falls on both alike.
  Side* sides[] = {&ours, &peer};
  for (size_t i = 0; i < frames.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      Side* side = sides[(i + static_cast<size_t>(k)) % 2];
      side->timed(frames[i], &side->result.times, &side->result.wrong);
    }
  }
  for (size_t i = 0; i < std::min<size_t>(10, frames.size()); ++i) {
    const int from = std::max(frames[i], kStepBack);
    for (Side* side : sides) {
      Hash ignored;
      side->fetch(from, &ignored);
      for (int n = from - 1; n >= from - kStepBack; --n)
        side->timed(n, &side->result.stepBack, &side->result.wrongBack);
    }
  }
  ours.report();
  const Result results[] = {ours.result, peer.result};
  std::printf(
      "| source | index | random median | p90 | worst | wrong | one back: median | worst | wrong | failed "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Result& r : results) {
    std::printf(
        "| %s | %.0f ms | %.1f ms | %.1f ms | %.1f ms | %d of %zu | %.2f ms | %.1f ms | %d of %zu | %d |\n",
        r.name, r.indexMs, percentile(r.times, 0.5), percentile(r.times, 0.9),
        *std::max_element(r.times.begin(), r.times.end()), r.wrong, r.times.size(),
        percentile(r.stepBack, 0.5), *std::max_element(r.stepBack.begin(), r.stepBack.end()), r.wrongBack,
        r.stepBack.size(), r.failed);
  }
  const double ratio = percentile(results[0].times, 0.5) / percentile(results[1].times, 0.5);
  std::printf("\nframepin's median is %.2f of FFMS2's.\n", ratio);
  return 0;
}
