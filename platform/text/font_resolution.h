// Internal: how the text engine finds the face for a font request, as the
// Windows font mapper would: the family fontconfig matches for the face name,
// weight, slant and the language of the character set (the character set
// first, when the named face lacks that language), and the OS/2 metrics
// that size it by cell height.
//
// Thread safety: a FontResolver belongs to its engine and its thread.
#pragma once

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include <string>
#include <unordered_map>

#include "code_page.h"
#include "text_engine.h"

namespace platform::text::detail {

// The language a Windows character set stands for ("ja" for 128); nullptr
// where it names none.
const char* languageFor(int charset);

// A new description of `family` at the request's weight and slant, without a
// size; the caller frees it.
PangoFontDescription* describeFont(const std::string& family, const FontRequest& key);

// What a face needs for sizing, the same at every size.
struct Face {
  std::string family;
  double upem = 2048, ascender = 1854, descender = 434;  // font units; OS/2 win metrics
};

class FontResolver {
 public:
  // Borrows the engine's configuration (null: the system's), font map,
  // context and converter, which outlive it.
  FontResolver(FcConfig* config, PangoFontMap* fontMap, PangoContext* context, CodePageConverter& converter)
      : config_(config), fontMap_(fontMap), context_(context), converter_(converter) {}
  FontResolver(const FontResolver&) = delete;
  FontResolver& operator=(const FontResolver&) = delete;

  // The face of `key` (its face name already cut to the 31-byte limit;
  // `uncutFace` is the name as requested), found once per face name, weight,
  // slant and character set.
  const Face& faceFor(const FontRequest& key, const std::string& uncutFace);

 private:
  std::string faceName(const std::string& face, const std::string& uncut, int charset);
  std::string resolveFamily(const std::string& face, int weight, bool italic, const char* language);

  FcConfig* config_;
  PangoFontMap* fontMap_;
  PangoContext* context_;
  CodePageConverter& converter_;
  std::unordered_map<std::string, Face> faces_;
};

}  // namespace platform::text::detail
