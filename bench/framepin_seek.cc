// Random access to video frames: framepin's FrameSource against FFMS2 on the
// same file, in one run. For each side: the index time, a sequential pass
// that records every frame's hash (the truth of that side, in its own pixel
// format), then the same shuffled list of requests against a fresh source,
// each timed and its hash compared with the sequential one; then ten times
// ten steps back, one frame at a time, from a random frame.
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
  double sequentialFps = 0;
  std::vector<double> times;
  std::vector<double> stepBack;  // one frame back after a random request
  int wrong = 0;
  int failed = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

Result runFramepin(const std::string& clip, const std::vector<int>& requests) {
  Result r;
  r.name = "framepin FrameSource (libav*, own index)";
  auto t0 = Clock::now();
  framepin::OpenResult seq = framepin::FrameSource::open(clip);
  r.indexMs = msSince(t0);
  if (!seq.source) {
    std::fprintf(stderr, "framepin: %s\n", seq.status.error.c_str());
    std::exit(1);
  }
  const int count = seq.source->info().frameCount;
  std::vector<Hash> truth(static_cast<size_t>(count));
  framepin::Picture pic;
  double decodeMs = 0;
  for (int n = 0; n < count; ++n) {
    t0 = Clock::now();
    if (!seq.source->frame(n, &pic).ok()) {
      std::fprintf(stderr, "framepin: frame %d failed in the sequential pass\n", n);
      std::exit(1);
    }
    decodeMs += msSince(t0);
    truth[static_cast<size_t>(n)] = hashPicture(pic);
  }
  r.sequentialFps = count / (decodeMs / 1000);
  seq.source.reset();

  framepin::OpenResult rnd = framepin::FrameSource::open(clip);
  for (int n : requests) {
    t0 = Clock::now();
    const framepin::Status s = rnd.source->frame(n, &pic);
    r.times.push_back(msSince(t0));
    if (!s.ok()) {
      ++r.failed;
    } else if (!(hashPicture(pic) == truth[static_cast<size_t>(n)])) {
      ++r.wrong;
    }
  }
  for (size_t i = 0; i < std::min<size_t>(10, requests.size()); ++i) {
    const int from = std::max(requests[i], kStepBack);
    rnd.source->frame(from, &pic);
    for (int n = from - 1; n >= from - kStepBack; --n) {
      t0 = Clock::now();
      const framepin::Status s = rnd.source->frame(n, &pic);
      r.stepBack.push_back(msSince(t0));
      if (!s.ok() || !(hashPicture(pic) == truth[static_cast<size_t>(n)])) ++r.wrong;
    }
  }
  const auto& st = rnd.source->stats();
  std::fprintf(stderr, "framepin: %lld seeks, %lld retries, %lld cache hits, %lld pictures decoded\n",
               static_cast<long long>(st.seeks), static_cast<long long>(st.retries),
               static_cast<long long>(st.cacheHits), static_cast<long long>(st.framesDecoded));
  return r;
}

Result runFfms(const std::string& clip, const std::vector<int>& requests) {
  Result r;
  r.name = "FFMS2 2.40, default seek mode, native YUV";
  char buf[1024];
  FFMS_ErrorInfo err{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof buf, buf};
  FFMS_Init(0, 0);
  FFMS_SetLogLevel(-8);  // quiet
  auto t0 = Clock::now();
  FFMS_Indexer* indexer = FFMS_CreateIndexer(clip.c_str(), &err);
  FFMS_Index* index = indexer ? FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &err) : nullptr;
  r.indexMs = msSince(t0);
  if (!index) {
    std::fprintf(stderr, "FFMS2: %s\n", buf);
    std::exit(1);
  }
  const int track = FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &err);
  FFMS_VideoSource* seq = FFMS_CreateVideoSource(clip.c_str(), track, index, 0, FFMS_SEEK_NORMAL, &err);
  if (!seq) {
    std::fprintf(stderr, "FFMS2: %s\n", buf);
    std::exit(1);
  }
  const int count = FFMS_GetVideoProperties(seq)->NumFrames;
  std::vector<Hash> truth(static_cast<size_t>(count));
  double decodeMs = 0;
  for (int n = 0; n < count; ++n) {
    t0 = Clock::now();
    const FFMS_Frame* f = FFMS_GetFrame(seq, n, &err);
    decodeMs += msSince(t0);
    if (!f) {
      std::fprintf(stderr, "FFMS2: frame %d: %s\n", n, buf);
      std::exit(1);
    }
    truth[static_cast<size_t>(n)] = hashFfmsFrame(f);
  }
  r.sequentialFps = count / (decodeMs / 1000);
  FFMS_DestroyVideoSource(seq);

  FFMS_VideoSource* rnd = FFMS_CreateVideoSource(clip.c_str(), track, index, 0, FFMS_SEEK_NORMAL, &err);
  for (int n : requests) {
    t0 = Clock::now();
    const FFMS_Frame* f = FFMS_GetFrame(rnd, n, &err);
    r.times.push_back(msSince(t0));
    if (!f) {
      ++r.failed;
    } else if (!(hashFfmsFrame(f) == truth[static_cast<size_t>(n)])) {
      ++r.wrong;
    }
  }
  for (size_t i = 0; i < std::min<size_t>(10, requests.size()); ++i) {
    const int from = std::max(requests[i], kStepBack);
    FFMS_GetFrame(rnd, from, &err);
    for (int n = from - 1; n >= from - kStepBack; --n) {
      t0 = Clock::now();
      const FFMS_Frame* f = FFMS_GetFrame(rnd, n, &err);
      r.stepBack.push_back(msSince(t0));
      if (!f || !(hashFfmsFrame(f) == truth[static_cast<size_t>(n)])) ++r.wrong;
    }
  }
  FFMS_DestroyVideoSource(rnd);
  FFMS_DestroyIndex(index);
  return r;
}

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
  const Result results[] = {runFramepin(clip, frames), runFfms(clip, frames)};
  std::printf(
      "| source | index | sequential | random median | p90 | worst | one back: median | worst | wrong frames "
      "| "
      "failed |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Result& r : results) {
    std::printf(
        "| %s | %.0f ms | %.0f fps | %.1f ms | %.1f ms | %.1f ms | %.2f ms | %.1f ms | %d of %zu | %d |\n",
        r.name, r.indexMs, r.sequentialFps, percentile(r.times, 0.5), percentile(r.times, 0.9),
        *std::max_element(r.times.begin(), r.times.end()), percentile(r.stepBack, 0.5),
        *std::max_element(r.stepBack.begin(), r.stepBack.end()), r.wrong, r.times.size() + r.stepBack.size(),
        r.failed);
  }
  const double ratio = percentile(results[0].times, 0.5) / percentile(results[1].times, 0.5);
  std::printf("\nframepin's median is %.2f of FFMS2's.\n", ratio);
  return 0;
}
