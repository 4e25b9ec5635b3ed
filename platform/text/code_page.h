// Internal: conversion of code-page bytes to UTF-8 with cached iconv handles.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::text::detail {

// Converts code-page bytes to UTF-8, keeping one iconv descriptor per code
// page (opening one costs far more than a short conversion). Not thread-safe.
class CodePageConverter {
 public:
  CodePageConverter() = default;
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  // Replaces `out` with the UTF-8 form of `bytes`. Never fails: a byte the
  // code page leaves undefined becomes the C1 control of the same value in a
  // single-byte code page (as Windows maps them) and U+FFFD otherwise; an
  // invalid or incomplete multibyte sequence becomes U+FFFD for its first byte.
  void toUtf8(std::string_view bytes, int charset, std::string& out);

  // The same, and where the bytes can be cut so that the two parts convert on
  // their own to the two parts of `out`: before an incomplete multibyte
  // sequence at the end, the end otherwise. *cleanBytes and *cleanUtf8 are
  // that place in `bytes` and in `out`.
  void toUtf8(std::string_view bytes, int charset, std::string& out, size_t* cleanBytes, size_t* cleanUtf8);

 private:
  void toUtf8Whole(std::string_view bytes, const char* codePage, std::string& out, size_t* cleanBytes,
                   size_t* cleanUtf8);
  iconv_t handleFor(const char* codePage);
  std::unordered_map<const char*, iconv_t> handles_;  // keys are codePageFor's literals
};

}  // namespace platform::text::detail
