#include "frame_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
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

// The hashes ffmpeg's own straight decode gives, frame by frame, converted to
// BGRA (written by the clip fixture with -f framemd5).
std::vector<std::string> referenceHashes(const std::string& clip) {
  std::ifstream in(kClips + "/" + clip + ".framemd5");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
    out.back().erase(0, out.back().find_first_not_of(' '));
  }
  return out;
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
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {kClips + "/no-such-clip.mkv", "No such file"}, {kClips + "/notes.txt", "not a video"},
      {kClips + "/notes.avi", "not a video"},         {kClips + "/clip.avs", "AviSynth"},
      {kClips + "/truncated.mp4", "not a video"},     {kClips, "folder"},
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
      if (n < comparable) EXPECT_EQ(md5(pic), reference[static_cast<size_t>(n)]) << n;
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
