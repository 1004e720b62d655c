// The entries' map in chunks: it reads, writes and compares as the JSON object it stands for, and a change
// copies only the chunk it touches.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "store/chunked.hpp"

using namespace corvanel;
using corvanel::store::ChunkedObject;

namespace {

std::string keyOf(int i) { return "bank_a::F" + std::to_string(i); }

Json entry(int i) { return Json{{"label", "CB " + std::to_string(i)}, {"n", i}}; }

Json bigObject(int n) {
  Json o = Json::object();
  for (int i = 0; i < n; ++i) o[keyOf(i)] = entry(i);
  return o;
}

std::vector<std::tuple<std::string, Json, Json>> differences(const ChunkedObject& a, const ChunkedObject& b) {
  std::vector<std::tuple<std::string, Json, Json>> out;
  a.forEachDifference(b, [&](const std::string& k, const Json* x, const Json* y) {
    out.emplace_back(k, x ? *x : Json("absent"), y ? *y : Json("absent"));
  });
  return out;
}

TEST(ChunkedObject, ReadsAndWritesAsTheObjectItHolds) {
  const Json o = bigObject(1000);
  const ChunkedObject c = ChunkedObject::fromJson(o);
  EXPECT_EQ(c.size(), 1000u);
  EXPECT_GT(c.chunkCount(), 2u);
  EXPECT_EQ(c.toJson(), o);
  EXPECT_EQ(c.stringify(), json::stringify(o));
  EXPECT_TRUE(c == o);
  ASSERT_NE(c.find(keyOf(500)), nullptr);
  EXPECT_EQ(*c.find(keyOf(500)), entry(500));
  EXPECT_EQ(c.find("zzz"), nullptr);
  EXPECT_EQ(c.find(""), nullptr);
  EXPECT_EQ(c.find("bank_a::F5000"), nullptr);
  auto it = o.begin();
  for (const auto& [k, v] : c.items()) {
    EXPECT_EQ(k, it.key());
    EXPECT_EQ(v, it.value());
    ++it;
  }
  EXPECT_EQ(it, o.end());

  // Undefined members are dropped from the text as the JSON writer drops them; empty maps write {}.
  Json withUndefined = Json{{"a", 1}, {"b", json::undefined()}};
  EXPECT_EQ(ChunkedObject::fromJson(withUndefined).stringify(), json::stringify(withUndefined));
  EXPECT_EQ(ChunkedObject().stringify(), "{}");
  EXPECT_EQ(ChunkedObject::fromJson(Json::array()).size(), 0u);
  EXPECT_TRUE(ChunkedObject() == Json::object());
}

TEST(ChunkedObject, AChangeCopiesOneChunkAndTheDifferencesSkipTheShared) {
  const ChunkedObject before = ChunkedObject::fromJson(bigObject(5000));
  ChunkedObject after = before;
  after.set(keyOf(2500), Json{{"label", "changée"}});
  ASSERT_EQ(after.chunkCount(), before.chunkCount());
  std::size_t shared = 0;
  for (std::size_t i = 0; i < before.chunkCount(); ++i) shared += before.chunkId(i) == after.chunkId(i);
  EXPECT_EQ(shared, before.chunkCount() - 1);
  EXPECT_EQ(*before.find(keyOf(2500)), entry(2500));  // the state before keeps its value

  // Enough insertions into one chunk split it; erasures empty others; the walk finds exactly the edits.
  for (int i = 0; i < 600; ++i) after.set(keyOf(2500) + "_" + std::to_string(i), i);
  for (int i = 0; i < 300; ++i) after.erase(keyOf(4000 + i));
  const auto diffs = differences(before, after);
  EXPECT_EQ(diffs.size(), 1u + 600u + 300u);
  EXPECT_EQ(std::get<0>(diffs.front()), keyOf(2500));
  EXPECT_FALSE(before == after);
  EXPECT_TRUE(differences(after, after).empty());
  EXPECT_TRUE(ChunkedObject::fromJson(before.toJson()) == before);
}

TEST(ChunkedObject, RandomEditsMatchAPlainObject) {
  std::mt19937 rng(11);
  Json plain = bigObject(700);
  ChunkedObject chunked = ChunkedObject::fromJson(plain);
  std::vector<ChunkedObject> states{chunked};
  std::vector<Json> plains{plain};
  for (int step = 0; step < 3000; ++step) {
    const std::string key = keyOf(static_cast<int>(rng() % 1500)) + (rng() % 3 == 0 ? "x" : "");
    if (rng() % 4 == 0) {
      EXPECT_EQ(chunked.erase(key), plain.erase(key) == 1) << key;
    } else {
      const Json v = Json{{"v", static_cast<int>(rng() % 10)}};
      chunked.set(key, v);
      plain[key] = v;
    }
    if (step % 500 == 0) {
      states.push_back(chunked);
      plains.push_back(plain);
    }
  }
  EXPECT_EQ(chunked.size(), plain.size());
  EXPECT_EQ(chunked.toJson(), plain);
  EXPECT_EQ(chunked.stringify(), json::stringify(plain));
  for (auto it = plain.begin(); it != plain.end(); ++it) ASSERT_EQ(*chunked.find(it.key()), it.value());
  // Every earlier state is left as it was, and its walk to the last one gives what a plain comparison gives.
  for (std::size_t s = 0; s < states.size(); ++s) {
    EXPECT_EQ(states[s].toJson(), plains[s]);
    std::set<std::string> expected;
    for (auto it = plains[s].begin(); it != plains[s].end(); ++it)
      if (!plain.contains(it.key()) || plain[it.key()] != it.value()) expected.insert(it.key());
    for (auto it = plain.begin(); it != plain.end(); ++it)
      if (!plains[s].contains(it.key())) expected.insert(it.key());
    std::set<std::string> walked;
    for (const auto& d : differences(states[s], chunked)) walked.insert(std::get<0>(d));
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(states[s] == chunked, plains[s] == plain);
  }
}

}  // namespace
