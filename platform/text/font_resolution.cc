/*
 * Turns a font request into a family name and unscaled vertical metrics. On a cache miss, faceFor
 * converts the name to UTF-8, has fontconfig match a family, then loads that family through Pango
 * so HarfBuzz can read its metrics. The resolver's map keeps the result, so these steps repeat
 * only for a new key or once the map has been emptied.
 */
#include "font_resolution.h"

#include <hb-ot.h>
#include <hb.h>

#include <memory>

namespace platform::text::detail {
namespace {

// Faces (family and metrics, without a size) kept per engine.
constexpr size_t kFaceCacheSize = 256;

struct FcPatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct HbFontFree {
  void operator()(hb_font_t* p) const { hb_font_destroy(p); }
};
struct FontDescFree {
  void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
};
struct PangoFontUnref {
  void operator()(PangoFont* p) const { g_object_unref(p); }
};

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// The language a Windows character set stands for; nullptr where it names none.
const char* languageFor(int charset) {
  // Sets such as 0 and 1 fall to the default; resolveFamily then neither asks for a language nor
  // checks the match for one.
  switch (charset) {
    case 128:
      return "ja";
    case 129:
      return "ko";
    case 130:
      return "ko";
    case 134:
      return "zh-cn";
    case 136:
      return "zh-tw";
    case 161:
      return "el";
    case 162:
      return "tr";
    case 163:
      return "vi";
    case 177:
      return "he";
    case 178:
      return "ar";
    case 186:
      return "lt";
    case 204:
      return "ru";
    case 222:
      return "th";
    case 238:
      return "pl";
    default:
      return nullptr;
  }
}

PangoFontDescription* describeFont(const std::string& family, const FontRequest& key) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(key.weight));
  pango_font_description_set_style(desc, key.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return desc;
}

// The face name as UTF-8: taken as it is when it is UTF-8 already, else read
// in the request's code page. A character cut by the 31-byte limit is dropped.
std::string FontResolver::faceName(const std::string& face, const std::string& uncut, int charset) {
  // The uncut name is tested because the cut one may end inside a character and fail validation
  // although the name is UTF-8.
  if (g_utf8_validate(uncut.data(), static_cast<gssize>(uncut.size()), nullptr)) {
    // Steps back to the start of the character the cut falls in. Eleven three-byte characters are
    // 33 bytes: from n = 31 the loop stops at 30, the lead byte of the eleventh, and ten remain.
    size_t n = face.size();
    while (n > 0 && n < uncut.size() && isContinuationByte(uncut[n])) --n;
    return uncut.substr(0, n);
  }
  std::string name;
  converter_.toUtf8(face, charset, name);
  // The converter turns a halved character into U+FFFD, these three bytes. In set 128, 82 A0 82
  // becomes U+3042 U+FFFD, and only U+3042 is kept.
  while (name.size() >= 3 && name.compare(name.size() - 3, 3, "\xEF\xBF\xBD") == 0)
    name.resize(name.size() - 3);
  return name;
}

// Family of the face fontconfig picks; when that face lacks the character
// set's language, the pick without the family (as the Windows font mapper
// puts the character set before the name).
std::string FontResolver::resolveFamily(const std::string& face, int weight, bool italic,
                                        const char* language) {
  auto match = [&](bool withFamily) -> std::unique_ptr<FcPattern, FcPatternFree> {
    std::unique_ptr<FcPattern, FcPatternFree> pattern(FcPatternCreate());
    if (withFamily && !face.empty()) {
      FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    }
    // Fontconfig has its own weight scale: 400 becomes 80 and 700 becomes 200.
    FcPatternAddDouble(pattern.get(), FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (language) FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    return std::unique_ptr<FcPattern, FcPatternFree>(FcFontMatch(config_, pattern.get(), &result));
  };
  // Needs a non-null language. FcLangEqual demands the territory too, so a zh-tw font does not
  // pass for zh-cn. The set belongs to the pattern and is not freed here.
  auto hasLanguage = [&](FcPattern* font) {
    FcLangSet* langs = nullptr;
    return FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
           FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(language)) == FcLangEqual;
  };
  auto chosen = match(true);
  // The second pick replaces the first only if it has the language; otherwise the named match
  // stands.
  if (chosen && language && !hasLanguage(chosen.get())) {
    auto other = match(false);
    if (other && hasLanguage(other.get())) chosen = std::move(other);
  }
  FcChar8* family = nullptr;
  if (chosen && FcPatternGetString(chosen.get(), FC_FAMILY, 0, &family) == FcResultMatch) {
    return reinterpret_cast<const char*>(family);
  }
  return face.empty() ? "sans-serif" : face;
}

const Face& FontResolver::faceFor(const FontRequest& key, const std::string& uncutFace) {
  // The zero byte keeps a name's final digits apart from the weight: "A1" at 400 and "A" at 1400
  // would otherwise share a key.
  std::string id = key.face;
  id += '\0';
  id += std::to_string(key.weight) + (key.italic ? "i" : "r") + std::to_string(key.charset);
  auto it = faces_.find(id);
  if (it != faces_.end()) return it->second;
  // Emptying the map ends every reference returned earlier, so callers must not keep one across a
  // later call.
  if (faces_.size() >= kFaceCacheSize) faces_.clear();
  Face face;
  face.family = resolveFamily(faceName(key.face, uncutFace, key.charset), key.weight, key.italic,
                              languageFor(key.charset));
  // The face Pango picks for that description, probed at any size.
  std::unique_ptr<PangoFontDescription, FontDescFree> desc(describeFont(face.family, key));
  pango_font_description_set_absolute_size(desc.get(), 64.0 * PANGO_SCALE);
  if (std::unique_ptr<PangoFont, PangoFontUnref> probe{
          pango_font_map_load_font(fontMap_, context_, desc.get())}) {
    // The HarfBuzz face is borrowed from the probe. A fresh font on it reports font units, where
    // the probe's own would report values scaled to its size.
    hb_face_t* hbFace = hb_font_get_face(pango_font_get_hb_font(probe.get()));
    std::unique_ptr<hb_font_t, HbFontFree> unscaled(hb_font_create(hbFace));  // scale = units per em
    hb_position_t a = 0, d = 0;
    if (!hb_ot_metrics_get_position(unscaled.get(), HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &a) ||
        !hb_ot_metrics_get_position(unscaled.get(), HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &d) ||
        a + d <= 0) {
      // HarfBuzz gives the descender as negative below the baseline, hence the sign change: 1900
      // and -500 become a = 1900, d = 500.
      hb_font_extents_t extents{};
      hb_font_get_h_extents(unscaled.get(), &extents);
      a = extents.ascender;
      d = -extents.descender;
    }
    // All three values change together or keep Face's defaults, so metrics never pair with another
    // face's units per em.
    if (a + d > 0 && hb_face_get_upem(hbFace) > 0) {
      face.upem = hb_face_get_upem(hbFace);
      face.ascender = a;
      face.descender = d;
    }
  }
  return faces_.emplace(std::move(id), std::move(face)).first->second;
}

}  // namespace platform::text::detail
