// Costs of the text engine: measurements with cached and uncached fonts,
// Japanese text, ink and outline maps, word-wrapped heights; and, side by
// side, the straight Pango calls a port without caching would make per
// measurement (new font description and layout each time).
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <memory>
#include <string>
#include <vector>

#include "text_engine.h"

namespace {

using platform::text::FontRequest;
using platform::text::TextEngine;

// Ten-character pieces; alternating two keeps the engine from reusing the
// previous layout (a repeated text is cheaper still, see MeasureSameText).
const char* const kLatin[] = {"Karaoke li", "Syllables!"};
const char* const kJapanese[] = {
    "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x8E\x9A\x96\x8B\x82\xC5\x82\xB7\x81\x42\x82\xA0",
    "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82\xB1"};

std::unique_ptr<TextEngine> engine(
    platform::text::Shaping shaping = platform::text::Shaping::kDirectWherePlain) {
  std::string error;
  auto e = TextEngine::create({SUITE_FONTS_CONF}, &error, shaping);
  if (!e) std::abort();
  return e;
}

const FontRequest kArial{"Arial", 40, 400, false, 0};
const FontRequest kGothic{"MS Gothic", 40, 400, false, 128};

void MeasureCachedLatin(benchmark::State& state) {
  auto e = engine();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->measure(kArial, kLatin[i++ & 1]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureCachedLatin);

void MeasureSameText(benchmark::State& state) {  // piece width, then piece height of the same piece
  auto e = engine();
  for (auto _ : state) benchmark::DoNotOptimize(e->measure(kArial, kLatin[0]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureSameText);

void MeasureCachedJapanese(benchmark::State& state) {
  auto e = engine();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->measure(kGothic, kJapanese[i++ & 1]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureCachedJapanese);

// The same two texts through Pango's layouts only (the path before direct shaping).
void MeasureLayoutLatin(benchmark::State& state) {
  auto e = engine(platform::text::Shaping::kPangoLayout);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->measure(kArial, kLatin[i++ & 1]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureLayoutLatin);

void MeasureLayoutJapanese(benchmark::State& state) {
  auto e = engine(platform::text::Shaping::kPangoLayout);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->measure(kGothic, kJapanese[i++ & 1]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureLayoutJapanese);

// Texts that were never shaped before (more than the engine keeps): the cost
// of shaping itself on the direct path.
void MeasureDirectNewTexts(benchmark::State& state) {
  auto e = engine();
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) texts.push_back("Kara" + std::to_string(i * 7919 % 100000) + "oke");
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->measure(kArial, texts[i++ % texts.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureDirectNewTexts);

// The text so far of a line of `range` syllables, measured after every
// syllable: continued on the direct path, laid out whole by Pango.
void GrowingLine(benchmark::State& state, platform::text::Shaping shaping) {
  auto e = engine(shaping);
  const char* const syllables[] = {"ka", "ra ", "o", "ke"};
  for (auto _ : state) {
    std::string line;
    for (int64_t k = 0; k < state.range(0); ++k) {
      line += syllables[k & 3];
      benchmark::DoNotOptimize(e->measureGrowing(kArial, line));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(GrowingLine, direct, platform::text::Shaping::kDirectWherePlain)->Arg(100)->Arg(2000);
BENCHMARK_CAPTURE(GrowingLine, layout, platform::text::Shaping::kPangoLayout)->Arg(100)->Arg(2000);

// Every call asks for a font the engine's cache no longer holds (200 sizes
// round robin, more than the cache keeps): the cost of building a font.
void MeasureUncachedLatin(benchmark::State& state) {
  auto e = engine();
  int cell = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->measure({"Arial", 10 + cell, 400, false, 0}, kLatin[0]));
    cell = (cell + 1) % 200;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureUncachedLatin);

void MeasureUncachedJapanese(benchmark::State& state) {
  auto e = engine();
  int cell = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->measure({"MS Gothic", 10 + cell, 400, false, 128}, kJapanese[0]));
    cell = (cell + 1) % 200;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MeasureUncachedJapanese);

void NewEngineAndMeasure(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(engine()->measure(kArial, kLatin[0]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NewEngineAndMeasure)->Unit(benchmark::kMicrosecond);

void InkMap40(benchmark::State& state) {
  auto e = engine();
  const auto extent = e->measure(kArial, kLatin[0]);
  for (auto _ : state) benchmark::DoNotOptimize(e->inkMap(kArial, kLatin[0], extent.cx, extent.cy));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(InkMap40);

void OutlineMap40(benchmark::State& state) {
  auto e = engine();
  const auto extent = e->measure(kArial, kLatin[0]);
  for (auto _ : state) benchmark::DoNotOptimize(e->outlineMap(kArial, kLatin[0], extent.cx + 10, extent.cy));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OutlineMap40);

void OutlineMap40Japanese(benchmark::State& state) {
  auto e = engine();
  const auto extent = e->measure(kGothic, kJapanese[0]);
  for (auto _ : state)
    benchmark::DoNotOptimize(e->outlineMap(kGothic, kJapanese[0], extent.cx + 10, extent.cy));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OutlineMap40Japanese);

// A 200-byte event text in the line stacker's 600 px box, two texts alternating.
void WrappedHeight200(benchmark::State& state) {
  auto e = engine();
  std::string texts[2];
  for (int i = 0; i < 20; ++i) texts[0] += "karaoke x ";
  texts[1] = texts[0];
  texts[1][0] = 'K';
  const FontRequest font{"Arial", 30, 400, false, 0};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->wrappedHeight(font, texts[i++ & 1]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WrappedHeight200);

// The peer: plain Pango on the same private configuration, a font
// description and a layout built for every measurement.
struct PlainPango {
  PlainPango() {
    FcConfig* config = FcConfigCreate();
    FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(SUITE_FONTS_CONF), FcTrue);
    FcConfigBuildFonts(config);
    fontMap = pango_cairo_font_map_new();
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap), config);
    FcConfigDestroy(config);
    context = pango_font_map_create_context(fontMap);
  }
  ~PlainPango() {
    g_object_unref(context);
    g_object_unref(fontMap);
  }
  int width(const char* family, double em, const char* utf8) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family);
    pango_font_description_set_absolute_size(desc, em * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, utf8, -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    pango_font_description_free(desc);
    return w;
  }
  PangoFontMap* fontMap;
  PangoContext* context;
};

void PlainPangoLatin(benchmark::State& state) {
  PlainPango pango;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pango.width("Liberation Sans", 35.8, kLatin[i++ & 1]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PlainPangoLatin);

void PlainPangoJapanese(benchmark::State& state) {
  PlainPango pango;
  const std::string texts[2] = {platform::text::toUtf8(kJapanese[0], 128),
                                platform::text::toUtf8(kJapanese[1], 128)};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pango.width("IPAGothic", 37.2, texts[i++ & 1].c_str()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PlainPangoJapanese);

}  // namespace

BENCHMARK_MAIN();
