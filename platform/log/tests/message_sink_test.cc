/*
 * Checks the message sink through its public functions: nesting of captures, the default queue,
 * formatting of long text and posting from several threads. Captures keep the posted messages away
 * from the default handler while they live.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <thread>
#include <vector>

#include "message_sink.h"

namespace lg = platform::log;

namespace {
// Builds the va_list that vpostf expects, as a C callback would hand it over.
void postf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lg::vpostf("libav", lg::Level::warning, format, args);
  va_end(args);
}
}  // namespace

TEST(MessageSink, CaptureSeesWhatWasPostedAndRestores) {
  {
    lg::Capture outer;
    {
      lg::Capture inner;
      lg::post("libass", lg::Level::warning, "font not found\n");
      postf("stream %d: %s", 3, "bad header");
      auto got = inner.messages();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].text, "font not found");  // line end dropped
      EXPECT_EQ(got[1].source, "libav");
      EXPECT_TRUE(inner.saw("libav", "stream 3: bad header"));
      EXPECT_FALSE(inner.saw("libass", "bad header"));
    }
    // inner is gone, so outer receives this one; its count of 1 shows that it saw neither of
    // inner's two messages.
    lg::post("smb", lg::Level::info, "after");
    EXPECT_TRUE(outer.saw("smb", "after"));
    EXPECT_EQ(outer.messages().size(), 1u);
  }
  // With no capture left the message is queued, whatever level SUITE_LOG prints.
  lg::post("gtk", lg::Level::debug, "kept by the default handler");
  auto kept = lg::recent();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().text, "kept by the default handler");
}

TEST(MessageSink, LongFormattedMessagesAreWhole) {
  lg::Capture c;
  // Longer than vpostf's 1024-byte buffer, which forces the second formatting pass.
  std::string big(5000, 'x');
  postf("%s|end", big.c_str());
  ASSERT_EQ(c.messages().size(), 1u);
  EXPECT_EQ(c.messages()[0].text, big + "|end");
}

TEST(MessageSink, ManyThreadsPostAtOnce) {
  lg::Capture c;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([] {
      for (int i = 0; i < 500; ++i) lg::post("worker", lg::Level::info, "tick");
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(c.messages().size(), 2000u);
}
