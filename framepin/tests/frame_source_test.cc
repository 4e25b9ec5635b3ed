#include "frame_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "message_sink.h"
#include "scratch_dir.h"

namespace framepin {
namespace {

const std::string kClips = FRAMEPIN_CLIP_DIR;

std::string md5(const Picture& p) {
  uint8_t sum[16];
  av_md5_sum(sum, p.bytes.data(), p.bytes.size());
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

struct Reference {
  std::vector<long long> pts;
  std::vector<std::string> hashes;
};

// The pictures ffmpeg's own straight decode gives, as BGRA hashes with their
// times (written by the clip fixture with -f framemd5).
Reference readReference(const std::string& clip) {
  std::ifstream in(kClips + "/" + clip + ".framemd5");
  Reference out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) fields.push_back(f.substr(f.find_first_not_of(' ')));
    if (fields.size() < 6) continue;
    out.pts.push_back(std::stoll(fields[2]));
    out.hashes.push_back(fields[5]);
  }
  return out;
}

std::vector<std::string> referenceHashes(const std::string& clip) { return readReference(clip).hashes; }

// The same for a file that numbers frame slots (an AVI with dropped frames):
// slot s shows the last picture at or before time s.
std::vector<std::string> referenceSlots(const std::string& clip, size_t slots) {
  const Reference r = readReference(clip);
  std::vector<std::string> out;
  size_t j = 0;
  for (size_t s = 0; s < slots && !r.hashes.empty(); ++s) {
    while (j + 1 < r.pts.size() && r.pts[j + 1] <= r.pts[0] + static_cast<long long>(s)) ++j;
    out.push_back(r.hashes[j]);
  }
  return out;
}

// Every frame in shuffled order, then every frame in order, against `want`.
// Returns the number of frames that differ; the first error fails the test.
int compareShuffled(FrameSource& src, const std::vector<std::string>& want, unsigned seed) {
  std::vector<int> order(want.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::mt19937 rng(seed);
  std::shuffle(order.begin(), order.end(), rng);
  Picture pic;
  int wrong = 0;
  for (int n : order) {
    const Status s = src.frame(n, &pic);
    EXPECT_TRUE(s.ok()) << n << ": " << s.error;
    if (!s.ok()) return wrong + 1;
    if (md5(pic) != want[static_cast<size_t>(n)]) ++wrong;
  }
  return wrong;
}

struct Clip {
  const char* file;
  int frames;
  int rateNum, rateDen;
  int threads = 0;
};

const Clip kClipsUnderTest[] = {
    {"h264_open_gop.mkv", 100, 25, 1},
    {"h264_open_gop_ntsc.mkv", 120, 30000, 1001},
    {"h264_bframes.mp4", 100, 25, 1},
    {"h264_bframes_ntsc.mp4", 120, 30000, 1001},
    {"mpeg4_bframes.avi", 100, 25, 1},
    {"mjpeg.avi", 100, 25, 1},
    // Frame threads hold pictures back and must be drained at the end.
    {"h264_open_gop.mkv", 100, 25, 1, 4},
    {"h264_bframes.mp4", 100, 25, 1, 4},
    {"mpeg4_bframes.avi", 100, 25, 1, 4},
};

void PrintTo(const Clip& c, std::ostream* os) { *os << c.file << " (threads " << c.threads << ")"; }

class EveryClip : public ::testing::TestWithParam<Clip> {};

TEST_P(EveryClip, ShuffledAccessGivesTheSequentialDecodeFrameForFrame) {
  const Clip& c = GetParam();
  const std::string path = kClips + "/" + c.file;
  OpenOptions options;
  options.threads = c.threads;
  OpenResult r = FrameSource::open(path, options);
  ASSERT_TRUE(r.source) << r.status.error;
  FrameSource& src = *r.source;
  const VideoInfo& info = src.info();
  EXPECT_EQ(info.frameCount, c.frames);
  EXPECT_EQ(info.rateNumerator, c.rateNum);
  EXPECT_EQ(info.rateDenominator, c.rateDen);
  EXPECT_DOUBLE_EQ(info.frameDuration(), static_cast<double>(c.rateDen) / c.rateNum);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);

  const std::vector<std::string> reference = referenceHashes(c.file);
  ASSERT_EQ(reference.size(), static_cast<size_t>(c.frames)) << "ffmpeg's own decode has another frame count";

  std::vector<int> order(static_cast<size_t>(c.frames));
  for (int i = 0; i < c.frames; ++i) order[static_cast<size_t>(i)] = i;
  std::mt19937 rng(1234);
  std::shuffle(order.begin(), order.end(), rng);
  Picture pic;
  int wrong = 0;
  for (int n : order) {
    Status s = src.frame(n, &pic);
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(pic.width, 320);
    ASSERT_EQ(pic.height, 240);
    ASSERT_EQ(pic.bytes.size(), 320u * 240u * 4u);
    if (md5(pic) != reference[static_cast<size_t>(n)]) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "frames that differ from the sequential decode";
  EXPECT_GT(src.stats().seeks, 1) << "the shuffled order must really seek";
  EXPECT_EQ(src.stats().requests, c.frames);

  // Reading in order never seeks, up to the last frame (which a frame-
  // threaded decoder gives only after the end of the file was sent).
  {
    OpenResult again = FrameSource::open(path, options);
    ASSERT_TRUE(again.source) << again.status.error;
    for (int n = 0; n < c.frames; ++n) {
      ASSERT_TRUE(again.source->frame(n, &pic).ok());
      EXPECT_EQ(md5(pic), reference[static_cast<size_t>(n)]) << n;
    }
    EXPECT_EQ(again.source->stats().seeks, 0);
  }

  // Stepping back one frame at a time decodes no group again: the frames a
  // decode passed are kept (an intra-only clip decodes just the one frame).
  src.frame(c.frames - 1, &pic);
  const int64_t before = src.stats().framesDecoded;
  for (int n = c.frames - 2; n > c.frames - 10; --n) {
    ASSERT_TRUE(src.frame(n, &pic).ok());
    EXPECT_EQ(md5(pic), reference[static_cast<size_t>(n)]);
  }
  EXPECT_LE(src.stats().framesDecoded - before, 8);
}

INSTANTIATE_TEST_SUITE_P(Clips, EveryClip, ::testing::ValuesIn(kClipsUnderTest), [](const auto& info) {
  std::string name = info.param.file;
  std::replace(name.begin(), name.end(), '.', '_');
  if (info.param.threads) name += "_threads" + std::to_string(info.param.threads);
  return name;
});

// Files as people have them: cut with -c copy (edit lists), transport
// streams starting in the middle of a group, program streams, AVIs with
// dropped frames, tiny and odd sizes in several layouts and depths. Frame 0
// is the first picture ffmpeg shows, the count is what ffmpeg decodes (an
// AVI: its frame slots), and every frame is ffmpeg's picture.
struct RealClip {
  const char* file;
  int frames;          // 0: as many as ffmpeg's decode (x265 encodes differ from run to run)
  bool slots = false;  // numbered by frame slots
};
const RealClip kRealClips[] = {
    {"editlist_h264.mp4", 30},          {"editlist_hevc.mp4", 30},
    {"editlist_hevc.mov", 17},          {"editlist_mpeg4.mp4", 32},
    {"editlist_h264.mkv", 50},          {"midgop_h264.ts", 20},
    {"midgop_h264_open.ts", 10},        {"midgop_mpeg2.ts", 38},
    {"midgop_mpeg2_b.ts", 26},          {"midgop_hevc.ts", 0},
    {"program_mpeg2.mpg", 50},          {"program_mpeg1.mpg", 50},
    {"program_mpeg2.vob", 50},          {"tiny_2x2_ffv1.mkv", 10},
    {"tiny_8x8_h264.mp4", 10},          {"tiny_2x64_h264.mkv", 10},
    {"tiny_8x8_mjpeg.avi", 10},         {"tiny_1x1_ffv1.mkv", 10},
    {"tiny_3x5_ffv1.mkv", 10},          {"tiny_5x3_rgb.mkv", 10},
    {"odd_330x240_h264.mp4", 10},       {"odd_426x240_h264_10bit.mkv", 10},
    {"odd_362x202_hevc422.mkv", 10},    {"odd_35x17_raw.avi", 10},
    {"other_theora.ogv", 50},           {"other_vp9.webm", 50},
    {"other_h264.flv", 50},             {"other_mpeg4.nut", 50},
    {"other_fragmented.mp4", 50},       {"avi_h264_bframes.avi", 50},
    {"editlist_vp9.mp4", 22},
    {"mkv_mpeg2_bframes.mkv", 50},      {"mkv_mpeg4_bframes.mkv", 50},
    {"remux_avi_mpeg4.mp4", 100},       {"remux_avi_h264.mp4", 50},
    {"raw_h264.h264", 50},              {"raw_hevc.hevc", 0},
    {"palette_smc.mov", 50},            {"palette_raw.avi", 50},
    {"joined_h264.ts", 100},            {"joined_mpeg2.ts", 150},
    {"src_h264_open.ts", 50},           {"hevc_temporal_layers.mp4", 50},
    {"large_4k_h264.mkv", 24},
    {"dropped_mjpeg.avi", 71, true},    {"dropped_ffv1.avi", 71, true},
    {"dropped_huffyuv.avi", 71, true},  {"dropped_mpeg4.avi", 71, true},
    {"dropped_mpeg4_bframes.avi", 71, true}, {"dropped_libx264.avi", 71, true},
    {"packed_xvid.avi", 50, true},      {"dropped_libxvid_bframes.avi", 71, true},
    {"dropped_libx264_bframes.avi", 71, true},
};
void PrintTo(const RealClip& c, std::ostream* os) { *os << c.file; }
class RealClipTest : public ::testing::TestWithParam<RealClip> {};

TEST_P(RealClipTest, EveryFrameIsFfmpegsPicture) {
  const RealClip& c = GetParam();
  platform::log::Capture capture;  // the cut files make the decoders complain
  for (int threads : {1, 4}) {
    OpenOptions options;
    options.threads = threads;
    OpenResult r = FrameSource::open(kClips + "/" + c.file, options);
    ASSERT_TRUE(r.source) << r.status.error;
    const std::vector<std::string> want =
        c.slots ? referenceSlots(c.file, static_cast<size_t>(c.frames)) : referenceHashes(c.file);
    const int frames = c.frames > 0 ? c.frames : static_cast<int>(want.size());
    ASSERT_GT(frames, 5);
    ASSERT_EQ(r.source->info().frameCount, frames);
    ASSERT_EQ(want.size(), static_cast<size_t>(frames)) << "ffmpeg's own decode has another frame count";
    EXPECT_EQ(compareShuffled(*r.source, want, 77u + static_cast<unsigned>(threads)), 0)
        << "frames that differ from ffmpeg's (threads " << threads << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, RealClipTest, ::testing::ValuesIn(kRealClips), [](const auto& info) {
  std::string name = info.param.file;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

// Pictures that no later one refers to and that lie before the target are
// not sent to the decoder at all, in each layout the index reads them from
// (H.264 and HEVC stored with lengths and after start codes, HEVC with
// temporal sub-layers, MPEG-2), also from a cached index; the frames stay
// exact.
TEST(FrameSource, UnneededPicturesBeforeTheTargetAreLeftOut) {
  platform::log::Capture capture;
  platform::testing::ScratchDir cacheDir("framepin-leftout-idx");
  for (const char* clip : {"h264_open_gop.mkv", "h264_bframes.mp4", "src_h264_open.ts", "editlist_hevc.mp4",
                           "midgop_hevc.ts", "hevc_temporal_layers.mp4", "program_mpeg2.mpg", "midgop_mpeg2.ts"}) {
    SCOPED_TRACE(clip);
    const std::vector<std::string> want = referenceHashes(clip);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      OpenOptions options;
      options.threads = threads;
      options.indexCacheDir = cacheDir.path().string();
      OpenResult r = FrameSource::open(kClips + "/" + clip, options);
      ASSERT_TRUE(r.source) << r.status.error;
      EXPECT_EQ(r.source->stats().indexFromCache, threads == 4);
      const int count = r.source->info().frameCount;
      ASSERT_EQ(want.size(), static_cast<size_t>(count));
      // Every third frame from the end back: most requests seek, each group
      // is entered late.
      Picture pic;
      for (int n = count - 1; n >= 0; n -= 3) {
        ASSERT_TRUE(r.source->frame(n, &pic).ok()) << n;
        EXPECT_EQ(md5(pic), want[static_cast<size_t>(n)]) << n;
      }
      EXPECT_GT(r.source->stats().packetsLeftOut, 0);
    }
  }
}

// A program stream's parser cuts its first packets after a seek unlike a
// straight read: the landing is checked against the index, and a landing
// that does not match is retried from further back, the frame still exact.
TEST(FrameSource, LandingsThatMissTheKeyframeAreRetriedAndStayExact) {
  platform::log::Capture capture;
  for (const char* clip : {"program_mpeg2.mpg", "program_mpeg2.vob"}) {
    SCOPED_TRACE(clip);
    OpenResult r = FrameSource::open(kClips + "/" + clip);
    ASSERT_TRUE(r.source) << r.status.error;
    const std::vector<std::string> want = referenceHashes(clip);
    ASSERT_EQ(want.size(), static_cast<size_t>(r.source->info().frameCount));
    EXPECT_EQ(compareShuffled(*r.source, want, 78), 0);
    EXPECT_GT(r.source->stats().retries, 0);
  }
}

// A demuxer that lands past the keyframe it was sent to (made here by
// reading the packets up to it away after the seek) must not be trusted: the
// request gives up that landing at once (it does not read on to the end of
// the file) and starts again from the keyframe before, the frame exact.
TEST(FrameSource, LandingPastTheKeyframeIsRetriedFromTheOneBefore) {
  for (const char* clip : {"h264_open_gop.mkv", "h264_bframes.mp4", "mpeg4_bframes.avi"}) {
    SCOPED_TRACE(clip);
    const std::vector<std::string> want = referenceHashes(clip);
    // Frame 47 lies in the second group of three (keyframes 0, 40, 80).
    for (int n : {47}) {
      SCOPED_TRACE(n);
      auto landPast = std::make_shared<bool>(false);
      OpenOptions options;
      options.landPastKeyframeForTests = [landPast] { return std::exchange(*landPast, false); };
      OpenResult r = FrameSource::open(kClips + "/" + clip, options);
      ASSERT_TRUE(r.source) << r.status.error;
      ASSERT_EQ(want.size(), static_cast<size_t>(r.source->info().frameCount));
      *landPast = true;
      const int64_t readBefore = r.source->stats().packetsRead;
      Picture pic;
      const Status s = r.source->frame(n, &pic);
      ASSERT_TRUE(s.ok()) << s.error;
      EXPECT_FALSE(*landPast) << "the request did not seek";
      EXPECT_EQ(r.source->stats().retries, 1);
      EXPECT_EQ(md5(pic), want[static_cast<size_t>(n)]);
      // The landing, the retry from frame 0 up to the target, a few more
      // that the decoder holds back: not the rest of the file besides.
      EXPECT_LT(r.source->stats().packetsRead - readBefore, n + 20);
    }
  }
}

TEST(FrameSource, DroppedAviFramesKeepTheirSlotTimes) {
  // 50 fps, 36 pictures in 71 slots: frame f is at f / 50 s, so 71 frames.
  OpenResult r = FrameSource::open(kClips + "/dropped_mjpeg.avi");
  ASSERT_TRUE(r.source) << r.status.error;
  EXPECT_EQ(r.source->info().frameCount, 71);
  EXPECT_EQ(r.source->info().rateNumerator, 50);
  EXPECT_EQ(r.source->info().rateDenominator, 1);
  // A dropped slot repeats the picture before it.
  Picture kept, dropped;
  ASSERT_TRUE(r.source->frame(2, &kept).ok());
  ASSERT_TRUE(r.source->frame(5, &dropped).ok());
  EXPECT_EQ(kept.bytes, dropped.bytes);
}

// A file cut short whose index is in front (a faststart MP4): the count is
// what its index lists; the frames whose data are there are exact, the
// others fail with a reason and are never a picture.
TEST(FrameSource, CutShortFaststartMp4ReportsTheFramesItLacks) {
  platform::log::Capture capture;
  for (const char* codec : {"libx264", "libx265", "mpeg4"}) {
    SCOPED_TRACE(codec);
    const std::string clip = std::string("cut_faststart_") + codec + ".mp4";
    // The window opens through the index cache, --render without: the
    // count and the lost frames are the same either way.
    platform::testing::ScratchDir cacheDir("framepin-cut-idx");
    OpenOptions cached;
    cached.indexCacheDir = cacheDir.path().string();
    ASSERT_TRUE(FrameSource::open(kClips + "/" + clip, cached).source);
    OpenResult r = FrameSource::open(kClips + "/" + clip, cached);
    ASSERT_TRUE(r.source) << r.status.error;
    EXPECT_TRUE(r.source->stats().indexFromCache);
    OpenResult plain = FrameSource::open(kClips + "/" + clip);
    ASSERT_TRUE(plain.source) << plain.status.error;
    EXPECT_EQ(plain.source->info().frameCount, r.source->info().frameCount);
    const std::vector<std::string> whole = referenceHashes(std::string("faststart_") + codec + ".mp4");
    ASSERT_EQ(r.source->info().frameCount, static_cast<int>(whole.size()));
    std::vector<int> order(whole.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::vector<int> state(whole.size());  // 1 exact, 2 reported
    Picture pic;
    for (int n : order) {
      const Status s = r.source->frame(n, &pic);
      if (s.ok()) {
        EXPECT_EQ(md5(pic), whole[static_cast<size_t>(n)]) << "frame " << n << " is not the video's picture";
        state[static_cast<size_t>(n)] = 1;
      } else {
        const std::string want = "frame " + std::to_string(n) + " of " + kClips + "/" + clip + " cannot be decoded: ";
        EXPECT_EQ(s.error.rfind(want, 0), 0u) << s.error;
        EXPECT_EQ(s.error.find(clip), s.error.rfind(clip)) << "names the file once: " << s.error;
        state[static_cast<size_t>(n)] = 2;
      }
    }
    // What is there comes first, what is lost is the tail (give or take the
    // B-frames shown before a P-frame that was read).
    const auto firstLost = std::find(state.begin(), state.end(), 2);
    ASSERT_GT(state.end() - firstLost, 3) << "the cut must cost frames";
    EXPECT_GT(firstLost - state.begin(), 5);
    EXPECT_TRUE(std::all_of(firstLost + 3, state.end(), [](int v) { return v == 2; }));
  }
}

TEST(FrameSource, TopRowFirstOpaqueBgra) {
  OpenResult r = FrameSource::open(kClips + "/orientation.mkv");
  ASSERT_TRUE(r.source) << r.status.error;
  Picture pic;
  ASSERT_TRUE(r.source->frame(0, &pic).ok());
  ASSERT_EQ(pic.width, 320);
  ASSERT_EQ(pic.height, 240);
  // The red block is drawn in the top left corner: B, G low, R high.
  const uint8_t* red = pic.pixel(20, 15);
  EXPECT_LT(red[0], 40);
  EXPECT_LT(red[1], 40);
  EXPECT_GT(red[2], 200);
  const uint8_t* white = pic.pixel(300, 220);
  EXPECT_GT(white[0], 230);
  EXPECT_GT(white[1], 230);
  EXPECT_GT(white[2], 230);
  bool opaque = true;
  for (size_t i = 3; i < pic.bytes.size(); i += 4) opaque = opaque && pic.bytes[i] == 255;
  EXPECT_TRUE(opaque);
}

TEST(FrameSource, BadInputsFailWithAReason) {
  // A pipe nobody writes to would block the opening for ever.
  platform::testing::ScratchDir dir("framepin-fifo");
  const std::string fifo = (dir / "video.mkv").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {kClips + "/no-such-clip.mkv", "No such file"}, {kClips + "/notes.txt", "not a video"},
      {kClips + "/notes.avi", "not a video"},         {kClips + "/clip.avs", "AviSynth"},
      {kClips + "/truncated.mp4", "not a video"},     {kClips, "folder"},
      {"/dev/zero", "not a regular file"},             {"/dev/null", "not a regular file"},
      {fifo, "not a regular file"},
  };
  platform::log::Capture capture;  // libav's complaints go to the sink, not the terminal
  for (const Case& c : cases) {
    OpenResult r = FrameSource::open(c.path);
    EXPECT_FALSE(r.source) << c.path;
    EXPECT_FALSE(r.status.ok());
    EXPECT_NE(r.status.error.find(c.says), std::string::npos) << c.path << ": " << r.status.error;
    EXPECT_NE(r.status.error.find(c.path), std::string::npos) << r.status.error;
  }
  EXPECT_TRUE(capture.saw("libav", "moov atom not found"));
}

TEST(FrameSource, ATruncatedFileOpensWithWhatItHolds) {
  platform::log::Capture capture;
  OpenResult r = FrameSource::open(kClips + "/truncated.mkv");
  ASSERT_TRUE(r.source) << r.status.error;
  const int count = r.source->info().frameCount;
  EXPECT_GT(count, 10);
  EXPECT_LT(count, 100);
  const std::vector<std::string> reference = referenceHashes("h264_open_gop.mkv");
  Picture pic;
  int decoded = 0;
  // The cut may fall between a picture and the B-frames shown before it, so
  // the last few pictures can be numbered past a lost one: those are only
  // decoded, not compared (3 B-frames in these clips, so 4 is enough).
  const int comparable = count - 4;
  for (int n = count - 1; n >= 0; n -= 7) {
    Status s = r.source->frame(n, &pic);
    if (s.ok()) {
      ++decoded;
      if (n < comparable) {
        EXPECT_EQ(md5(pic), reference[static_cast<size_t>(n)]) << n;
      }
    } else {
      EXPECT_NE(s.error.find("cannot be decoded"), std::string::npos) << s.error;
    }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_FALSE(r.source->frame(count, &pic).ok());
  EXPECT_FALSE(r.source->frame(-1, &pic).ok());
}

TEST(FrameSource, IndexCacheIsUsedAndProgressReported) {
  platform::testing::ScratchDir dir("framepin-idx");
  const std::string cache = (dir / "cache").string();
  OpenOptions options;
  options.indexCacheDir = cache;
  std::vector<double> seen;
  options.progress = [&](double f) {
    seen.push_back(f);
    return true;
  };
  // A copy of its own, so that the test may change its time stamp.
  const std::string clip = (dir / "clip.mkv").string();
  std::filesystem::copy_file(kClips + "/h264_open_gop_ntsc.mkv", clip);
  OpenResult first = FrameSource::open(clip, options);
  ASSERT_TRUE(first.source) << first.status.error;
  EXPECT_FALSE(first.source->stats().indexFromCache);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  OpenResult second = FrameSource::open(clip, options);
  ASSERT_TRUE(second.source) << second.status.error;
  EXPECT_TRUE(second.source->stats().indexFromCache);
  EXPECT_EQ(second.source->info().frameCount, 120);
  Picture a, b;
  ASSERT_TRUE(first.source->frame(77, &a).ok());
  ASSERT_TRUE(second.source->frame(77, &b).ok());
  EXPECT_EQ(a.bytes, b.bytes);

  // A file changed since (another modification time) is indexed again.
  std::filesystem::last_write_time(clip, std::filesystem::last_write_time(clip) + std::chrono::seconds(5));
  OpenResult third = FrameSource::open(clip, options);
  ASSERT_TRUE(third.source) << third.status.error;
  EXPECT_FALSE(third.source->stats().indexFromCache);
  // A damaged cache file is not trusted either.
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    std::filesystem::resize_file(entry.path(), std::filesystem::file_size(entry.path()) - 3);
  }
  OpenResult fourth = FrameSource::open(clip, options);
  ASSERT_TRUE(fourth.source) << fourth.status.error;
  EXPECT_FALSE(fourth.source->stats().indexFromCache);
  EXPECT_EQ(fourth.source->info().frameCount, 120);

  // Cancelling stops the opening.
  OpenOptions cancel;
  cancel.progress = [](double) { return false; };
  OpenResult cancelled = FrameSource::open(clip, cancel);
  EXPECT_FALSE(cancelled.source);
  EXPECT_NE(cancelled.status.error.find("cancelled"), std::string::npos) << cancelled.status.error;
}

}  // namespace
}  // namespace framepin
