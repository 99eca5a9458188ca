// The search path: candidates built from its entries and templates, the
// hint's directory, URL entries, and setting and appending the path.
#include "engine/compiler/search_path.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "engine/value/error_codes.h"

namespace qel {
namespace {

// An open callback that records every candidate and reads none, or reads
// the one candidate named `accept` (its text is "text").
struct Recorder {
  // RecordOpen appends to both lists on every call, so the same index in each describes one
  // attempt, in search order.
  std::vector<std::string> candidates;
  std::vector<bool> urls;
  // Compared with the whole candidate text. While it equals none of them, each attempt fails and
  // the search runs on to its end.
  std::string accept;
};

int RecordOpen(void* user, const char* candidate, bool url, char* buffer, int32_t capacity,
               int32_t* length) {
  auto* r = static_cast<Recorder*>(user);
  r->candidates.emplace_back(candidate);
  r->urls.push_back(url);
  // The attempt is recorded before it is refused, so refused candidates show up in the list too.
  if (r->accept != candidate) return kFileNotFound;
  // A null buffer only asks whether the candidate exists: the answer is still kOk, with nothing
  // written.
  if (buffer != nullptr && capacity >= 4) {
    std::memcpy(buffer, "text", 4);
    *length = 4;
  }
  return kOk;
}

// No accepted name is set, so RecordOpen refuses each candidate and the list returned is the
// complete search order for "foo". The path is built afresh on each call, with the default
// separator.
std::vector<std::string> Candidates(const char* pathText, const char* hint = nullptr,
                                    const char* suffix = "qli") {
  SearchPath path;
  SetSearchPath(&path, pathText, -1);
  Recorder recorder;
  const SearchPathReader reader{.path = &path, .open = RecordOpen, .user = &recorder};
  char buffer[16];
  int32_t length = 0;
  // EXPECT_EQ rather than ASSERT_EQ, because ASSERT_EQ returns without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(OpenFromSearchPath(reader, "foo", suffix, hint, nullptr, buffer, sizeof buffer,
                               &length, nullptr),
            kFileNotFound);
  return recorder.candidates;
}

using List = std::vector<std::string>;

TEST(SearchPathTest, CandidatesOfEntriesAndTemplates) {
  struct Case {
    const char* path;
    const char* hint;
    List expect;
  };
  // A plain entry is a directory: "lib" gives "lib/foo.qli", and "lib/" gets no second slash. In a
  // template %b is "foo", %f is "foo.qli" and %s is ".qli" with its dot, so "%f%s" gives
  // "foo.qli.qli". "%%" is a literal percent sign, and the unknown "%x" stays as it is. An empty
  // entry gives the bare file name, but an empty path has no entries at all. A hint's directory
  // goes first; "old.qli" has none, so "foo.qli" is tried twice.
  const Case cases[] = {
      {";", nullptr, {"foo.qli"}},
      {"lib;%b.txt;x/%f", nullptr, {"lib/foo.qli", "foo.txt", "x/foo.qli"}},
      {"lib/;%f%s", nullptr, {"lib/foo.qli", "foo.qli.qli"}},
      {"a%%b", nullptr, {"a%b/foo.qli"}},
      {"a%xb", nullptr, {"a%xb/foo.qli"}},
      {";", "dir/sub/old.qli", {"dir/sub/foo.qli", "foo.qli"}},
      {";", "old.qli", {"foo.qli", "foo.qli"}},
      {"", nullptr, {}},
      {";c", nullptr, {"foo.qli", "c/foo.qli"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Candidates(c.path, c.hint), c.expect) << c.path;
  }
  // A null suffix drops the dot as well, leaving "foo" and not "foo.".
  EXPECT_EQ(Candidates("lib;%f", nullptr, nullptr), (List{"lib/foo", "foo"}));
}

TEST(SearchPathTest, TheFirstCandidateReadEndsTheSearch) {
  SearchPath path;
  SetSearchPath(&path, "a;b;c", -1);
  Recorder recorder;
  recorder.accept = "b/foo.qli";
  const SearchPathReader reader{.path = &path, .open = RecordOpen, .user = &recorder};
  char buffer[16];
  char candidate[kCandidateSize];
  int32_t length = 0;
  // 9 is neither answer the call can give, so the check for 0 below shows that the byte was really
  // written.
  uint8_t url = 9;
  ASSERT_EQ(OpenFromSearchPath(reader, "foo", "qli", nullptr, candidate, buffer, sizeof buffer,
                               &length, &url),
            kOk);
  EXPECT_STREQ(candidate, "b/foo.qli");
  // RecordOpen stores four characters without a terminating zero, so the text has to be built from
  // the length.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "text");
  EXPECT_EQ(url, 0);
  // "c/foo.qli" is missing because the search stopped at b. This check must come before
  // FindOnSearchPath, which appends to the same recorder.
  EXPECT_EQ(recorder.candidates, (List{"a/foo.qli", "b/foo.qli"}));
  char found[kCandidateSize];
  EXPECT_TRUE(FindOnSearchPath(reader, "foo", "qli", found));
  EXPECT_STREQ(found, "b/foo.qli");
  EXPECT_FALSE(FindOnSearchPath(reader, "bar", "qli", found));
  // Without an open callback nothing is read.
  const SearchPathReader closed{.path = &path};
  EXPECT_EQ(OpenFromSearchPath(closed, "foo", "qli", nullptr, nullptr, buffer, sizeof buffer,
                               &length, nullptr),
            kFileNotFound);
}

// Code read from a URL entry was downloaded without any integrity check:
// URL entries are read only when the host accepts them, only over https,
// and their texts are marked sandboxed.
TEST(SearchPathTest, UrlEntriesNeedHostOptInAndHttps) {
  SearchPath path;
  SetSearchPath(&path, "https://example.org/lib;http://example.org/lib;C:lib", -1);
  Recorder recorder;
  recorder.accept = "https://example.org/lib/foo.qli";
  // acceptUrls keeps its default, off, for the first read; the reader is not const so that the
  // test can switch it on later.
  SearchPathReader reader{.path = &path, .open = RecordOpen, .user = &recorder};
  char buffer[16];
  int32_t length = 0;
  uint8_t sandboxed = 0;
  // The reader travels as an integer in the last argument, as a hook's user value does, so it must
  // stay alive during the call.
  EXPECT_EQ(ReadSourceFromSearchPath(nullptr, "foo", "qli", nullptr, buffer, sizeof buffer,
                                     &length, nullptr, &sandboxed,
                                     reinterpret_cast<uintptr_t>(&reader)),
            kFileNotFound);
  // Only the drive-letter entry, which is no URL, reached the callback.
  EXPECT_EQ(recorder.candidates, (List{"C:lib/foo.qli"}));

  reader.acceptUrls = true;
  // RecordOpen only appends, so without clearing both lists the refused first search would still
  // be in them.
  recorder.candidates.clear();
  recorder.urls.clear();
  ASSERT_EQ(ReadSourceFromSearchPath(nullptr, "foo", "qli", nullptr, buffer, sizeof buffer, &length,
                                     nullptr, &sandboxed, reinterpret_cast<uintptr_t>(&reader)),
            kOk);
  EXPECT_EQ(sandboxed, 1);
  EXPECT_EQ(recorder.candidates, (List{"https://example.org/lib/foo.qli"}));
  EXPECT_EQ(recorder.urls, (std::vector<bool>{true}));

  // Plain http is refused even when the host accepts URLs.
  SetSearchPath(&path, "HTTP://example.org/lib", -1);
  recorder.candidates.clear();
  EXPECT_EQ(ReadSourceFromSearchPath(nullptr, "foo", "qli", nullptr, buffer, sizeof buffer, &length,
                                     nullptr, &sandboxed, reinterpret_cast<uintptr_t>(&reader)),
            kFileNotFound);
  // The upper-case scheme is recognised as well. Taken for a directory, the entry would have
  // reached the callback as a candidate.
  EXPECT_TRUE(recorder.candidates.empty());
}

// A candidate cut at the buffer's size would name another file.
TEST(SearchPathTest, CandidateTooLongIsSkippedNotCut) {
  // 250 characters plus "/foo.qli" make 258, over the limit of 254, so the search moves on to the
  // next entry.
  const std::string longDirectory(250, 'd');
  const List got = Candidates((longDirectory + ";short").c_str());
  EXPECT_EQ(got, (List{"short/foo.qli"}));
  const std::string fits(kCandidateLimit - 8, 'e');  // fits/foo.qli has 254 characters
  EXPECT_EQ(Candidates(fits.c_str()), (List{fits + "/foo.qli"}));
}

TEST(SearchPathTest, SettingAndAppending) {
  SearchPath path;
  char text[kSearchPathSize];
  // A new SearchPath already holds ";", the single empty entry that looks for the bare file name.
  EXPECT_EQ(GetSearchPath(&path, text, sizeof text), 1);
  EXPECT_EQ(text[0], ';');
  SetSearchPath(&path, "", -1);
  // The semicolon is added even after an empty path, so the result starts with an empty entry and
  // the bare name is tried before "c".
  AppendSearchPath(&path, "c", -1);
  EXPECT_STREQ(path.path, ";c");
  SetSearchPath(&path, "a", -1);
  AppendSearchPath(&path, "d", -1);
  EXPECT_STREQ(path.path, "a;d");
  const std::string huge(2000, 'x');
  // The text is cut to leave room for the terminating zero, and the stored length is returned.
  // Appending to the full path then leaves its length unchanged.
  EXPECT_EQ(SetSearchPath(&path, huge.c_str(), -1), kSearchPathSize - 1);
  AppendSearchPath(&path, "more", -1);
  EXPECT_EQ(std::string(path.path).size(), static_cast<size_t>(kSearchPathSize - 1));
  SetPathSeparator(&path, '\\');
  SetSearchPath(&path, "lib", -1);
  // Candidates uses a SearchPath of its own, so the backslash set on this one does not affect it.
  EXPECT_EQ(Candidates("lib"), (List{"lib/foo.qli"}));
  Recorder recorder;
  const SearchPathReader reader{.path = &path, .open = RecordOpen, .user = &recorder};
  char buffer[8];
  int32_t length = 0;
  (void)OpenFromSearchPath(reader, "foo", "qli", "dir\\old.qli", nullptr, buffer, sizeof buffer,
                           &length, nullptr);
  // The separator outlives the later SetSearchPath, and it also splits the hint: "dir\old.qli"
  // yields the directory "dir".
  EXPECT_EQ(recorder.candidates, (List{"dir\\foo.qli", "lib\\foo.qli"}));
}

}  // namespace
}  // namespace qel
