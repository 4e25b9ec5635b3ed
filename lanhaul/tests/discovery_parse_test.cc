// The readers of discovery answers, over answers captured from wsdd and
// avahi in the namespace lab (which also seed the fuzzers: tests/fuzz_seeds)
// and over broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "discovery_xml.h"
#include "mdns_messages.h"
#include "wsd_messages.h"

namespace d = lanhaul::discovery;
namespace wsd = lanhaul::discovery::wsd;
namespace mdns = lanhaul::discovery::mdns;

namespace {

// Reads the whole file in binary mode, so packet bytes and line ends arrive unchanged. A missing
// or empty file fails the test by name but still returns an empty string, because EXPECT does not
// stop the caller.
std::string testdata(const std::string& name) {
  std::ifstream in(std::string(SUITE_SOURCE_DIR) + "/tests/fuzz_seeds/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// The MessageIDs the captured answers relate to.
constexpr const char* kProbeId = "urn:uuid:89f55359-4bf2-4b8b-af8a-ef1940fa2228";
// Each id fits one capture and serves as the wrong id for another: kResolveId is tried against the
// probe answer, kProbeId against the metadata.
constexpr const char* kResolveId = "urn:uuid:e0c6962e-27e8-4521-b2c6-4981a37440f9";
constexpr const char* kGetId = "urn:uuid:87ef55ba-1ca7-4b48-9887-b01838faa2f0";
// The id is the first two bytes of an mDNS packet, high byte first. The hand-built packets below
// start with 12 34 for the same reason.
constexpr uint16_t kQueryId = 0x1234;
// The first octet sits in the top byte: 0x0A is 10, 0xD5 is 213, 0x07 is 7 and 0x0B is 11. Adding
// 1 therefore gives the neighbouring address 10.213.7.12.
constexpr uint32_t kHost1 = 0x0AD5070B;  // 10.213.7.11, the captured answer's sender

// Changes only the first occurrence, in a copy. A text that is not found fails the test, so a
// changed capture cannot let a case pass on input that was never altered.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(DiscoveryXml, AcceptsAndRefuses) {
  struct Case {
    const char* doc;
    bool ok;
  };
  const Case cases[] = {
      {"<a xmlns='urn:x'><b>t</b></a>", true},
      {"<?xml version='1.0'?><!-- c --><a><![CDATA[<x>]]></a><!-- end -->\n", true},
      {"\xEF\xBB\xBF<a/>", true},
      {"<p:a xmlns:p='urn:p'/>", true},
      {"<p:a/>", false},          // undeclared prefix
      {"<a><b></a></b>", false},  // crossed tags
      {"<a>", false},             // never closed
      {"<a/><b/>", false},        // two roots
      {"<a/>trailing", false},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", false},  // no document types
      {"<a>&e;</a>", false},                                // unknown entity
      {"<a>&#0;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a b=c/>", false},         // unquoted attribute
      {"<a b='1'c='2'/>", false},  // attributes must be separated
      {"<a b='<'/>", false},
      {"", false},
      {"<", false},
      {"<a></a ", false},
  };
  // Only acceptance is compared here; what the parser makes of a document is checked in the next
  // test. The document is printed on failure to tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(d::parseXml(c.doc).has_value(), c.ok) << c.doc;
}

TEST(DiscoveryXml, NamespacesTextAndLimits) {
  const auto doc = d::parseXml(
      "<r xmlns='urn:default' xmlns:p='urn:p'><p:v a='1 &amp; 2'>x &lt;&#x41;&#66;&gt; "
      "<![CDATA[&amp;]]></p:v>"
      "<q xmlns:p='urn:other'><p:v/></q><t>p:Name other</t></r>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->at(0).ns, "urn:default");
  const int v = doc->child(0, "urn:p", "v");
  // A child that is not found must come back negative, so this has to stop the test before v is
  // used as an index.
  ASSERT_GE(v, 0);
  // References are decoded once and CDATA is not decoded at all: &#x41; is hexadecimal for A,
  // &#66; decimal for B, while the &amp; inside the CDATA section stays as five characters.
  EXPECT_EQ(doc->at(v).text, "x <AB> &amp;");
  ASSERT_TRUE(doc->attribute(v, "a"));
  EXPECT_EQ(*doc->attribute(v, "a"), "1 & 2");
  EXPECT_EQ(doc->descendants(0, "urn:other", "v").size(), 1u);  // the inner prefix rebinding holds
  const int t = doc->child(0, "urn:default", "t");
  // The element t follows the closed q, so p must mean urn:p again and not urn:other. The QName is
  // resolved with the declarations in scope at t; an undeclared prefix gives no value.
  EXPECT_EQ(doc->resolveQName(t, "p:Name"), std::make_pair(std::string("urn:p"), std::string("Name")));
  EXPECT_FALSE(doc->resolveQName(t, "zz:Name"));

  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  // Forty levels are over the default depth, and the same text passes once maxDepth is 64, so
  // depth alone causes the refusal.
  EXPECT_FALSE(d::parseXml(deep));
  EXPECT_TRUE(d::parseXml(deep, d::XmlLimits{.maxDepth = 64}));
  EXPECT_FALSE(d::parseXml("<a>" + std::string(20000, 'x') + "</a>"));
  // Declarations are bounded per document (each level of a deep document
  // declaring many prefixes would make every lookup walk them all).
  std::string crowded;
  // Thirty levels with ten prefixes each make 300 declarations. Every level binds the same p0 to
  // p9 again, with its own number in the URI, so a lookup that picks the wrong level shows up.
  for (int i = 0; i < 30; ++i) {
    crowded += "<a";
    for (int k = 0; k < 10; ++k)
      crowded += " xmlns:p" + std::to_string(k) + "='urn:" + std::to_string(i) + "'";
    crowded += ">";
  }
  crowded += "<p3:b/>";
  for (int i = 0; i < 30; ++i) crowded += "</a>";
  EXPECT_FALSE(d::parseXml(crowded));
  // Only maxDeclarations differs from the refused call, so neither depth nor size was the cause
  // there. Exactly 300 declarations pass a limit of 300, which makes the limit inclusive.
  const auto innermost = d::parseXml(crowded, d::XmlLimits{.maxDeclarations = 300});
  ASSERT_TRUE(innermost);
  // The last node is p3:b, inside all thirty levels. The nearest declaration of p3 wins, and that
  // is the one from i = 29.
  EXPECT_EQ(innermost->at(static_cast<int>(innermost->size()) - 1).ns, "urn:29");
  EXPECT_EQ(d::xmlEscape("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
}

TEST(WsdMessages, QuickRelatesTo) {
  // These packets are fragments with undeclared prefixes or several roots, which parseXml refuses,
  // so the id has to be found without a full parse. The local name must match as a whole, with or
  // without a prefix, and white space around the id is dropped. An empty result means that no
  // complete element was found.
  struct Case {
    const char* packet;
    const char* relatesTo;
  };
  const Case cases[] = {
      {"<s:Header><a:RelatesTo>urn:uuid:1</a:RelatesTo></s:Header>", "urn:uuid:1"},
      {"<RelatesTo RelationshipType='x'>\n urn:uuid:2 </RelatesTo>", "urn:uuid:2"},
      {"<a:NotRelatesTo>x</a:NotRelatesTo><a:RelatesTo>urn:uuid:3</a:RelatesTo>", "urn:uuid:3"},
      {"<a:RelatesToo>x</a:RelatesToo>", ""},
      {"<a:RelatesTo>unterminated", ""},
      {"no element at all", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wsd::quickRelatesTo(c.packet), c.relatesTo) << c.packet;
  // The captured answers name the message they answer.
  EXPECT_EQ(wsd::quickRelatesTo(testdata("wsd/probe-matches.xml")), kProbeId);
}

TEST(WsdMessages, OwnMessagesAreWellFormed) {
  const std::string id = wsd::newMessageId();
  // "urn:uuid:" takes 9 characters and the UUID with its hyphens 36, together 45.
  EXPECT_EQ(id.size(), 45u);
  EXPECT_NE(id, wsd::newMessageId());
  // The endpoint holds characters that would break the markup if copied raw, so parsing the
  // Resolve and Get messages also tests their escaping.
  for (const std::string& m :
       {wsd::buildProbe(id), wsd::buildResolve(id, "urn:uuid:<x>&"), wsd::buildGet(id, "urn:uuid:<x>&")}) {
    const auto doc = d::parseXml(m);
    ASSERT_TRUE(doc) << m;
    EXPECT_NE(m.find(id), std::string::npos);
  }
  // wsdd answers only the exact Types text "wsdp:Device".
  EXPECT_NE(wsd::buildProbe(id).find("<wsd:Types>wsdp:Device</wsd:Types>"), std::string::npos);
  // An endpoint address from the network is escaped, never spliced in.
  EXPECT_NE(wsd::buildResolve(id, "urn:uuid:<x>&").find("urn:uuid:&lt;x&gt;&amp;"), std::string::npos);
}

TEST(WsdMessages, MatchesFromWsdd) {
  const std::string probe = testdata("wsd/probe-matches.xml");
  const auto pm = wsd::parseMatches(probe, wsd::MatchKind::probe, kProbeId);
  ASSERT_EQ(pm.size(), 1u);
  EXPECT_EQ(pm[0].endpoint, "urn:uuid:5a1e7e57-0000-4000-8000-000000000001");
  EXPECT_TRUE(pm[0].computer);
  EXPECT_TRUE(pm[0].xaddrs.empty());  // wsdd leaves them to Resolve
  // Each of these three calls changes one argument of the successful one: the id, the kind of
  // match, then an empty id. An empty expected id must match nothing rather than everything.
  EXPECT_TRUE(wsd::parseMatches(probe, wsd::MatchKind::probe, kResolveId).empty());
  EXPECT_TRUE(wsd::parseMatches(probe, wsd::MatchKind::resolve, kProbeId).empty());
  EXPECT_TRUE(wsd::parseMatches(probe, wsd::MatchKind::probe, "").empty());

  const std::string resolve = testdata("wsd/resolve-matches.xml");
  const auto rm = wsd::parseMatches(resolve, wsd::MatchKind::resolve, kResolveId);
  ASSERT_EQ(rm.size(), 1u);
  ASSERT_EQ(rm[0].xaddrs.size(), 1u);
  const auto url = wsd::parseXAddr(rm[0].xaddrs[0]);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->address, "10.213.7.11");
  EXPECT_EQ(url->port, 5357);
  EXPECT_EQ(url->path, "/5a1e7e57-0000-4000-8000-000000000001");

  // Another prefix for the same namespace reads the same; the pub:Computer
  // type is a namespace, not a spelling.
  const std::string renamed = replace(replace(probe, "xmlns:pub=", "xmlns:zz="), "wsdp:Device pub:Computer",
                                      "wsdp:Device zz:Computer");
  const auto again = wsd::parseMatches(renamed, wsd::MatchKind::probe, kProbeId);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].computer);
  // The match itself is intact here, but without the closing tag the document is not well formed,
  // and nothing may be taken from it.
  EXPECT_TRUE(
      wsd::parseMatches(replace(probe, "</wsd:ProbeMatches>", ""), wsd::MatchKind::probe, kProbeId).empty());
}

TEST(WsdMessages, MetadataFromWsdd) {
  const std::string body = testdata("wsd/get-response.xml");
  const auto c = wsd::parseMetadata(body, kGetId);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "HOST1");
  EXPECT_EQ(c->workgroup, "TESTGRP");
  EXPECT_FALSE(wsd::parseMetadata(body, kProbeId));

  // The text is a name, optionally followed by a slash and "Workgroup:" or "Domain:" with the
  // group. A bad group costs only the group, which becomes empty; a bad or empty name costs the
  // whole computer.
  struct Case {
    const char* computer;
    const char* name;  // nullptr: no computer
    const char* workgroup;
  };
  const Case cases[] = {
      {"NAS/Domain:CORP", "NAS", "CORP"},  {"NAS", "NAS", ""},
      {"NAS/NotJoined", "NAS", ""},        {"NAS/Workgroup:BAD\\GROUP", "NAS", ""},
      {"EV\\IL/Workgroup:X", nullptr, ""}, {"/Workgroup:X", nullptr, ""},
      {"A:B/Workgroup:X", nullptr, ""},    {"", nullptr, ""},
  };
  for (const Case& k : cases) {
    const auto got = wsd::parseMetadata(replace(body, "HOST1/Workgroup:TESTGRP", k.computer), kGetId);
    if (!k.name) {
      EXPECT_FALSE(got) << k.computer;
      continue;
    }
    ASSERT_TRUE(got) << k.computer;
    EXPECT_EQ(got->name, k.name);
    EXPECT_EQ(got->workgroup, k.workgroup);
  }
}

TEST(WsdMessages, TransportAddresses) {
  // Only http with a literal IPv4 address is taken. A missing port becomes 80 and a missing path
  // "/". Port 65536 is one more than uint16_t holds and must be refused, not wrapped to 0. A line
  // break in the path would end the request line of an HTTP request made from it.
  struct Case {
    const char* xaddr;
    const char* address;  // nullptr: refused
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://10.0.0.5:5357/abc", "10.0.0.5", 5357, "/abc"},
      {"http://10.0.0.5/", "10.0.0.5", 80, "/"},
      {"http://10.0.0.5", "10.0.0.5", 80, "/"},
      {"https://10.0.0.5:5358/abc", nullptr, 0, ""},
      {"http://[fe80::1]:5357/abc", nullptr, 0, ""},
      {"http://nas.local:5357/abc", nullptr, 0, ""},
      {"http://10.0.0.5:0/abc", nullptr, 0, ""},
      {"http://10.0.0.5:65536/abc", nullptr, 0, ""},
      {"http://10.0.0.5:12x/abc", nullptr, 0, ""},
      {"http://10.0.0.5:5357/a\r\nHost: evil", nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    const auto url = wsd::parseXAddr(c.xaddr);
    ASSERT_EQ(url.has_value(), c.address != nullptr) << c.xaddr;
    // Refused rows have a null address, so the comparisons below must not run for them.
    if (!url) continue;
    EXPECT_EQ(url->address, c.address);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(WsdMessages, HttpResponses) {
  // The field closed tells the reader whether the peer has ended the connection, which decides if
  // a body without a stated length is complete. A null body covers both an answer that needs more
  // bytes and one that is broken; the caller sees no value in either case.
  struct Case {
    std::string raw;
    bool closed;
    const char* body;  // nullptr: no body (yet)
  };
  // This stops before the blank line, so that each row can add its own headers and end them
  // itself. The last row adds just the blank line and gets an empty body, which is different from
  // none.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n";
  // A stated length decides alone: with 4 the body is ready on an open connection and "junk" is
  // left off, with 9 it stays incomplete even after the close. In the chunked row the sizes 2 and
  // 2 join "<a" and "/>", the extension ";x=y" is ignored and the 0 chunk ends the body. The size
  // ffffffffffffffff is the largest 64-bit value, so adding an offset to it would wrap around.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n<a/>", true, "<a/>"},  // wsdd: to the end of the connection
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n<a/>", false, nullptr},
      {ok + "Content-Length: 4\r\n\r\n<a/>", false, "<a/>"},
      {ok + "content-length: 4\r\n\r\n<a/>junk", false, "<a/>"},
      {ok + "Content-Length: 9\r\n\r\n<a/>", true, nullptr},
      {ok + "Content-Length: 4\r\nContent-Length: 5\r\n\r\n<a/>x", true, nullptr},
      {ok + "Content-Length: -1\r\n\r\n<a/>", true, nullptr},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n<a\r\n2;x=y\r\n/>\r\n0\r\n\r\n", false, "<a/>"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n<a\r\n", true, nullptr},
      {ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n<a\r\n", true, nullptr},
      {ok + "Transfer-Encoding: gzip\r\n\r\n<a/>", true, nullptr},
      {"HTTP/1.1 404 Not Found\r\n\r\n<a/>", true, nullptr},
      {"HTTP/1.1 2000 OK\r\n\r\n<a/>", true, nullptr},
      {"ICY 200 OK\r\n\r\n<a/>", true, nullptr},
      {ok + "NoColon\r\n\r\n<a/>", true, nullptr},
      {ok + "\r\n", true, ""},
  };
  for (const Case& c : cases) {
    const auto body = wsd::parseHttpResponse(c.raw, c.closed);
    ASSERT_EQ(body.has_value(), c.body != nullptr) << c.raw;
    if (body) {
      EXPECT_EQ(*body, c.body) << c.raw;
    }
  }
}

TEST(MdnsMessages, AnswerFromAvahi) {
  const std::string packet = testdata("mdns/mdns-answer.bin");
  mdns::Records r;
  ASSERT_TRUE(mdns::readAnswer(packet, kQueryId, kHost1, r));
  // A host is put together from three records: the PTR names the instance, the SRV for that
  // instance gives port and target, and the A record for that target gives the address.
  const auto hosts = mdns::hostsFrom(r, "mdns");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].name, "host1");
  EXPECT_EQ(hosts[0].address, "10.213.7.11");
  EXPECT_EQ(hosts[0].port, 445);
  EXPECT_EQ(hosts[0].instance, "host1");
  EXPECT_EQ(hosts[0].source, "mdns");

  mdns::Records none;
  EXPECT_FALSE(mdns::readAnswer(packet, kQueryId + 1, kHost1, none));  // not our query
  std::string query = packet;
  query[2] = 0;  // QR clear: a query, not an answer
  EXPECT_FALSE(mdns::readAnswer(query, kQueryId, kHost1, none));
  // Every cut-short copy is refused and adds nothing.
  for (size_t n = 0; n < packet.size(); ++n) {
    mdns::Records cut;
    mdns::readAnswer(packet.substr(0, n), kQueryId, kHost1, cut);
    EXPECT_TRUE(mdns::hostsFrom(cut, "mdns").empty()) << n;
  }
  // The same answer naming loopback gives no host.
  std::string loopback = packet;
  // The capture ends with the address of its A record, and a replacement capture must do so too.
  // The explicit length 4 is needed because the bytes 7F 00 00 01 contain zeros, at which a plain
  // C string would end.
  loopback.replace(loopback.size() - 4, 4, std::string("\x7F\x00\x00\x01", 4));
  mdns::Records lo;
  ASSERT_TRUE(mdns::readAnswer(loopback, kQueryId, kHost1, lo));
  EXPECT_TRUE(mdns::hostsFrom(lo, "mdns").empty());
  // From any other machine the A record does not count: an answer speaks
  // only for the address it came from.
  mdns::Records elsewhere;
  // The packet is still a valid answer to our query, so the read succeeds; only its A record is
  // dropped.
  ASSERT_TRUE(mdns::readAnswer(packet, kQueryId, kHost1 + 1, elsewhere));
  EXPECT_TRUE(elsewhere.a.empty());
  EXPECT_TRUE(mdns::hostsFrom(elsewhere, "mdns").empty());
  // The instance keeps its spelling; names compare without case.
  mdns::Records upper;
  // Both spellings have the same length, so the label lengths and the offsets of compressed names
  // in the packet stay right.
  ASSERT_TRUE(mdns::readAnswer(replace(packet, "host1", "Host1"), kQueryId, kHost1, upper));
  const auto spelled = mdns::hostsFrom(upper, "mdns");
  ASSERT_EQ(spelled.size(), 1u);
  EXPECT_EQ(spelled[0].instance, "Host1");
  EXPECT_EQ(spelled[0].name, "host1");
  // The same records twice give one host.
  mdns::Records twice;
  mdns::readAnswer(packet, kQueryId, kHost1, twice);
  mdns::readAnswer(packet, kQueryId, kHost1, twice);
  EXPECT_EQ(mdns::hostsFrom(twice, "mdns").size(), 1u);
  // A host needs one record of each kind, so a sum of 3 leaves no room for a second copy of any.
  EXPECT_EQ(twice.ptr.size() + twice.srv.size() + twice.a.size(), 3u);  // kept once each
}

TEST(MdnsMessages, WhatAnAnswerLeftOut) {
  mdns::Records r;
  // wireName writes each label behind its length byte and leaves out the closing zero byte, which
  // code that builds packets has to add.
  const std::string instance = mdns::wireName("nas._smb._tcp.local");
  r.ptr.push_back({mdns::wireName("_smb._tcp.local"), instance, "NAS"});
  // The second argument lists the questions already asked. With only a PTR known, the SRV record
  // of its instance is missing, type 33.
  const auto first = mdns::missingRecords(r, {});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], std::make_pair(instance, uint16_t{33}));
  EXPECT_TRUE(mdns::missingRecords(r, first).empty());  // asked once only
  r.srv.push_back({instance, mdns::wireName("NAS.local"), 445, 0x0A000005});
  EXPECT_EQ(mdns::missingRecords(r, first),
            (std::vector<std::pair<std::string, uint16_t>>{{"\x03nas\x05local", 1}}));
  // Another machine's A record for the name (at its own address) neither
  // answers the question nor places the host there.
  r.a.push_back({mdns::wireName("nas.local"), 0x0A000006});
  EXPECT_EQ(mdns::missingRecords(r, first).size(), 1u);
  EXPECT_TRUE(mdns::hostsFrom(r, "mdns").empty());
  r.a.push_back({mdns::wireName("nas.local"), 0x0A000005});
  // The empty list matters: the result is empty because the records are complete, not because the
  // questions were asked before.
  EXPECT_TRUE(mdns::missingRecords(r, {}).empty());
  const auto nas = mdns::hostsFrom(r, "mdns");
  ASSERT_EQ(nas.size(), 1u);
  EXPECT_EQ(nas[0].address, "10.0.0.5");
  // The follow-up query carries every question, in wire form.
  const std::string q = mdns::buildQueryWire(7, {{instance, 33}, {mdns::wireName("nas.local"), 1}});
  // Bytes 4 and 5 of the header hold the number of questions, high byte first.
  EXPECT_EQ(q.substr(4, 2), std::string("\x00\x02", 2));
  // After the 12 header bytes each question takes its name plus 5: the closing zero, two bytes of
  // type and two of class. Here that is 12 + 25 + 15 = 52.
  EXPECT_EQ(q.size(), 12 + (instance.size() + 5) + (mdns::wireName("nas.local").size() + 5));
}

TEST(MdnsMessages, OneSenderFillsOnlyItsShareOfThePlaces) {
  // An answer of 100 PTR records, their targets prefixed with `tag`.
  auto answer = [](const std::string& tag, int count) {
    std::string p("\x12\x34\x84\x00\x00\x00", 6);
    p += static_cast<char>(count >> 8);
    p += static_cast<char>(count & 0xFF);
    p += std::string("\x00\x00\x00\x00", 4);
    const std::string service = mdns::wireName("_smb._tcp.local") + '\0';
    for (int i = 0; i < count; ++i) {
      const std::string target = mdns::wireName(tag + std::to_string(i) + "._smb._tcp.local") + '\0';
      // Type 12 is PTR and class 1 is IN; the time to live is 0x78, 120 seconds. The data length
      // follows, with its high byte fixed at 0, so a target must stay under 256 bytes.
      p += service + std::string("\x00\x0C\x00\x01\x00\x00\x00\x78", 8);
      p += static_cast<char>(0);
      p += static_cast<char>(target.size());
      p += target;
    }
    return p;
  };
  mdns::Records r;
  ASSERT_TRUE(mdns::readAnswer(answer("i", 100), 0x1234, kHost1, r));
  // One sender may hold 16 PTR records, however many it offers in one packet or several.
  EXPECT_EQ(r.ptr.size(), 16u);
  ASSERT_TRUE(mdns::readAnswer(answer("j", 100), 0x1234, kHost1, r));
  EXPECT_EQ(r.ptr.size(), 16u);  // its later answers too
  // One machine answering from 70 addresses fills the 1,024 places; a
  // machine that answers after it still gets one.
  for (uint32_t k = 1; k <= 70; ++k)
    mdns::readAnswer(answer("e" + std::to_string(k) + "-", 100), 0x1234, kHost1 + k, r);
  // The 16 records of kHost1 and 16 from each of the next 63 addresses make 1,024; the last seven
  // addresses find the table full. The dash in the tag keeps targets apart, as "e1" with 10 and
  // "e11" with 0 would otherwise both give e110, and equal records are kept once.
  EXPECT_EQ(r.ptr.size(), 1024u);
  ASSERT_TRUE(mdns::readAnswer(answer("honest", 1), 0x1234, kHost1 + 100, r));
  EXPECT_TRUE(
      std::any_of(r.ptr.begin(), r.ptr.end(), [](const auto& p) { return p.sender == kHost1 + 100; }));
  // The size has not grown, so the newcomer took the place of an older record.
  EXPECT_EQ(r.ptr.size(), 1024u);
}

TEST(MdnsMessages, BrokenNames) {
  // Header: our id, a response, no question, one answer.
  const std::string head("\x12\x34\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12);
  // The rest of a sound PTR record, whose data is a pointer to offset 12. Only the name put before
  // it is broken, so the refusal must come from the name.
  const std::string tail("\x00\x0C\x00\x01\x00\x00\x00\x78\x00\x02\xC0\x0C", 12);
  struct Case {
    std::string name;
    const char* why;
  };
  // The 0x05 is a literal of its own because the letters a and b after it would be read as more
  // hex digits. The 260 bytes of 0x01 read as 130 one-byte labels, so each label is valid and only
  // the total is too long.
  const Case cases[] = {
      {std::string("\xC0\x0C", 2), "points at itself"},
      {std::string("\xC0\x20", 2), "points forwards"},
      {std::string("\x40x", 2), "reserved label type"},
      {std::string("\x05"
                   "ab",
                   3),
       "label runs past the end"},
      {std::string(260, '\x01'), "longer than 255"},
  };
  for (const Case& c : cases) {
    mdns::Records r;
    EXPECT_FALSE(mdns::readAnswer(head + c.name + tail, 0x1234, kHost1, r)) << c.why;
    EXPECT_TRUE(r.ptr.empty());
  }
  // Many records whose names each hop back through a long chain of
  // pointers: the packet's hop budget ends the read.
  std::string chain = std::string("\x12\x34\x84\x00\x00\x00\x01\xF4\x00\x00\x00\x00", 12) + "\x01x";
  chain += '\0';
  for (int i = 0; i < 100; ++i) {  // each label points at the one before
    // The first name, "x" with its closing zero, takes 3 bytes from offset 12; each later entry
    // takes 4, a label and a pointer. So the first pointer goes to 15 - 3 = 12 and the second to
    // 19 - 4 = 15.
    const size_t before = chain.size() - (i == 0 ? 3 : 4);
    chain += "\x01y";
    chain += static_cast<char>(0xC0 | (before >> 8));
    chain += static_cast<char>(before & 0xFF);
  }
  const size_t last = chain.size() - 4;
  for (int i = 0; i < 500; ++i) {
    chain += static_cast<char>(0xC0 | (last >> 8));
    chain += static_cast<char>(last & 0xFF);
    chain += std::string("\x00\x10\x00\x01\x00\x00\x00\x78\x00\x00", 10);  // TXT, empty
  }
  mdns::Records hops;
  EXPECT_FALSE(mdns::readAnswer(chain, 0x1234, kHost1, hops));
  // The question name starts right after the 12 header bytes and takes 5 + 5 + 6 + 1 = 17, closing
  // zero included, hence the explicit length.
  EXPECT_EQ(mdns::buildQuery(0x1234).substr(12, 17), std::string("\x04_smb\x04_tcp\x05local\x00", 17));
}

}  // namespace
