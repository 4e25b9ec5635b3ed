#include "code_page.h"

#include <cerrno>
#include <cstring>

#include "text_engine.h"

namespace platform::text {
namespace {

struct CodePageOf {
  int charset;
  const char* codePage;
};

// ASS Encoding values are the Windows character sets.
constexpr CodePageOf kCodePages[] = {
    {0, "CP1252"},    // ANSI
    {128, "CP932"},   // Shift-JIS (CP932 keeps 0x5C a backslash; glibc's SHIFT_JIS makes it a yen sign)
    {129, "CP949"},   // Hangul
    {134, "GBK"},     // Simplified Chinese, code page 936
    {136, "BIG5"},    // Traditional Chinese, code page 950
    {161, "CP1253"},  // Greek
    {162, "CP1254"},  // Turkish
    {163, "CP1258"},  // Vietnamese
    {177, "CP1255"},  // Hebrew
    {178, "CP1256"},  // Arabic
    {186, "CP1257"},  // Baltic
    {204, "CP1251"},  // Cyrillic
    {222, "CP874"},   // Thai
    {238, "CP1250"},  // Central European
};

bool isMultiByte(const char* codePage) {
  return std::strcmp(codePage, "CP932") == 0 || std::strcmp(codePage, "CP949") == 0 ||
         std::strcmp(codePage, "GBK") == 0 || std::strcmp(codePage, "BIG5") == 0;
}

void appendCodePoint(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

const char* codePageFor(int charset) {
  for (const auto& entry : kCodePages) {
    if (entry.charset == charset) return entry.codePage;
  }
  return "CP1252";
}

std::string toUtf8(std::string_view bytes, int charset) {
  // One converter per thread: iconv descriptors carry state and must not be shared.
  thread_local detail::CodePageConverter converter;
  std::string out;
  converter.toUtf8(bytes, charset, out);
  return out;
}

namespace detail {

CodePageConverter::~CodePageConverter() {
  for (auto& [name, handle] : handles_) {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
}

iconv_t CodePageConverter::handleFor(const char* codePage) {
  auto it = handles_.find(codePage);
  if (it != handles_.end()) return it->second;
  iconv_t handle = iconv_open("UTF-8", codePage);  // -1 is kept too: a missing converter is not retried
  handles_.emplace(codePage, handle);
  return handle;
}

void CodePageConverter::toUtf8(std::string_view bytes, int charset, std::string& out) {
  size_t cleanBytes, cleanUtf8;
  toUtf8(bytes, charset, out, &cleanBytes, &cleanUtf8);
}

void CodePageConverter::toUtf8(std::string_view bytes, int charset, std::string& out, size_t* cleanBytes,
                               size_t* cleanUtf8) {
  out.clear();
  const char* codePage = codePageFor(charset);
  if (std::strcmp(codePage, "CP1255") == 0 || std::strcmp(codePage, "CP1258") == 0) {
    toUtf8Whole(bytes, codePage, out, cleanBytes, cleanUtf8);
    *cleanBytes = *cleanUtf8 = 0;  // a mark in the next bytes can combine with the last letter
    return;
  }
  toUtf8Whole(bytes, codePage, out, cleanBytes, cleanUtf8);
}

void CodePageConverter::toUtf8Whole(std::string_view bytes, const char* codePage, std::string& out,
                                    size_t* cleanBytes, size_t* cleanUtf8) {
  *cleanBytes = bytes.size();
  size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  // Every supported code page agrees with ASCII below 0x80.
  out.append(bytes.data(), ascii);
  *cleanUtf8 = out.size();
  if (ascii == bytes.size()) return;

  const bool multiByte = isMultiByte(codePage);
  iconv_t handle = handleFor(codePage);
  if (handle == reinterpret_cast<iconv_t>(-1)) {  // no converter installed: keep ASCII, replace the rest
    for (size_t i = ascii; i < bytes.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      appendCodePoint(out, b < 0x80 ? b : (!multiByte && b <= 0x9F ? b : 0xFFFD));
    }
    *cleanUtf8 = out.size();
    return;
  }
  size_t offset = out.size();
  out.resize(offset + (bytes.size() - ascii) * 4 + 4);  // no code page here needs more than 3 bytes a byte
  // The Hebrew and Vietnamese converters hold a letter back until they know
  // that no combining mark follows it: take it out before a replacement and
  // at the end (it would otherwise be lost, and come out in front of the next
  // text). Their texts cannot be cut for the same reason.
  auto flushHeld = [&] {
    for (;;) {
      char* dst = out.data() + offset;
      size_t outLeft = out.size() - offset;
      const size_t rc = iconv(handle, nullptr, nullptr, &dst, &outLeft);
      offset = out.size() - outLeft;
      if (rc != static_cast<size_t>(-1) || errno != E2BIG) return;
      out.resize(out.size() * 2);
    }
  };
  char* in = const_cast<char*>(bytes.data()) + ascii;
  size_t inLeft = bytes.size() - ascii;
  while (inLeft > 0) {
    char* dst = out.data() + offset;
    size_t outLeft = out.size() - offset;
    size_t rc = iconv(handle, &in, &inLeft, &dst, &outLeft);
    offset = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: replace the first byte and go on after it. EINVAL is
    // a sequence the end cut short: more bytes could complete it.
    const int failure = errno;
    flushHeld();
    if (failure == EINVAL && *cleanBytes == bytes.size()) {
      *cleanBytes = static_cast<size_t>(in - bytes.data());
      *cleanUtf8 = offset;
    }
    const unsigned char bad = static_cast<unsigned char>(*in);
    std::string replacement;
    appendCodePoint(replacement, !multiByte && bad >= 0x80 && bad <= 0x9F ? bad : 0xFFFD);
    if (out.size() - offset < replacement.size()) out.resize(out.size() * 2 + replacement.size());
    std::memcpy(out.data() + offset, replacement.data(), replacement.size());
    offset += replacement.size();
    ++in;
    --inLeft;
  }
  flushHeld();
  out.resize(offset);
  if (*cleanBytes == bytes.size()) *cleanUtf8 = out.size();
}

}  // namespace detail
}  // namespace platform::text
