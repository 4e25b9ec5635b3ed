/*
 * Checks keyframe storage, interpolation and the expansion of one script line into timed pieces,
 * comparing whole strings or whole Keyframe values. The helpers build both sides of each
 * comparison: store() parses a script held in memory, at() makes the keyframes, and piece() spells
 * out the Dialogue lines that expandLine() must return. The tests share only constants, so they
 * can run in any order.
 */
#include "keyframes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framepin {
namespace {

// Seconds per frame: frame 25 falls on 1.00 s and each further frame adds 0.04 s.
constexpr double k25fps = 1.0 / 25;  // what a 25/1 video gives

// The dialogue text comes last so that it lands in the [Events] section. The resolution is the 640
// x 480 that at() uses too.
scriptstore::ScriptStore store(const std::string& dialogue) {
  return scriptstore::readScript(
      "[Script Info]\nPlayResX: 640\nPlayResY: 480\n\n[V4+ Styles]\n"
      "Style: "
      "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,10,"
      "1\n\n"
      "[Events]\n" +
          dialogue + "\n",
      {.playRes = true});
}

// The values not set here keep their defaults, turns of 0 and scales of 100, which is what lets
// kFlat stand for the tags of such a keyframe.
Keyframe at(int frame, float x, float y, float rotZ = 0) {
  Keyframe k = defaultKeyframe(640, 480, frame);
  k.posX = x;
  k.posY = y;
  k.rotZ = rotZ;
  return k;
}

// The transform tags of an unturned, unscaled keyframe. They carry no braces, so the same text
// fits after \pos or \move and inside \t(...).
const std::string kFlat = "\\frx0.000000\\fry0.000000\\frz0.000000\\fscx100.000000\\fscy100.000000";
// Name, margins and effect differ from what piece() expects, so a field copied through by mistake
// shows up. The comma in the text must not split it.
const std::string kLine = "Dialogue: 3,0:00:00.50,0:00:03.00,Default,Bob,0012,0034,0056,Fx,Hi, there";

// Layer 3 and the style come from kLine; name, margins and effect are the fixed ones. The closing
// line break lets several pieces be joined into one expected string.
std::string piece(const std::string& from, const std::string& to, const std::string& tags) {
  return "Dialogue: 3," + from + "," + to + ",Default,,0000,0000,0000,," + tags + "Hi, there\n";
}

TEST(ExpandLine, WorkedCases) {
  struct Case {
    const char* name;
    std::vector<Keyframe> keyframes;
    double frameDuration;
    std::string expected;
  };
  // Piece limits are frame times cut to hundredths. Frame 26 at 25 fps is 1.04 s, frame 5 is 0.20
  // s, before the event's start at 0.50, and frame 100 is 4.00 s, after its end at 3.00. Frame 31
  // at 30000/1001 is 1.0344 s, written 1.03.
  const std::vector<Case> cases = {
      {"never edited: the event as it stands, with the fixed fields",
       {},
       k25fps,
       piece("0:00:00.50", "0:00:03.00", "")},
      {"one keyframe at 25: lead-in without tags, then \\pos to the end",
       {at(25, 100, 200)},
       k25fps,
       piece("0:00:00.50", "0:00:01.00", "") +
           piece("0:00:01.00", "0:00:03.00", "{\\pos(100,200)" + kFlat + "}")},
      {"25 and 26: a one-frame \\pos piece, then \\pos to the end",
       {at(25, 100, 200), at(26, 110, 210)},
       k25fps,
       piece("0:00:00.50", "0:00:01.00", "") +
           piece("0:00:01.00", "0:00:01.04", "{\\pos(100,200)" + kFlat + "}") +
           piece("0:00:01.04", "0:00:03.00", "{\\pos(110,210)" + kFlat + "}")},
      {"25 and 50: \\move with \\t from 1.00 to 2.00, then \\pos",
       {at(25, 100, 200), at(50, 300, 400, 90)},
       k25fps,
       piece("0:00:00.50", "0:00:01.00", "") +
           piece("0:00:01.00", "0:00:02.00",
                 "{\\move(100,200,300,400)" + kFlat +
                     "\\t(\\frx0.000000\\fry0.000000\\frz90.000000\\fscx100.000000\\fscy100.000000)}") +
           piece("0:00:02.00", "0:00:03.00",
                 "{\\pos(300,400)\\frx0.000000\\fry0.000000\\frz90.000000\\fscx100.000000\\fscy100.000000}")},
      {"a keyframe before the start: no lead-in, the piece starts earlier",
       {at(5, 1, 2)},
       k25fps,
       piece("0:00:00.20", "0:00:03.00", "{\\pos(1,2)" + kFlat + "}")},
      {"a last keyframe after the end: the piece ends before it starts",
       {at(100, 1, 2)},
       k25fps,
       piece("0:00:00.50", "0:00:04.00", "") +
           piece("0:00:04.00", "0:00:03.00", "{\\pos(1,2)" + kFlat + "}")},
      {"times truncate: frame 29 of 30000/1001 is 967.63 ms, written 0:00:00.96",
       {at(29, 0, 0), at(31, 0, 0)},
       1001.0 / 30000,
       piece("0:00:00.50", "0:00:00.96", "") +
           piece("0:00:00.96", "0:00:01.03", "{\\move(0,0,0,0)" + kFlat + "\\t(" + kFlat + ")}") +
           piece("0:00:01.03", "0:00:03.00", "{\\pos(0,0)" + kFlat + "}")},
      {"positions round to whole numbers; -0.4 is written 0",
       {at(25, -0.4f, 99.6f)},
       k25fps,
       piece("0:00:00.50", "0:00:01.00", "") +
           piece("0:00:01.00", "0:00:03.00", "{\\pos(0,100)" + kFlat + "}")},
  };
  const scriptstore::ScriptStore s = store(kLine);
  ASSERT_EQ(s.events.size(), 1u);
  for (const Case& c : cases) {
    // Comparing the whole string also catches an extra, missing or misplaced piece.
    EXPECT_EQ(expandLine(s, 0, c.keyframes, c.frameDuration), c.expected) << c.name;
  }
}

TEST(FrameTime, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(frameTime(25, k25fps), 1000);
  EXPECT_EQ(frameTime(1, 1001.0 / 30000), 33);
  // -33.37 ms becomes -33, not -34, so the fraction is dropped rather than rounded down.
  EXPECT_EQ(frameTime(-1, 1001.0 / 30000), -33);
  EXPECT_EQ(frameTime(1LL << 40, 1.0), 2147483647);
  // The lowest int is written as a difference because 2147483648 itself does not fit an int.
  EXPECT_EQ(frameTime(-(1LL << 40), 1.0), -2147483647 - 1);
  EXPECT_EQ(frameTime(5, 0.0), 0);
}

TEST(KeyframeAt, DefaultInterpolationAndTail) {
  KeyframeList list;
  setKeyframe(&list, at(10, 100, 100, 0));
  // X turn and X scale differ from the first keyframe as well, so a blend that skips one of them
  // is caught.
  Keyframe second = at(20, 200, 300, 90);
  second.scaleX = 200;
  second.rotX = 10;
  setKeyframe(&list, second);

  // Before the first keyframe (and on an empty list): the default, centred.
  for (const KeyframeList& l : {list, KeyframeList{}}) {
    // The odd size shows that the centre is cut to whole numbers: 641 / 2 gives 320 and 481 / 2
    // gives 240.
    const Keyframe d = keyframeAt(l, 3, 641, 481);
    EXPECT_EQ(d, defaultKeyframe(641, 481, 3));
    EXPECT_EQ(d.posX, 320.0f);
    EXPECT_EQ(d.posY, 240.0f);
    EXPECT_EQ(d.scaleX, 100.0f);
    EXPECT_EQ(d.scaleZ, 0.0f);
  }
  // On a keyframe: that keyframe.
  EXPECT_EQ(keyframeAt(list, 20, 640, 480), second);
  // Halfway: every value blended.
  const Keyframe half = keyframeAt(list, 15, 640, 480);
  // The weight is (15 - 10) / (20 - 10) = 0.5, so X scale goes from 100 to 150 on its way to 200,
  // while Y scale is 100 on both sides and stays.
  EXPECT_EQ(half.frame, 15);
  EXPECT_FLOAT_EQ(half.rotZ, 45);
  EXPECT_FLOAT_EQ(half.posX, 150);
  EXPECT_FLOAT_EQ(half.posY, 200);
  EXPECT_FLOAT_EQ(half.scaleX, 150);
  EXPECT_FLOAT_EQ(half.scaleY, 100);
  EXPECT_FLOAT_EQ(half.rotX, 5);
  // A third of the way: the weight is a float, (1 - w) * a + w * b in floats.
  const float w = static_cast<float>(3.0 / 9.0);
  KeyframeList thirds;
  setKeyframe(&thirds, at(0, 0, 0, 0));
  setKeyframe(&thirds, at(9, 0, 0, 100));
  // An exact comparison: the same blend done in doubles could differ in the last bits.
  EXPECT_EQ(keyframeAt(thirds, 3, 640, 480).rotZ, (1.0f - w) * 0.0f + w * 100.0f);
  // After the last keyframe: its values at the asked frame.
  Keyframe tail = keyframeAt(list, 99, 640, 480);
  EXPECT_EQ(tail.frame, 99);
  // With the frame number put back, full equality proves that nothing else changed.
  tail.frame = 20;
  EXPECT_EQ(tail, second);
}

TEST(SetKeyframe, InsertsInOrderAndOverwrites) {
  KeyframeList list;
  setKeyframe(&list, at(20, 2, 2));
  setKeyframe(&list, at(10, 1, 1));  // new head
  setKeyframe(&list, at(30, 3, 3));  // new tail
  setKeyframe(&list, at(15, 5, 5));  // between two: both neighbours stay
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], at(10, 1, 1));
  EXPECT_EQ(list[1], at(15, 5, 5));
  EXPECT_EQ(list[2], at(20, 2, 2));
  EXPECT_EQ(list[3], at(30, 3, 3));
  setKeyframe(&list, at(20, 7, 7));  // same frame: overwritten in place
  // The size must stay 4, as two keyframes on one frame would leave no span to interpolate over.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2], at(20, 7, 7));
}

TEST(FormatTransforms, SixDecimalsEach) {
  // The size given here only affects the position, which is not part of the formatted text.
  Keyframe k = defaultKeyframe(0, 0);
  k.rotX = -1.5f;
  k.rotY = 2.25f;
  // The float nearest to 1e20 is 100000002004087734272, and all its digits must be printed,
  // without an exponent.
  k.rotZ = 1e20f;
  k.scaleX = 0.1f;
  EXPECT_EQ(formatTransforms(k),
            "\\frx-1.500000\\fry2.250000\\frz100000002004087734272.000000\\fscx0.100000\\fscy100.000000");
}

}  // namespace
}  // namespace framepin
